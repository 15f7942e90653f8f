// What the stream files share: the record behind each stream, the state
// bits of their own, and the small calls the hot paths inline. Nothing
// outside platform/stream*.cpp includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/stream_host.h"

namespace platform::stream_internal {

// State bits of the stream code's own, above platform.h's.
constexpr unsigned stream_ctrl_z = 0x1000;       // the block ends at a Ctrl-Z: read no further
constexpr unsigned stream_output_lost = 0x2000;  // a write failed: the close must say so
constexpr unsigned stream_no_map = 0x8000;       // the host cannot say where the input's holes are
constexpr unsigned stream_not_file = 0x10000;    // writing to a pipe or a device, not a file

// What a pipe holds: output to one goes out in pieces this size, each of
// which it takes whole, so that the program reading it starts on one while
// the next is made, instead of both waiting on the whole buffer.
constexpr std::size_t pipe_piece = 64 * 1024;

// A stream, what it takes to find the host offset of a translated block
// again, where the input's data known from the host ends, and the calls
// its bytes go through.
struct stream_record {
    stream s;
    std::size_t raw_size;  // host bytes behind the current read block
    std::size_t dropped;   // CRs dropped from them
    // Reads stop at data_end, where a hole begins; from read_at (the host
    // offset of the next read) up to it is data. Not known unless
    // read_at < data_end.
    long long read_at;
    long long data_end;
    const host::file_calls* calls;
    void* file;  // what the calls work on: for a descriptor, &s.fd
};

inline stream_record* record_of(stream* s)
{
    return reinterpret_cast<stream_record*>(s);
}

// ---- Where the bytes go -------------------------------------------------

inline long read_some(stream* s, unsigned char* to, std::size_t n)
{
    stream_record* r = record_of(s);
    return r->calls->read_some(r->file, to, n);
}

inline int write_pieces(stream* s, const host::piece* pieces, int count)
{
    stream_record* r = record_of(s);
    return r->calls->write_pieces(r->file, pieces, count, (s->state & stream_text) != 0);
}

inline long long seek(stream* s, long long offset, int whence)
{
    stream_record* r = record_of(s);
    return r->calls->seek(r->file, offset, whence);
}

inline int find_data(stream* s, long long from, long long* data, long long* hole)
{
    stream_record* r = record_of(s);
    return r->calls->find_data(r->file, from, data, hole);
}

// The length of a regular file, or -1.
inline long long file_size(stream* s)
{
    stream_record* r = record_of(s);
    return r->calls->file_size(r->file);
}

// ---- Output -----------------------------------------------------------

// How much of the buffer output fills before it goes out.
inline std::size_t write_limit(const stream* s)
{
    return (s->state & stream_not_file) && s->capacity > pipe_piece ? pipe_piece : s->capacity;
}

inline unsigned char* write_end(stream* s)
{
    return s->buffer + write_limit(s);
}

// Room for the inline put_byte: none when every byte must pass the slow
// path (unbuffered, or line-buffered to catch the newline).
inline void open_room(stream* s)
{
    bool whole = (s->state & (stream_unbuffered | stream_line_buffered)) == 0;
    s->write_room = whole ? write_end(s) : s->write_at;
}

// Writes out what the buffer holds and the hole owed after it, the last
// zero of a hole as a byte. 0, or -1.
int flush_output(stream* s);

// Turns a writing stream to reading: its output goes out first.
void begin_reading(stream* s);

}  // namespace platform::stream_internal
