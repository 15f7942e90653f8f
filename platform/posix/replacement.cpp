// Replacing a file whole. The new file is made through a descriptor of the
// target's folder and renamed over the target once complete; where the
// target cannot be replaced so, the result is staged in a file of its own
// and copied over the target only once complete. A run that fails, or is
// ended by a signal, leaves the target as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/host.h"
#include "platform/posix/replacement.h"

namespace platform::replacing {

held_replacement held{way::none, {-1, {}, -1}, {{}, -1, {}, false, 0, 0}, {0}, {-1, {}}, {-1}};
volatile std::sig_atomic_t holding;

namespace {

// As many as the host's own open follows before it gives up.
constexpr int link_hops_max = 40;

void close_quietly(int* fd)
{
    if (*fd >= 0)
        (void)::close(*fd);
    *fd = -1;
}

}  // namespace

// ---- Looking at the target ------------------------------------------------

int open_folder(int at, const char* text)
{
    int fd = ::openat(at, text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    // A folder we may enter and write but not list.
    if (fd < 0 && errno == EACCES)
        fd = ::openat(at, text, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return fd;
}

bool fits(char* out, std::size_t size, const char* folder, const char* name)
{
    std::size_t n = std::strlen(folder);
    const char* between = n > 0 && folder[n - 1] == '/' ? "" : "/";
    int length = std::snprintf(out, size, "%s%s%s", folder, between, name);
    return length >= 0 && static_cast<std::size_t>(length) < size;
}

bool is_fixed(int fd)
{
#if defined(STATX_ATTR_APPEND) && defined(STATX_ATTR_IMMUTABLE)
    // Told also through a folder opened only as a path, which takes no ioctl.
    constexpr std::uint64_t fixed_attributes = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, 0, &sx) == 0 && (sx.stx_attributes_mask & fixed_attributes) == fixed_attributes)
        return (sx.stx_attributes & fixed_attributes) != 0;
#endif
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#else
    (void)fd;
    return false;
#endif
}

namespace {

// Splits text at its last "/": the folder part into folder ("." for none,
// "/" for the root) and the rest into name. false when the name is empty,
// "." or "..", or a part does not fit.
bool split_path(const char* text, std::size_t n, char* folder, char* name)
{
    std::size_t at = n;
    while (at > 0 && text[at - 1] != '/')
        --at;
    std::size_t name_length = n - at;
    if (name_length == 0 || name_length > name_max || (name_length == 1 && text[at] == '.') ||
        (name_length == 2 && text[at] == '.' && text[at + 1] == '.'))
        return false;
    std::memcpy(name, text + at, name_length);
    name[name_length] = '\0';
    std::size_t folder_length = at == 0 ? 0 : (at == 1 ? 1 : at - 1);
    if (folder_length > path_max)
        return false;
    if (at == 0)
        std::memcpy(folder, ".", 2);
    else {
        std::memcpy(folder, text, folder_length);
        folder[folder_length] = '\0';
    }
    return true;
}

// The folder text after a link in folder_text led to link_folder.
void follow_folder_text(char* folder_text, const char* link_folder)
{
    if (folder_text[0] == '\0')
        return;
    std::size_t n = std::strlen(link_folder);
    if (link_folder[0] == '/') {
        std::memcpy(folder_text, link_folder, n + 1);
        return;
    }
    if (std::strcmp(link_folder, ".") == 0)
        return;
    char joined[path_max + 1];
    if (fits(joined, sizeof joined, folder_text, link_folder))
        std::memcpy(folder_text, joined, std::strlen(joined) + 1);
    else
        folder_text[0] = '\0';
}

bool resolve_target(const char* path, resolved_target* r)
{
    char folder[path_max + 1];
    if (!split_path(path, std::strlen(path), folder, r->name))
        return false;
    std::memcpy(r->folder_text, folder, std::strlen(folder) + 1);
    r->folder = open_folder(AT_FDCWD, folder);
    if (r->folder < 0)
        return false;
    for (int hop = 0; hop < link_hops_max; ++hop) {
        if (::fstatat(r->folder, r->name, &r->st, AT_SYMLINK_NOFOLLOW) != 0) {
            r->exists = false;
            return errno == ENOENT;
        }
        if (!S_ISLNK(r->st.st_mode)) {
            r->exists = true;
            return true;
        }
        char text[path_max + 1];
        ssize_t n = ::readlinkat(r->folder, r->name, text, sizeof text);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text ||
            !split_path(text, static_cast<std::size_t>(n), folder, r->name))
            break;
        int next = open_folder(r->folder, folder);
        if (next < 0)
            break;
        (void)::close(r->folder);
        r->folder = next;
        // A relative link reads from the folder that holds it.
        follow_folder_text(r->folder_text, folder);
    }
    close_quietly(&r->folder);
    return false;
}

bool is_mount_point(const resolved_target& r)
{
#ifdef STATX_ATTR_MOUNT_ROOT
    // A file bound over another on the same file system has its device.
    struct statx sx;
    if (::statx(r.folder, r.name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
    struct stat above;
    return ::fstat(r.folder, &above) != 0 || above.st_dev != r.st.st_dev;
}

}  // namespace

// ---- Making the new file ------------------------------------------------

int make_new_file(int folder, const char* base, mode_t mode)
{
    sigset_t set = ending_set(false);
    sigset_t before;
    (void)::sigprocmask(SIG_BLOCK, &set, &before);
    int fd = -1;
    int error = EEXIST;
    char name[name_max + 1];
    for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; ++attempt) {
        new_name(base, name);
        fd = ::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        error = errno;
    }
    int writer = -1;
    if (fd >= 0) {
        // Kept off a standard descriptor closed at start, which is to stay so.
        writer = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        error = errno;
        if (writer < 0) {
            (void)::close(fd);
            (void)::unlinkat(folder, name, 0);
        } else if (fd <= 2) {
            (void)::close(fd);
            fd = ::fcntl(writer, F_DUPFD_CLOEXEC, 3);
            error = errno;
            if (fd < 0) {
                (void)::close(writer);
                (void)::unlinkat(folder, name, 0);
                writer = -1;
            }
        }
    }
    if (writer >= 0) {
        held.made.folder = folder;
        std::memcpy(held.made.name, name, sizeof name);
        held.made.fd = fd;
        holding = 1;
        catch_ending_signals();
    } else {
        (void)::close(folder);
    }
    (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return writer;
}

void drop_new_file()
{
    sigset_t set = ending_set(false);
    sigset_t before;
    (void)::sigprocmask(SIG_BLOCK, &set, &before);
    if (holding) {
        (void)::unlinkat(held.made.folder, held.made.name, 0);
        holding = 0;
    }
    release_ending_signals();
    close_quietly(&held.made.fd);
    close_quietly(&held.made.folder);
    (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
}

namespace {

int open_host_path(const char* path)
{
    struct stat given;
    bool given_exists = ::stat(path, &given) == 0;
    if (!given_exists && errno != ENOENT)
        return -1;
    held.target.existed = given_exists;
    if (given_exists && S_ISDIR(given.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (given_exists && ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
        return -1;
    resolved_target r;
    r.folder = -1;
    r.exists = false;
    bool found = resolve_target(path, &r);
    if (given_exists && !S_ISREG(given.st_mode)) {
        close_quietly(&r.folder);
        return open_device(path);
    }
    const struct stat* looked = given_exists ? &given : nullptr;
    // Where the links' text does not lead to what the open reaches (a
    // descriptor's name, a file since deleted), only the name as given does.
    bool same =
        found && (given_exists ? r.exists && r.st.st_dev == given.st_dev && r.st.st_ino == given.st_ino : !r.exists);
    if (!same) {
        close_quietly(&r.folder);
        if (!given_exists) {
            errno = ENOENT;
            return -1;
        }
        return open_in_place(&r, false, looked, -1);
    }
    bool fixed_folder = is_fixed(r.folder);
    if (!fixed_folder && (!r.exists || !is_mount_point(r))) {
        int folder = ::fcntl(r.folder, F_DUPFD_CLOEXEC, 3);
        int fd = folder < 0 ? -1 : make_new_file(folder, r.name, r.exists ? 0600 : 0666);
        if (fd >= 0 && (!r.exists || copy_access(r))) {
            held.how = way::rename;
            held.target.folder = r.folder;
            std::memcpy(held.target.name, r.name, sizeof r.name);
            held.target.device = r.st.st_dev;
            held.target.inode = r.st.st_ino;
            return fd;
        }
        if (fd >= 0) {
            // Staged where it was made: one file fewer to remove again.
            fd = open_in_place(&r, true, looked, fd);
            close_quietly(&r.folder);
            return fd;
        }
        if (!r.exists) {
            // What cannot be made here cannot be created here either.
            close_quietly(&r.folder);
            return -1;
        }
    }
    int fd = open_in_place(&r, !fixed_folder, looked, -1);
    close_quietly(&r.folder);
    return fd;
}

// What the commit waits for with the ending signals still live: the new
// data on disk before it takes an existing file's place (a new target is
// left to the write-back), the staged result locked over the target.
int prepare_held(way how)
{
    if (how == way::rename && held.target.existed)
        return sync_retrying(held.made.fd);
    if (how == way::staged)
        return prepare_staged();
    return 0;
}

void reset_held()
{
    drop_new_file();
    close_quietly(&held.staged.target_fd);
    close_quietly(&held.direct.fd);
    close_quietly(&held.target.folder);
    held.how = way::none;
}

// The mask to go back to once the outcome of a commit has been told.
sigset_t mask_after;
bool masked_after = false;

// The mask from before the commit held the ending signals off.
sigset_t mask_before;

bool ending_signal_pending()
{
    sigset_t pending;
    sigset_t ending = ending_set(false);
    if (::sigpending(&pending) != 0)
        return false;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&pending, signal_number) == 1 && sigismember(&ending, signal_number) == 1)
            return true;
    }
    return false;
}

}  // namespace

// The signal handler reads only what is changed with the ending signals
// blocked: there is nothing to lock.
held_lock::held_lock() = default;
held_lock::~held_lock() = default;

way held_way()
{
    return held.how;
}

std::uint64_t name_seed()
{
    struct timespec now;
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
           (static_cast<std::uint64_t>(::getpid()) << 40);
}

void end_held_back()
{
    if (masked_after) {
        masked_after = false;
        (void)::sigprocmask(SIG_SETMASK, &mask_after, nullptr);
    }
}

// The handler is armed as the new file is made, with the file.
void arm()
{
}
void disarm_if_idle()
{
}

int open_held(const char* name)
{
    if (host::host_path(name, held.target.path, sizeof held.target.path) != 0)
        return -1;
    return open_host_path(held.target.path);
}

bool begin_commit(way how)
{
    bool prepared = prepare_held(how) == 0;
    sigset_t set = ending_set(false);
    (void)::sigprocmask(SIG_BLOCK, &set, &mask_before);
    return prepared;
}

bool commit_rename()
{
    if (!holding)
        return false;
    bool good = !held.target.existed || restore_access();
    close_quietly(&held.made.fd);
    if (!good || ::renameat(held.made.folder, held.made.name, held.target.folder, held.target.name) != 0)
        return false;
    holding = 0;
    return true;
}

bool commit_direct()
{
    // The old contents went at the start; success must not be told before
    // the new ones are on disk. A new target is left to the write-back.
    if (held.direct.fd < 0)
        return true;
    bool synced = sync_retrying(held.direct.fd) == 0;
    close_quietly(&held.direct.fd);
    return synced;
}

void end_commit()
{
    // A signal that came meanwhile waits until the outcome has been told:
    // the next replacement, its discard or the exit.
    if (kept[0] != '\0' || ending_signal_pending()) {
        mask_after = mask_before;
        masked_after = true;
    } else {
        (void)::sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    }
}

void release(bool keep_made)
{
    if (!keep_made && held.how == way::direct && held.target.folder >= 0) {
        // Only the file written, and never a link that led to it.
        struct stat st;
        if (::fstatat(held.target.folder, held.target.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == held.target.device && st.st_ino == held.target.inode)
            (void)::unlinkat(held.target.folder, held.target.name, 0);
    }
    reset_held();
}

}  // namespace platform::replacing
