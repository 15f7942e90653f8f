// Buffered streams, the same on every host: buffering and direction
// changes, DOS text reading, flushing and write errors, sparse output, an
// input's holes passed over, the standard streams and the flush of every
// open stream at exit. The bytes themselves come and go through the host's
// calls (stream_host.h), or through memory for a stream made by
// open_memory_stream.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/dos_text.h"
#include "platform/platform.h"
#include "platform/stream_host.h"

namespace platform {

namespace {

// Half a MiB: on ext4 a squeeze through buffers of 512 KiB ran some 5% faster
// than through 256 KiB ones, and 128 KiB ones were slower still; the two a
// copy holds stay far below what a program may take.
constexpr std::size_t file_buffer_size = 512 * 1024;
constexpr std::size_t standard_buffer_size = file_buffer_size;

// Blocks this long go from the caller's memory to the host, gathered with
// the buffer in front of them: a copy costs more than the call it saves.
constexpr std::size_t direct_minimum = 32 * 1024;

// A stream on memory has a smaller buffer, and none larger than its file
// can grow (with room for a held CR and the byte after it): a block there
// costs a copy, not a host call, and tests and fuzzers make streams by the
// thousand, each of whose file-sized blocks would come fresh from the system
// and cost more than the work done with it. Streams on files keep the
// larger block: for them a smaller one means more host calls.
constexpr std::size_t memory_buffer_size = 32 * 1024;

// State bits of this file's own, above the header's.
constexpr unsigned stream_ctrl_z = 0x1000;       // the block ends at a Ctrl-Z: read no further
constexpr unsigned stream_output_lost = 0x2000;  // a write failed: the close must say so
constexpr unsigned stream_in_memory = 0x4000;    // the bytes are in memory, not behind fd
constexpr unsigned stream_no_map = 0x8000;       // the host cannot say where the input's holes are
constexpr unsigned stream_not_file = 0x10000;    // writing to a pipe or a device, not a file

// What a pipe holds: output to one goes out in pieces this size, each of
// which it takes whole, so that the program reading it starts on one while
// the next is made, instead of both waiting on a buffer four times as big.
constexpr std::size_t pipe_piece = 64 * 1024;

// Runs of zeros shorter than this go into the buffer as bytes: a hole
// below a few file-system blocks saves nothing and costs a flush.
constexpr std::uint64_t hole_minimum = 32 * 1024;

// A stream, what it takes to find the host offset of a translated block
// again, where the input's data known from the host ends, and the file of
// a stream on memory.
struct stream_record {
    stream s;
    std::size_t raw_size;  // host bytes behind the current read block
    std::size_t dropped;   // CRs dropped from them
    // Reads stop at data_end, where a hole begins; from read_at (the host
    // offset of the next read) up to it is data. Not known unless
    // read_at < data_end.
    long long read_at;
    long long data_end;
    memory_file memory;
};

stream_record* record_of(stream* s)
{
    return reinterpret_cast<stream_record*>(s);
}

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

// Every zero written comes from here: small enough to stay in the cache,
// large enough for few pieces per call.
const unsigned char zeros[64 * 1024] = {};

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

// ---- Where the bytes are: behind the descriptor, or in memory ---------

bool in_memory(const stream* s)
{
    return (s->state & stream_in_memory) != 0;
}

long read_some(stream* s, unsigned char* to, std::size_t n)
{
    return in_memory(s) ? memory_read(&record_of(s)->memory, to, n) : host::read_some(s->fd, to, n);
}

int write_pieces(stream* s, const host::piece* pieces, int count)
{
    return in_memory(s) ? memory_write(&record_of(s)->memory, pieces, count)
                        : host::write_pieces(s->fd, pieces, count, (s->state & stream_text) != 0);
}

long long seek(stream* s, long long offset, int whence)
{
    return in_memory(s) ? memory_seek(&record_of(s)->memory, offset, whence) : seek_file(s->fd, offset, whence);
}

int find_data(stream* s, long long from, long long* data, long long* hole)
{
    return in_memory(s) ? memory_find_data(&record_of(s)->memory, from, data, hole)
                        : host::find_data(s->fd, from, data, hole);
}

// The length of a regular file, or -1.
long long file_size(stream* s)
{
    if (in_memory(s))
        return static_cast<long long>(*record_of(s)->memory.size);
    return host::file_size(s->fd);
}

// ---- Output -----------------------------------------------------------

// Room for the inline put_byte: none when every byte must pass the slow
// path (unbuffered, or line-buffered to catch the newline).
// How much of the buffer output fills before it goes out.
std::size_t write_limit(const stream* s)
{
    return (s->state & stream_not_file) && s->capacity > pipe_piece ? pipe_piece : s->capacity;
}

unsigned char* write_end(stream* s)
{
    return s->buffer + write_limit(s);
}

void open_room(stream* s)
{
    bool whole = (s->state & (stream_unbuffered | stream_line_buffered)) == 0;
    s->write_room = whole ? write_end(s) : s->write_at;
}

// Writes the two head pieces, then n zeros, in as few calls as the pieces
// allow. 0, or -1.
int write_with_zeros(stream* s, host::piece head[2], std::uint64_t n)
{
    host::piece piece[host::max_pieces];
    piece[0] = head[0];
    piece[1] = head[1];
    // A pipe takes one block of zeros at a time.
    int most = (s->state & stream_not_file) ? 3 : host::max_pieces;
    do {
        int count = 2;
        for (; count < most && n > 0; ++count) {
            std::size_t part = n < sizeof zeros ? static_cast<std::size_t>(n) : sizeof zeros;
            piece[count] = {zeros, part};
            n -= part;
        }
        if (write_pieces(s, piece, count) != 0)
            return -1;
        piece[0].size = piece[1].size = 0;
    } while (n > 0);
    return 0;
}

// Skips the hole owed before the next bytes. A skip over bytes the file
// already holds would leave them standing, so there zeros are written.
int settle_hole(stream* s)
{
    std::uint64_t n = s->hole;
    if (n == 0)
        return 0;
    s->hole = 0;
    long long at = seek(s, 0, 1);
    long long size = at < 0 ? -1 : file_size(s);
    if (size < 0)
        return -1;
    if (size > at) {
        host::piece none[2] = {};
        return write_with_zeros(s, none, n);
    }
    if (n > static_cast<std::uint64_t>(std::numeric_limits<long long>::max() - at))
        return -1;
    return host::skip_hole(s->fd, n);
}

// Writes out the buffer, then n bytes from the caller's memory, then
// `zero_count` zeros, after the hole owed before them; in one call where
// the host allows. Bytes that fail are dropped (and reported), so that a
// full disk cannot wedge the stream. 0, or -1 with the output marked lost.
int drain_with(stream* s, const unsigned char* from, std::size_t n, std::uint64_t zero_count = 0)
{
    host::piece head[2] = {{s->buffer, static_cast<std::size_t>(s->write_at - s->buffer)}, {from, n}};
    s->write_at = s->buffer;
    if (head[0].size == 0 && n == 0 && zero_count == 0)
        return 0;
    if (settle_hole(s) != 0 || write_with_zeros(s, head, zero_count) != 0) {
        s->state |= stream_failed | stream_output_lost;
        return -1;
    }
    return 0;
}

int drain(stream* s)
{
    return drain_with(s, nullptr, 0);
}

constexpr std::size_t page_size = 4096;

// Drains the buffer's whole pages and keeps the rest, where that leaves
// room for n bytes: the file takes writes that begin and end on its page
// boundaries whole, without reading back or joining a page it has half.
int drain_whole_pages(stream* s, std::size_t n)
{
    std::size_t used = static_cast<std::size_t>(s->write_at - s->buffer);
    std::size_t whole = used & ~(page_size - 1);
    std::size_t rest = used - whole;
    if (whole == 0 || write_limit(s) - rest < n)
        return drain(s);
    s->write_at = s->buffer + whole;
    int result = drain(s);
    std::memmove(s->buffer, s->buffer + whole, rest);
    s->write_at = s->buffer + rest;
    return result;
}

int flush_output(stream* s)
{
    int result = drain(s);
    if (s->hole > 0) {
        // A skip past the end does not make the file longer: the last
        // zero is written.
        s->hole -= 1;
        if (drain_with(s, zeros, 1) != 0)
            result = -1;
    }
    open_room(s);
    return result;
}

// ---- Direction changes ------------------------------------------------

// The host offset where the first `used` delivered bytes of a text block
// end, found by reading the block again: where the dropped CRs stood is
// no longer in the buffer.
void seek_to_delivered(stream_record* r, std::size_t used)
{
    stream* s = &r->s;
    long long origin = seek(s, -static_cast<long long>(r->raw_size), 1);
    if (origin < 0)
        return;
    std::size_t got = 0;
    while (got < r->raw_size) {
        long n = read_some(s, s->buffer + got, r->raw_size - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    const unsigned char* b = s->buffer;
    std::size_t i = 0;
    std::size_t j = 0;
    for (; i < used && j < got; ++j) {
        if (!(b[j] == '\r' && j + 1 < got && b[j + 1] == '\n'))
            ++i;
    }
    (void)seek(s, origin + static_cast<long long>(j), 0);
}

// Gives back bytes read ahead but not delivered, so that a write lands
// where the reader stopped. A descriptor that cannot seek has no place to
// give them back to; they are dropped.
void give_back_read_ahead(stream_record* r)
{
    stream* s = &r->s;
    if (r->raw_size == 0)
        return;
    std::size_t used = static_cast<std::size_t>(s->next - s->buffer);
    std::size_t made = static_cast<std::size_t>(s->end - s->buffer);
    if (used < made && r->dropped > 0) {
        seek_to_delivered(r, used);
        return;
    }
    std::size_t raw = used == made ? made + r->dropped : used;
    if (raw < r->raw_size)
        (void)seek(s, -static_cast<long long>(r->raw_size - raw), 1);
}

int begin_writing(stream* s)
{
    if ((s->state & stream_writable) == 0) {
        s->state |= stream_failed;
        return -1;
    }
    if (s->state & stream_writing)
        return 0;
    stream_record* r = record_of(s);
    give_back_read_ahead(r);
    r->raw_size = 0;
    r->dropped = 0;
    // What is written may fill a hole.
    r->read_at = r->data_end = 0;
    s->next = s->end = s->write_at = s->buffer;
    s->state = (s->state | stream_writing) & ~(stream_cr_held | stream_ctrl_z | stream_not_file);
    if (!in_memory(s) && file_size(s) < 0)
        s->state |= stream_not_file;
    open_room(s);
    return 0;
}

void begin_reading(stream* s)
{
    (void)flush_output(s);
    s->state &= ~stream_writing;
    s->write_at = s->write_room = s->buffer;
}

// ---- Input ------------------------------------------------------------

// Makes the n bytes read into the buffer DOS text. The count left.
std::size_t translate(stream_record* r, std::size_t n)
{
    dos_text_block made = translate_dos_text(r->s.buffer, n);
    r->dropped += made.dropped;
    if (made.ended)
        r->s.state |= stream_ctrl_z;
    if (made.cr_held)
        r->s.state |= stream_cr_held;
    return made.length;
}

// Reads the next block. The count of bytes ready: 0 at the end of the
// input or on an error (which a later call may retry).
std::size_t fill(stream_record* r)
{
    stream* s = &r->s;
    if ((s->state & stream_readable) == 0) {
        s->state |= stream_failed;
        return 0;
    }
    if (s->state & stream_writing)
        begin_reading(s);
    if (s->state & stream_at_end)
        return 0;
    if (s->state & stream_ctrl_z) {
        s->state |= stream_at_end;
        return 0;
    }
    s->next = s->end = s->buffer;
    r->raw_size = 0;
    r->dropped = 0;
    for (;;) {
        std::size_t held = (s->state & stream_cr_held) ? 1 : 0;
        std::size_t want = s->capacity - held;
        // Up to the hole, which skip_input_zeros may pass over.
        if (r->read_at < r->data_end && static_cast<unsigned long long>(r->data_end - r->read_at) < want)
            want = static_cast<std::size_t>(r->data_end - r->read_at);
        s->buffer[0] = '\r';
        long got = read_some(s, s->buffer + held, want);
        if (got < 0) {
            s->state |= stream_failed;
            return 0;
        }
        r->read_at += got;
        if (got == 0 && held == 0) {
            s->state |= stream_at_end;
            return 0;
        }
        std::size_t n = held + static_cast<std::size_t>(got);
        s->state &= ~stream_cr_held;
        r->raw_size = n;
        std::size_t made = got == 0 || (s->state & stream_text) == 0 ? n : translate(r, n);
        s->end = s->buffer + made;
        if (made > 0)
            return made;
        if (s->state & stream_ctrl_z) {
            s->state |= stream_at_end;
            return 0;
        }
        // The block was a lone CR that waits for its next byte.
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

PLATFORM_PRINTF_FORMAT(2, 0) int print_list(stream* s, const char* format, va_list args)
{
    if ((s->state & stream_unbuffered) == 0) {
        std::size_t room = static_cast<std::size_t>(write_end(s) - s->write_at);
        va_list again;
        va_copy(again, args);
        int n = std::vsnprintf(reinterpret_cast<char*>(s->write_at), room, format, again);
        va_end(again);
        if (n < 0)
            return -1;
        if (static_cast<std::size_t>(n) < room) {
            unsigned char* start = s->write_at;
            s->write_at += n;
            int result = n;
            if ((s->state & stream_line_buffered) && std::memchr(start, '\n', static_cast<std::size_t>(n)) &&
                drain(s) != 0)
                result = -1;
            open_room(s);
            return result;
        }
    }
    char local[4096];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(local, sizeof local, format, again);
    va_end(again);
    if (n < 0)
        return -1;
    std::size_t size = static_cast<std::size_t>(n);
    if (size < sizeof local)
        return write_bytes(s, local, size) == 0 ? n : -1;
    char* big = static_cast<char*>(std::malloc(size + 1));
    if (big == nullptr)
        return -1;
    (void)std::vsnprintf(big, size + 1, format, args);
    int result = write_bytes(s, big, size) == 0 ? n : -1;
    std::free(big);
    return result;
}

}  // namespace

void host::flush_output_streams()
{
    flush_all();
}

int refill_and_get(stream* s)
{
    if (s->next < s->end)
        return *s->next++;
    if (fill(record_of(s)) == 0)
        return end_of_input;
    return *s->next++;
}

int flush_and_put(int c, stream* s)
{
    if (begin_writing(s) != 0)
        return end_of_input;
    unsigned char byte = static_cast<unsigned char>(c);
    if (s->state & stream_unbuffered)
        return drain_with(s, &byte, 1) == 0 ? byte : end_of_input;
    if (s->write_at == write_end(s) && drain(s) != 0)
        return end_of_input;
    *s->write_at++ = byte;
    int result = byte;
    if ((s->state & stream_line_buffered) && byte == '\n' && drain(s) != 0)
        result = end_of_input;
    open_room(s);
    return result;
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

std::size_t buffered_input(stream* s, const unsigned char** data)
{
    if (s->next == s->end)
        (void)fill(record_of(s));
    *data = s->next;
    return static_cast<std::size_t>(s->end - s->next);
}

std::uint64_t skip_input_zeros(stream* s)
{
    constexpr unsigned never = stream_text | stream_writing | stream_at_end | stream_failed | stream_no_map;
    stream_record* r = record_of(s);
    if ((s->state & never) != 0 || (s->state & stream_readable) == 0 || s->next != s->end ||
        r->read_at < r->data_end)
        return 0;
    long long at = seek(s, 0, 1);
    long long data = 0;
    long long hole = 0;
    if (at < 0 || find_data(s, at, &data, &hole) != 0 || data < at || hole < data ||
        (data > at && seek(s, data, 0) != data)) {
        s->state |= stream_no_map;
        return 0;
    }
    r->read_at = data;
    r->data_end = hole;
    return static_cast<std::uint64_t>(data - at);
}

unsigned char* reserve_output(stream* s, std::size_t n, std::size_t* size)
{
    if (begin_writing(s) != 0 || (s->state & (stream_unbuffered | stream_line_buffered)) != 0 || n > write_limit(s))
        return nullptr;
    // A write that fails drops the bytes and marks the stream, which the
    // caller sees; the room is there all the same.
    open_room(s);
    if (static_cast<std::size_t>(s->write_room - s->write_at) < n) {
        (void)drain_whole_pages(s, n);
        open_room(s);
    }
    *size = static_cast<std::size_t>(s->write_room - s->write_at);
    return s->write_at;
}

int write_bytes(stream* s, const void* data, std::size_t n)
{
    if (begin_writing(s) != 0)
        return -1;
    if (n == 0)
        return 0;
    auto* from = static_cast<const unsigned char*>(data);
    if (s->state & stream_unbuffered)
        return drain_with(s, from, n);
    // So does a block that the buffer could not hold (a small memory one).
    if (n >= direct_minimum || n > s->capacity) {
        int result = drain_with(s, from, n);
        open_room(s);
        return result;
    }
    bool newline = (s->state & stream_line_buffered) && std::memchr(from, '\n', n) != nullptr;
    std::size_t room = static_cast<std::size_t>(write_end(s) - s->write_at);
    if (n > room) {
        std::memcpy(s->write_at, from, room);
        s->write_at += room;
        from += room;
        n -= room;
        if (drain(s) != 0) {
            open_room(s);
            return -1;
        }
    }
    std::memcpy(s->write_at, from, n);
    s->write_at += n;
    int result = newline ? drain(s) : 0;
    open_room(s);
    return result;
}

int write_zeros(stream* s, std::uint64_t n)
{
    if (begin_writing(s) != 0)
        return -1;
    if (n == 0)
        return 0;
    if (s->state & stream_sparse) {
        // The hole stands after whatever the buffer holds, so the buffer
        // goes out first; a small run after bytes is cheaper as bytes.
        bool pending = s->write_at > s->buffer;
        if (!pending || n >= hole_minimum) {
            int result = pending ? drain(s) : 0;
            s->hole += n;
            open_room(s);
            return result;
        }
    }
    if ((s->state & stream_unbuffered) || n >= direct_minimum) {
        int result = drain_with(s, nullptr, 0, n);
        open_room(s);
        return result;
    }
    while (n > 0) {
        if (s->write_at == write_end(s) && drain(s) != 0) {
            open_room(s);
            return -1;
        }
        std::size_t room = static_cast<std::size_t>(write_end(s) - s->write_at);
        std::size_t part = n < room ? static_cast<std::size_t>(n) : room;
        std::memset(s->write_at, 0, part);
        s->write_at += part;
        n -= part;
    }
    open_room(s);
    return 0;
}

bool make_sparse(stream* s)
{
    if ((s->state & stream_writable) == 0 || (s->state & stream_append) != 0 || in_memory(s) ||
        !host::allow_holes(s->fd))
        return false;
    s->state |= stream_sparse;
    return true;
}

int print(stream* s, const char* format, ...)
{
    if (begin_writing(s) != 0)
        return -1;
    va_list args;
    va_start(args, format);
    int result = print_list(s, format, args);
    va_end(args);
    return result;
}

void exit_process(int status)
{
    flush_all();
    std::exit(status & 0xFF);
}

}  // namespace platform
