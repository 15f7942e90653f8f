// Buffered streams, the same on every host: opening and closing them, the
// standard streams, and the flush of every open stream at exit. The write
// path is in stream_write.cpp, the read path in stream_read.cpp; the bytes
// themselves come and go through the host's calls (stream_host.h), or
// through memory for a stream made by open_memory_stream.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/stream_host.h"
#include "platform/stream_internal.h"

namespace platform {

using namespace stream_internal;

namespace {

// Half a MiB: on ext4 a squeeze through buffers of 512 KiB ran some 5% faster
// than through 256 KiB ones, and 128 KiB ones were slower still; the two a
// copy holds stay far below what a program may take.
constexpr std::size_t file_buffer_size = 512 * 1024;
constexpr std::size_t standard_buffer_size = file_buffer_size;

// A stream on memory has a smaller buffer, and none larger than its file
// can grow (with room for a held CR and the byte after it): a block there
// costs a copy, not a host call, and tests and fuzzers make streams by the
// thousand, each of whose file-sized blocks would come fresh from the system
// and cost more than the work done with it. Streams on files keep the
// larger block: for them a smaller one means more host calls.
constexpr std::size_t memory_buffer_size = 32 * 1024;

unsigned char input_area[standard_buffer_size];
unsigned char output_area[standard_buffer_size];
unsigned char error_area[512];

constinit stream_record standard_set[3] = {
    {{input_area, input_area, input_area, input_area, input_area, sizeof input_area, 0,
      stream_text | stream_readable | stream_static, 0, &standard_set[1].s},
     0, 0, 0, 0, {}},
    {{output_area, output_area, output_area, output_area, output_area, sizeof output_area, 1,
      stream_text | stream_writable | stream_static, 0, &standard_set[2].s},
     0, 0, 0, 0, {}},
    {{error_area, error_area, error_area, error_area, error_area, sizeof error_area, 2,
      stream_text | stream_writable | stream_static | stream_unbuffered, 0, nullptr},
     0, 0, 0, 0, {}},
};

constinit stream* open_streams = &standard_set[0].s;
bool output_settled = false;

void flush_all();

// A program that returns from main instead of calling exit_process must
// not lose what its streams still hold.
void hook_exit_flush()
{
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        (void)std::atexit(flush_all);
    }
}

// ---- Streams ----------------------------------------------------------

void flush_all()
{
    for (stream* s = open_streams; s != nullptr; s = s->link) {
        if (s->state & stream_writing)
            (void)flush_output(s);
    }
}

void track(stream* s)
{
    s->link = open_streams;
    open_streams = s;
    hook_exit_flush();
}

void untrack(stream* s)
{
    for (stream** at = &open_streams; *at != nullptr; at = &(*at)->link) {
        if (*at == s) {
            *at = s->link;
            return;
        }
    }
}

// A closed standard stream stays usable: it writes to whatever its
// descriptor number holds next.
void reset_standard(stream* s)
{
    constexpr unsigned kept = stream_text | stream_readable | stream_writable | stream_static |
                              stream_unbuffered | stream_line_buffered;
    s->state &= kept;
    s->next = s->end = s->write_at = s->write_room = s->buffer;
    s->hole = 0;
    stream_record* r = record_of(s);
    r->raw_size = 0;
    r->dropped = 0;
    r->read_at = r->data_end = 0;
}

// The state bits of a mode ("r", "w" or "a", then "+" and "b" anywhere),
// or 0 for a mode that begins otherwise.
unsigned mode_state(const char* mode)
{
    unsigned state;
    switch (mode[0]) {
    case 'r': state = stream_readable; break;
    case 'w': state = stream_writable; break;
    case 'a': state = stream_writable | stream_append; break;
    default: return 0;
    }
    if (std::strchr(mode, '+') != nullptr)
        state |= stream_readable | stream_writable;
    if (std::strchr(mode, 'b') == nullptr)
        state |= stream_text;
    return state;
}

// A record with its buffer after it, tracked. nullptr when no memory is left.
stream_record* make_record(int fd, unsigned state, std::size_t capacity)
{
    void* block = std::malloc(sizeof(stream_record) + capacity);
    if (block == nullptr)
        return nullptr;
    auto* r = ::new (block) stream_record{};
    auto* buffer = reinterpret_cast<unsigned char*>(r + 1);
    r->s = stream{buffer, buffer, buffer, buffer, buffer, capacity, fd, state, 0, nullptr};
    track(&r->s);
    return r;
}

}  // namespace

void host::flush_output_streams()
{
    flush_all();
}

stream* open_stream(int fd, const char* mode)
{
    if (fd < 0 || mode == nullptr)
        return nullptr;
    unsigned state = mode_state(mode);
    if (state == 0)
        return nullptr;
    stream_record* r = make_record(fd, state, file_buffer_size);
    if (r == nullptr)
        return nullptr;
    if (state & stream_append)
        host::append_always(fd);
    return &r->s;
}

stream* open_memory_stream(void* area, std::size_t* size, std::size_t capacity, const char* mode)
{
    if (size == nullptr || *size > capacity || mode == nullptr)
        return nullptr;
    unsigned state = mode_state(mode);
    if (state == 0)
        return nullptr;
    std::size_t buffer_size = capacity < memory_buffer_size ? capacity + 2 : memory_buffer_size;
    stream_record* r = make_record(-1, state | stream_in_memory, buffer_size);
    if (r == nullptr)
        return nullptr;
    r->memory = memory_file{static_cast<unsigned char*>(area), size, capacity, 0, (state & stream_append) != 0};
    return &r->s;
}

int close_stream(stream* s)
{
    int result = (s->state & stream_writing) ? flush_output(s) : 0;
    if (s->state & stream_output_lost)
        result = -1;
    if (!in_memory(s) && close_file(s->fd) != 0)
        result = -1;
    if (s->state & stream_static) {
        reset_standard(s);
        return result;
    }
    untrack(s);
    std::free(record_of(s));
    return result;
}

int flush_stream(stream* s)
{
    return (s->state & stream_writing) ? flush_output(s) : 0;
}

bool stream_eof(const stream* s)
{
    return (s->state & stream_at_end) != 0;
}

bool stream_error(const stream* s)
{
    return (s->state & stream_failed) != 0;
}

int stream_descriptor(const stream* s)
{
    return s->fd;
}

stream* standard_input()
{
    return &standard_set[0].s;
}

stream* standard_output()
{
    stream* s = &standard_set[1].s;
    if (!output_settled) {
        output_settled = true;
        if (is_terminal(1))
            s->state |= stream_line_buffered;
        if (s->state & stream_writing)
            open_room(s);
        hook_exit_flush();
    }
    return s;
}

stream* standard_error()
{
    return &standard_set[2].s;
}

void set_binary(stream* s)
{
    s->state &= ~stream_text;
}

void exit_process(int status)
{
    flush_all();
    std::exit(status & 0xFF);
}

}  // namespace platform
