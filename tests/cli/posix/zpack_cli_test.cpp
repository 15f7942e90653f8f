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
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/zpack_cli.h"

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

// Starts zpack in dir_ and returns without waiting; finish_zpack must follow to reap the child and
// read its standard error. The child leaves with 120 when its setup fails and 127 when exec does,
// and a before_exec hook may use codes of its own.
int ZpackCli::start_zpack(std::vector<std::string> args, const child_setup& setup)
{
    std::vector<std::string> argv = {"zpack"};
    argv.insert(argv.end(), args.begin(), args.end());
    // execv wants writable char pointers closed by a null one. They point into argv's strings, so
    // argv must not change from here on. All of it is built before fork, leaving the child little
    // to do.
    std::vector<char*> ptrs;
    for (auto& a : argv)
        ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    std::string err_path = err_dir_ + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
        // The folder comes first, so that relative names in the redirections are looked up in
        // dir_, as zpack's own arguments are.
        if (chdir(dir_.c_str()) != 0 || !take(0, setup.in) || !take(1, setup.out) ||
            !take(2, test_helpers::file_redirect(err_path, O_WRONLY | O_CREAT | O_TRUNC)))
            _exit(120);
        // A signal ignored in the test process stays ignored through fork and exec, as SIGPIPE
        // would from EndingSignalLeavesTheOutputAsItWas. Resetting gives each run the same start.
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE})
            (void)signal(signal_number, SIG_DFL);
        // Must come after the reset above: hooks ignore SIGHUP or SIGXFSZ on purpose, and the loop
        // would undo that.
        if (setup.before_exec)
            setup.before_exec();
        execv(PROGRAM_PATH, ptrs.data());
        _exit(127);
    }
    EXPECT_GT(pid, 0);
    return pid;
}

// Waits up to ten seconds, looking every 5 ms, so that a hanging zpack fails its test instead of
// blocking the whole run. On that path the result keeps its defaults and standard error is not
// read.
ending ZpackCli::finish_zpack(int pid)
{
    ending result;
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "zpack did not end";
            // SIGKILL cannot be caught or ignored, so the blocking wait after it ends and no
            // zombie stays behind.
            kill(pid, SIGKILL);
            (void)waitpid(pid, &wstatus, 0);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Sets either status or signal; the other keeps its default, which is how a test tells an exit
    // from a death by signal.
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    result.err = read_file(err_dir_ + "/stderr");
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
    // Combined with the four output states these make 16 runs. SIGXFSZ is raised by the system
    // when the write passes the limit, so the test does not send it.
    const row rows[] = {
        {"interrupt", SIGINT, true},
        {"terminate", SIGTERM, true},
        {"hangup", SIGHUP, true},
        {"file size limit", SIGXFSZ, false},
    };
    // A write to a zpack that has already ended must fail here, not end the test.
    auto earlier_pipe = signal(SIGPIPE, SIG_IGN);
    for (const auto& state : output_states) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + ", " + state.name);
            test_helpers::remove_tree(dir_);
            ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
            write_file(path("big"), std::string(2u << 20, 'x'));
            state.make(dir_);
            auto before = tree(dir_);
            ending result;
            if (r.sent) {
                int fds[2];
                // Close-on-exec keeps the write end out of zpack. If zpack held one itself, its
                // input would never end.
                ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
                child_setup setup;
                setup.in = test_helpers::descriptor_redirect(fds[0]);
                pid_t pid = start_zpack({"-s", "-", state.argument}, setup);
                // With the test's copy closed, zpack is the last reader: should it end early,
                // write_all gets an error instead of blocking on a full pipe.
                close(fds[0]);
                // More than a buffer's worth: part of it is in the output by
                // the time this returns, and the pipe stays open.
                write_all(fds[1], std::string(600u << 10, 'x'));
                kill(pid, r.signal);
                // The write end is closed only after zpack has ended. Closed earlier, the end of
                // input could let zpack finish normally before the signal took effect.
                result = finish_zpack(pid);
                close(fds[1]);
            } else {
                child_setup setup;
                setup.before_exec = [] { limit_file_size(false); };
                result = run_zpack({"-s", "big", state.argument}, setup);
            }
            // zpack must die of the signal itself, not exit with a status, so that whoever started
            // it sees the real cause.
            EXPECT_EQ(result.signal, r.signal);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(tree(dir_), before);
        }
    }
    (void)signal(SIGPIPE, earlier_pipe);
}

// Whoever starts zpack may have SIGHUP ignored, as nohup does; zpack must then not install its own
// handling over that.
TEST_F(ZpackCli, SignalLeftIgnoredStaysIgnored)
{
    write_file(path("out"), "old");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    child_setup setup;
    setup.in = test_helpers::descriptor_redirect(fds[0]);
    setup.before_exec = [] { (void)signal(SIGHUP, SIG_IGN); };
    pid_t pid = start_zpack({"-s", "-", "out"}, setup);
    close(fds[0]);
    write_all(fds[1], std::string(600u << 10, 'x'));
    kill(pid, SIGHUP);
    // Written after the signal, so the last byte arrives only if zpack is still reading. Closing
    // the pipe then gives it a normal end of input.
    write_all(fds[1], "y");
    close(fds[1]);
    auto result = finish_zpack(pid);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings of 614401 bytes on a
    // mismatch.
    EXPECT_TRUE(read_file(path("out")) == std::string(600u << 10, 'x') + "y");
    EXPECT_EQ(tree(dir_).size(), 1u);
}

