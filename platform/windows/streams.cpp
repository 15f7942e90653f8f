// The Windows host's calls behind the streams: reads and writes on the
// handles behind the C runtime's descriptors, CR LF on text output, holes
// in sparse files and append mode; and the standard descriptors made
// binary, so that text is translated by the streams alone.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <cstdio>

#include "platform/stream_host.h"
#include "platform/windows/host.h"

#if defined(__MINGW32__)
// print's format checks and the suite's %lld and %zu hold only with the
// C99 printf; msvcrt's own knows neither.
static_assert(__USE_MINGW_ANSI_STDIO, "MinGW builds need its C99 stdio");
#endif

namespace platform {

namespace {

HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// The C runtime opens 0, 1 and 2 in text mode, and would add a CR of its
// own to ours, or drop one a binary stream must pass. A standard
// descriptor with no handle behind it is marked open all the same, so no
// file ever takes its number: nothing like the POSIX host's guard is
// needed.
struct binary_standard_descriptors {
    binary_standard_descriptors()
    {
        for (int fd = 0; fd <= 2; ++fd)
            (void)::_setmode(fd, _O_BINARY);
    }
};
const binary_standard_descriptors made_binary;

// Descriptors whose every write goes to the file's end. The C runtime has
// that mark too, but keeps it to itself.
constexpr int append_table_size = 2048;  // the C runtime's descriptor limit
std::uint32_t append_marks[append_table_size / 32];

bool is_append(int fd)
{
    return fd >= 0 && fd < append_table_size && (append_marks[fd / 32] >> (fd % 32) & 1u) != 0;
}

// The most one ReadFile or WriteFile is asked for: a console takes no
// large blocks, and a DWORD holds no size_t. The answer is kept for each
// descriptor until it is closed: asking the host on every read and write
// costs more than the copy itself under some hosts.
constexpr unsigned char limit_unknown = 0;
constexpr unsigned char limit_small = 1;
constexpr unsigned char limit_large = 2;
constexpr unsigned char limit_console = 3;  // small, and text shown as characters
unsigned char transfer_limits[append_table_size];

unsigned char transfer_kind(int fd, HANDLE h)
{
    unsigned char kind = fd >= 0 && fd < append_table_size ? transfer_limits[fd] : limit_unknown;
    if (kind == limit_unknown) {
        DWORD mode;
        kind = ::GetFileType(h) != FILE_TYPE_CHAR ? limit_large
               : ::GetConsoleMode(h, &mode)       ? limit_console
                                                  : limit_small;
        if (fd >= 0 && fd < append_table_size)
            transfer_limits[fd] = kind;
    }
    return kind;
}

DWORD transfer_limit(int fd, HANDLE h)
{
    return transfer_kind(fd, h) == limit_large ? 64 * 1024 * 1024 : 16 * 1024;
}

// The length of the well-formed UTF-8 sequence of more than one byte at
// text (n bytes left), or 0.
std::size_t utf8_sequence(const unsigned char* text, std::size_t n)
{
    unsigned char lead = text[0];
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || length > n)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
    }
    // No overlong form, no surrogate, nothing past U+10FFFF.
    unsigned char second = text[1];
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

// Text for a console, as console_step reads it, written as UTF-16 (a
// console shows that whatever its output code page).
bool write_console(HANDLE h, const host::piece* pieces, int count)
{
    wchar_t staged[4096];
    std::size_t used = 0;
    unsigned console_page = ::GetConsoleOutputCP();
    auto flush = [&] {
        std::size_t done = 0;
        while (done < used) {
            DWORD put = 0;
            if (!::WriteConsoleW(h, staged + done, static_cast<DWORD>(used - done), &put, nullptr) || put == 0)
                return false;
            done += put;
        }
        used = 0;
        return true;
    };
    for (int i = 0; i < count; ++i) {
        const unsigned char* text = pieces[i].data;
        std::size_t n = pieces[i].size;
        for (std::size_t at = 0; at < n;) {
            if (used + 2 > sizeof staged / sizeof staged[0] && !flush())
                return false;
            std::size_t units = 0;
            at += host::console_step(text + at, n - at, console_page, staged + used, &units);
            used += units;
        }
    }
    return flush();
}

}  // namespace

std::size_t host::console_step(const unsigned char* text, std::size_t n, unsigned page, wchar_t* out,
                               std::size_t* units)
{
    unsigned char c = text[0];
    std::size_t length = c >= 0x80 ? utf8_sequence(text, n) : 0;
    if (length > 0) {
        int m =
            ::MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(text), static_cast<int>(length), out, 2);
        *units = m > 0 ? static_cast<std::size_t>(m) : 0;
        return length;
    }
    *units = 0;
    if (c == '\n')
        out[(*units)++] = L'\r';
    wchar_t shown = c;
    if (c >= 0x80 &&
        (page == CP_UTF8 || ::MultiByteToWideChar(page, 0, reinterpret_cast<const char*>(&c), 1, &shown, 1) != 1))
        shown = 0xFFFD;
    out[(*units)++] = shown;
    return 1;
}

