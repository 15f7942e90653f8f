// The staged way, for a target that cannot be renamed over: the result is
// made in a new file beside the target or in the temporary folder, and
// copied over the target only once complete; where the copy fails the
// complete result is kept under its own name. Where no new file can be
// made at all, the target itself is written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/host.h"
#include "platform/posix/replacement.h"

namespace platform::replacing {

namespace {

void close_quietly(int* fd)
{
    if (*fd >= 0)
        (void)::close(*fd);
    *fd = -1;
}

// Kept off a standard descriptor closed at start, which is to stay so.
int above_standard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int error = errno;
    (void)::close(fd);
    errno = error;
    return high;
}

int open_retrying(int at, const char* name, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::openat(at, name, flags | O_NOCTTY | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return above_standard(fd);
}

// The target as looked at: the name the look ended on, following nothing
// more, or (where the look followed the name as given) that name; without
// waiting on a FIFO. -1 unless it is the very file looked at.
int open_looked_at(const resolved_target* r, const struct stat& looked)
{
    int fd = r->folder >= 0 ? open_retrying(r->folder, r->name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW, 0)
                            : open_retrying(AT_FDCWD, held.target.path, O_WRONLY | O_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != looked.st_dev || st.st_ino != looked.st_ino) {
        (void)::close(fd);
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

// The staged file's name for the user: relative to the working directory
// where the absolute one is past the host's limit; else as it is, whole.
void show_staged(const char* place)
{
    (void)fits(held.staged.shown, sizeof held.staged.shown, place, held.made.name);
    if (std::strlen(held.staged.shown) <= path_max || place[0] != '/')
        return;
    static char here[path_max + 1];
    if (::getcwd(here, sizeof here) == nullptr)
        return;
    std::size_t n = std::strlen(here);
    if (std::strncmp(held.staged.shown, here, n) == 0 && held.staged.shown[n] == '/' && n > 1)
        std::memmove(held.staged.shown, held.staged.shown + n + 1, std::strlen(held.staged.shown + n + 1) + 1);
}

// A staging file for a target written over in place: beside the target
// when its folder takes one, else in the temporary folder.
int open_staged(resolved_target* r, bool beside)
{
    const char* base = r->folder >= 0 ? r->name : held.target.path + host::base_start(held.target.path);
    const char* places[] = {beside && r->folder >= 0 ? r->folder_text : "", std::getenv("TMPDIR"), "/tmp"};
    for (const char* place : places) {
        if (place == nullptr || place[0] == '\0')
            continue;
        int folder = place == r->folder_text ? ::fcntl(r->folder, F_DUPFD_CLOEXEC, 3) : open_folder(AT_FDCWD, place);
        if (folder < 0)
            continue;
        if (is_fixed(folder)) {
            (void)::close(folder);
            continue;
        }
        int fd = make_new_file(folder, base, 0600);
        if (fd < 0)
            continue;
        show_staged(place);
        held.how = way::staged;
        return fd;
    }
    return -1;
}

bool is_held_target(const struct stat& st)
{
    return st.st_dev == held.target.device && st.st_ino == held.target.inode;
}

// Whether the target's name still leads to the file held, as the look
// followed it.
bool still_the_target()
{
    struct stat st;
    int got = held.target.folder >= 0 ? ::fstatat(held.target.folder, held.target.name, &st, AT_SYMLINK_NOFOLLOW)
                                      : ::stat(held.target.path, &st);
    return got == 0 && is_held_target(st);
}

ssize_t pread_retrying(int fd, char* buffer, std::size_t size, off_t at)
{
    ssize_t got;
    do
        got = ::pread(fd, buffer, size, at);
    while (got < 0 && errno == EINTR);
    return got;
}

bool write_whole(int fd, const char* buffer, std::size_t size, off_t at)
{
    for (std::size_t done = 0; done < size;) {
        ssize_t put = ::pwrite(fd, buffer + done, size - done, at + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Bytes from..to of the staged result onto target at the same place.
bool copy_range(int target, off_t from, off_t to)
{
    static char buffer[1 << 20];
    for (off_t at = from; at < to;) {
        std::size_t want =
            to - at < static_cast<off_t>(sizeof buffer) ? static_cast<std::size_t>(to - at) : sizeof buffer;
        ssize_t got = pread_retrying(held.made.fd, buffer, want, at);
        if (got <= 0 || !write_whole(target, buffer, static_cast<std::size_t>(got), at))
            return false;
        at += got;
    }
    return true;
}

int truncate_retrying(int fd, off_t size)
{
    int done;
    do
        done = ::ftruncate(fd, size);
    while (done != 0 && errno == EINTR);
    return done;
}

// The staged result over an emptied target, its data only: what it holds
// as holes stays holes. Then on disk.
bool copy_keeping_holes(int target)
{
    struct stat st;
    if (::fstat(held.made.fd, &st) != 0 || truncate_retrying(target, 0) != 0)
        return false;
    off_t size = st.st_size;
    for (off_t at = 0; at < size;) {
        off_t data = ::lseek(held.made.fd, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;
        off_t hole = data < 0 ? -1 : ::lseek(held.made.fd, data, SEEK_HOLE);
        // Where holes cannot be told, the rest is copied as it reads.
        if (data < 0 || hole < 0) {
            data = at;
            hole = size;
        }
        if (hole > size)
            hole = size;
        if (!copy_range(target, data, hole))
            return false;
        at = hole;
    }
    return truncate_retrying(target, size) == 0 && sync_retrying(target) == 0;
}

}  // namespace

int sync_retrying(int fd)
{
    int done;
    do
        done = ::fsync(fd);
    while (done != 0 && errno == EINTR);
    return done;
}

int open_device(const char* path)
{
    int fd;
    do
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        (void)::close(fd);
        errno = EISDIR;
        return -1;
    }
    fd = above_standard(fd);
    if (fd < 0)
        return -1;
    // No disk file to find again by its name: nothing of it is removed.
    held.how = way::device;
    return fd;
}

namespace {

// The target looked at written directly: it, or a new one made where the
// look found none, emptied only once it is known to be that file.
int open_direct_looked_at(resolved_target* r, const struct stat* looked)
{
    int fd = -1;
    if (looked != nullptr)
        fd = open_looked_at(r, *looked);
    else if (r->folder >= 0)
        fd = open_retrying(r->folder, r->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    struct stat st;
    if (fd >= 0 && looked != nullptr)
        held.direct.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd >= 0 &&
        ((looked != nullptr && held.direct.fd < 0) || ::fstat(fd, &st) != 0 || truncate_retrying(fd, 0) != 0)) {
        int error = errno;
        close_quietly(&held.direct.fd);
        (void)::close(fd);
        if (looked == nullptr)
            (void)::unlinkat(r->folder, r->name, 0);
        errno = error;
        return -1;
    }
    if (fd < 0)
        return -1;
    held.how = way::direct;
    held.target.device = st.st_dev;
    held.target.inode = st.st_ino;
    return fd;
}

}  // namespace

int open_in_place(resolved_target* r, bool beside, const struct stat* looked, int made)
{
    if (looked != nullptr) {
        held.staged.target_fd = open_looked_at(r, *looked);
        if (held.staged.target_fd < 0) {
            if (made >= 0)
                (void)::close(made);
            return -1;
        }
        held.target.device = looked->st_dev;
        held.target.inode = looked->st_ino;
    }
    // Kept to find the target again by its name: for the copy, or to remove
    // a partial result written directly.
    if (r->folder >= 0) {
        held.target.folder = ::fcntl(r->folder, F_DUPFD_CLOEXEC, 3);
        if (held.target.folder < 0)
            return -1;
        std::memcpy(held.target.name, r->name, sizeof r->name);
    }
    if (made >= 0 && r->folder_text[0] != '\0') {
        // Its owner or attributes could not be the target's: kept to us.
        (void)::fchmod(held.made.fd, 0600);
        show_staged(r->folder_text);
        held.how = way::staged;
        return made;
    }
    if (made >= 0) {
        (void)::close(made);
        drop_new_file();
    }
    int fd = open_staged(r, beside);
    if (fd >= 0)
        return fd;
    close_quietly(&held.staged.target_fd);
    fd = open_direct_looked_at(r, looked);
    if (fd < 0)
        close_quietly(&held.target.folder);
    return fd;
}

int prepare_staged()
{
    if (sync_retrying(held.made.fd) != 0)
        return -1;
    if (held.staged.target_fd < 0)
        return 0;
    // Runs over one target take their turn. Waited for with the ending
    // signals live: nothing is over the target yet.
    int locked;
    do
        locked = ::flock(held.staged.target_fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    return locked;
}

bool commit_staged()
{
    if (!holding)
        return false;
    int target = held.staged.target_fd;
    bool made = false;
    if (target < 0 && held.target.folder >= 0) {
        // A new target: made here, so that nothing but it is written.
        target = open_retrying(held.target.folder, held.target.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        made = target >= 0;
        struct stat st;
        if (made && ::fstat(target, &st) == 0) {
            held.target.device = st.st_dev;
            held.target.inode = st.st_ino;
        } else if (made) {
            held.target.device = 0;
        }
    }
    bool good = target >= 0 && (made || still_the_target()) && copy_keeping_holes(target);
    if (made && !good) {
        // Only the file made here, never one put in its place meanwhile.
        struct stat st;
        if (::fstatat(held.target.folder, held.target.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && is_held_target(st))
            (void)::unlinkat(held.target.folder, held.target.name, 0);
    }
    if (target != held.staged.target_fd)
        close_quietly(&target);
    close_quietly(&held.staged.target_fd);
    if (good)
        return true;
    // The complete result stays where it is, named for the user.
    std::memcpy(kept, held.staged.shown, sizeof kept);
    holding = 0;
    return false;
}

}  // namespace platform::replacing
