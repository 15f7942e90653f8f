// End-to-end cases of zpack.
#include <dirent.h>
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

#include "tests/helpers/run_program.h"

namespace {

using test_helpers::read_file;
using test_helpers::run_options;
using test_helpers::run_program;
using test_helpers::write_file;

const std::string usage_line = "usage: zpack  -r | -s file1 file2\n";

std::optional<std::string> file_state(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return read_file(path);
}

// Everything under a folder: each name with its kind and its bytes or
// link text, so that one comparison shows a change, a lost link or a
// stray file.
std::map<std::string, std::string> tree(const std::string& dir, const std::string& prefix = "")
{
    std::map<std::string, std::string> found;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return found;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string full = dir + "/" + name;
        struct stat st {};
        if (lstat(full.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char text[4096];
            ssize_t n = readlink(full.c_str(), text, sizeof text);
            found[prefix + name] = "link to " + std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            found[prefix + name] = "folder";
            auto inner = tree(full, prefix + name + "/");
            found.insert(inner.begin(), inner.end());
        } else if (S_ISREG(st.st_mode)) {
            found[prefix + name] = "file " + read_file(full);
        } else {
            found[prefix + name] = "other";
        }
    }
    closedir(d);
    return found;
}

int mode_of(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

void write_all(int fd, const std::string& data)
{
    for (std::size_t done = 0; done < data.size();) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

// What the child does before it becomes zpack: limits, dispositions, user.
// Standard input and output are a file or an inherited descriptor.
struct child_setup {
    test_helpers::redirect in = test_helpers::file_redirect("/dev/null", O_RDONLY);
    test_helpers::redirect out = test_helpers::file_redirect("/dev/null", O_WRONLY);
    std::function<void()> before_exec;
};

// How a started zpack ended.
struct ending {
    int status = -1;  // exit code, or -1
    int signal = 0;   // the signal that ended it, or 0
    std::string err;
};

class ZpackCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test_helpers::make_temp_dir();
        err_dir_ = test_helpers::make_temp_dir();
        saved_dbpath_ = test_helpers::set_env("DBPATH", std::nullopt);
    }
    void TearDown() override
    {
        (void)test_helpers::set_env("DBPATH", saved_dbpath_);
        test_helpers::remove_tree(dir_);
        test_helpers::remove_tree(err_dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void make_file(const std::string& name, mode_t mode)
    {
        write_file(path(name), "old");
        ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
    }

    // A run of zpack with args in the folder, its standard streams captured.
    run_options options_for(const std::vector<std::string>& args) const
    {
        run_options options;
        options.argv = {"zpack"};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.directory = dir_;
        return options;
    }

    test_helpers::run_result zpack(const std::vector<std::string>& args,
                                   std::optional<std::string> input = std::nullopt)
    {
        run_options options = options_for(args);
        options.input = std::move(input);
        return run_program(PROGRAM_PATH, options);
    }

    // zpack with its standard streams set up as given; standard error is
    // captured unless err says otherwise. started runs once zpack runs.
    test_helpers::run_result zpack_redirected(const std::vector<std::string>& args, const test_helpers::redirect& in,
                                              const test_helpers::redirect& out,
                                              const test_helpers::redirect& err = {},
                                              std::function<void()> started = nullptr)
    {
        run_options options = options_for(args);
        options.in = in;
        options.out = out;
        options.err = err;
        options.on_started = std::move(started);
        return run_program(PROGRAM_PATH, options);
    }

    // zpack started by fork, set up in the child first (what posix_spawn,
    // and so run_program, cannot do: limits, user, namespaces), and waited
    // for with a deadline, as a FIFO could hold it for good. Standard error
    // goes to a file outside the folder, whose every entry a test may check.
    pid_t start_zpack(std::vector<std::string> args, const child_setup& setup)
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
            if (chdir(dir_.c_str()) != 0 || !take(0, setup.in) || !take(1, setup.out) ||
                !take(2, test_helpers::file_redirect(err_path, O_WRONLY | O_CREAT | O_TRUNC)))
                _exit(120);
            for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE})
                (void)signal(signal_number, SIG_DFL);
            if (setup.before_exec)
                setup.before_exec();
            execv(PROGRAM_PATH, ptrs.data());
            _exit(127);
        }
        EXPECT_GT(pid, 0);
        return pid;
    }

    // Waits for a zpack from start_zpack, but not for ever.
    ending finish_zpack(pid_t pid)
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
        result.err = read_file(err_dir_ + "/stderr");
        return result;
    }

    ending run_zpack(std::vector<std::string> args, const child_setup& setup = {})
    {
        return finish_zpack(start_zpack(std::move(args), setup));
    }

    static bool take(int target, const test_helpers::redirect& r)
    {
        bool inherited = r.how == test_helpers::redirect::kind::descriptor;
        int fd = inherited ? r.fd : open(r.path.c_str(), r.flags, 0644);
        return fd >= 0 && (fd == target || dup2(fd, target) == target);
    }

    std::string dir_;
    std::string err_dir_;
    std::optional<std::string> saved_dbpath_;
};

