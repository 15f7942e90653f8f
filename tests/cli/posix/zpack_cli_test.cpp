// End-to-end cases of zpack that only a POSIX host has: signals, resource
// limits, users, symbolic links, FIFOs, mount namespaces, /dev/full and
// terminals; zpack started by fork where run_program cannot set it up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <grp.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/zpack_cli.h"
#include "tests/helpers/emulation.h"
#include "tests/reference/squeeze_reference.h"

namespace zpack_cli {

namespace {

// The permission bits of path with set-user-ID, set-group-ID and sticky, without the file type.
// stat follows links, so a link gives its target's mode. -1 when stat fails, which equals no real
// mode.
int mode_of(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Loops because write may take less than it was given. ASSERT_GT needs a function that returns
// void, and it leaves this function alone: the caller goes on after a failure.
void write_all(int fd, const std::string& data)
{
    for (std::size_t done = 0; done < data.size();) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

// Runs in the forked child and puts r on descriptor target. dup2 clears close-on-exec on the copy,
// so a pipe end made with O_CLOEXEC still reaches zpack as its standard input, while the original
// number closes at exec.
bool take(int target, const test_helpers::redirect& r)
{
    bool inherited = r.how == test_helpers::redirect::kind::descriptor;
    int fd = inherited ? r.fd : open(r.path.c_str(), r.flags, 0644);
    return fd >= 0 && (fd == target || dup2(fd, target) == target);
}

// For a child before exec: files may grow to 1u << 20 = 1048576 bytes. With SIGXFSZ ignored, a
// write past that fails with an error; otherwise the signal ends the process. Its default action
// dumps core, and the core limit of 0 keeps a core file out of the folder the tests compare.
void limit_file_size(bool ignore_signal)
{
    rlimit size{1u << 20, 1u << 20};
    rlimit core{0, 0};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0 || setrlimit(RLIMIT_CORE, &core) != 0)
        _exit(121);
    if (ignore_signal)
        (void)signal(SIGXFSZ, SIG_IGN);
}

// In the child: becomes the ordinary user nobody, or ends with 122.
void become_nobody()
{
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        _exit(122);
}

// In the child: a mount table of its own in which mounting changes nothing
// outside; ends with 77 when the machine gives none.
void own_mount_table()
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        _exit(77);
}

// Whether the machine lets the test mark folder append-only (or clear it).
bool set_append_only(const std::string& folder, bool on)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        close(fd);
    return done;
}

// A POSIX access list in the form the kernel keeps it as an attribute.
struct acl_entry {
    unsigned short tag;
    unsigned short perm;
    unsigned id;
};
constexpr unsigned no_id = 0xFFFFFFFFu;
std::string acl_value(const std::vector<acl_entry>& entries)
{
    std::string value;
    auto put = [&](unsigned n, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return value;
}

std::optional<std::string> attribute(const std::string& path, const char* name)
{
    char value[4096];
    ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::nullopt : std::optional<std::string>(std::string(value, static_cast<std::size_t>(n)));
}

bool set_attribute(const std::string& path, const char* name, const std::string& value)
{
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

}  // namespace

// What may stand at the output's name before a run. make gets the test folder and argument is the
// name handed to zpack. Tests that expect a failed run to change nothing go through all of these.
const std::vector<output_state> output_states = {
    {"no output", "out", [](const std::string&) {}},
    {"an existing output", "out", [](const std::string& d) { write_file(d + "/out", "old"); }},
    {"a link to an existing file", "link",
     [](const std::string& d) {
         ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
         write_file(d + "/sub/real", "old");
         // The target of a relative link is resolved from the link's own folder, so this means
         // sub/real below d.
         ASSERT_EQ(symlink("sub/real", (d + "/link").c_str()), 0);
     }},
    {"a dangling link", "link",
     [](const std::string& d) {
         // The folder exists but the file does not, so writing through the link could create
         // sub/real; a failed run must not leave it behind.
         ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
         ASSERT_EQ(symlink("sub/real", (d + "/link").c_str()), 0);
     }},
};

// Compares the space allocated, not the length: a hole counts in a file's length but takes up no
// blocks. The bound itself is already too much.
void expect_holes(const std::string& path, long long most)
{
    EXPECT_LT(test_helpers::allocated_bytes(path), most);
}

int ZpackCli::start_zpack(std::vector<std::string> args, const child_setup& setup)
{
    std::vector<std::string> argv = {"zpack"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> ptrs;
    for (auto& a : argv)
        ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    std::string err_path = err_dir_ + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
        // The program is held by a descriptor before the setup runs: once
        // the child is user nobody, or has a folder mounted over, the path
        // to the build may be closed or hidden, wherever the tree is. High,
        // out of the way of the descriptors a setup sets.
        int held_program = fcntl(open(PROGRAM_PATH, O_PATH | O_CLOEXEC), F_DUPFD_CLOEXEC, 200);
        if (held_program < 0 || chdir(dir_.c_str()) != 0 || !take(0, setup.in) || !take(1, setup.out) ||
            !take(2, test_helpers::file_redirect(err_path, O_WRONLY | O_CREAT | O_TRUNC)))
            _exit(120);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE})
            (void)signal(signal_number, SIG_DFL);
        if (setup.before_exec)
            setup.before_exec();
        fexecve(held_program, ptrs.data(), environ);
        _exit(127);
    }
    EXPECT_GT(pid, 0);
    return pid;
}

