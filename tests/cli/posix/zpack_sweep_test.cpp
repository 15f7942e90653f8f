// zpack's replacement of its output with every system call failing in turn:
// each way (renamed, staged beside the target, staged in the temporary
// folder, written directly; new and existing targets; both directions) is
// run once under strace to find the calls it makes once it has looked at
// the target, then again with each occurrence of each call failing with
// each error that call can give, and with a signal at each occurrence.
// Whatever happens, the target is wholly old or wholly new or the result is
// named as kept, nothing of zpack's is left, and the status says which.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/helpers/posix/append_only.h"
#include "tests/helpers/emulation.h"
#include "tests/helpers/run_program.h"

namespace {

namespace fs = std::filesystem;
using test_helpers::read_file;
using test_helpers::write_file;

const std::string strace_program = "/usr/bin/strace";
// Where the runs under strace find zpack: see start.
constexpr int held_program_fd = 200;
const std::string held_program = "/proc/self/fd/" + std::to_string(held_program_fd);

// The errors a call can really give, as strace names them; none for calls
// that cannot fail (they still take the signals).
std::vector<std::string> errors_of(const std::string& call)
{
    static const std::map<std::string, std::vector<std::string>> known = {
        {"openat", {"EACCES", "ENOSPC", "EDQUOT", "EINTR", "EMFILE"}},
        {"read", {"EIO", "EINTR"}},
        {"pread64", {"EIO", "EINTR"}},
        {"write", {"ENOSPC", "EDQUOT", "EIO", "EINTR"}},
        {"writev", {"ENOSPC", "EDQUOT", "EIO", "EINTR"}},
        {"pwrite64", {"ENOSPC", "EDQUOT", "EIO", "EINTR"}},
        {"close", {"EIO", "EINTR"}},
        {"fsync", {"EIO", "ENOSPC", "EDQUOT", "EINTR"}},
        {"fdatasync", {"EIO", "ENOSPC"}},
        {"ftruncate", {"EIO", "EPERM", "EINTR"}},
        {"renameat", {"EACCES", "EPERM", "ENOSPC", "EDQUOT", "EIO"}},
        {"renameat2", {"EACCES", "EPERM", "ENOSPC", "EDQUOT", "EIO"}},
        {"rename", {"EACCES", "EPERM", "ENOSPC", "EDQUOT", "EIO"}},
        {"unlinkat", {"EACCES", "EPERM", "EIO", "EBUSY"}},
        {"unlink", {"EACCES", "EPERM", "EIO", "EBUSY"}},
        {"fchown", {"EPERM", "EIO"}},
        {"fchmod", {"EPERM", "EIO"}},
        {"fsetxattr", {"EPERM", "ENOSPC", "EDQUOT", "EIO"}},
        {"fgetxattr", {"EACCES", "EIO"}},
        {"flistxattr", {"EACCES", "EIO", "EOPNOTSUPP"}},
        {"fremovexattr", {"EPERM", "EIO"}},
        {"newfstatat", {"EACCES", "EIO"}},
        {"fstat", {"EIO"}},
        {"statx", {"EACCES", "EIO"}},
        {"faccessat", {"EACCES"}},
        {"faccessat2", {"EACCES", "EPERM"}},
        {"readlink", {"EACCES", "EIO"}},
        {"readlinkat", {"EACCES", "EIO"}},
        {"lseek", {"EINVAL", "EIO"}},
        {"flock", {"EINTR", "ENOLCK"}},
        {"fcntl", {"EMFILE"}},
        {"ioctl", {"ENOTTY", "EIO"}},
        {"getcwd", {"EACCES"}},
        {"dup", {"EMFILE"}},
        {"dup2", {"EMFILE"}},
        {"dup3", {"EMFILE"}},
        {"mmap", {"ENOMEM"}},
        {"brk", {"ENOMEM"}},
        {"fallocate", {"ENOSPC", "EIO"}},
        {"getdents64", {"EIO"}},
        {"poll", {"EINTR"}},
    };
    auto found = known.find(call);
    return found == known.end() ? std::vector<std::string>{} : found->second;
}

// Calls no error can come from, and the end, which nothing follows.
bool cannot_fail(const std::string& call)
{
    static const std::set<std::string> calls = {
        "rt_sigaction", "rt_sigprocmask", "rt_sigpending", "getpid",    "gettid",      "getuid",     "geteuid",
        "getgid",       "getegid",        "clock_gettime", "munmap",    "mprotect",    "exit_group", "tgkill",
        "kill",         "rt_sigreturn",   "madvise",       "getrandom", "sched_yield", "sigaltstack"};
    return calls.count(call) != 0;
}

std::string inputs_plain()
{
    std::string plain;
    for (int i = 0; i < 40; ++i)
        plain += std::string("data") + std::string(static_cast<std::size_t>(i % 7) * 3, '\0');
    return plain;
}

// One way to the target: made afresh in an empty folder before each run.
struct way {
    const char* name;
    bool existing;
    bool as_user;     // run by the ordinary user nobody
    bool closed_tmp;  // no new file anywhere but the target's folder: /tmp closed
    bool direct;      // the target is written directly: on failure it is gone or partial
    std::string argument;
    std::function<bool(const std::string& run)> make;  // false: the machine cannot
};

bool folder(const std::string& path, mode_t mode)
{
    return ::mkdir(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0;
}

bool old_file(const std::string& path, uid_t owner)
{
    write_file(path, "old");
    return ::chmod(path.c_str(), 0666) == 0 && ::chown(path.c_str(), owner, owner) == 0;
}

const std::vector<way>& ways()
{
    static const std::vector<way> all = {
        {"renamed over an existing target", true, false, false, false, "out",
         [](const std::string& r) { return old_file(r + "/out", 0); }},
        {"renamed into place, a new target", false, false, false, false, "out",
         [](const std::string&) { return true; }},
        {"staged beside: an owner the user cannot keep", true, true, false, false, "open/out",
         [](const std::string& r) { return folder(r + "/open", 0777) && old_file(r + "/open/out", 0); }},
        {"staged in the temporary folder: a folder the user may not write", true, true, false, false, "ro/out",
         [](const std::string& r) {
             return folder(r + "/ro", 0755) && old_file(r + "/ro/out", 65534) &&
                    ::chmod((r + "/ro").c_str(), 0555) == 0;
         }},
        {"staged in the temporary folder: a new target in an append-only folder", false, false, false, false,
         "fixed/out",
         [](const std::string& r) {
             return folder(r + "/fixed", 0755) && test_helpers::set_append_only(r + "/fixed", true);
         }},
        {"written directly: no new file anywhere", true, true, true, true, "ro/out",
         [](const std::string& r) {
             return folder(r + "/ro", 0755) && old_file(r + "/ro/out", 65534) &&
                    ::chmod((r + "/ro").c_str(), 0555) == 0 && ::chmod((r + "/tmp").c_str(), 0755) == 0;
         }},
        {"written directly: a new target in an append-only folder, no new file anywhere", false, false, true, true,
         "fixed/out",
         [](const std::string& r) {
             return folder(r + "/fixed", 0755) && test_helpers::set_append_only(r + "/tmp", true) &&
                    test_helpers::set_append_only(r + "/fixed", true);
         }},
    };
    return all;
}

// Everything under a folder, each name with its kind and bytes.
std::map<std::string, std::string> tree(const std::string& dir, const std::string& prefix = "")
{
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        std::string name = prefix + e.path().filename().string();
        fs::file_status st = fs::symlink_status(e.path(), ec);
        if (fs::is_directory(st)) {
            found[name] = "folder";
            auto inner = tree(e.path().string(), name + "/");
            found.insert(inner.begin(), inner.end());
        } else if (fs::is_regular_file(st)) {
            found[name] = "file " + read_file(e.path().string());
        } else {
            found[name] = "other";
        }
    }
    return found;
}

// One run: what is injected, where, and what it left.
struct run {
    std::string inject;  // strace's -e inject=..., or "" for the look
    std::string folder;
    std::string err_file;
    pid_t pid = -1;
};

class ZpackSweep : public testing::Test {
protected:
    void SetUp() override
    {
        dir = test_helpers::make_temp_dir();
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        ASSERT_TRUE(folder(dir + "/traces", 0777));
    }
    void TearDown() override
    {
        clear_flags();
        test_helpers::remove_tree(dir);
    }
    void clear_flags()
    {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
            (void)test_helpers::set_append_only(e.path().string() + "/fixed", false);
            (void)test_helpers::set_append_only(e.path().string() + "/tmp", false);
        }
    }