TEST_F(ZpackCli, ReplacedOutputKeepsLinksAndPermissionBits)
{
    const std::string plain("ab\0\0\0cd", 7);
    // The literal is split because "\x02cd" would be read as one long hexadecimal escape. Both
    // strings are seven bytes long, so the content and not the size tells squeezed output from a
    // copy.
    const std::string squeezed("ab\0\0\x02" "cd", 7);
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    struct row {
        const char* name;
        std::function<void()> make;
        const char* argument;
        const char* target;
        int mode;
    };
    // The run has umask 027. A new file gets 0666 without those bits, 0640. The modes of existing
    // files are chosen to suffer from the umask: 0604 would become 0600 and 0751 would become
    // 0750, so keeping them shows that the old file's bits were carried over.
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
        // unlink removes a link itself, not its target. Names the row before did not make fail
        // here, and that is ignored.
        for (const char* name : {"out", "link", "sub/real"})
            (void)unlink(path(name).c_str());
        write_file(path("in"), plain);
        r.make();
        // The tree before the run with a single entry changed, so a link must still be the same
        // link, and neither a new name nor a lost one goes unnoticed.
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

// A FIFO has to be written through, not replaced by a new file, or its reader would never see the
// data.
TEST_F(ZpackCli, FifoOutputIsWrittenDirectly)
{
    write_file(path("in"), std::string("ab\0\0\0cd", 7));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    std::string got;
    // Opening a FIFO to read waits for a writer, and opening it to write waits for a reader, so
    // the two must run side by side.
    std::thread reader([&] { got = read_file(path("fifo")); });
    auto result = run_zpack({"-s", "in", "fifo"});
    // A reader still waiting for a writer gets one, and its end.
    if (int fd = open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
        close(fd);
    // got belongs to the reader thread until this join and may be looked at only after it.
    reader.join();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(got, std::string("ab\0\0\x02" "cd", 7));
    auto after = tree(dir_);
    EXPECT_EQ(after.size(), 2u);
    // tree gives "other" for the FIFO; a regular file put in its place would read "file " and its
    // content.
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
    // The run may belong to another user, who needs to pass through dir_ to reach its files.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
    write_file(path("ro/out"), "old");
    write_file(path("in"), std::string("ab\0\0\0cd", 7));
    if (as_root) {
        // Permission bits do not hold root back, so as root the output is given to the user ID the
        // child switches to.
        ASSERT_EQ(chown(path("ro/out").c_str(), 65534, 65534), 0);
    }
    // Without write permission on the folder no file can be created in it or renamed into it,
    // while out itself stays writable to its owner.
    ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
    struct stat before {};
    ASSERT_EQ(stat(path("ro/out").c_str(), &before), 0);
    child_setup setup;
    // The group is changed first: once setuid has given up root, setgid would no longer be
    // allowed.
    setup.before_exec = [as_root] {
        if (as_root && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(122);
    };
    auto result = run_zpack({"-s", "in", "ro/out"}, setup);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(path("ro/out")), std::string("ab\0\0\x02" "cd", 7));
    struct stat after {};
    ASSERT_EQ(stat(path("ro/out").c_str(), &after), 0);
    // The same inode means the old file was written into; a replacement renamed over it would have
    // another one.
    EXPECT_EQ(after.st_ino, before.st_ino);
    auto inside = tree(path("ro"));
    EXPECT_EQ(inside.size(), 1u);
    // Gives the folder back its write permission, without which its content could not be removed
    // by an ordinary user.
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
        // The new mount table starts as a copy that may still share changes with the old one.
        // Making it private first keeps the bind mount inside the child.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(path("bound").c_str(), path("out").c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
    };
    auto result = run_zpack({"-s", "in", "out"}, setup);
    // 77 is the hook's own code for a refused namespace or mount, as happens without the privilege
    // for it; that says nothing about zpack, so the test is skipped.
    if (result.status == 77)
        GTEST_SKIP() << "no mount namespace for this test";
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(path("bound")), std::string("ab\0\0\x02" "cd", 7));
    // The test process does not have the mount and sees the real out beneath it.
    EXPECT_EQ(read_file(path("out")), "old");
    EXPECT_EQ(tree(dir_).size(), 3u);
}

TEST_F(ZpackCli, ProgressOnATerminalIsDrawnThenCleared)
{
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Held open here until zpack has ended, so that the reader sees its end as EIO.
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    std::string screen;
    std::thread reader([&] {
        // Ends when the last holder of the terminal has closed it (EIO), or on a stall.
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        // Ten seconds without output end the loop, so that join below cannot wait for good.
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
    // The order counts: closing the last slave descriptor is what ends the reader, join waits for
    // that, and master may be closed only when the reader no longer uses it.
    close(slave);
    reader.join();
    close(master);
    EXPECT_EQ(result.status, 0);
    // The search below starts at size() - 2, which would wrap round for a shorter string.
    ASSERT_GE(screen.size(), 2u);
    // rfind with position 0 can match at the very start alone, so this checks a prefix.
    EXPECT_EQ(screen.rfind("\rzpack: ", 0), 0u) << screen;
    EXPECT_NE(screen.find(" MiB"), std::string::npos) << screen;
    // The last thing on the line is blanks over it and the cursor back at its start.
    std::size_t last = screen.rfind("\r", screen.size() - 2);
    ASSERT_NE(last, std::string::npos);
    // Takes what lies between the last two returns. With 10 characters on the screen and last at
    // 4, it starts at 5 and is 10 - 4 - 2 = 4 long, up to index 8, leaving out the final character
    // at 9.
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

// ---- Failures that must not pass for success ----------------------------

}  // namespace zpack_cli