ending ZpackCli::finish_zpack(int pid)
{
    ending result;
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "zpack did not end";
            kill(pid, SIGKILL);
            (void)waitpid(pid, &wstatus, 0);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    result.err = test_helpers::without_emulator_notes(read_file(err_dir_ + "/stderr"));
    return result;
}

// For runs that need nothing from the test while zpack works; tests that feed or signal it use the
// two halves themselves.
ending ZpackCli::run_zpack(std::vector<std::string> args, const child_setup& setup)
{
    return finish_zpack(start_zpack(std::move(args), setup));
}

void ZpackCli::make_file(const std::string& name, int mode)
{
    // The mode is set by chmod afterwards because the umask would take bits from a mode given at
    // creation.
    write_file(path(name), "old");
    ASSERT_EQ(chmod(path(name).c_str(), static_cast<mode_t>(mode)), 0);
}

TEST_F(ZpackCli, SymbolicLinkToTheOutputIsTheSameFile)
{
    // The zeros matter: content that squeezing would leave alone could not show whether f had been
    // rewritten.
    const std::string content("data\0\0\0more", 11);
    write_file(path("f"), content);
    ASSERT_EQ(symlink("f", path("soft").c_str()), 0);
    // The input is named through the link and the output directly, so comparing names would miss
    // that they are one file.
    auto result = zpack({"-s", "soft", "f"});
    EXPECT_EQ(result.err, "zpack: soft and f are the same file\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(path("f")), content);
}

TEST_F(ZpackCli, FullDiskIsReportedAndTheDeviceKept)
{
    struct row {
        const char* name;
        std::size_t size;
    };
    // Small output fails only at the final flush; large output in the middle.
    const row rows[] = {{"small", 10}, {"large", 3u << 20}};
    // Neither size holds a zero byte, so there is nothing to squeeze and all of the data must be
    // written.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        write_file(path("in"), std::string(r.size, 'x'));
        auto named = zpack({"-s", "in", "/dev/full"});
        EXPECT_EQ(named.err, "zpack: cannot write /dev/full\n");
        EXPECT_EQ(named.status, 1);
        // An output replaced by a new file under its name would leave a regular file here;
        // /dev/full must still be a character device.
        struct stat st {};
        EXPECT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));

        auto standard = zpack_redirected({"-r", "in", "-"}, test_helpers::file_redirect("/dev/null", O_RDONLY),
                                         test_helpers::file_redirect("/dev/full", O_WRONLY));
        EXPECT_EQ(standard.err, "zpack: cannot write standard output\n");
        EXPECT_EQ(standard.status, 1);
    }
}

// As for the failures every host has, in each state of the output.
TEST_F(ZpackCli, WriteErrorPastTheFileSizeLimitLeavesTheOutputAsItWas)
{
    for (const auto& state : output_states) {
        SCOPED_TRACE(state.name);
        // Starts from an empty folder for each state, as links and files of the state before would
        // make mkdir or symlink fail.
        test_helpers::remove_tree(dir_);
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        // 2 MiB without a zero byte cannot be squeezed below the 1 MiB limit, so the write is sure
        // to hit it.
        write_file(path("big"), std::string(2u << 20, 'x'));
        state.make(dir_);
        // Taken once the input and the state are in place; a leftover temporary file would appear
        // as an extra entry afterwards.
        auto before = tree(dir_);
        child_setup setup;
        setup.before_exec = [] { limit_file_size(true); };
        auto result = run_zpack({"-s", "big", state.argument}, setup);
        // The message names the output as it was given, so for the link states it says "link" and
        // not sub/real.
        EXPECT_EQ(result.err, std::string("zpack: cannot write ") + state.argument + "\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(tree(dir_), before);
    }
}

TEST_F(ZpackCli, EndingSignalLeavesTheOutputAsItWas)
{
    struct row {
        const char* name;
        int signal;
        bool sent;  // by the test, while zpack waits for more input
    };
    // Every signal whose default ends the process and that can be caught.
    const row rows[] = {
        {"interrupt", SIGINT, true},
        {"terminate", SIGTERM, true},
        {"hangup", SIGHUP, true},
        {"file size limit", SIGXFSZ, false},
        {"quit", SIGQUIT, true},
        {"processor time limit", SIGXCPU, true},
        {"user 1", SIGUSR1, true},
        {"user 2", SIGUSR2, true},
        {"alarm", SIGALRM, true},
        {"virtual timer", SIGVTALRM, true},
        {"profiling timer", SIGPROF, true},
        {"power failure", SIGPWR, true},
        {"input possible", SIGIO, true},
        {"coprocessor stack fault", SIGSTKFLT, true},
        {"bad system call", SIGSYS, true},
        {"broken pipe", SIGPIPE, true},
        {"abort", SIGABRT, true},
        {"trace trap", SIGTRAP, true},
        {"first real-time", SIGRTMIN, true},
        {"last real-time", SIGRTMAX, true},
    };
    // qemu-user has no host signal left to carry the last real-time one.
    const bool last_real_time_lost = test_helpers::under_emulation();
    // A write to a zpack that has already ended must fail here, not end the test.
    auto earlier_pipe = signal(SIGPIPE, SIG_IGN);
    for (const auto& state : output_states) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + ", " + state.name);
            if (r.signal == SIGRTMAX && last_real_time_lost)
                continue;
            test_helpers::remove_tree(dir_);
            ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
            write_file(path("big"), std::string(2u << 20, 'x'));
            state.make(dir_);
            auto before = tree(dir_);
            ending result;
            if (r.sent) {
                int fds[2];
                ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
                child_setup setup;
                setup.in = test_helpers::descriptor_redirect(fds[0]);
                int signal_number = r.signal;
                setup.before_exec = [signal_number] {
                    rlimit core{0, 0};
                    (void)setrlimit(RLIMIT_CORE, &core);
                    (void)signal(signal_number, SIG_DFL);
                };
                pid_t pid = start_zpack({"-s", "-", state.argument}, setup);
                close(fds[0]);
                // More than a buffer's worth: part of it is in the output by
                // the time this returns, and the pipe stays open.
                write_all(fds[1], std::string(600u << 10, 'x'));
                kill(pid, r.signal);
                result = finish_zpack(pid);
                close(fds[1]);
            } else {
                child_setup setup;
                setup.before_exec = [] { limit_file_size(false); };
                result = run_zpack({"-s", "big", state.argument}, setup);
            }
            EXPECT_EQ(result.signal, r.signal);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(tree(dir_), before);
        }
    }
    (void)signal(SIGPIPE, earlier_pipe);
    if (last_real_time_lost)
        GTEST_SKIP() << "SIGRTMAX left out: qemu-user cannot deliver the last real-time signal";
}

