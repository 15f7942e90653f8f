// What the stream code (platform/stream*.cpp, the same on every host) needs
// from the host: calls on a descriptor, which each host provides in its own
// folder (platform/<host>/streams.cpp). Besides these, the stream code uses
// platform.h's seek_file, is_terminal and close_file. Above the platform
// layer only a stand-in for the host includes this (the tests' streams on
// memory, tests/helpers/memory_stream.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {
struct stream;
}

namespace platform::host {

// One piece of a gathered write.
struct piece {
    const unsigned char* data;
    std::size_t size;
};

// The stream code never gathers more pieces than this in one call.
constexpr int max_pieces = 66;

// Reads at most n bytes into to, retrying interruptions. The count read,
// 0 at the end of the input, -1 on an error.
long read_some(int fd, unsigned char* to, std::size_t n);

// Writes every piece in order, however short the host's own writes are;
// pieces may be empty. text: the bytes come from a text stream, so a host
// whose text files end lines with CR LF writes a CR before each LF (POSIX
// writes them unchanged). 0, or -1 on an error.
int write_pieces(int fd, const piece* pieces, int count, bool text);

// Skips n bytes past the current offset, which is the file's end, leaving
// a hole that reads as zeros; the offset after them fits a long long.
// 0, or -1 (then nothing moved).
int skip_hole(int fd, std::uint64_t n);

// Readies fd for holes: true when it is a regular file whose writes do not
// all go to its end, so that skip_hole may leave them.
bool allow_holes(int fd);

// Makes every write of fd go to the file's end, whatever the offset.
void append_always(int fd);

// The length of fd's file, or -1 when it is no regular file or the host
// cannot say. Asked before every hole, so it asks the host for nothing
// more than the length.
long long file_size(int fd);

// Where fd's file holds data from offset `from` on, so that a reader may
// pass over its holes: *data is the offset of the next data at or after
// from, *hole that of the hole (or the file's end) after it; both are the
// file's end when only zeros follow. Everything from `from` to *data reads
// as zeros; a host may count zeros as data, never data as a hole. The
// descriptor's offset stays as it was. 0, or -1 when the host cannot say
// (not a regular file, a file system that keeps no such map, a host
// without the call); the reader then reads every byte.
int find_data(int fd, long long from, long long* data, long long* hole);

// Provided by the stream code: writes out every stream's buffered output,
// so that a program started next sees all that was written before it.
void flush_output_streams();

// The calls a stream's bytes go through, each given the file the stream was
// made on: the host's on a descriptor (those above, with platform.h's
// seek_file and close_file), or a stand-in's on a file of its own.
struct file_calls {
    long (*read_some)(void* file, unsigned char* to, std::size_t n);
    int (*write_pieces)(void* file, const piece* pieces, int count, bool text);
    long long (*seek)(void* file, long long offset, int whence);
    int (*find_data)(void* file, long long from, long long* data, long long* hole);
    long long (*file_size)(void* file);
    bool (*allow_holes)(void* file);
    int (*skip_hole)(void* file, std::uint64_t n);
    void (*append_always)(void* file);
    int (*close)(void* file);
};

// A stream on a stand-in's file: its bytes go through calls on file, in a
// buffer of buffer_size bytes (at least 2: a held CR and the byte after
// it), and stream_descriptor tells fd. mode as for
// open_stream. nullptr for a bad mode or when no memory is left; file then
// stays the caller's, else close_stream hands it to calls->close.
stream* open_stream_on(const file_calls* calls, void* file, int fd, const char* mode, std::size_t buffer_size);

}  // namespace platform::host