    // A fresh folder for a run of w: the input, the temporary folder, the target.
    std::optional<std::string> prepare(const way& w, const std::string& input, int number)
    {
        std::string r = dir + "/r" + std::to_string(number);
        if (!folder(r, 0755) || !folder(r + "/tmp", 01777))
            return std::nullopt;
        write_file(r + "/in", input);
        if (!w.make(r))
            return std::nullopt;
        return r;
    }
    void remove_run(const std::string& r)
    {
        (void)test_helpers::set_append_only(r + "/fixed", false);
        (void)test_helpers::set_append_only(r + "/tmp", false);
        test_helpers::remove_tree(r);
    }

    // Starts zpack under strace in folder r; the trace to trace_file when given.
    pid_t start(const way& w, const std::vector<std::string>& zpack_args, const std::string& r,
                const std::string& err_file, const std::string& inject, const std::string& trace_file)
    {
        std::vector<std::string> args = {strace_program, "-f", "-qq"};
        if (trace_file.empty()) {
            std::string call = inject.substr(0, inject.find(':'));
            args.insert(args.end(), {"-e", "trace=" + call, "-e", "inject=" + inject, "-o", "/dev/null"});
        } else {
            // Opened before /tmp may be covered: strace takes it by descriptor.
            args.insert(args.end(), {"-o", "/proc/self/fd/5"});
        }
        // The program by a descriptor taken before the child turns user
        // nobody or covers /tmp: the path to the build may then be closed
        // or hidden, wherever the tree is.
        args.push_back(held_program);
        args.insert(args.end(), zpack_args.begin(), zpack_args.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string tmpdir = "TMPDIR=" + r + "/tmp";
        // A sanitized build cannot look for leaks under a tracer, and is to
        // meet memory refused as the plain one does.
        std::vector<std::string> env = {tmpdir, "PATH=/usr/bin:/bin", "LC_ALL=C",
                                        "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1"};
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string tmp = r + "/tmp";
        pid_t pid = ::fork();
        if (pid == 0) {
            int program = ::open(PROGRAM_PATH, O_RDONLY);
            if (program < 0 || ::dup2(program, held_program_fd) != held_program_fd)
                ::_exit(119);
            int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int null_fd = ::open("/dev/null", O_RDWR);
            if (::chdir(r.c_str()) != 0 || err < 0 || null_fd < 0 || ::dup2(null_fd, 0) != 0 ||
                ::dup2(null_fd, 1) != 1 || ::dup2(err, 2) != 2)
                ::_exit(120);
            if (!trace_file.empty()) {
                int trace = ::open(trace_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
                if (trace < 0 || ::dup2(trace, 5) != 5 || ::fchmod(5, 0666) != 0)
                    ::_exit(121);
            }
            if (w.closed_tmp) {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY, "size=64k,mode=0555") != 0)
                    ::_exit(77);
            }
            if (w.as_user && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(122);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }

    std::string dir;
};

struct ending {
    int status = -1;
    int signal = 0;
};

ending wait_for(pid_t pid)
{
    int wstatus = 0;
    ending e;
    if (::waitpid(pid, &wstatus, 0) != pid)
        return e;
    if (WIFEXITED(wstatus))
        e.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        e.signal = WTERMSIG(wstatus);
    return e;
}

// From a trace: each call made once the target was first looked at, and
// the occurrences of it (counted from the start) that come after.
std::map<std::string, std::pair<int, int>> calls_after_look(const std::string& trace, const std::string& argument)
{
    std::map<std::string, int> seen;
    std::map<std::string, std::pair<int, int>> after;
    std::istringstream lines(trace);
    std::string line;
    bool looked = false;
    std::string quoted = "\"" + argument + "\"";
    while (std::getline(lines, line)) {
        std::size_t start = line.find_first_not_of("0123456789 ");
        if (start == std::string::npos)
            continue;
        line = line.substr(start);
        std::size_t paren = line.find('(');
        if (paren == std::string::npos || line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0 ||
            line.rfind("<...", 0) == 0)
            continue;
        std::string call = line.substr(0, paren);
        int n = ++seen[call];
        if (call != "execve" && line.find(quoted) != std::string::npos)
            looked = true;
        if (!looked)
            continue;
        auto& range = after[call];
        if (range.first == 0)
            range.first = n;
        range.second = n;
    }
    return after;
}

// The input squeezed, by zpack itself.
std::string squeeze_of(const std::string& plain)
{
    test_helpers::run_options options;
    options.argv = {"zpack", "-s", "-", "-"};
    options.input = plain;
    return test_helpers::run_program(PROGRAM_PATH, options).out;
}

TEST_F(ZpackSweep, EveryCallFailingInTurnLeavesTheTargetWholeAndNothingBehind)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make the cases and to run as another user";
    if (::access(strace_program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    if (test_helpers::under_emulation())
        GTEST_SKIP() << "under qemu-user strace sees the emulator's calls, not zpack's";
    {
        std::string probe_err = dir + "/probe";
        pid_t pid = ::fork();
        if (pid == 0) {
            int null_fd = ::open("/dev/null", O_RDWR);
            (void)::dup2(null_fd, 1);
            (void)::dup2(null_fd, 2);
            ::execl(strace_program.c_str(), "strace", "-qq", "-o", "/dev/null", "/bin/true", nullptr);
            ::_exit(127);
        }
        if (wait_for(pid).status != 0)
            GTEST_SKIP() << "strace cannot trace here (ptrace not allowed)";
    }
    const std::string plain = inputs_plain();
    const std::string squeezed = squeeze_of(plain);
    auto started = std::chrono::steady_clock::now();
    int number = 0;
    int runs = 0;
    int error_runs = 0;
    int signal_runs = 0;
    std::set<std::string> all_calls;
    int occurrences = 0;
    int skipped_ways = 0;
    for (const way& w : ways()) {
        for (bool restore : {false, true}) {
            std::string label = std::string(w.name) + (restore ? ", -r" : ", -s");
            SCOPED_TRACE(label);
            const std::string& input = restore ? squeezed : plain;
            const std::string& result = restore ? plain : squeezed;
            std::vector<std::string> zpack_args = {restore ? "-r" : "-s", "in", w.argument};
            // The look: a run under trace, which must replace the target.
            auto look = prepare(w, input, ++number);
            if (!look) {
                std::printf("[  SKIPPED ] %s: this machine cannot make the case\n", label.c_str());
                ++skipped_ways;
                continue;
            }
            // Written by strace as the run's user.
            std::string trace_file = dir + "/traces/" + std::to_string(number);
            std::string err_file = dir + "/err" + std::to_string(number);
            ending e = wait_for(start(w, zpack_args, *look, err_file, "", trace_file));
            if (e.status == 77) {
                std::printf("[  SKIPPED ] %s: no mount table of its own here\n", label.c_str());
                ++skipped_ways;
                remove_run(*look);
                continue;
            }
            ASSERT_EQ(e.status, 0) << read_file(err_file);
            ASSERT_EQ(read_file(*look + "/" + w.argument), result);
            auto calls = calls_after_look(read_file(trace_file), w.argument);
            remove_run(*look);

            std::deque<std::string> injections;
            for (const auto& [call, range] : calls) {
                if (call == "exit_group")
                    continue;
                all_calls.insert(call);
                occurrences += range.second - range.first + 1;
                for (int n = range.first; n <= range.second; ++n) {
                    std::string when = ":when=" + std::to_string(n);
                    if (!cannot_fail(call)) {
                        std::vector<std::string> errors = errors_of(call);
                        if (errors.empty())
                            ADD_FAILURE() << "no errors listed for " << call;
                        // Each failure alone, and with a signal that comes as it fails.
                        for (const std::string& error : errors) {
                            injections.push_back(call + ":error=" + error + when);
                            injections.push_back(call + ":error=" + error + ":signal=SIGTERM" + when);
                            error_runs += 2;
                        }
                    }
                    injections.push_back(call + ":signal=SIGTERM" + when);
                    ++signal_runs;
                }
            }

            // Before: the folder as prepared; after, as it must be.
            auto fresh = prepare(w, input, ++number);
            ASSERT_TRUE(fresh);
            std::map<std::string, std::string> before = tree(*fresh);
            remove_run(*fresh);
            std::map<std::string, std::string> without_target = before;
            without_target.erase(w.argument);

            std::map<pid_t, run> running;
            const std::size_t parallel = 12;
            auto check = [&](const run& done, ending got) {
                SCOPED_TRACE(done.inject);
                ++runs;
                // strace starts zpack by the path it is given, which its messages show.
                std::string err = read_file(done.err_file);
                for (std::size_t at = err.find(held_program); at != std::string::npos; at = err.find(held_program))
                    err.replace(at, held_program.size(), "zpack");
                auto now = tree(done.folder);
                // A result kept after a failed copy is named and whole.
                const std::string kept_says = "zpack: the whole result is kept in ";
                std::size_t at = err.find(kept_says);
                bool kept = at != std::string::npos;
                if (kept) {
                    std::string name = err.substr(at + kept_says.size());
                    name = name.substr(0, name.find('\n'));
                    std::string key =
                        name.rfind(done.folder + "/", 0) == 0 ? name.substr(done.folder.size() + 1) : name;
                    EXPECT_EQ(now[key], "file " + result) << name;
                    now.erase(key);
                }
                // A file of zpack's own that the host would not remove stays: nothing can remove it.
                if (done.inject.rfind("unlinkat:error", 0) == 0) {
                    int stayed = 0;
                    for (auto it = now.begin(); it != now.end();) {
                        std::string base = it->first.substr(it->first.rfind('/') + 1);
                        bool ours = base.rfind(".out.", 0) == 0 && base.size() == 11;
                        it = ours ? now.erase(it) : std::next(it);
                        stayed += ours;
                    }
                    EXPECT_LE(stayed, 1);
                }
                std::optional<std::string> target;
                if (now.count(w.argument) != 0)
                    target = now[w.argument];
                now.erase(w.argument);
                EXPECT_EQ(now, without_target) << err;
                bool is_old = target == (w.existing ? std::optional<std::string>("file old") : std::nullopt);
                bool is_new = target == "file " + result;
                // Memory refused may end a run by abort (a sanitizer's allocator does).
                bool memory = done.inject.rfind("mmap:error", 0) == 0 || done.inject.rfind("brk:error", 0) == 0;
                if (got.signal != 0) {
                    EXPECT_TRUE(got.signal == SIGTERM || (memory && got.signal == SIGABRT)) << got.signal;
                    EXPECT_TRUE(is_old || is_new || kept || w.direct) << (target ? *target : "none") << "\n" << err;
                } else if (got.status == 0) {
                    EXPECT_EQ(err, "");
                    EXPECT_TRUE(is_new) << (target ? *target : "none");
                } else {
                    EXPECT_EQ(got.status, 1) << err;
                    // Before anything was made, as when the output cannot be opened at all.
                    bool refused = err == "Cannot open in or " + w.argument + "\n";
                    EXPECT_TRUE(refused || err.rfind("zpack: cannot write " + w.argument + "\n", 0) == 0 ||
                                err.rfind("zpack: cannot read in\n", 0) == 0)
                        << err;
                    // Written directly, a failure leaves the target as far as it was
                    // written, or removes it where it can.
                    EXPECT_TRUE(is_old || kept || w.direct) << (target ? *target : "none") << "\n" << err;
                }
                remove_run(done.folder);
            };
            auto reap_one = [&] {
                int wstatus = 0;
                pid_t pid = ::waitpid(-1, &wstatus, 0);
                ASSERT_GT(pid, 0);
                auto found = running.find(pid);
                ASSERT_NE(found, running.end());
                ending got;
                if (WIFEXITED(wstatus))
                    got.status = WEXITSTATUS(wstatus);
                else if (WIFSIGNALED(wstatus))
                    got.signal = WTERMSIG(wstatus);
                run done = found->second;
                running.erase(found);
                check(done, got);
            };
            while (!injections.empty() || !running.empty()) {
                while (!injections.empty() && running.size() < parallel) {
                    run next;
                    next.inject = injections.front();
                    injections.pop_front();
                    auto r = prepare(w, input, ++number);
                    ASSERT_TRUE(r);
                    next.folder = *r;
                    next.err_file = dir + "/err" + std::to_string(number);
                    next.pid = start(w, zpack_args, next.folder, next.err_file, next.inject, "");
                    ASSERT_GT(next.pid, 0);
                    running[next.pid] = next;
                }
                reap_one();
                if (HasFatalFailure())
                    return;
            }
        }
    }
    auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() /
        1000.0;
    std::printf(
        "[   SWEEP  ] %zu calls, %d occurrences, %d error runs, %d signal runs, %d runs in %.1f s; %d ways skipped\n",
        all_calls.size(), occurrences, error_runs, signal_runs, runs, seconds, skipped_ways);
}

}  // namespace