TEST_F(ZpackCli, SignalLeftIgnoredStaysIgnored)
{
    auto earlier_pipe = signal(SIGPIPE, SIG_IGN);
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGPIPE, SIGRTMIN}) {
        SCOPED_TRACE(signal_number);
        test_helpers::remove_tree(dir_);
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        write_file(path("out"), "old");
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        child_setup setup;
        setup.in = test_helpers::descriptor_redirect(fds[0]);
        setup.before_exec = [signal_number] { (void)signal(signal_number, SIG_IGN); };
        pid_t pid = start_zpack({"-s", "-", "out"}, setup);
        close(fds[0]);
        write_all(fds[1], std::string(600u << 10, 'x'));
        kill(pid, signal_number);
        write_all(fds[1], "y");
        close(fds[1]);
        auto result = finish_zpack(pid);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(read_file(path("out")) == std::string(600u << 10, 'x') + "y");
        EXPECT_EQ(tree(dir_).size(), 1u);
    }
    (void)signal(SIGPIPE, earlier_pipe);
}

TEST_F(ZpackCli, ReplacedOutputKeepsLinksAndPermissionBits)
{
    const std::string plain("ab\0\0\0cd", 7);
    const std::string squeezed("ab\0\0\x02"
                               "cd",
                               7);
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    struct row {
        const char* name;
        std::function<void()> make;
        const char* argument;
        const char* target;
        int mode;
    };
    const row rows[] = {
        {"existing file", [this] { make_file("out", 0604); }, "out", "out", 0604},
        {"existing program", [this] { make_file("out", 0751); }, "out", "out", 0751},
        {"new file", [] {}, "out", "out", 0640},
        {"relative link",
         [this] {
             make_file("sub/real", 0604);
             ASSERT_EQ(symlink("sub/real", path("link").c_str()), 0);
         },
         "link", "sub/real", 0604},
        {"absolute link",
         [this] {
             make_file("sub/real", 0604);
             ASSERT_EQ(symlink(path("sub/real").c_str(), path("link").c_str()), 0);
         },
         "link", "sub/real", 0604},
        {"dangling link", [this] { ASSERT_EQ(symlink("sub/real", path("link").c_str()), 0); }, "link", "sub/real",
         0640},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (const char* name : {"out", "link", "sub/real"})
            (void)unlink(path(name).c_str());
        write_file(path("in"), plain);
        r.make();
        auto expected = tree(dir_);
        expected[r.target] = "file " + squeezed;
        child_setup setup;
        setup.before_exec = [] { (void)umask(027); };
        auto result = run_zpack({"-s", "in", r.argument}, setup);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(tree(dir_), expected);
        EXPECT_EQ(mode_of(path(r.target)), r.mode);
    }
}

TEST_F(ZpackCli, FifoOutputIsWrittenDirectly)
{
    write_file(path("in"), std::string("ab\0\0\0cd", 7));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    std::string got;
    std::thread reader([&] { got = read_file(path("fifo")); });
    auto result = run_zpack({"-s", "in", "fifo"});
    // A reader still waiting for a writer gets one, and its end.
    if (int fd = open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
        close(fd);
    reader.join();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(got, std::string("ab\0\0\x02"
                               "cd",
                               7));
    auto after = tree(dir_);
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(after["fifo"], "other");
}

// With an option zpack does not know, it still reports an output that could not be opened, with
// status 1, ahead of the usage line with status 2. Finding that out must neither create nor open
// anything.
TEST_F(ZpackCli, UnknownOptionOnlyLooksAtTheOutput)
{
    write_file(path("in"), "abc");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("real", path("dangling").c_str()), 0);
    // The folder none does not exist, so this target could not be created, unlike that of
    // dangling, which merely is not there yet.
    ASSERT_EQ(symlink("none/real", path("nowhere").c_str()), 0);
    auto before = tree(dir_);
    struct row {
        const char* output;
        std::string err;
        int status;
    };
    // A FIFO without a reader would hold an open for good.
    const row rows[] = {
        {"dangling", usage_line, 2},
        {"fifo", usage_line, 2},
        {"nowhere", "Cannot open in or nowhere\n", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.output);
        auto result = run_zpack({"-x", "in", r.output});
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(tree(dir_), before);
    }
}