namespace {

// Writes n bytes, however short the host's own writes are. false on an
// error.
bool write_all(HANDLE h, const unsigned char* data, std::size_t n, bool append, DWORD limit)
{
    while (n > 0) {
        DWORD part = n < limit ? static_cast<DWORD>(n) : limit;
        DWORD put = 0;
        // Offset "all ones" writes at the end of the file, at once.
        OVERLAPPED at_end{};
        at_end.Offset = at_end.OffsetHigh = 0xFFFFFFFFu;
        if (!::WriteFile(h, data, part, &put, append ? &at_end : nullptr) || put == 0)
            return false;
        data += put;
        n -= put;
    }
    return true;
}

// Text lines end with CR LF here: a CR goes before each LF, as DOS's C
// runtime put it, whatever stands before the LF already.
bool write_text(HANDLE h, const host::piece* pieces, int count, bool append, DWORD limit)
{
    unsigned char staged[16 * 1024];
    std::size_t used = 0;
    for (int i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < pieces[i].size; ++j) {
            if (used + 2 > sizeof staged) {
                if (!write_all(h, staged, used, append, limit))
                    return false;
                used = 0;
            }
            unsigned char c = pieces[i].data[j];
            if (c == '\n')
                staged[used++] = '\r';
            staged[used++] = c;
        }
    }
    return write_all(h, staged, used, append, limit);
}

}  // namespace

void host::forget_descriptor(int fd)
{
    if (fd >= 0 && fd < append_table_size) {
        append_marks[fd / 32] &= ~(1u << (fd % 32));
        transfer_limits[fd] = limit_unknown;
    }
}

long host::read_some(int fd, unsigned char* to, std::size_t n)
{
    HANDLE h = handle_of(fd);
    DWORD limit = h == INVALID_HANDLE_VALUE ? 1 : transfer_limit(fd, h);
    DWORD part = n < limit ? static_cast<DWORD>(n) : limit;
    for (;;) {
        DWORD got = 0;
        ::SetLastError(NO_ERROR);
        if (!::ReadFile(h, to, part, &got, nullptr)) {
            // The writer of a pipe has closed its end: that is its end.
            DWORD error = ::GetLastError();
            return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
        }
        // Ctrl-C at a console read ends it with nothing: as an interrupted
        // read on POSIX, it is tried again.
        if (got == 0 && part > 0 && ::GetLastError() == ERROR_OPERATION_ABORTED)
            continue;
        return static_cast<long>(got);
    }
}

int host::write_pieces(int fd, const piece* pieces, int count, bool text)
{
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    bool append = is_append(fd);
    if (text && transfer_kind(fd, h) == limit_console)
        return write_console(h, pieces, count) ? 0 : -1;
    DWORD limit = transfer_limit(fd, h);
    if (text)
        return write_text(h, pieces, count, append, limit) ? 0 : -1;
    // The host has no gathered write for ordinary handles: piece by piece.
    for (int i = 0; i < count; ++i) {
        if (!write_all(h, pieces[i].data, pieces[i].size, append, limit))
            return -1;
    }
    return 0;
}

// Only called on a file that allow_holes marked sparse: the end set past
// the bytes skipped leaves them unallocated there.
int host::skip_hole(int fd, std::uint64_t n)
{
    if (n > 0x7FFFFFFFFFFFFFFFull)
        return -1;
    // A move past the end alone: the stream writes after every hole, its
    // last zero included, so the end need not be set here (a call per hole
    // that costs more than the hole saves).
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(n);
    return ::SetFilePointerEx(handle_of(fd), distance, nullptr, FILE_CURRENT) ? 0 : -1;
}

long long host::file_size(int fd)
{
    LARGE_INTEGER size;
    HANDLE h = handle_of(fd);
    // GetFileSizeEx fails for anything but a disk file.
    if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size))
        return -1;
    return static_cast<long long>(size.QuadPart);
}

// Only a file system that has sparse files (NTFS, ReFS) takes the mark;
// elsewhere the stream writes its zeros, which read back the same.
bool host::allow_holes(int fd)
{
    HANDLE h = handle_of(fd);
    BY_HANDLE_FILE_INFORMATION about;
    if (h == INVALID_HANDLE_VALUE || is_append(fd) || ::GetFileType(h) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(h, &about) || (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    DWORD returned = 0;
    return ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
}

void host::append_always(int fd)
{
    if (fd >= 0 && fd < append_table_size)
        append_marks[fd / 32] |= 1u << (fd % 32);
}

// From the allocated ranges of a sparse file (NTFS, ReFS): what is not
// allocated reads as zeros. A file not marked sparse is data throughout.
// Wine answers the ranges for no file: there every byte is read.
int host::find_data(int fd, long long from, long long* data, long long* hole)
{
    HANDLE h = handle_of(fd);
    FILE_BASIC_INFO basic;
    LARGE_INTEGER size;
    if (from < 0 || h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !::GetFileSizeEx(h, &size))
        return -1;
    long long end = size.QuadPart;
    if (from >= end) {
        *data = *hole = from;
        return 0;
    }
    if ((basic.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0) {
        *data = from;
        *hole = end;
        return 0;
    }
    FILE_ALLOCATED_RANGE_BUFFER asked;
    asked.FileOffset.QuadPart = from;
    asked.Length.QuadPart = end - from;
    // The first range is all that is needed; more only make it say so.
    FILE_ALLOCATED_RANGE_BUFFER first;
    DWORD returned = 0;
    if (!::DeviceIoControl(h, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, &first, sizeof first, &returned,
                           nullptr) &&
        ::GetLastError() != ERROR_MORE_DATA)
        return -1;
    if (returned < sizeof first) {
        *data = *hole = end;
        return 0;
    }
    long long start = first.FileOffset.QuadPart;
    long long stop = start + first.Length.QuadPart;
    if (stop <= from || start > end)
        return -1;
    *data = start > from ? start : from;
    *hole = stop < end ? stop : end;
    return 0;
}

}  // namespace platform
