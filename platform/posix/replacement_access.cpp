// Keeping the target's access: its owner and group, its bits, its access
// list and other extended attributes, given to the file that replaces it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform/posix/replacement.h"

namespace platform::replacing {

namespace {

#ifdef __linux__
constexpr std::size_t attribute_room = 65536;

// Whether list (n bytes of NUL-ended names) holds name.
bool lists(const char* list, ssize_t n, const char* name)
{
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(list + at)) + 1) {
        if (std::strcmp(list + at, name) == 0)
            return true;
    }
    return false;
}

// The access list and every other extended attribute of from, onto to;
// what to has and from lacks (an access list taken from a folder's
// default) goes. false when any of it cannot be kept.
bool copy_attributes(int from, int to)
{
    static char from_names[attribute_room];
    static char to_names[attribute_room];
    static char value[attribute_room];
    ssize_t from_n = ::flistxattr(from, from_names, sizeof from_names);
    if (from_n < 0 && errno != ENOTSUP)
        return false;
    if (from_n < 0)
        from_n = 0;
    for (ssize_t at = 0; at < from_n; at += static_cast<ssize_t>(std::strlen(from_names + at)) + 1) {
        const char* name = from_names + at;
        ssize_t size = ::fgetxattr(from, name, value, sizeof value);
        if (size < 0 || ::fsetxattr(to, name, value, static_cast<std::size_t>(size), 0) != 0)
            return false;
    }
    ssize_t to_n = ::flistxattr(to, to_names, sizeof to_names);
    if (to_n < 0)
        return errno == ENOTSUP;
    for (ssize_t at = 0; at < to_n; at += static_cast<ssize_t>(std::strlen(to_names + at)) + 1) {
        const char* name = to_names + at;
        if (!lists(from_names, from_n, name) && ::fremovexattr(to, name) != 0)
            return false;
    }
    return true;
}
#else
bool copy_attributes(int, int)
{
    return true;
}
#endif

}  // namespace

bool restore_access()
{
    int from;
    do
        from =
            ::openat(held.target.folder, held.target.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (from < 0 && errno == EINTR);
    if (from < 0)
        return errno == ENOENT && ::fchmod(held.made.fd, held.rename.mode) == 0;
    struct stat st;
    struct stat ours;
    bool good = ::fstat(from, &st) == 0 && S_ISREG(st.st_mode) && ::fstat(held.made.fd, &ours) == 0;
    if (good && (ours.st_uid != st.st_uid || ours.st_gid != st.st_gid))
        good = ::fchown(held.made.fd, st.st_uid, st.st_gid) == 0;
    good = good && copy_attributes(from, held.made.fd);
    (void)::close(from);
    if (good)
        held.rename.mode = st.st_mode & 07777;
    return good && ::fchmod(held.made.fd, held.rename.mode) == 0 && ::fstat(held.made.fd, &ours) == 0 &&
           (ours.st_mode & 07777) == held.rename.mode;
}

bool copy_access(const resolved_target& r)
{
    struct stat st;
    if (::fstat(held.made.fd, &st) != 0)
        return false;
    if ((st.st_uid != r.st.st_uid || st.st_gid != r.st.st_gid) && ::fchown(held.made.fd, r.st.st_uid, r.st.st_gid) != 0)
        return false;
    int from = ::openat(r.folder, r.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (from < 0)
        return false;
    struct stat from_st;
    bool same = ::fstat(from, &from_st) == 0 && from_st.st_dev == r.st.st_dev && from_st.st_ino == r.st.st_ino;
    bool copied = same && copy_attributes(from, held.made.fd);
    (void)::close(from);
    // The bits last: they give an access list its mask, as they did the old file.
    held.rename.mode = r.st.st_mode & 07777;
    return copied && ::fchmod(held.made.fd, held.rename.mode) == 0 && ::fstat(held.made.fd, &st) == 0 &&
           (st.st_mode & 07777) == held.rename.mode;
}

}  // namespace platform::replacing