// Input and output are found to be the same before either is opened; an open that waited would run
// into finish_zpack's deadline. With an unknown option the usage line wins over the same-file
// message.
TEST_F(ZpackCli, FifoAsBothEndsIsTheSameFile)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo", path("link").c_str()), 0);
    auto before = tree(dir_);
    struct row {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    // The input's open would wait for a writer that never comes.
    const row rows[] = {
        {{"-s", "fifo", "fifo"}, "zpack: fifo and fifo are the same file\n", 1},
        {{"-r", "link", "fifo"}, "zpack: link and fifo are the same file\n", 1},
        {{"-x", "fifo", "link"}, usage_line, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1] + " " + r.args[2]);
        auto result = run_zpack(r.args);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(tree(dir_), before);
    }
}

TEST_F(ZpackCli, OutputThatCannotBeReplacedIsWrittenInPlace)
{
    // A folder that takes no new file from the run, holding an output that
    // the run may write: as root, the run is made another user's.
    bool as_root = geteuid() == 0;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
    write_file(path("ro/out"), "old");
    write_file(path("in"), std::string("ab\0\0\0cd", 7));
    if (as_root) {
        ASSERT_EQ(chown(path("ro/out").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
    struct stat before {};
    ASSERT_EQ(stat(path("ro/out").c_str(), &before), 0);
    child_setup setup;
    setup.before_exec = [as_root] {
        if (as_root && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(122);
    };
    auto result = run_zpack({"-s", "in", "ro/out"}, setup);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(path("ro/out")), std::string("ab\0\0\x02"
                                                     "cd",
                                                     7));
    struct stat after {};
    ASSERT_EQ(stat(path("ro/out").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    auto inside = tree(path("ro"));
    EXPECT_EQ(inside.size(), 1u);
    ASSERT_EQ(chmod(path("ro").c_str(), 0755), 0);
}

TEST_F(ZpackCli, MountPointIsWrittenInPlace)
{
    write_file(path("in"), std::string("ab\0\0\0cd", 7));
    write_file(path("out"), "old");
    write_file(path("bound"), "bound");
    // The file bound over out in the child's own mount table: in place, the
    // bytes land in the bound file, and out itself is never touched.
    child_setup setup;
    setup.before_exec = [this] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(path("bound").c_str(), path("out").c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
    };
    auto result = run_zpack({"-s", "in", "out"}, setup);
    if (result.status == 77)
        GTEST_SKIP() << "no mount namespace for this test";
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(path("bound")), std::string("ab\0\0\x02"
                                                    "cd",
                                                    7));
    EXPECT_EQ(read_file(path("out")), "old");
    EXPECT_EQ(tree(dir_).size(), 3u);
}

TEST_F(ZpackCli, ProgressOnATerminalIsDrawnThenCleared)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Held open here until zpack has ended, so that the reader sees its end as EIO.
    int slave = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0
                    ? open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC)
                    : -1;
    if (slave < 0) {
        int why = errno;
        if (master >= 0)
            close(master);
        GTEST_SKIP() << "no pseudo-terminal here (/dev/ptmx, /dev/pts): " << std::strerror(why);
    }
    std::string screen;
    std::thread reader([&] {
        // Ends when the last holder of the terminal has closed it (EIO), or on a stall.
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            screen.append(buf, static_cast<std::size_t>(n));
        }
    });
    SlowInput input;
    auto result = zpack_redirected({"-s", "-", "out"}, test_helpers::descriptor_redirect(input.read_end()),
                                   test_helpers::file_redirect("/dev/null", O_WRONLY),
                                   test_helpers::descriptor_redirect(slave), [&] { input.feed(); });
    close(slave);
    reader.join();
    close(master);
    EXPECT_EQ(result.status, 0);
    ASSERT_GE(screen.size(), 2u);
    EXPECT_EQ(screen.rfind("\rzpack: ", 0), 0u) << screen;
    EXPECT_NE(screen.find(" MiB"), std::string::npos) << screen;
    // The last thing on the line is blanks over it and the cursor back at its start.
    std::size_t last = screen.rfind("\r", screen.size() - 2);
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(screen.substr(last + 1, screen.size() - last - 2).find_first_not_of(' '), std::string::npos) << screen;
    EXPECT_EQ(read_file(path("out")).size(), 10u << 20);
}

// Holes read as zeros, so a file with holes and one with the zeros written out must squeeze to the
// same bytes. The dense file's output serves as the reference for the sparse one.
TEST_F(ZpackCli, SparseInputSqueezesAsItsBytesWrittenOut)
{
    constexpr off_t mib = 1 << 20;
    struct piece {
        off_t at;
        std::string bytes;
    };
    struct row {
        const char* name;
        off_t size;
        std::vector<piece> pieces;
    };
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::string noise(300000, '\0');
    // About a third of the bytes are zero, which mixes short runs of zeros of varying length with
    // other data.
    for (char& c : noise)
        c = static_cast<char>(rng() % 3 == 0 ? 0 : rng());
    // Offsets such as 3 * mib + 7 put data off a block boundary, so a hole as the file system sees
    // it ends before the zeros do. In the last row the hole of 1048576 bytes and 70000 written
    // zeros make one run of 1118576 before "x".
    const row rows[] = {
        {"hole at the start", 4 * mib, {{3 * mib + 7, noise}}},
        {"hole at the end", 4 * mib + 1, {{0, noise}}},
        {"all hole", 4 * mib, {}},
        // The zeros written join the holes on both sides of them.
        {"zeros beside holes",
         6 * mib,
         {{mib, std::string(70000, '\0') + "x" + std::string(5000, '\0')}, {3 * mib + 1, "y" + std::string(9, '\0')}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string plain(static_cast<std::size_t>(r.size), '\0');
        int fd = open(path("sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Sets the full length before any data is written; what no pwrite covers stays a hole
        // where the file system supports them. A row without pieces is nothing but hole.
        ASSERT_EQ(ftruncate(fd, r.size), 0);
        for (const auto& p : r.pieces) {
            ASSERT_EQ(pwrite(fd, p.bytes.data(), p.bytes.size(), p.at), static_cast<ssize_t>(p.bytes.size()));
            // The same bytes go to the same place in plain, which started as all zeros, so plain
            // equals what reading the sparse file gives.
            plain.replace(static_cast<std::size_t>(p.at), p.bytes.size(), p.bytes);
        }
        close(fd);
        write_file(path("dense"), plain);

        auto dense = zpack({"-s", "dense", "-"});
        ASSERT_EQ(dense.status, 0);
        auto named = zpack({"-s", "sparse", "packed"});
        EXPECT_EQ(named.err, "");
        EXPECT_EQ(named.status, 0);
        EXPECT_TRUE(read_file(path("packed")) == dense.out);
        // The same file once more as standard input, where zpack has a descriptor and no name to
        // work from.
        auto standard = zpack_redirected({"-s", "-", "-"}, test_helpers::file_redirect(path("sparse"), O_RDONLY), {});
        EXPECT_EQ(standard.status, 0);
        EXPECT_TRUE(standard.out == dense.out);
        // Restoring must give every zero back, those from the holes included.
        auto back = zpack({"-r", "packed", "-"});
        EXPECT_TRUE(back.out == plain);
    }
}

// ---- Every way to the target: a failed run leaves all as it was ---------

TEST_F(ZpackCli, EveryWayToTheTargetKeepsItOnFailureAndReplacesItOnSuccess)
{
    // An ordinary user may look at everything here; the temporary folder is
    // the test's own, so whatever is left there shows.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string plain("ab\0\0\0cd", 7);
    const std::string squeezed("ab\0\0\x02"
                               "cd",
                               7);
    std::string deep = dir_;
    while (deep.size() + 201 < 4080)
        deep += "/" + std::string(200, 'd');
    deep += "/" + std::string(4085 - deep.size() - 1, 'e');
    const std::string deep_out = deep + "/out";
    int held = -1;
    struct row {
        const char* name;
        std::function<bool()> make;      // in the test; false: the machine cannot
        std::function<void()> in_child;  // before zpack runs: mounts, environment
        std::string argument;
        std::string target;  // where the result lands (a host path)
        bool as_user;
        bool target_written_on_failure;  // no new file anywhere: written directly
    };
    auto old_file = [this](const std::string& name) {
        write_file(path(name), "old");
        return chmod(path(name).c_str(), 0666) == 0 && chown(path(name).c_str(), 65534, 65534) == 0;
    };
    auto folder = [this](const std::string& name, mode_t mode) {
        return mkdir(path(name).c_str(), mode) == 0 && chmod(path(name).c_str(), mode) == 0;
    };
    const std::string c_drive = path("c");
    const std::string bound = path("bound");
    const std::string mounted = path("mnt/out");
    const std::string closed_tmp = path("ro");
    // clang-format off
    const row rows[] = {
        {"a folder past the host's limit for a new name, named absolutely",
         [&] {
             std::filesystem::create_directories(deep);
             write_file(deep_out, "old");
             return true;
         },
         nullptr, deep_out, deep_out, false, false},
        {"the same, named relatively",
         [&] {
             write_file(deep_out, "old");
             return true;
         }, nullptr, deep_out.substr(dir_.size() + 1), deep_out, false,
         false},
        {"a link out of the mapped C: drive",
         [&] {
             return folder("c", 0755) && folder("sub", 0755) && old_file("sub/real") &&
                    symlink(path("sub/real").c_str(), path("c/link").c_str()) == 0;
         },
         [c_drive] { (void)setenv("DOSDRIVE_C", c_drive.c_str(), 1); }, "C:\\link", path("sub/real"), false, false},
        {"a link into a folder the user may not write",
         [&] { return old_file("ro/out") && chmod(path("ro").c_str(), 0555) == 0 && symlink("ro/out", path("link").c_str()) == 0; },
         nullptr, "link", path("ro/out"), true, false},
        {"an owner the user cannot keep",
         [&] { return folder("open", 0777) && old_file("open/out") && chown(path("open/out").c_str(), 0, 0) == 0; },
         nullptr, "open/out", path("open/out"), true, false},
        {"a link to a mount point",
         [&] {
             write_file(bound, "old");
             return folder("mnt", 0755) && old_file("mnt/out") && symlink("mnt/out", path("to_mount").c_str()) == 0;
         },
         [bound, mounted] {
             own_mount_table();
             if (mount(bound.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
                 _exit(77);
         },
         "to_mount", bound, false, false},
        {"an append-only folder", [&] { return folder("fixed", 0755) && old_file("fixed/out") && set_append_only(path("fixed"), true); },
         nullptr, "fixed/out", path("fixed/out"), false, false},
        {"an append-only folder the user may enter and write but not list",
         [&] {
             return folder("hidden", 0755) && old_file("hidden/out") && chown(path("hidden").c_str(), 65534, 65534) == 0 &&
                    chmod(path("hidden").c_str(), 0300) == 0 && set_append_only(path("hidden"), true);
         },
         nullptr, "hidden/out", path("hidden/out"), true, false},
        {"a descriptor's name for a file since deleted",
         [&] {
             held = open(path("held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
             write_file(path("held"), "old");
             return held >= 0 && unlink(path("held").c_str()) == 0;
         },
         [&held] {
             if (dup2(held, 5) != 5)
                 _exit(123);
         },
         "/dev/fd/5", "", false, false},
        {"a link to a file where no new file can be made anywhere",
         [&] {
             // ro already holds out, the user's own, and takes no new file;
             // the link lies where the user could remove it.
             return folder("links", 0777) && symlink("../ro/out", path("links/no_room").c_str()) == 0;
         },
         [closed_tmp] {
             // The working directory and the program under test, held
             // open, stay reachable wherever they are.
             own_mount_table();
             if (mount("tmpfs", "/tmp", "tmpfs", 0, "size=64k,mode=0555") != 0)
                 _exit(77);
             (void)setenv("TMPDIR", closed_tmp.c_str(), 1);
         },
         "links/no_room", path("ro/out"), true, true},
    };
    // clang-format on
    ASSERT_TRUE(folder("tmp", 01777));
    ASSERT_TRUE(folder("ro", 0755));
    write_file(path("big"), std::string(2u << 20, 'x'));
    write_file(path("in"), plain);
    const std::string tmp = path("tmp");
    auto held_contents = [&held] {
        std::string got(64, '\0');
        ssize_t n = pread(held, got.data(), got.size(), 0);
        return got.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0);
    };
    // Rows this machine cannot make; the others run, and the test says
    // which were skipped, and why, when it ends.
    std::string skipped;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.as_user && geteuid() != 0) {
            skipped += std::string(skipped.empty() ? "" : "; ") + r.name + ": needs root, to run zpack as user nobody";
            continue;
        }
        if (!r.make()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + r.name + ": this machine cannot make the case";
            continue;
        }
        auto view = [&] {
            auto all = tree(dir_);
            // A target written directly may hold part of the result.
            if (r.target_written_on_failure)
                all.erase(r.target.substr(dir_.size() + 1));
            return all;
        };
        auto before = view();
        for (bool failing : {true, false}) {
            SCOPED_TRACE(failing ? "failing run" : "good run");
            child_setup setup;
            setup.before_exec = [&, failing] {
                (void)setenv("TMPDIR", tmp.c_str(), 1);
                if (r.in_child)
                    r.in_child();
                if (r.as_user)
                    become_nobody();
                if (failing)
                    limit_file_size(true);
            };
            auto result = run_zpack({"-s", failing ? "big" : "in", r.argument}, setup);
            if (result.status == 77) {
                skipped += std::string(skipped.empty() ? "" : "; ") + r.name + ": no mount table of its own here";
                break;
            }
            EXPECT_EQ(result.status, 1 - !failing);
            EXPECT_EQ(result.err, failing ? "zpack: cannot write " + r.argument + "\n" : "");
            std::string landed = r.target.empty() ? held_contents() : read_file(r.target);
            if (failing) {
                EXPECT_EQ(view(), before);
                if (!r.target_written_on_failure) {
                    EXPECT_EQ(landed, "old");
                }
            } else {
                EXPECT_TRUE(landed == squeezed) << landed;
                auto expected = before;
                if (!r.target.empty() && r.target.rfind(dir_ + "/", 0) == 0 && r.target != bound)
                    expected[r.target.substr(dir_.size() + 1)] = "file " + squeezed;
                if (r.target == bound)
                    expected["bound"] = "file " + squeezed;
                auto now = view();
                if (r.target_written_on_failure)
                    expected.erase(r.target.substr(dir_.size() + 1));
                EXPECT_EQ(now, expected);
            }
        }
    }
    (void)set_append_only(path("fixed"), false);
    (void)set_append_only(path("hidden"), false);
    if (held >= 0)
        close(held);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

TEST_F(ZpackCli, AFailedCopyOverTheTargetKeepsTheWholeResultAndNamesIt)
{
    // The target lies on a file system too small for the result, in a
    // folder that takes no new file: the result is staged in the temporary
    // folder and the copy over the target runs out of room.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("tmp").c_str(), 01777), 0);
    ASSERT_EQ(chmod(path("tmp").c_str(), 01777), 0);
    ASSERT_EQ(mkdir(path("small").c_str(), 0755), 0);
    std::mt19937 rng(9);
    std::string plain(3u << 20, '\0');
    for (char& c : plain)
        c = static_cast<char>(rng() % 255 + 1);
    write_file(path("in"), plain);
    const std::string small = path("small");
    const std::string tmp = path("tmp");
    child_setup setup;
    setup.before_exec = [small, tmp] {
        own_mount_table();
        if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m,mode=0555") != 0)
            _exit(77);
        int fd = open((small + "/out").c_str(), O_WRONLY | O_CREAT, 0666);
        if (fd < 0 || write(fd, "old", 3) != 3 || fchown(fd, 65534, 65534) != 0 || close(fd) != 0)
            _exit(124);
        (void)setenv("TMPDIR", tmp.c_str(), 1);
        become_nobody();
    };
    auto result = run_zpack({"-s", "in", "small/out"}, setup);
    if (result.status == 77)
        GTEST_SKIP() << "no mount table of its own here";
    EXPECT_EQ(result.status, 1);
    const std::string first = "zpack: cannot write small/out\nzpack: the whole result is kept in " + tmp + "/";
    ASSERT_EQ(result.err.rfind(first, 0), 0u) << result.err;
    std::string kept = result.err.substr(first.size() - tmp.size() - 1);
    kept.pop_back();
    EXPECT_TRUE(read_file(kept) == plain) << kept;
    EXPECT_EQ(tree(tmp).size(), 1u);
}

TEST_F(ZpackCli, AccessListAndAttributesOfTheOutputStandAndANewOneIsMadeAsAnyFile)
{
    // user nobody may write through the list; the group only read, though
    // its mask lets write through.
    const std::string access =
        acl_value({{0x01, 6, no_id}, {0x02, 6, 65534}, {0x04, 4, no_id}, {0x10, 6, no_id}, {0x20, 0, no_id}});
    write_file(path("in"), std::string("ab\0\0\0cd", 7));
    write_file(path("out"), "old");
    // A program's capabilities, which a write to the file takes away.
    const std::string capabilities("\x01\0\0\x02\0\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
    if (!set_attribute(path("out"), "system.posix_acl_access", access) ||
        !set_attribute(path("out"), "user.note", "kept") ||
        !set_attribute(path("out"), "security.capability", capabilities))
        GTEST_SKIP() << "no access lists or attributes here";
    const int mode = mode_of(path("out"));
    auto result = run_zpack({"-s", "in", "out"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(path("out")), std::string("ab\0\0\x02"
                                                  "cd",
                                                  7));
    EXPECT_EQ(attribute(path("out"), "system.posix_acl_access"), access);
    EXPECT_EQ(attribute(path("out"), "user.note"), "kept");
    EXPECT_EQ(attribute(path("out"), "security.capability"), capabilities);
    EXPECT_EQ(mode_of(path("out")), mode);

    // In a folder with a default list, a new output gets what any created
    // file gets there: the list's mask limited by the mode 0666 asks for.
    ASSERT_EQ(mkdir(path("shared").c_str(), 0755), 0);
    const std::string inherited =
        acl_value({{0x01, 7, no_id}, {0x02, 7, 65534}, {0x04, 5, no_id}, {0x10, 7, no_id}, {0x20, 0, no_id}});
    ASSERT_TRUE(set_attribute(path("shared"), "system.posix_acl_default", inherited));
    int any = open(path("shared/any").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(any, 0);
    close(any);
    child_setup setup;
    setup.before_exec = [] { (void)umask(022); };
    auto made = run_zpack({"-s", "in", "shared/new"}, setup);
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(attribute(path("shared/new"), "system.posix_acl_access"),
              attribute(path("shared/any"), "system.posix_acl_access"));
    EXPECT_EQ(mode_of(path("shared/new")), mode_of(path("shared/any")));

    // An existing output there keeps its own access, not the folder's.
    write_file(path("in"), "abc");
    ASSERT_EQ(removexattr(path("shared/any").c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(chmod(path("shared/any").c_str(), 0640), 0);
    auto kept = run_zpack({"-s", "in", "shared/any"});
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(read_file(path("shared/any")), "abc");
    EXPECT_EQ(attribute(path("shared/any"), "system.posix_acl_access"), std::nullopt);
    EXPECT_EQ(mode_of(path("shared/any")), 0640);
}

TEST_F(ZpackCli, ClosedStandardStreamsCannotBeRead)
{
    if (test_helpers::emulator_takes_closed_input())
        GTEST_SKIP() << "qemu-user's binfmt_misc entry hands it the program file as the closed descriptor 0";
    auto result = zpack_redirected({"-s", "-", "-"}, test_helpers::closed_redirect(), test_helpers::closed_redirect());
    EXPECT_EQ(result.err, "zpack: cannot read standard input\n");
    EXPECT_EQ(result.status, 1);
}

// ---- Failures that must not pass for success ----------------------------

}  // namespace zpack_cli

namespace zpack_cli {

namespace {

// A command of the test's own, its output dropped; whether it succeeded.
bool shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Mounts image at mnt once no loop device holds it any more: the kernel
// lets a loop device go some time after the unmount, and a mount that
// took the old one up again could find the file system still cut off.
bool mount_image(const std::string& image, const std::string& mnt)
{
    for (int tries = 0; tries < 100 && !shell("test -z \"$(losetup -j " + image + ")\""); ++tries)
        ::usleep(50 * 1000);
    return shell("mount -o loop " + image + " " + mnt);
}

}  // namespace

TEST_F(ZpackCli, AReplacedFileSurvivesAPowerCut)
{
    // The file system cut off right after zpack ended, as a power cut would,
    // its log flushed: an existing target is then old or new, never empty.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount a file system image";
    if (!shell("command -v mkfs.xfs") || !shell("command -v xfs_io"))
        GTEST_SKIP() << "xfsprogs are not installed";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string image_file = path("xfs.img");
    const std::string mnt = path("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    if (!shell("truncate -s 300M " + image_file + " && mkfs.xfs -q -f " + image_file) || !mount_image(image_file, mnt))
        GTEST_SKIP() << "no loop mounts of an XFS image here";
    struct unmount {
        std::string at;
        ~unmount() { (void)shell("umount " + at); }
    } unmount_at_end{mnt};
    std::mt19937 rng(21);
    auto random_bytes = [&rng](std::size_t n) {
        std::string bytes(n, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng() % 255 + 1);
        return bytes;
    };
    const std::string old_bytes = random_bytes(4u << 20);
    // Squeezed, random bytes stay as they are; restored, a disk-like file
    // of data and zero runs, some long enough to be holes.
    const std::string plain = random_bytes(4u << 20);
    std::string image;
    while (image.size() < (4u << 20)) {
        image += random_bytes(rng() % 5000 + 1);
        image += std::string(rng() % 3 == 0 ? 200000 : rng() % 9 + 1, '\0');
    }
    write_file(path("plain"), plain);
    write_file(path("squeezed"), reference::squeeze(image));
    struct direction {
        const char* option;
        const char* input;
        const std::string& result;
    };
    const direction directions[] = {{"-s", "plain", plain}, {"-r", "squeezed", image}};
    // Each way as the sweep makes it, in the image: the folders first, then
    // the old target (its owner given), then what closes the folders.
    struct row {
        const char* name;
        const char* target;
        bool existing;
        unsigned owner;      // of an existing target
        bool as_user;        // run by nobody
        const char* tmpdir;  // in the image
        const char* before;  // shell, in the image
        const char* after;
    };
    // clang-format off
    const row rows[] = {
        {"renamed over an existing target", "out", true, 0, false, "tmp", "true", "true"},
        {"renamed into place, a new target", "out", false, 0, false, "tmp", "true", "true"},
        {"staged beside: an owner the user cannot keep", "open/out", true, 0, true, "tmp", "mkdir open && chmod 0777 open", "true"},
        {"staged in the temporary folder: a folder the user may not write", "ro/out", true, 65534, true, "tmp", "mkdir ro", "chmod 0555 ro"},
        {"staged in the temporary folder: a new target in an append-only folder", "fixed/out", false, 0, false, "tmp", "mkdir fixed && chattr +a fixed", "true"},
        {"written directly: no new file anywhere", "ro/out", true, 65534, true, "ro", "mkdir ro", "chmod 0555 ro"},
        {"written directly: a new target, no new file anywhere", "fixed/out", false, 0, false, "fixed_tmp", "mkdir fixed fixed_tmp && chattr +a fixed fixed_tmp", "true"},
    };
    // clang-format on
    bool mounted = true;
    for (const row& r : rows) {
        for (const direction& d : directions) {
            for (int attempt = 0; attempt < 2 && mounted; ++attempt) {
                SCOPED_TRACE(std::string(r.name) + ", " + d.option + ", run " + std::to_string(attempt));
                const std::string target = mnt + "/" + r.target;
                const std::string in_image = "cd " + mnt + " && ";
                ASSERT_TRUE(shell(in_image + "mkdir -p tmp && chmod 1777 tmp && " + r.before));
                if (r.existing) {
                    write_file(target, old_bytes);
                    ASSERT_TRUE(shell("chown " + std::to_string(r.owner) + " " + target + " && chmod 0666 " + target));
                }
                ASSERT_TRUE(shell(in_image + r.after + " && sync"));
                const std::string tmp = mnt + "/" + r.tmpdir;
                child_setup setup;
                setup.before_exec = [&r, tmp] {
                    (void)setenv("TMPDIR", tmp.c_str(), 1);
                    if (r.as_user)
                        become_nobody();
                };
                auto result = run_zpack({d.option, path(d.input), target}, setup);
                bool cut = shell("xfs_io -x -c 'shutdown -f' " + mnt);
                mounted = shell("umount " + mnt) && mount_image(image_file, mnt);
                ASSERT_TRUE(cut && mounted);
                EXPECT_EQ(result.status, 0) << result.err;
                std::string now = read_file(target);
                // A new target is left to the write-back, as cp leaves it.
                bool fine = now == d.result || (r.existing ? now == old_bytes : now.empty());
                EXPECT_TRUE(fine) << now.size() << " bytes";
                std::printf("[ POWER CUT] %s, %s: %s\n", r.name, d.option,
                            now == d.result    ? "new"
                            : now == old_bytes ? "old"
                            : now.empty()      ? "empty"
                                               : "neither");
                ASSERT_TRUE(shell(in_image + "chattr -a fixed fixed_tmp 2>/dev/null; chmod -f 0755 ro; "
                                             "rm -rf out open ro fixed fixed_tmp"));
            }
        }
    }
}

}  // namespace zpack_cli
