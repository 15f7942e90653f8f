// Opens, closes, seeks and describes host files under DOS open flags, and
// tells by looking alone whether an open could succeed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/host.h"

namespace platform {

namespace {

// -1 for an access code DOS does not have (3).
int host_flags(int flags)
{
    int host;
    switch (flags & 3) {
    case open_read_only: host = O_RDONLY; break;
    case open_write_only: host = O_WRONLY; break;
    case open_read_write: host = O_RDWR; break;
    default: return -1;
    }
    if (flags & open_append)
        host |= O_APPEND;
    if (flags & open_create)
        host |= O_CREAT;
    if (flags & open_truncate)
        host |= O_TRUNC;
    return host | O_CLOEXEC | O_NOCTTY;
}

int kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return kind_regular;
    if (S_ISDIR(mode))
        return kind_directory;
    if (S_ISCHR(mode))
        return kind_character;
    if (S_ISFIFO(mode))
        return kind_fifo;
    if (S_ISBLK(mode))
        return kind_block;
    return kind_other;
}

void fill_info(const struct stat& st, file_info* info)
{
    info->device = static_cast<std::uint64_t>(st.st_dev);
    info->inode = static_cast<std::uint64_t>(st.st_ino);
    info->kind = kind_of(st.st_mode);
    info->size = info->kind == kind_regular ? static_cast<long long>(st.st_size) : -1;
}

// As many as the host's own open follows before it gives up.
constexpr int link_hops_max = 40;

// Follows the symbolic links of a host path as the host's open would, to
// the directory that holds the file they end at ("." for none), whether
// that file exists or not. false for a loop or a path that does not fit.
bool final_directory(const char* path, char* out)
{
    std::size_t n = std::strlen(path);
    if (n + 1 > path_max + 1)
        return false;
    std::memcpy(out, path, n + 1);
    for (int hop = 0; hop < link_hops_max; ++hop) {
        struct stat st;
        if (::lstat(out, &st) != 0 || !S_ISLNK(st.st_mode)) {
            std::size_t at = host::base_start(out);
            if (at == 0)
                std::memcpy(out, ".", 2);
            else
                out[at == 1 ? 1 : at - 1] = '\0';
            return true;
        }
        char text[path_max + 1];
        ssize_t got = ::readlink(out, text, sizeof text);
        if (got <= 0 || static_cast<std::size_t>(got) >= sizeof text)
            return false;
        // A relative link is read from the directory that holds it.
        std::size_t keep = text[0] == '/' ? 0 : host::base_start(out);
        if (keep + static_cast<std::size_t>(got) + 1 > path_max + 1)
            return false;
        std::memcpy(out + keep, text, static_cast<std::size_t>(got));
        out[keep + static_cast<std::size_t>(got)] = '\0';
    }
    return false;
}

}  // namespace

int open_file(const char* name, int flags, int permission)
{
    int host = host_flags(flags);
    char path[path_max + 1];
    if (host < 0 || host::host_path(name, path, sizeof path) != 0)
        return -1;
    mode_t mode = (permission & perm_writable) ? 0666 : 0444;
    int fd;
    do
        fd = ::open(path, host, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // Reading a directory as a file works on the host but never on DOS.
    if (host::is_directory(fd)) {
        (void)::close(fd);
        return -1;
    }
    // A descriptor that stands in for a standard stream must reach the
    // programs we start, as DOS handles do.
    if (fd <= 2)
        (void)::fcntl(fd, F_SETFD, 0);
    return fd;
}

int close_file(int fd)
{
    return ::close(fd) == 0 ? 0 : -1;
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
    off_t at = ::lseek(fd, static_cast<off_t>(offset), host);
    return at < 0 ? -1 : static_cast<long long>(at);
}

int delete_file(const char* name)
{
    char path[path_max + 1];
    struct stat st;
    if (host::host_path(name, path, sizeof path) != 0 || ::lstat(path, &st) != 0)
        return -1;
    // Some hosts let a privileged unlink(2) take a directory.
    if (S_ISDIR(st.st_mode))
        return -1;
    return ::unlink(path) == 0 ? 0 : -1;
}

int describe_descriptor(int fd, file_info* info)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return -1;
    fill_info(st, info);
    return 0;
}

int describe_path(const char* name, file_info* info)
{
    char path[path_max + 1];
    struct stat st;
    if (host::host_path(name, path, sizeof path) != 0 || ::stat(path, &st) != 0)
        return -1;
    fill_info(st, info);
    return 0;
}

bool is_same_file(const file_info& a, const file_info& b)
{
    return a.device == b.device && a.inode == b.inode;
}

bool is_terminal(int fd)
{
    return ::isatty(fd) == 1;
}

bool could_open(const char* name, int flags)
{
    int mode;
    switch (flags & 3) {
    case open_read_only: mode = R_OK; break;
    case open_write_only: mode = W_OK; break;
    case open_read_write: mode = R_OK | W_OK; break;
    default: return false;
    }
    char path[path_max + 1];
    struct stat st;
    if (host::host_path(name, path, sizeof path) != 0)
        return false;
    if (::stat(path, &st) == 0)
        return !S_ISDIR(st.st_mode) && ::faccessat(AT_FDCWD, path, mode, AT_EACCESS) == 0;
    if (errno != ENOENT || (flags & open_create) == 0)
        return false;
    // Missing: it would be made where its last link points.
    char directory[path_max + 1];
    return final_directory(path, directory) && ::faccessat(AT_FDCWD, directory, W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace platform