// ---- Arguments, messages and statuses -----------------------------------

TEST_F(ZpackCli, UsageAndOpenErrorsLeaveTheOutputAlone)
{
    write_file(path("in"), std::string("abc\0def", 7));
    struct row {
        const char* name;
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    const row rows[] = {
        {"no arguments", {}, usage_line, 1},
        {"two arguments", {"-s", "in"}, usage_line, 1},
        {"four arguments", {"-s", "in", "out", "x"}, usage_line, 1},
        {"unknown option", {"-x", "in", "out"}, usage_line, 2},
        {"options are case-sensitive", {"-S", "in", "out"}, usage_line, 2},
        {"unknown option to standard output", {"-R", "in", "-"}, usage_line, 2},
        {"missing input", {"-s", "missing", "out"}, "Cannot open missing or out\n", 1},
        {"missing input before unknown option", {"-x", "missing", "out"}, "Cannot open missing or out\n", 1},
        {"two hyphens are a file name", {"-r", "--", "out"}, "Cannot open -- or out\n", 1},
        {"directory as input", {"-s", ".", "out"}, "Cannot open . or out\n", 1},
        {"output in a missing folder", {"-s", "in", "no/out"}, "Cannot open in or no/out\n", 1},
        {"unopenable output before unknown option", {"-x", "in", "no/out"}, "Cannot open in or no/out\n", 1},
    };
    for (bool existing : {false, true}) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (existing ? ", output exists" : ", no output"));
            (void)unlink(path("out").c_str());
            if (existing)
                write_file(path("out"), "keep me");
            auto result = zpack(r.args);
            EXPECT_EQ(result.err, r.err);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.status, r.status);
            EXPECT_EQ(file_state(path("out")), existing ? std::optional<std::string>("keep me") : std::nullopt);
        }
    }
}

TEST_F(ZpackCli, UsageNamesTheProgramAsStarted)
{
    struct row {
        const char* argument_0;
        std::string err;
    };
    const row rows[] = {
        {"/opt/tools/zpack", "usage: /opt/tools/zpack  -r | -s file1 file2\n"},
        {"", usage_line},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.argument_0);
        run_options options;
        options.argv = {r.argument_0, "-s"};
        auto result = run_program(PROGRAM_PATH, options);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.status, 1);
    }
}

// ---- Data through files and standard streams ----------------------------

TEST_F(ZpackCli, StandardStreamsPassEveryByte)
{
    const std::string plain("\r\n\x1a\0\0\0\r\n\x1a\0x", 11);
    const std::string squeezed("\r\n\x1a\0\0\x02\r\n\x1a\0\0\0x", 13);
    auto s = zpack({"-s", "-", "-"}, plain);
    EXPECT_EQ(s.out, squeezed);
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(s.status, 0);
    auto r = zpack({"-r", "-", "-"}, squeezed);
    EXPECT_EQ(r.out, plain);
    EXPECT_EQ(r.status, 0);
    auto empty = zpack({"-r", "-", "-"}, "");
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "");
    EXPECT_EQ(empty.status, 0);
}

