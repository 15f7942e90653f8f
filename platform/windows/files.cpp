// Opens, closes, seeks and describes host files under DOS open flags,
// through the C runtime's descriptors.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "platform/stream_host.h"
#include "platform/windows/host.h"

namespace platform {

namespace {

// The C runtime's flags and share modes are the DOS values.
static_assert(open_read_only == _O_RDONLY && open_write_only == _O_WRONLY && open_read_write == _O_RDWR);
static_assert(open_append == _O_APPEND && open_create == _O_CREAT && open_truncate == _O_TRUNC);
static_assert(open_text == _O_TEXT && open_binary == _O_BINARY);
static_assert(share_deny_none == _SH_DENYNO);

// Marks what is not a disk file: no volume has it as serial number.
constexpr std::uint64_t no_volume = ~std::uint64_t{0};

// The sharing of a plain open: as deny-none, and a file open here may
// still be removed or renamed, as on POSIX. That lets a new file that is
// being written be removed at once when the run is interrupted.
constexpr DWORD plain_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A DOS share mode as the host's sharing; 0 (compatibility mode, which
// the host lacks) is a plain open. -1 for a code DOS does not have.
long long host_sharing(int share)
{
    switch (share) {
    case 0: return plain_sharing;
    case _SH_DENYRW: return 0;
    case _SH_DENYWR: return FILE_SHARE_READ;
    case _SH_DENYRD: return FILE_SHARE_WRITE;
    case _SH_DENYNO: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default: return -1;
    }
}

HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A disk file is known by its volume and file index, as the host's own
// tools tell two names for one file apart. Anything else (a console, a
// pipe, NUL) is known by its handle and never equals a file.
int describe_handle(HANDLE h, file_info* info)
{
    if (h == INVALID_HANDLE_VALUE || info == nullptr)
        return -1;
    DWORD type = ::GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR)
        return -1;
    if (type != FILE_TYPE_DISK) {
        info->device = no_volume;
        info->inode = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
        info->regular = false;
        info->size = -1;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION about;
    if (!::GetFileInformationByHandle(h, &about))
        return -1;
    info->device = about.dwVolumeSerialNumber;
    info->inode = (std::uint64_t{about.nFileIndexHigh} << 32) | about.nFileIndexLow;
    info->regular = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    info->size = info->regular
                     ? static_cast<long long>((std::uint64_t{about.nFileSizeHigh} << 32) | about.nFileSizeLow)
                     : -1;
    return 0;
}

// Opened as the C runtime's _sopen would (its access, creation and
// attribute rules), but with the host's own sharing, which _sopen cannot
// give. Every descriptor is binary: text is the streams' business, and
// translated twice it would be wrong. None is inherited as such: a child
// gets our standard streams, no more.
int open_with_share(const char* name, int flags, long long sharing, int permission)
{
    char path[path_max + 1];
    if ((flags & 3) == 3 || sharing < 0 || host::host_path(name, path, sizeof path) != 0)
        return -1;
    DWORD access = (flags & 3) == open_read_only    ? GENERIC_READ
                   : (flags & 3) == open_write_only ? GENERIC_WRITE
                                                     : GENERIC_READ | GENERIC_WRITE;
    DWORD disposition;
    if (flags & open_create)
        disposition = (flags & open_truncate) ? CREATE_ALWAYS : OPEN_ALWAYS;
    else
        disposition = (flags & open_truncate) ? TRUNCATE_EXISTING : OPEN_EXISTING;
    DWORD attributes =
        (flags & open_create) != 0 && (permission & perm_writable) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    HANDLE h = ::CreateFileA(path, access, static_cast<DWORD>(sharing), nullptr, disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    // The host refuses a directory already; a check costs one call.
    file_info info;
    if (describe_handle(h, &info) != 0 || (!info.regular && info.device != no_volume)) {
        (void)::CloseHandle(h);
        return -1;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_BINARY | (flags & open_append));
    if (fd < 0) {
        (void)::CloseHandle(h);
        return -1;
    }
    if (flags & open_append)
        host::append_always(fd);
    return fd;
}

}  // namespace

int open_file(const char* name, int flags, int permission)
{
    return open_with_share(name, flags, plain_sharing, permission);
}

int open_file_shared(const char* name, int flags, int share, int permission)
{
    return open_with_share(name, flags, host_sharing(share), permission);
}

int close_file(int fd)
{
    host::forget_descriptor(fd);
    return ::_close(fd) == 0 ? 0 : -1;
}

long long seek_file(int fd, long long offset, int whence)
{
    int host;
    switch (whence) {
    case 0: host = SEEK_SET; break;
    case 1: host = SEEK_CUR; break;
    case 2: host = SEEK_END; break;
    default: return -1;
    }
    long long at = ::_lseeki64(fd, offset, host);
    return at < 0 ? -1 : at;
}

int delete_file(const char* name)
{
    char path[path_max + 1];
    if (host::host_path(name, path, sizeof path) != 0)
        return -1;
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return -1;
    return ::DeleteFileA(path) ? 0 : -1;
}

int describe_descriptor(int fd, file_info* info)
{
    return describe_handle(handle_of(fd), info);
}

int describe_path(const char* name, file_info* info)
{
    char path[path_max + 1];
    if (host::host_path(name, path, sizeof path) != 0)
        return -1;
    // Backup semantics let a directory be opened to be described.
    HANDLE h = ::CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    int result = describe_handle(h, info);
    (void)::CloseHandle(h);
    return result;
}

// _isatty answers true for every character device, NUL among them; only a
// console is a terminal.
bool is_terminal(int fd)
{
    HANDLE h = handle_of(fd);
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace platform
