// The host layer: the only door from the suite to the operating system.
//
// Each function stands for one DOS service (or the C library's stand-in for
// it) at the level the support library needs. Names are DOS names: a leading
// "X:" names a drive, "\" and "/" both separate. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>

// Checks of print's formats where the compiler has them. MinGW's C++
// runtime formats with its own C99 printf, not msvcrt's, so the checks
// there are GNU's; MSVC has none for a function of ours.
#if defined(__MINGW32__)
#define PLATFORM_PRINTF_FORMAT(format_at, first_at) __attribute__((format(gnu_printf, format_at, first_at)))
#elif defined(__GNUC__)
#define PLATFORM_PRINTF_FORMAT(format_at, first_at) __attribute__((format(printf, format_at, first_at)))
#else
#define PLATFORM_PRINTF_FORMAT(format_at, first_at)
#endif

namespace platform {

// ---- DOS names --------------------------------------------------------

inline bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// The last separator in name, or nullptr when it has none.
inline const char* last_separator(const char* name)
{
    const char* last = nullptr;
    for (const char* p = name; *p != '\0'; ++p) {
        if (is_separator(*p))
            last = p;
    }
    return last;
}

// ---- Drives and directories -------------------------------------------

constexpr int drive_count = 26;

// Longest host directory a record must hold, terminator excluded. On
// Windows that is the host's 32767 UTF-16 units, each up to three bytes in
// the UTF-8 that the programs run with.
#if defined(_WIN32)
constexpr std::size_t path_max = 3 * 32767;
#else
constexpr std::size_t path_max = 4096;
#endif

// Select Disk: makes drive (0 = A:) current if it exists, else changes
// nothing. Returns the number of drive letters.
int select_disk(int drive);

// Get Current Disk: the current drive's number.
int current_disk();

// Get Current Directory of drive_code (0 = current drive, 1 = A:, ...), in
// DOS form: no drive, no leading separator, "\" between names, "" for the
// root. 0, or -1 when the drive does not exist or the text does not fit in
// size bytes (terminator included); out is then "".
int get_current_directory(int drive_code, char* out, std::size_t size);

// Set Current Directory: changes the current directory of the drive that
// path names (the current one without a prefix); the current drive stays.
// 0, or -1 when the directory does not exist or cannot be entered.
int set_current_directory(const char* path);

// ---- Files and descriptors --------------------------------------------

// DOS open flags.
constexpr int open_read_only = 0x0000;
constexpr int open_write_only = 0x0001;
constexpr int open_read_write = 0x0002;
constexpr int open_append = 0x0008;
constexpr int open_create = 0x0100;
constexpr int open_truncate = 0x0200;
constexpr int open_text = 0x4000;
constexpr int open_binary = 0x8000;

// Permission for a created file: writable gives an ordinary file, its
// absence a read-only one.
constexpr int perm_writable = 0x0080;

// Opens name with DOS flags. The lowest free descriptor, or -1 (missing,
// no access, a directory, no free descriptor).
int open_file(const char* name, int flags, int permission);

// 0, or -1 when fd was not open or the close failed.
int close_file(int fd);

// whence: 0 from the start, 1 from the current offset, 2 from the end.
// The new offset, or -1.
long long seek_file(int fd, long long offset, int whence);

// Delete File: removes a file, never a directory. 0, or -1.
int delete_file(const char* name);

// What a file is, as describe_* tell it.
constexpr int kind_missing = 0;
constexpr int kind_regular = 1;
constexpr int kind_directory = 2;
constexpr int kind_character = 3;  // a terminal, the null device
constexpr int kind_fifo = 4;
constexpr int kind_block = 5;
constexpr int kind_other = 6;  // a socket

struct file_info {
    std::uint64_t device;
    std::uint64_t inode;
    long long size;  // -1 unless regular
    int kind;        // kind_* above
};

// 0 and info filled (links followed), or -1 (fd not open, name missing).
int describe_descriptor(int fd, file_info* info);
int describe_path(const char* name, file_info* info);

// Whether two descriptions name one file. Where the host tells less than a
// disk file's whole identity (Windows, for the handles some parents pass),
// what it told decides: a doubt refuses a pair, never lets it through.
bool is_same_file(const file_info& a, const file_info& b);

bool is_terminal(int fd);

// Whether open_file(name, flags) could succeed, found by looking only:
// nothing is opened, created or emptied, a dangling link stays dangling
// and a FIFO is not waited on.
bool could_open(const char* name, int flags);

// ---- Replacing a file whole -------------------------------------------
//
// A named output is written into a new file and put in its target's place
// only once complete: a run that fails or is ended by a signal leaves the
// old file as it was. One replacement at a time.

// Opens the output named name so that it is replaced whole: the descriptor
// to write (attach it as a managed output, never reopen it by a name), or
// -1 with nothing made or changed. The host picks the way: a new file made
// relative to an open descriptor of the final target's folder, with the
// target's access, renamed over it at commit; for a target that cannot be
// replaced whole, a staging file (beside the target, else in TMPDIR or
// /tmp; %TEMP% on Windows) copied over the target in place at commit; a
// non-regular target (a device, a FIFO, a terminal) or, when no new file
// can be made anywhere, the resolved target itself. Until commit or
// discard, every catchable signal whose default action ends the process
// (the console's events on Windows) removes what was made, then ends the
// process as that signal would; signals inherited as ignored stay ignored.
int open_replacement(const char* name);

// Once the written descriptor is closed: puts the result in the target's
// place. 0, or -1: then either the target is exactly as it was, or (a
// staged copy over the target failed part-way) kept_replacement() names
// the file that holds the complete result. An ending signal that came
// during the commit (on Windows a console event, once a copy over the
// target began) waits for the outcome to be told: it takes effect at the
// next open_replacement or discard_replacement, or the exit.
int commit_replacement();

// The host name of the file that holds the complete result after a failed
// commit, until the next open_replacement; nullptr when none was kept.
const char* kept_replacement();

// Removes what was made; on a direct write, removes the partial result from
// the resolved target (never a link). A replacement still open when the
// process exits is discarded.
void discard_replacement();

// ---- Buffered streams -------------------------------------------------
//
// A stream keeps one buffer and is either reading or writing at a time.
// While it reads, [next, end) holds bytes ready and write_room == write_at;
// while it writes, [write_at, write_room) is free room and next == end.
// So the inline fast paths below fall into the slow path on any change
// of direction, refill, flush or error. Text streams have their input
// translated as it is read into the buffer (CR before LF dropped, Ctrl-Z
// ends the input), so the buffered view is already text. Only the stream
// code and the inline calls here touch the fields.

struct stream {
    unsigned char* next;
    unsigned char* end;
    unsigned char* write_at;
    unsigned char* write_room;
    unsigned char* buffer;
    std::size_t capacity;
    int fd;
    unsigned state;      // stream_* bits below
    std::uint64_t hole;  // zeros owed to a sparse output
    stream* link;        // every open stream, for the exit flush
};

constexpr unsigned stream_text = 0x0001;
constexpr unsigned stream_readable = 0x0002;
constexpr unsigned stream_writable = 0x0004;
constexpr unsigned stream_at_end = 0x0008;
constexpr unsigned stream_failed = 0x0010;
constexpr unsigned stream_unbuffered = 0x0020;
constexpr unsigned stream_line_buffered = 0x0040;
constexpr unsigned stream_sparse = 0x0080;
constexpr unsigned stream_append = 0x0100;
constexpr unsigned stream_writing = 0x0200;
constexpr unsigned stream_static = 0x0400;   // standard stream: never freed
constexpr unsigned stream_cr_held = 0x0800;  // text input: a CR awaits its next byte

constexpr int end_of_input = -1;

// Slow paths of get_byte and put_byte; also usable on their own.
int refill_and_get(stream* s);
int flush_and_put(int c, stream* s);

// The next byte (0..255), or end_of_input at the end or on an error; the
// two are told apart by stream_at_end and stream_error.
inline int get_byte(stream* s)
{
    return s->next < s->end ? *s->next++ : refill_and_get(s);
}

// The byte written (0..255), or end_of_input on an error.
inline int put_byte(int c, stream* s)
{
    if (s->write_at < s->write_room) {
        *s->write_at++ = static_cast<unsigned char>(c);
        return static_cast<unsigned char>(c);
    }
    return flush_and_put(c, s);
}

// Makes a stream on an open descriptor. mode begins with "r", "w" or "a";
// "+" allows both directions, "b" makes it binary. nullptr for any other
// mode or when no memory is left; the descriptor is then left open.
stream* open_stream(int fd, const char* mode);

// Flushes, closes the descriptor and frees the stream (standard streams
// stay allocated). 0, or -1 when the flush or the close failed.
int close_stream(stream* s);

// Writes out buffered output (holes included). 0, or -1.
int flush_stream(stream* s);

bool stream_eof(const stream* s);
bool stream_error(const stream* s);
int stream_descriptor(const stream* s);

// The standard streams: text, standard error unbuffered.
stream* standard_input();
stream* standard_output();
stream* standard_error();

// Switches a stream to binary: no translation from now on.
void set_binary(stream* s);

// The bytes buffered for reading, refilled when none are left: their count
// (0 at the end of input or on an error) with *data pointing at them. They
// stay valid until the next operation on the stream.
std::size_t buffered_input(stream* s, const unsigned char** data);

// The bytes ready for reading without a refill: their count (0 when the
// buffer is used up; buffered_input then refills) with *data at them.
inline std::size_t ready_input(const stream* s, const unsigned char** data)
{
    *data = s->next;
    return static_cast<std::size_t>(s->end - s->next);
}

// Marks n of the bytes from ready_input or buffered_input as read.
inline void consume_input(stream* s, std::size_t n)
{
    std::size_t left = static_cast<std::size_t>(s->end - s->next);
    s->next += n < left ? n : left;
}

// Zeros next in a binary input that need not be read: a hole of a file, as
// far as the host can tell. Once the buffered bytes are used up, the count
// of those zeros, with the stream moved past them (the bytes read next are
// those after them); 0 when no hole stands next, bytes are still buffered,
// or the host cannot say (a pipe, a stand-in's file, a file system that
// keeps no map of holes), and then nothing moved. The bytes read and the
// zeros skipped together are those of a plain read.
std::uint64_t skip_input_zeros(stream* s);

// Writes n bytes; large blocks bypass the buffer. 0, or -1.
int write_bytes(stream* s, const void* data, std::size_t n);

// Room for n bytes straight in the output buffer, as put_byte's inline
// path has it: where to write them, or nullptr when there is not that much
// room now (write_bytes then takes them). What is written there counts
// once committed.
inline unsigned char* output_room(stream* s, std::size_t n)
{
    return static_cast<std::size_t>(s->write_room - s->write_at) >= n ? s->write_at : nullptr;
}

// Marks the first n bytes of the room from output_room or reserve_output
// as written.
inline void commit_output(stream* s, std::size_t n)
{
    s->write_at += n;
}

// Room in the output buffer for at least n bytes, the buffer written out
// first when it has less: where the room starts, with its whole size in
// *size. nullptr when the buffer cannot give that much (an unbuffered or
// line-buffered stream, a buffer smaller than n, a stream not writable);
// write_bytes then takes the bytes. A write that fails here drops the
// buffered bytes and marks the stream failed, as any other does.
unsigned char* reserve_output(stream* s, std::size_t n, std::size_t* size);

// Writes n zero bytes: as a hole when the stream is sparse. 0, or -1.
int write_zeros(stream* s, std::uint64_t n);

// Lets write_zeros leave holes. Only a regular file opened for writing,
// not in append mode, can be sparse: true when the stream now is.
bool make_sparse(stream* s);

// printf to a stream. The count written, or -1.
int print(stream* s, const char* format, ...) PLATFORM_PRINTF_FORMAT(2, 3);

// ---- Process ----------------------------------------------------------

// Flushes every open stream and ends the process; the host sees the low
// 8 bits of status.
[[noreturn]] void exit_process(int status);

// Load and Execute, then Get Return Code. argv[0] is the program name as
// the caller wrote it, argv ends with nullptr. mode 0 waits. -1 when
// nothing was started; else the exit code, or 0x100 | (128 + signal) for a
// child ended by a signal. Windows passes exit codes up to 0x7FFFFFFF whole
// and sets the top bit of the latter too, so it is below 0 and no exit code.
// While the child runs, an interrupt (SIGINT and SIGQUIT, Ctrl-C and
// Ctrl-Break) is the child's to answer and leaves the caller waiting; the
// child starts with the caller's own setting for it.
int start_program(int mode, const char* name, const char* const* argv);

// The command interpreter on line: COMSPEC with "/c", or /bin/sh with
// "-c". -1 when it could not be started, else its status as above.
int run_interpreter(const char* line);

// True when text holds a character that the command interpreter acts on.
bool interpreter_acts_on(const char* text);

}  // namespace platform