TEST_F(ZpackCli, FileRoundTripGivesEveryByteBack)
{
    std::mt19937 rng(42);
    std::string plain;
    for (int block = 0; block < 64; ++block) {
        for (int i = 0; i < 3000; ++i)
            plain.push_back(static_cast<char>(rng() % 4 == 0 ? 0 : rng()));
        plain.append(rng() % 200000, '\0');
    }
    write_file(path("plain"), plain);
    auto s = zpack({"-s", "plain", "packed"});
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(s.status, 0);
    EXPECT_LT(read_file(path("packed")).size(), plain.size());
    auto r = zpack({"-r", "packed", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == plain);
    auto f = zpack({"-r", "packed", "restored"});
    EXPECT_EQ(f.status, 0);
    EXPECT_TRUE(read_file(path("restored")) == plain);
}

TEST_F(ZpackCli, RestoredFileHasHolesExactBytesAndFullLength)
{
    // 8 MiB of zeros, a byte, then 2 MiB of zeros to the end.
    std::string packed;
    for (int i = 0; i < 128; ++i)
        packed += std::string("\0\xff\xff", 3);
    packed += "A";
    for (int i = 0; i < 32; ++i)
        packed += std::string("\0\xff\xff", 3);
    write_file(path("packed"), packed);
    auto r = zpack({"-r", "packed", "plain"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    struct stat st {};
    ASSERT_EQ(stat(path("plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (10ll << 20) + 1);
    EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 1 << 20);
    std::string plain = read_file(path("plain"));
    EXPECT_TRUE(plain == std::string(8u << 20, '\0') + "A" + std::string(2u << 20, '\0'));

    // Standard output gets the zeros written, whatever it is.
    auto s = zpack_redirected({"-r", "packed", "-"}, test_helpers::file_redirect(path("packed"), O_RDONLY),
                              test_helpers::file_redirect(path("stdout"), O_WRONLY | O_CREAT | O_TRUNC));
    EXPECT_EQ(s.status, 0);
    ASSERT_EQ(stat(path("stdout").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (10ll << 20) + 1);
    EXPECT_GE(static_cast<long long>(st.st_blocks) * 512, 10ll << 20);
}

// ---- Sparse input -------------------------------------------------------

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
    std::mt19937 rng(5);
    std::string noise(300000, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng() % 3 == 0 ? 0 : rng());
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
        ASSERT_EQ(ftruncate(fd, r.size), 0);
        for (const auto& p : r.pieces) {
            ASSERT_EQ(pwrite(fd, p.bytes.data(), p.bytes.size(), p.at), static_cast<ssize_t>(p.bytes.size()));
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
        auto standard = zpack_redirected({"-s", "-", "-"}, test_helpers::file_redirect(path("sparse"), O_RDONLY), {});
        EXPECT_EQ(standard.status, 0);
        EXPECT_TRUE(standard.out == dense.out);
        auto back = zpack({"-r", "packed", "-"});
        EXPECT_TRUE(back.out == plain);
    }
}

// ---- Failures that must not pass for success ----------------------------

TEST_F(ZpackCli, SameFileIsRefusedAndLeftUnchanged)
{
    const std::string content("data\0\0\0more", 11);
    write_file(path("f"), content);
    ASSERT_EQ(link(path("f").c_str(), path("hard").c_str()), 0);
    ASSERT_EQ(symlink("f", path("soft").c_str()), 0);
    struct row {
        const char* name;
        std::vector<std::string> args;
    };
    const row named[] = {
        {"same name", {"-s", "f", "f"}},
        {"hard link", {"-r", "f", "hard"}},
        {"symbolic link", {"-s", "soft", "f"}},
    };
    for (const auto& r : named) {
        SCOPED_TRACE(r.name);
        auto result = zpack(r.args);
        EXPECT_EQ(result.err, "zpack: " + r.args[1] + " and " + r.args[2] + " are the same file\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(path("f")), content);
    }
    {
        SCOPED_TRACE("standard input is the output");
        auto result = zpack_redirected({"-s", "-", "hard"}, test_helpers::file_redirect(path("f"), O_RDONLY),
                                       test_helpers::file_redirect("/dev/null", O_WRONLY));
        EXPECT_EQ(result.err, "zpack: standard input and hard are the same file\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(path("f")), content);
    }
    {
        SCOPED_TRACE("standard output appends to the input");
        auto result = zpack_redirected({"-s", "f", "-"}, test_helpers::file_redirect("/dev/null", O_RDONLY),
                                       test_helpers::file_redirect(path("hard"), O_WRONLY | O_APPEND));
        EXPECT_EQ(result.err, "zpack: f and standard output are the same file\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(path("f")), content);
    }
}

TEST_F(ZpackCli, DevicesAsBothEndsAreNotTheSameFile)
{
    auto result = zpack({"-s", "/dev/null", "/dev/null"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST_F(ZpackCli, FullDiskIsReportedAndTheDeviceKept)
{
    struct row {
        const char* name;
        std::size_t size;
    };
    // Small output fails only at the final flush; large output in the middle.
    const row rows[] = {{"small", 10}, {"large", 3u << 20}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        write_file(path("in"), std::string(r.size, 'x'));
        auto named = zpack({"-s", "in", "/dev/full"});
        EXPECT_EQ(named.err, "zpack: cannot write /dev/full\n");
        EXPECT_EQ(named.status, 1);
        struct stat st {};
        EXPECT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));

        auto standard = zpack_redirected({"-r", "in", "-"}, test_helpers::file_redirect("/dev/null", O_RDONLY),
                                         test_helpers::file_redirect("/dev/full", O_WRONLY));
        EXPECT_EQ(standard.err, "zpack: cannot write standard output\n");
        EXPECT_EQ(standard.status, 1);
    }
}

// The states a named output can be in before a run, and the argument
// that names it.
struct output_state {
    const char* name;
    const char* argument;
    std::function<void(const std::string& dir)> make;
};

const output_state output_states[] = {
    {"no output", "out", [](const std::string&) {}},
    {"an existing output", "out", [](const std::string& d) { write_file(d + "/out", "old"); }},
    {"a link to an existing file", "link",
     [](const std::string& d) {
         ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
         write_file(d + "/sub/real", "old");
         ASSERT_EQ(symlink("sub/real", (d + "/link").c_str()), 0);
     }},
    {"a dangling link", "link",
     [](const std::string& d) {
         ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
         ASSERT_EQ(symlink("sub/real", (d + "/link").c_str()), 0);
     }},
};

void limit_file_size(bool ignore_signal)
{
    rlimit size{1u << 20, 1u << 20};
    rlimit core{0, 0};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0 || setrlimit(RLIMIT_CORE, &core) != 0)
        _exit(121);
    if (ignore_signal)
        (void)signal(SIGXFSZ, SIG_IGN);
}

TEST_F(ZpackCli, FailedRunLeavesTheOutputAsItWas)
{
    struct row {
        const char* name;
        std::vector<std::string> args;  // the output argument goes last
        std::string err;                // %s: the output argument
        std::function<void(child_setup*)> setup;
    };
    const row rows[] = {
        {"cut short after the zero", {"-r", "cut"}, "zpack: cut is cut short inside a zero-run group\n", nullptr},
        {"cut short between the count bytes", {"-r", "cut2"}, "zpack: cut2 is cut short inside a zero-run group\n",
         nullptr},
        {"read error", {"-s", "-"}, "zpack: cannot read standard input\n",
         [this](child_setup* c) { c->in = test_helpers::file_redirect(path("wronly"), O_WRONLY); }},
        {"write error past the file size limit", {"-s", "big"}, "zpack: cannot write %s\n",
         [](child_setup* c) { c->before_exec = [] { limit_file_size(true); }; }},
    };
    for (const auto& state : output_states) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + ", " + state.name);
            test_helpers::remove_tree(dir_);
            ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
            write_file(path("cut"), std::string("AB\0", 3));
            write_file(path("cut2"), std::string("AB\0\x01", 4));
            write_file(path("wronly"), "abc");
            write_file(path("big"), std::string(2u << 20, 'x'));
            state.make(dir_);
            auto before = tree(dir_);
            child_setup setup;
            if (r.setup)
                r.setup(&setup);
            std::vector<std::string> args = r.args;
            args.push_back(state.argument);
            auto result = run_zpack(args, setup);
            std::string err = r.err;
            if (auto at = err.find("%s"); at != std::string::npos)
                err.replace(at, 2, state.argument);
            EXPECT_EQ(result.err, err);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(tree(dir_), before);
        }
    }
}

TEST_F(ZpackCli, CutShortInputToStandardOutputKeepsWhatWasWritten)
{
    auto result = zpack({"-r", "-", "-"}, std::string("AB\0\x01", 4));
    EXPECT_EQ(result.out, std::string("AB\0", 3));
    EXPECT_EQ(result.err, "zpack: standard input is cut short inside a zero-run group\n");
    EXPECT_EQ(result.status, 1);
}

TEST_F(ZpackCli, EndingSignalLeavesTheOutputAsItWas)
{
    struct row {
        const char* name;
        int signal;
        bool sent;  // by the test, while zpack waits for more input
    };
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
                ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
                child_setup setup;
                setup.in = test_helpers::descriptor_redirect(fds[0]);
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
}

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
    write_all(fds[1], "y");
    close(fds[1]);
    auto result = finish_zpack(pid);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(read_file(path("out")) == std::string(600u << 10, 'x') + "y");
    EXPECT_EQ(tree(dir_).size(), 1u);
}

TEST_F(ZpackCli, ReplacedOutputKeepsLinksAndPermissionBits)
{
    const std::string plain("ab\0\0\0cd", 7);
    const std::string squeezed("ab\0\0\x02" "cd", 7);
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
    EXPECT_EQ(got, std::string("ab\0\0\x02" "cd", 7));
    auto after = tree(dir_);
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(after["fifo"], "other");
}

TEST_F(ZpackCli, UnknownOptionOnlyLooksAtTheOutput)
{
    write_file(path("in"), "abc");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("real", path("dangling").c_str()), 0);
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
    EXPECT_EQ(read_file(path("ro/out")), std::string("ab\0\0\x02" "cd", 7));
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
    EXPECT_EQ(read_file(path("bound")), std::string("ab\0\0\x02" "cd", 7));
    EXPECT_EQ(read_file(path("out")), "old");
    EXPECT_EQ(tree(dir_).size(), 3u);
}

TEST_F(ZpackCli, LateMessagesGoToErrlogAfterTheRealOnes)
{
    // Messages come before the orderly exit turns standard error to errlog.
    write_file(path("errlog"), "old\n");
    auto result = zpack({"-s", "missing", "out"});
    EXPECT_EQ(result.err, "Cannot open missing or out\n");
    EXPECT_EQ(read_file(path("errlog")), "old\n");
}

// ---- Progress -----------------------------------------------------------

// Feeds 10 MiB into zpack's standard input with a pause in the middle,
// long enough for the progress line to be due.
class SlowInput {
public:
    SlowInput() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
    int read_end() const { return fds_[0]; }
    // Called once zpack holds the read end: the test's copy is closed, so
    // that zpack alone keeps it open.
    void feed()
    {
        close(fds_[0]);
        std::string chunk(5u << 20, 'x');
        write_all(chunk);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        write_all(chunk);
        close(fds_[1]);
    }

private:
    void write_all(const std::string& data)
    {
        for (std::size_t done = 0; done < data.size();) {
            ssize_t n = write(fds_[1], data.data() + done, data.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    }
    int fds_[2];
};

TEST_F(ZpackCli, ProgressNeverReachesAFile)
{
    SlowInput input;
    auto result = zpack_redirected({"-s", "-", "out"}, test_helpers::descriptor_redirect(input.read_end()),
                                   test_helpers::file_redirect("/dev/null", O_WRONLY), {}, [&] { input.feed(); });
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(path("out")).size(), 10u << 20);
}

TEST_F(ZpackCli, ProgressOnATerminalIsDrawnThenCleared)
{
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

}  // namespace
