// End-to-end cases of zpack.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/helpers/run_program.h"

extern char** environ;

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

// One standard stream of a child: a file opened with these flags, or an
// inherited descriptor of the test when fd is not -1.
struct redirect {
    std::string path;
    int flags = O_RDONLY;
    int fd = -1;
};

class Zpack : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test_helpers::make_temp_dir();
        saved_dbpath_ = test_helpers::set_env("DBPATH", std::nullopt);
    }
    void TearDown() override
    {
        (void)test_helpers::set_env("DBPATH", saved_dbpath_);
        test_helpers::remove_tree(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    test_helpers::run_result zpack(std::vector<std::string> args, std::optional<std::string> input = std::nullopt)
    {
        run_options options;
        options.argv = {"zpack"};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.input = std::move(input);
        options.directory = dir_;
        return run_program(PROGRAM_PATH, options);
    }

    // zpack with its standard input and output set up here; standard error
    // is captured unless err says otherwise.
    test_helpers::run_result zpack_redirected(std::vector<std::string> args, const redirect& in,
                                              const redirect& out, const redirect* err = nullptr)
    {
        std::string err_path = path("stderr");
        std::vector<std::string> argv = {"zpack"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> ptrs;
        for (auto& a : argv)
            ptrs.push_back(a.data());
        ptrs.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        add_redirect(&actions, 0, in);
        add_redirect(&actions, 1, out);
        if (err)
            add_redirect(&actions, 2, *err);
        else
            posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        pid_t pid = 0;
        int rc = posix_spawn(&pid, PROGRAM_PATH, &actions, nullptr, ptrs.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        if (in.fd >= 0)
            close(in.fd);
        if (on_started)
            on_started();
        int wstatus = 0;
        while (waitpid(pid, &wstatus, 0) < 0) {
        }
        test_helpers::run_result result;
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        result.err = err ? "" : read_file(err_path);
        return result;
    }

    static void add_redirect(posix_spawn_file_actions_t* actions, int target, const redirect& r)
    {
        if (r.fd >= 0)
            posix_spawn_file_actions_adddup2(actions, r.fd, target);
        else
            posix_spawn_file_actions_addopen(actions, target, r.path.c_str(), r.flags, 0644);
    }

    std::string dir_;
    std::optional<std::string> saved_dbpath_;
    std::function<void()> on_started;
};

// ---- Arguments, messages and statuses -----------------------------------

TEST_F(Zpack, UsageAndOpenErrorsLeaveTheOutputAlone)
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

TEST_F(Zpack, UsageNamesTheProgramAsStarted)
{
    run_options options;
    options.argv = {"/opt/tools/zpack", "-s"};
    auto result = run_program(PROGRAM_PATH, options);
    EXPECT_EQ(result.err, "usage: /opt/tools/zpack  -r | -s file1 file2\n");
    EXPECT_EQ(result.status, 1);
}

// ---- Data through files and standard streams ----------------------------

TEST_F(Zpack, StandardStreamsPassEveryByte)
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

TEST_F(Zpack, FileRoundTripGivesEveryByteBack)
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

TEST_F(Zpack, RestoredFileHasHolesExactBytesAndFullLength)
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
    auto s = zpack_redirected({"-r", "packed", "-"}, {path("packed")},
                              {path("stdout"), O_WRONLY | O_CREAT | O_TRUNC});
    EXPECT_EQ(s.status, 0);
    ASSERT_EQ(stat(path("stdout").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (10ll << 20) + 1);
    EXPECT_GE(static_cast<long long>(st.st_blocks) * 512, 10ll << 20);
}

// ---- Failures that must not pass for success ----------------------------

TEST_F(Zpack, SameFileIsRefusedAndLeftUnchanged)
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
        auto result = zpack_redirected({"-s", "-", "hard"}, {path("f")}, {"/dev/null", O_WRONLY});
        EXPECT_EQ(result.err, "zpack: standard input and hard are the same file\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(path("f")), content);
    }
    {
        SCOPED_TRACE("standard output appends to the input");
        auto result = zpack_redirected({"-s", "f", "-"}, {"/dev/null"}, {path("hard"), O_WRONLY | O_APPEND});
        EXPECT_EQ(result.err, "zpack: f and standard output are the same file\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(path("f")), content);
    }
}

TEST_F(Zpack, DevicesAsBothEndsAreNotTheSameFile)
{
    auto result = zpack({"-s", "/dev/null", "/dev/null"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST_F(Zpack, FullDiskIsReportedAndTheDeviceKept)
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

        auto standard = zpack_redirected({"-r", "in", "-"}, {"/dev/null"}, {"/dev/full", O_WRONLY});
        EXPECT_EQ(standard.err, "zpack: cannot write standard output\n");
        EXPECT_EQ(standard.status, 1);
    }
}

TEST_F(Zpack, CutShortInputFailsAndRemovesNamedOutput)
{
    struct row {
        const char* name;
        std::string packed;
        std::string plain;
    };
    const row rows[] = {
        {"after the zero", std::string("AB\0", 3), std::string("AB\0", 3)},
        {"between the count bytes", std::string("AB\0\x01", 4), std::string("AB\0", 3)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        write_file(path("cut"), r.packed);
        auto to_file = zpack({"-r", "cut", "out"});
        EXPECT_EQ(to_file.err, "zpack: cut is cut short inside a zero-run group\n");
        EXPECT_EQ(to_file.status, 1);
        EXPECT_EQ(file_state(path("out")), std::nullopt);

        auto to_stdout = zpack({"-r", "-", "-"}, r.packed);
        EXPECT_EQ(to_stdout.out, r.plain);
        EXPECT_EQ(to_stdout.err, "zpack: standard input is cut short inside a zero-run group\n");
        EXPECT_EQ(to_stdout.status, 1);
    }
}

TEST_F(Zpack, ReadErrorFailsAndRemovesNamedOutput)
{
    // Standard input open for writing only: every read fails.
    write_file(path("wronly"), "abc");
    auto result = zpack_redirected({"-s", "-", "out"}, {path("wronly"), O_WRONLY}, {"/dev/null", O_WRONLY});
    EXPECT_EQ(result.err, "zpack: cannot read standard input\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(file_state(path("out")), std::nullopt);
}

TEST_F(Zpack, LateMessagesGoToErrlogAfterTheRealOnes)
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
    void feed()
    {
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

TEST_F(Zpack, ProgressNeverReachesAFile)
{
    SlowInput input;
    on_started = [&] { input.feed(); };
    auto result = zpack_redirected({"-s", "-", "out"}, {"", 0, input.read_end()}, {"/dev/null", O_WRONLY});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(path("out")).size(), 10u << 20);
}

TEST_F(Zpack, ProgressOnATerminalIsDrawnThenCleared)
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
    on_started = [&] { input.feed(); };
    redirect err{"", 0, slave};
    auto result = zpack_redirected({"-s", "-", "out"}, {"", 0, input.read_end()}, {"/dev/null", O_WRONLY}, &err);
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
