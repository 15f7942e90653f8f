// The write path of the buffered streams: output gathered into the host's
// calls in whole pages and pieces, zeros written or left as holes, write
// errors kept for the close, the change of direction between reading and
// writing (the read-ahead given back), and print.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/platform.h"
#include "platform/stream_host.h"
#include "platform/stream_internal.h"

namespace platform {

using namespace stream_internal;

namespace {

// Blocks this long go from the caller's memory to the host, gathered with
// the buffer in front of them: a copy costs more than the call it saves.
constexpr std::size_t direct_minimum = 32 * 1024;

// Runs of zeros shorter than this go into the buffer as bytes: a hole
// below a few file-system blocks saves nothing and costs a flush.
constexpr std::uint64_t hole_minimum = 32 * 1024;

// Every zero written comes from here: small enough to stay in the cache,
// large enough for few pieces per call.
const unsigned char zeros[64 * 1024] = {};

// ---- Output -----------------------------------------------------------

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
    stream_record* r = record_of(s);
    return r->calls->skip_hole(r->file, n);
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
    if (file_size(s) < 0)
        s->state |= stream_not_file;
    open_room(s);
    return 0;
}

// ---- Formatted output -------------------------------------------------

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

int stream_internal::flush_output(stream* s)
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

void stream_internal::begin_reading(stream* s)
{
    (void)flush_output(s);
    s->state &= ~stream_writing;
    s->write_at = s->write_room = s->buffer;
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
    // So does a block that the buffer could not hold (a small one on a stand-in's file).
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
    stream_record* r = record_of(s);
    if ((s->state & stream_writable) == 0 || (s->state & stream_append) != 0 || !r->calls->allow_holes(r->file))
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

}  // namespace platform
