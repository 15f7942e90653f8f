// Looking at files without opening them, and replacing a file whole: a new
// file beside the target, renamed over it once complete, removed instead
// if the run fails or a signal ends it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/host.h"

namespace platform {

namespace {

// As many as the host's own open follows before it gives up.
constexpr int link_hops_max = 40;

// Room in a file name for the target's name: the host's limit is 255.
constexpr std::size_t base_max = 200;

const char temp_tail[] = ".XXXXXX";
constexpr std::size_t temp_tail_size = sizeof temp_tail - 1;

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
constexpr int ending_count = sizeof ending_signals / sizeof ending_signals[0];

// The replacement under way. The handler reads only temp and holding.
struct held_replacement {
    char temp[path_max + 1];    // host path of the new file
    char target[path_max + 1];  // host path of the file it replaces
    int fd;                     // the new file, for its owner and bits
    bool existed;
    mode_t mode;
    uid_t owner;
    gid_t group;
};

held_replacement held;
volatile std::sig_atomic_t holding;

struct sigaction earlier[ending_count];
bool caught[ending_count];

bool copy_text(char* out, std::size_t size, const char* text, std::size_t n)
{
    if (n + 1 > size)
        return false;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return true;
}

// Where the last name of a host path begins.
std::size_t base_start(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

// The directory part of a host path, without its last separator unless
// that is the root; "." for a name without one.
void directory_of(const char* path, char* out)
{
    std::size_t n = base_start(path);
    if (n == 0)
        (void)copy_text(out, path_max + 1, ".", 1);
    else
        (void)copy_text(out, path_max + 1, path, n == 1 ? 1 : n - 1);
}

// Follows the symbolic links of a host path as the host's open would, to
// the file they end at, whether that exists or not. false for a loop or a
// path that does not fit; *followed tells whether there was a link.
bool final_target(const char* path, char* out, bool* followed)
{
    *followed = false;
    if (!copy_text(out, path_max + 1, path, std::strlen(path)))
        return false;
    for (int hop = 0; hop < link_hops_max; ++hop) {
        struct stat st;
        if (::lstat(out, &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        char text[path_max + 1];
        ssize_t n = ::readlink(out, text, sizeof text);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text)
            return false;
        *followed = true;
        // A relative link is read from the directory that holds it.
        std::size_t keep = text[0] == '/' ? 0 : base_start(out);
        if (keep + static_cast<std::size_t>(n) + 1 > path_max + 1)
            return false;
        std::memcpy(out + keep, text, static_cast<std::size_t>(n));
        out[keep + static_cast<std::size_t>(n)] = '\0';
    }
    return false;
}

// A DOS name for a host directory, ready for a file name to be appended.
// A relative host path names itself; an absolute one is named through the
// drive with the longest root above it.
bool dos_directory(const char* directory, char* out, std::size_t size)
{
    std::size_t n = std::strlen(directory);
    if (directory[0] != '/') {
        // "./" keeps a leading "x:" from reading as a drive.
        std::size_t lead = host::drive_prefix(directory) >= 0 ? 2 : 0;
        if (lead + n + 2 > size)
            return false;
        std::memcpy(out, "./", lead);
        std::memcpy(out + lead, directory, n);
        out[lead + n] = '/';
        out[lead + n + 1] = '\0';
        return true;
    }
    int best = -1;
    std::size_t best_length = 0;
    for (int drive = 0; drive < drive_count; ++drive) {
        char root_name[] = "?:\\";
        root_name[0] = static_cast<char>('A' + drive);
        char root[path_max + 1];
        if (host::host_path(root_name, root, sizeof root) != 0)
            continue;
        std::size_t length = std::strlen(root);
        if (host::lies_within(directory, root, length) && (best < 0 || length > best_length)) {
            best = drive;
            best_length = length;
        }
    }
    if (best < 0)
        return false;
    const char* rest = directory + best_length;
    while (*rest == '/')
        ++rest;
    std::size_t m = std::strlen(rest);
    if (m + 5 > size)
        return false;
    out[0] = static_cast<char>('A' + best);
    out[1] = ':';
    out[2] = '\\';
    std::memcpy(out + 3, rest, m);
    std::size_t end = 3 + m;
    if (m > 0)
        out[end++] = '\\';
    out[end] = '\0';
    return true;
}

bool same_directory(const char* a, const char* b)
{
    char a_directory[path_max + 1];
    char b_directory[path_max + 1];
    directory_of(a, a_directory);
    directory_of(b, b_directory);
    struct stat a_st;
    struct stat b_st;
    return ::stat(a_directory, &a_st) == 0 && ::stat(b_directory, &b_st) == 0 && a_st.st_dev == b_st.st_dev &&
           a_st.st_ino == b_st.st_ino;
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

bool is_mount_point(const char* target, const struct stat& st)
{
#ifdef STATX_ATTR_MOUNT_ROOT
    // A file bound over another on the same file system has its device.
    struct statx sx;
    if (::statx(AT_FDCWD, target, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
    char directory[path_max + 1];
    directory_of(target, directory);
    struct stat above;
    return ::stat(directory, &above) != 0 || above.st_dev != st.st_dev;
}

sigset_t ending_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : ending_signals)
        sigaddset(&set, signal_number);
    return set;
}

void on_ending_signal(int signal_number)
{
    if (holding) {
        (void)::unlink(held.temp);
        holding = 0;
    }
    // Blocked while we are here: it comes again as the handler returns,
    // to the disposition the program had, and ends the process as it would.
    for (int i = 0; i < ending_count; ++i) {
        if (ending_signals[i] == signal_number && caught[i])
            (void)::sigaction(signal_number, &earlier[i], nullptr);
    }
    (void)::raise(signal_number);
}

// With the ending signals blocked.
void catch_ending_signals()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_ending_signal;
    action.sa_mask = ending_set();
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < ending_count; ++i) {
        if (caught[i] || ::sigaction(ending_signals[i], nullptr, &earlier[i]) != 0)
            continue;
        // A signal the parent ignored is not ours to turn into an end.
        if ((earlier[i].sa_flags & SA_SIGINFO) == 0 && earlier[i].sa_handler == SIG_IGN)
            continue;
        caught[i] = ::sigaction(ending_signals[i], &action, nullptr) == 0;
    }
}

void release_ending_signals()
{
    for (int i = 0; i < ending_count; ++i) {
        if (caught[i])
            (void)::sigaction(ending_signals[i], &earlier[i], nullptr);
        caught[i] = false;
    }
}

// Ends the replacement under way, with the ending signals blocked; keep
// decides between renaming the new file over the target and removing it.
int finish(bool keep)
{
    if (!holding)
        return -1;
    sigset_t set = ending_set();
    sigset_t before;
    (void)::sigprocmask(SIG_BLOCK, &set, &before);
    int result = -1;
    // A signal may have taken the file since the test above.
    if (holding) {
        // Only now: the owner was given at the start, which clears set-id
        // bits, and the file stays private while it is written.
        bool kept = keep && ::fchmod(held.fd, held.mode) == 0;
        (void)::close(held.fd);
        if (kept && ::rename(held.temp, held.target) == 0)
            result = 0;
        else
            (void)::unlink(held.temp);
        holding = 0;
        release_ending_signals();
    }
    (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}

void discard_at_exit()
{
    discard_replacement();
}

// Makes the new file from the host template in held.temp and arms the
// signals on it, with no moment where a signal could leave it behind.
// 0, or the host's error.
int create_held()
{
    sigset_t set = ending_set();
    sigset_t before;
    (void)::sigprocmask(SIG_BLOCK, &set, &before);
    int fd = ::mkostemp(held.temp, O_CLOEXEC);
    int error = errno;
    // Kept off a standard descriptor closed at start, which is to stay so.
    if (fd >= 0 && fd <= 2) {
        int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        error = errno;
        (void)::close(fd);
        if (high < 0)
            (void)::unlink(held.temp);
        fd = high;
    }
    if (fd >= 0) {
        held.fd = fd;
        holding = 1;
        catch_ending_signals();
    }
    (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
    return fd >= 0 ? 0 : error;
}

// Finds name's final target and whether it can be replaced, into held.
bool look_at_target(const char* name, bool* followed)
{
    char path[path_max + 1];
    if (host::host_path(name, path, sizeof path) != 0 || !final_target(path, held.target, followed))
        return false;
    struct stat st;
    held.existed = ::lstat(held.target, &st) == 0;
    if (!held.existed) {
        if (errno != ENOENT)
            return false;
        mode_t mask = ::umask(0);
        (void)::umask(mask);
        held.mode = 0666 & ~mask;
        return true;
    }
    if (!S_ISREG(st.st_mode) || is_mount_point(held.target, st) ||
        ::faccessat(AT_FDCWD, held.target, W_OK, AT_EACCESS) != 0)
        return false;
    held.mode = st.st_mode & 07777;
    held.owner = st.st_uid;
    held.group = st.st_gid;
    return true;
}

// The DOS name of the new file in temp and its host template in
// held.temp: the target's directory as name gives it, or as the links
// lead, then "." and the target's name with a unique tail.
bool name_replacement(const char* name, bool followed, char* temp, std::size_t size)
{
    std::size_t base = base_start(held.target);
    std::size_t base_length = std::strlen(held.target + base);
    if (base_length > base_max)
        base_length = base_max;
    std::size_t at = 0;
    if (followed) {
        char directory[path_max + 1];
        directory_of(held.target, directory);
        if (!dos_directory(directory, temp, size))
            return false;
        at = std::strlen(temp);
    } else {
        for (std::size_t i = 0; name[i] != '\0'; ++i) {
            if (host::is_separator(name[i]) || (i == 1 && host::drive_prefix(name) >= 0))
                at = i + 1;
        }
        std::memcpy(temp, name, at < size ? at : 0);
    }
    if (at + 1 + base_length + temp_tail_size + 1 > size)
        return false;
    temp[at] = '.';
    std::memcpy(temp + at + 1, held.target + base, base_length);
    std::memcpy(temp + at + 1 + base_length, temp_tail, temp_tail_size + 1);
    // The name must lead where the links do, or the rename would miss.
    return host::host_path(temp, held.temp, sizeof held.temp) == 0 && same_directory(held.temp, held.target);
}

}  // namespace

int path_kind(const char* name)
{
    char path[path_max + 1];
    struct stat st;
    if (host::host_path(name, path, sizeof path) != 0 || ::stat(path, &st) != 0)
        return kind_missing;
    return kind_of(st.st_mode);
}

int descriptor_kind(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? kind_of(st.st_mode) : kind_missing;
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
    char target[path_max + 1];
    char directory[path_max + 1];
    bool followed;
    if (!final_target(path, target, &followed))
        return false;
    directory_of(target, directory);
    return ::faccessat(AT_FDCWD, directory, W_OK | X_OK, AT_EACCESS) == 0;
}

int make_replacement(const char* name, char* temp, std::size_t size)
{
    if (holding)
        return replacement_failed;
    bool followed;
    if (!look_at_target(name, &followed) || !name_replacement(name, followed, temp, size))
        return replacement_in_place;
    int error = create_held();
    if (error != 0)
        return error == ENOSPC || error == EDQUOT ? replacement_failed : replacement_in_place;
    // A file whose owner we cannot keep is no replacement for the old one.
    struct stat st;
    if (held.existed && (::fstat(held.fd, &st) != 0 || st.st_uid != held.owner || st.st_gid != held.group) &&
        ::fchown(held.fd, held.owner, held.group) != 0) {
        discard_replacement();
        return replacement_in_place;
    }
    static bool hooked = false;
    if (!hooked)
        hooked = std::atexit(discard_at_exit) == 0;
    // The unique tail that the host chose, into the DOS name.
    std::memcpy(temp + std::strlen(temp) - temp_tail_size + 1,
                held.temp + std::strlen(held.temp) - temp_tail_size + 1, temp_tail_size - 1);
    return replacement_made;
}

int commit_replacement()
{
    return finish(true);
}

void discard_replacement()
{
    (void)finish(false);
}

}  // namespace platform
