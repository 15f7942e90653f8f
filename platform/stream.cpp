// Buffered streams, the same on every host: opening and closing them, the
// standard streams, and the flush of every open stream at exit. The write
// path is in stream_write.cpp, the read path in stream_read.cpp; the bytes
// themselves come and go through the host's calls (stream_host.h), or a
// stand-in's for a stream made by open_stream_on.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/stream_host.h"
#include "platform/stream_internal.h"

namespace platform {

using namespace stream_internal;

namespace {

// Large buffers: fewer host calls made a squeeze on ext4 faster, up to this
// size, and the two a copy holds stay far below what a program may take.
constexpr std::size_t file_buffer_size = 512 * 1024;
constexpr std::size_t standard_buffer_size = file_buffer_size;

// ---- The host's calls, on the descriptor the file points at -----------

int descriptor(void* file)
{
    return *static_cast<const int*>(file);
}

long read_descriptor(void* file, unsigned char* to, std::size_t n)
{
    return host::read_some(descriptor(file), to, n);
}

int write_descriptor(void* file, const host::piece* pieces, int count, bool text)
{
    return host::write_pieces(descriptor(file), pieces, count, text);
}

long long seek_descriptor(void* file, long long offset, int whence)
{
    return seek_file(descriptor(file), offset, whence);
}

int find_descriptor_data(void* file, long long from, long long* data, long long* hole)
{
    return host::find_data(descriptor(file), from, data, hole);
}

long long descriptor_size(void* file)
{
    return host::file_size(descriptor(file));
}

bool allow_descriptor_holes(void* file)
{
    return host::allow_holes(descriptor(file));
}

int skip_descriptor_hole(void* file, std::uint64_t n)
{
    return host::skip_hole(descriptor(file), n);
}

void append_descriptor(void* file)
{
    host::append_always(descriptor(file));
}

int close_descriptor(void* file)
{
    return close_file(descriptor(file));
}

constexpr host::file_calls descriptor_calls = {
    read_descriptor,        write_descriptor,     seek_descriptor,   find_descriptor_data, descriptor_size,
    allow_descriptor_holes, skip_descriptor_hole, append_descriptor, close_descriptor,
};

unsigned char input_area[standard_buffer_size];
unsigned char output_area[standard_buffer_size];
unsigned char error_area[512];

constinit stream_record standard_set[3] = {
    {{input_area, input_area, input_area, input_area, input_area, sizeof input_area, 0,
      stream_text | stream_readable | stream_static, 0, &standard_set[1].s},
     0,
     0,
     0,
     0,
     &descriptor_calls,
     &standard_set[0].s.fd},
    {{output_area, output_area, output_area, output_area, output_area, sizeof output_area, 1,
      stream_text | stream_writable | stream_static, 0, &standard_set[2].s},
     0,
     0,
     0,
     0,
     &descriptor_calls,
     &standard_set[1].s.fd},
    {{error_area, error_area, error_area, error_area, error_area, sizeof error_area, 2,
      stream_text | stream_writable | stream_static | stream_unbuffered, 0, nullptr},
     0,
     0,
     0,
     0,
     &descriptor_calls,
     &standard_set[2].s.fd},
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
    constexpr unsigned kept =
        stream_text | stream_readable | stream_writable | stream_static | stream_unbuffered | stream_line_buffered;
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

// A record with its buffer after it, tracked, its bytes going through calls
// on file (nullptr: on its own descriptor). nullptr when no memory is left.
stream_record* make_record(const host::file_calls* calls, void* file, int fd, unsigned state, std::size_t capacity)
{
    void* block = std::malloc(sizeof(stream_record) + capacity);
    if (block == nullptr)
        return nullptr;
    auto* r = ::new (block) stream_record{};
    auto* buffer = reinterpret_cast<unsigned char*>(r + 1);
    r->s = stream{buffer, buffer, buffer, buffer, buffer, capacity, fd, state, 0, nullptr};
    r->calls = calls;
    r->file = file != nullptr ? file : &r->s.fd;
    track(&r->s);
    if (state & stream_append)
        calls->append_always(r->file);
    return r;
}

stream* open_with(const host::file_calls* calls, void* file, int fd, const char* mode, std::size_t capacity)
{
    if (mode == nullptr)
        return nullptr;
    unsigned state = mode_state(mode);
    if (state == 0)
        return nullptr;
    stream_record* r = make_record(calls, file, fd, state, capacity);
    return r != nullptr ? &r->s : nullptr;
}

}  // namespace

void host::flush_output_streams()
{
    flush_all();
}

stream* open_stream(int fd, const char* mode)
{
    if (fd < 0)
        return nullptr;
    return open_with(&descriptor_calls, nullptr, fd, mode, file_buffer_size);
}

stream* host::open_stream_on(const file_calls* calls, void* file, int fd, const char* mode, std::size_t buffer_size)
{
    if (calls == nullptr || file == nullptr)
        return nullptr;
    return open_with(calls, file, fd, mode, buffer_size);
}

int close_stream(stream* s)
{
    int result = (s->state & stream_writing) ? flush_output(s) : 0;
    if (s->state & stream_output_lost)
        result = -1;
    stream_record* r = record_of(s);
    if (r->calls->close(r->file) != 0)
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
