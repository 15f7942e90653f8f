// Program start with path search, the command interpreter, and the test of
// what the interpreter would act on.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/host.h"
#include "platform/program_start.h"
#include "platform/stream_host.h"

extern char** environ;

namespace platform {

namespace {

using host::attempt;
using host::outcome;

// stat and access only: finding the program must cost next to nothing
// beside starting it.
bool is_program(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

// What a child that ended without leaving its status gives: a failure, yet
// never -1, which would have the caller start it again.
constexpr int status_lost = 255;

int wait_for(pid_t pid)
{
    int status;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return status_lost;
    }
    if (WIFSIGNALED(status))
        return 0x100 | (128 + WTERMSIG(status));
    return WEXITSTATUS(status);
}

bool is_ignored(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// SIGCHLD as it was before a child was started.
struct child_signal {
    struct sigaction saved;
    bool changed;
};

// With SIGCHLD ignored (a shell's trap '' CHLD is inherited) or without
// zombies asked for, the kernel reaps the child itself and its status is
// gone. Default until the child is collected; the child starts with the
// default too, as a program that waits for children of its own needs.
child_signal keep_children_waitable()
{
    child_signal s{};
    if (::sigaction(SIGCHLD, nullptr, &s.saved) != 0)
        return s;
    if (!is_ignored(s.saved) && (s.saved.sa_flags & SA_NOCLDWAIT) == 0)
        return s;
    struct sigaction waitable {};
    waitable.sa_handler = SIG_DFL;
    sigemptyset(&waitable.sa_mask);
    s.changed = ::sigaction(SIGCHLD, &waitable, nullptr) == 0;
    return s;
}

void put_back(const child_signal& s)
{
    if (s.changed)
        (void)::sigaction(SIGCHLD, &s.saved, nullptr);
}

constexpr int interrupt_numbers[] = {SIGINT, SIGQUIT};

// SIGINT and SIGQUIT as they were before a child was started, and those
// of them the child is to start with at their default action.
struct interrupt_signals {
    struct sigaction saved[2];
    bool changed[2];
    sigset_t child_defaults;
};

// Ctrl-C goes to the whole foreground group: the child is the one to
// answer it, and this program stays to pass on the status it ends with.
// The child gets what this program had: the default, unless it came to
// this program ignored.
interrupt_signals ignore_interrupts()
{
    interrupt_signals s{};
    sigemptyset(&s.child_defaults);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < 2; ++i) {
        if (::sigaction(interrupt_numbers[i], &ignore, &s.saved[i]) != 0)
            continue;
        s.changed[i] = true;
        if (!is_ignored(s.saved[i]))
            sigaddset(&s.child_defaults, interrupt_numbers[i]);
    }
    return s;
}

void put_back(const interrupt_signals& s)
{
    for (int i = 0; i < 2; ++i) {
        if (s.changed[i])
            (void)::sigaction(interrupt_numbers[i], &s.saved[i], nullptr);
    }
}

int spawn_with_defaults(pid_t* pid, const char* path, const char* const* argv, const sigset_t& defaults)
{
    posix_spawnattr_t attributes;
    int error = ::posix_spawnattr_init(&attributes);
    if (error != 0)
        return error;
    error = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error == 0)
        error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (error == 0)
        error = ::posix_spawn(pid, path, nullptr, &attributes, const_cast<char* const*>(argv), environ);
    (void)::posix_spawnattr_destroy(&attributes);
    return error;
}

// posix_spawn reports a failed exec as its own error, so a program that
// could not be run never looks like one that exited with 127.
attempt spawn_and_wait(const char* path, const char* const* argv)
{
    // What we wrote goes first, before the child writes to the same places.
    host::flush_output_streams();
    child_signal sigchld = keep_children_waitable();
    interrupt_signals interrupts = ignore_interrupts();
    pid_t pid;
    int error = spawn_with_defaults(&pid, path, argv, interrupts.child_defaults);
    attempt a{outcome::failed, -1};
    if (error == ENOENT || error == ENOTDIR)
        a.how = outcome::missing;
    else if (error == 0)
        a = {outcome::started, wait_for(pid)};
    put_back(interrupts);
    put_back(sigchld);
    return a;
}

// A point in the last part of the name means the caller gave the whole
// file name; otherwise DOS tries its program extensions, and a host
// program has none.
const char* const* suffixes_for(const char* name)
{
    static const char* const all[] = {".com", ".exe", "", nullptr};
    return std::strchr(host::last_part(name), '.') != nullptr ? all + 2 : all;
}

// How a composed file name becomes the host path to start.
enum class naming {
    dos,   // a DOS name, through the drive table
    host,  // already the host's own path
};

// The files for name with each suffix in turn, in dir (dir_length bytes;
// none when 0). A name on its own is a DOS name; PATH entries are the
// host's own paths (the list uses the host's separator), so they bypass
// the drive table, and an empty entry is the current directory.
attempt try_files(const char* dir, std::size_t dir_length, const char* name, naming how, const char* const* argv)
{
    for (const char* const* suffix = suffixes_for(name); *suffix != nullptr; ++suffix) {
        char composed[path_max + 1];
        char mapped[path_max + 1];
        if (!host::join_path(dir, dir_length, name, *suffix, composed, sizeof composed))
            continue;
        const char* path = composed;
        if (how == naming::dos) {
            if (host::host_path(composed, mapped, sizeof mapped) != 0)
                continue;
            path = mapped;
        }
        if (!is_program(path))
            continue;
        attempt a = spawn_and_wait(path, argv);
        if (a.how != outcome::missing)
            return a;
    }
    return {outcome::missing, -1};
}

int start_found(const char* name, const char* const* argv)
{
    return host::search_and_start(
        name, ':', [] { return static_cast<const char*>(std::getenv("PATH")); },
        [name, argv](const char* dir, std::size_t dir_length, bool listed) {
            return try_files(dir, dir_length, name, listed ? naming::host : naming::dos, argv);
        });
}

}  // namespace

int start_program(int mode, const char* name, const char* const* argv)
{
    const char* bare[2];
    argv = host::start_words(mode, name, argv, bare);
    return argv != nullptr ? start_found(name, argv) : -1;
}

int run_interpreter(const char* line)
{
    if (line == nullptr)
        return -1;
    const char* comspec = std::getenv("COMSPEC");
    if (comspec != nullptr && *comspec != '\0') {
        const char* const argv[] = {comspec, "/c", line, nullptr};
        // A host path such as /bin/bash names the host's file whatever
        // drive is current; a DOS name goes through the drive table.
        if (comspec[0] == '/')
            return try_files("", 0, comspec, naming::host, argv).status;
        return start_found(comspec, argv);
    }
    const char* const argv[] = {"/bin/sh", "-c", line, nullptr};
    return spawn_and_wait("/bin/sh", argv).status;
}

bool interpreter_acts_on(const char* text)
{
    return text != nullptr && std::strpbrk(text, "\n|&;<>()$`\\\"'*?[]#~{}!%") != nullptr;
}

}  // namespace platform
