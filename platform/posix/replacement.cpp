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
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/host.h"

namespace platform {

namespace {

// As many as the host's own open follows before it gives up.
constexpr int link_hops_max = 40;

// The host's limit for one name, and the room in it for the target's.
constexpr std::size_t name_max = 255;
constexpr std::size_t base_max = 200;
constexpr std::size_t tail_size = 6;

enum way { way_none, way_rename, way_staged, way_direct };

// The replacement under way. The signal handler reads only folder, name
// and holding.
struct held_replacement {
    int how;
    int folder;                 // holds the new file; -1 when none was made
    char name[name_max + 1];    // the new file's name in folder
    int fd;                     // our own descriptor of the new file
    int target_folder;          // rename: the target's folder
    char target[name_max + 1];  // rename: the target's name there
    bool existed;               // the target was there
    mode_t mode;                // rename over an existing target: its bits
    char path[path_max + 1];    // staged and direct: the target as named
    char shown[path_max + 1];   // staged: the new file's host path
    dev_t device;               // direct: what was opened, to remove only that;
    ino_t inode;                // rename: the target whose access is kept
};

held_replacement held{way_none, -1, {}, -1, -1, {}, false, 0, {}, {}, 0, 0};
volatile std::sig_atomic_t holding;

char kept[path_max + 1];

// Every signal whose default action ends the process and that a handler
// can catch. SIGKILL cannot be caught; SIGSTOP and the job-control ones
// only stop it, SIGCHLD, SIGURG, SIGWINCH and SIGCONT do nothing.
const int fixed_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#if defined(SIGPOLL) && (!defined(SIGIO) || SIGPOLL != SIGIO)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};
constexpr int fixed_count = sizeof fixed_signals / sizeof fixed_signals[0];

#ifdef NSIG
constexpr int signal_limit = NSIG;
#else
constexpr int signal_limit = 65;
#endif

struct sigaction earlier[signal_limit];
bool caught[signal_limit];

// The faults a program raises by running: blocking them while one is
// raised ends the process at once, so they are never blocked.
bool is_fault(int signal_number)
{
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGILL || signal_number == SIGFPE ||
           signal_number == SIGTRAP || signal_number == SIGSYS;
}

template <typename Visit>
void each_ending_signal(Visit visit)
{
    for (int signal_number : fixed_signals)
        visit(signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        visit(signal_number);
#endif
}

sigset_t ending_set(bool with_faults)
{
    sigset_t set;
    sigemptyset(&set);
    each_ending_signal([&](int signal_number) {
        if (with_faults || !is_fault(signal_number))
            sigaddset(&set, signal_number);
    });
    return set;
}

void on_ending_signal(int signal_number)
{
    int saved = errno;
    if (holding) {
        (void)::unlinkat(held.folder, held.name, 0);
        holding = 0;
    }
    // Blocked while we are here: it comes again as the handler returns, to
    // the disposition the program had, and ends the process as it would.
    if (signal_number > 0 && signal_number < signal_limit && caught[signal_number])
        (void)::sigaction(signal_number, &earlier[signal_number], nullptr);
    (void)::raise(signal_number);
    errno = saved;
}

// With the ending signals blocked.
void catch_ending_signals()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_ending_signal;
    action.sa_mask = ending_set(true);
    action.sa_flags = SA_RESTART;
    each_ending_signal([&](int signal_number) {
        if (signal_number <= 0 || signal_number >= signal_limit || caught[signal_number] ||
            ::sigaction(signal_number, nullptr, &earlier[signal_number]) != 0)
            return;
        // A signal the parent ignored is not ours to turn into an end.
        if ((earlier[signal_number].sa_flags & SA_SIGINFO) == 0 && earlier[signal_number].sa_handler == SIG_IGN)
            return;
        caught[signal_number] = ::sigaction(signal_number, &action, nullptr) == 0;
    });
}

void release_ending_signals()
{
    for (int signal_number = 1; signal_number < signal_limit; ++signal_number) {
        if (caught[signal_number])
            (void)::sigaction(signal_number, &earlier[signal_number], nullptr);
        caught[signal_number] = false;
    }
}

void close_quietly(int* fd)
{
    if (*fd >= 0)
        (void)::close(*fd);
    *fd = -1;
}

// ---- Looking at the target ------------------------------------------------

// The folder (an open descriptor) and name that an open of a path reaches,
// its last name's links followed as the host follows them.
struct resolved_target {
    int folder;
    char name[name_max + 1];
    char folder_text[path_max + 1];  // "" when it does not fit
    struct stat st;
    bool exists;
};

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

// folder "/" name into out, names kept byte for byte. false when it does
// not fit.
bool fits(char* out, std::size_t size, const char* folder, const char* name)
{
    std::size_t n = std::strlen(folder);
    const char* between = n > 0 && folder[n - 1] == '/' ? "" : "/";
    int length = std::snprintf(out, size, "%s%s%s", folder, between, name);
    return length >= 0 && static_cast<std::size_t>(length) < size;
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

// Append-only or immutable: what is made there could not be removed again.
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

// ---- Making the new file ------------------------------------------------

std::uint64_t next_random()
{
    static std::uint64_t state = 0;
    if (state == 0) {
        struct timespec now;
        (void)::clock_gettime(CLOCK_REALTIME, &now);
        state = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
                (static_cast<std::uint64_t>(::getpid()) << 40) ^ reinterpret_cast<std::uintptr_t>(&state);
        state |= 1;
    }
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// "." and base (cut to fit), ".", then a random tail.
void new_name(const char* base, char* out)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::size_t n = std::strlen(base);
    if (n > base_max)
        n = base_max;
    out[0] = '.';
    std::memcpy(out + 1, base, n);
    out[1 + n] = '.';
    std::uint64_t bits = next_random();
    for (std::size_t i = 0; i < tail_size; ++i, bits /= 62)
        out[2 + n + i] = letters[bits % 62];
    out[2 + n + tail_size] = '\0';
}

// Makes a new file named after base in folder, into held (which then owns
// folder), with the ending signals armed on it from its first moment. The
// descriptor for the writer, or -1 with errno set and folder closed.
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
        held.folder = folder;
        std::memcpy(held.name, name, sizeof name);
        held.fd = fd;
        holding = 1;
        catch_ending_signals();
    } else {
        (void)::close(folder);
    }
    (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return writer;
}

// Removes the new file of held, if any, and forgets it.
void drop_new_file()
{
    sigset_t set = ending_set(false);
    sigset_t before;
    (void)::sigprocmask(SIG_BLOCK, &set, &before);
    if (holding) {
        (void)::unlinkat(held.folder, held.name, 0);
        holding = 0;
    }
    release_ending_signals();
    close_quietly(&held.fd);
    close_quietly(&held.folder);
    (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
}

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

// The target's attributes and bits onto the new file again at commit:
// writing took its capabilities and maybe its set-id bits. A target since
// replaced by another file keeps what was copied at the start. false when
// they cannot be kept.
bool restore_access()
{
    int from = ::openat(held.target_folder, held.target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool copied = true;
    if (from >= 0) {
        struct stat st;
        if (::fstat(from, &st) == 0 && st.st_dev == held.device && st.st_ino == held.inode)
            copied = copy_attributes(from, held.fd);
        (void)::close(from);
    }
    return copied && ::fchmod(held.fd, held.mode) == 0;
}

// The existing target's owner, group, attributes and bits onto the new
// file. false when any of them cannot be kept.
bool copy_access(const resolved_target& r)
{
    struct stat st;
    if (::fstat(held.fd, &st) != 0)
        return false;
    if ((st.st_uid != r.st.st_uid || st.st_gid != r.st.st_gid) && ::fchown(held.fd, r.st.st_uid, r.st.st_gid) != 0)
        return false;
    int from = ::openat(r.folder, r.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (from < 0)
        return false;
    struct stat from_st;
    bool same = ::fstat(from, &from_st) == 0 && from_st.st_dev == r.st.st_dev && from_st.st_ino == r.st.st_ino;
    bool copied = same && copy_attributes(from, held.fd);
    (void)::close(from);
    // The bits last: they give an access list its mask, as they did the old file.
    held.mode = r.st.st_mode & 07777;
    return copied && ::fchmod(held.fd, held.mode) == 0 && ::fstat(held.fd, &st) == 0 &&
           (st.st_mode & 07777) == held.mode;
}

// A staging file for a target written over in place: beside the target
// when its folder takes one, else in the temporary folder.
int open_staged(resolved_target* r, bool beside)
{
    const char* last = std::strrchr(held.path, '/');
    const char* base = r->folder >= 0 ? r->name : (last != nullptr ? last + 1 : held.path);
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

// The target itself, as an open of its name reaches it.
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

// The staged way, else the direct one when no new file can be made.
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

int open_held(const char* path)
{
    struct stat given;
    bool given_exists = ::stat(path, &given) == 0;
    if (!given_exists && errno != ENOENT)
        return -1;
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
        return open_direct(path);
    }
    // Where the links' text does not lead to what the open reaches (a
    // descriptor's name, a file since deleted), only the name as given does.
    bool same =
        found && (given_exists ? r.exists && r.st.st_dev == given.st_dev && r.st.st_ino == given.st_ino : !r.exists);
    if (!same) {
        if (!given_exists) {
            close_quietly(&r.folder);
            errno = ENOENT;
            return -1;
        }
        close_quietly(&r.folder);
        return open_in_place(&r, false);
    }
    bool fixed_folder = is_fixed(r.folder);
    if (!fixed_folder && (!r.exists || !is_mount_point(r))) {
        int folder = ::fcntl(r.folder, F_DUPFD_CLOEXEC, 3);
        int fd = folder < 0 ? -1 : make_new_file(folder, r.name, r.exists ? 0600 : 0666);
        if (fd >= 0 && (!r.exists || copy_access(r))) {
            held.how = way_rename;
            held.target_folder = r.folder;
            std::memcpy(held.target, r.name, sizeof r.name);
            held.existed = r.exists;
            held.device = r.st.st_dev;
            held.inode = r.st.st_ino;
            return fd;
        }
        if (fd >= 0) {
            (void)::close(fd);
            drop_new_file();
        } else if (!r.exists) {
            // What cannot be made here cannot be created here either.
            close_quietly(&r.folder);
            return -1;
        }
    }
    int fd = open_in_place(&r, !fixed_folder);
    close_quietly(&r.folder);
    return fd;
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

int commit_held()
{
    if (held.how == way_direct) {
        close_quietly(&held.target_folder);
        return 0;
    }
    if (!holding)
        return -1;
    int result = -1;
    if (held.how == way_rename) {
        bool good = !held.existed || restore_access();
        close_quietly(&held.fd);
        if (good && ::renameat(held.folder, held.name, held.target_folder, held.target) == 0) {
            holding = 0;
            result = 0;
        }
    } else {
        result = copy_over_target();
        if (result == -2 && held.shown[0] != '\0') {
            // The complete result stays where it is, named for the user.
            std::memcpy(kept, held.shown, sizeof kept);
            holding = 0;
        }
        result = result == 0 ? 0 : -1;
    }
    return result;
}

void reset_held()
{
    drop_new_file();
    close_quietly(&held.target_folder);
    held.how = way_none;
}

void discard_at_exit()
{
    discard_replacement();
}

}  // namespace

int open_replacement(const char* name)
{
    if (held.how != way_none) {
        errno = EBUSY;
        return -1;
    }
    kept[0] = '\0';
    if (host::host_path(name, held.path, sizeof held.path) != 0)
        return -1;
    static bool hooked = false;
    if (!hooked)
        hooked = std::atexit(discard_at_exit) == 0;
    held.existed = ::access(held.path, F_OK) == 0;
    int fd = open_held(held.path);
    if (fd < 0) {
        int error = errno;
        reset_held();
        errno = error;
    }
    return fd;
}

int commit_replacement()
{
    if (held.how == way_none)
        return -1;
    sigset_t set = ending_set(false);
    sigset_t before;
    (void)::sigprocmask(SIG_BLOCK, &set, &before);
    int result = commit_held();
    reset_held();
    (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}

const char* kept_replacement()
{
    return kept[0] != '\0' ? kept : nullptr;
}

void discard_replacement()
{
    if (held.how == way_direct && held.target_folder >= 0) {
        // Only the file written, and never a link that led to it.
        struct stat st;
        if (::fstatat(held.target_folder, held.target, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == held.device &&
            st.st_ino == held.inode)
            (void)::unlinkat(held.target_folder, held.target, 0);
    }
    reset_held();
}

}  // namespace platform
