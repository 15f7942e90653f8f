// The staged way, for a target that cannot be renamed over: the result is
// made in a new file beside the target or in the temporary folder, and
// copied over the target only once complete; where the copy fails part-way
// the complete result is kept under its own name. Where no new file can be
// made at all, the target itself is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/host.h"
#include "platform/posix/replacement.h"

namespace platform::replacing {

namespace {

// A staging file for a target written over in place: beside the target
// when its folder takes one, else in the temporary folder.
int open_staged(resolved_target* r, bool beside)
{
    const char* base = r->folder >= 0 ? r->name : held.path + host::base_start(held.path);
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
        if (!fits(held.shown, sizeof held.shown, place, held.name))
            held.shown[0] = '\0';
        held.how = way_staged;
        return fd;
    }
    return -1;
}

// Writes the staged result over the target in place. 0; -1 with nothing
// written (the target as it was), or -2 once the target was touched.
int copy_over_target()
{
    int target;
    do
        target = ::open(held.path, O_WRONLY | O_NOCTTY | O_CLOEXEC | (held.existed ? 0 : O_CREAT), 0666);
    while (target < 0 && errno == EINTR);
    if (target < 0)
        return -1;
    static char buffer[1 << 20];
    off_t at = 0;
    bool good = true;
    for (;;) {
        ssize_t got = ::pread(held.fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            good = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got && good;) {
            ssize_t put = ::pwrite(target, buffer + done, static_cast<std::size_t>(got - done), at + done);
            if (put < 0 && errno == EINTR)
                continue;
            good = put > 0;
            done += put > 0 ? put : 0;
        }
        if (!good)
            break;
        at += got;
    }
    struct stat st;
    if (good && ::fstat(target, &st) == 0 && S_ISREG(st.st_mode) && st.st_size != at)
        good = ::ftruncate(target, at) == 0;
    good = ::close(target) == 0 && good;
    return good ? 0 : -2;
}

}  // namespace

int open_direct(const char* path)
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
    if (fd <= 2) {
        int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        (void)::close(fd);
        if (high < 0)
            return -1;
        fd = high;
    }
    held.how = way_direct;
    held.device = S_ISREG(st.st_mode) ? st.st_dev : 0;
    held.inode = S_ISREG(st.st_mode) ? st.st_ino : 0;
    return fd;
}

int open_in_place(resolved_target* r, bool beside)
{
    int fd = open_staged(r, beside);
    if (fd >= 0)
        return fd;
    fd = open_direct(held.path);
    // Kept for discard: removing a partial result goes through the folder.
    if (fd >= 0 && held.device != 0 && r->folder >= 0) {
        held.target_folder = ::fcntl(r->folder, F_DUPFD_CLOEXEC, 3);
        std::memcpy(held.target, r->name, sizeof r->name);
    }
    return fd;
}

int commit_staged()
{
    int result = copy_over_target();
    if (result == -2 && held.shown[0] != '\0') {
        // The complete result stays where it is, named for the user.
        std::memcpy(kept, held.shown, sizeof kept);
        holding = 0;
    }
    return result == 0 ? 0 : -1;
}

}  // namespace platform::replacing
