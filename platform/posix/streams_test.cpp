// The POSIX host's own stream cases: text written as it is, a full disk,
// holes that take no room, and standard descriptors closed at start.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/helpers/run_program.h"

extern char** environ;

namespace {

using namespace platform;

constexpr std::size_t block = 256 * 1024;  // a file stream's buffer

class PosixStreams : public testing::Test {
protected:
    void SetUp() override { dir = test_helpers::make_temp_dir(); }
    void TearDown() override { test_helpers::remove_tree(dir); }
    std::string path(const char* name) const { return dir + "/" + name; }

    stream* open(const char* name, int flags, const char* mode)
    {
        int fd = open_file(path(name).c_str(), flags, perm_writable);
        return fd < 0 ? nullptr : open_stream(fd, mode);
    }
    stream* reader(const std::string& content, const char* mode)
    {
        test_helpers::write_file(path("in"), content);
        return open("in", open_read_only, mode);
    }
    stream* writer(const char* mode = "wb")
    {
        return open("out", open_write_only | open_create | open_truncate, mode);
    }
    std::string out() const { return test_helpers::read_file(path("out")); }

    std::string dir;
};

TEST_F(PosixStreams, WritesNewlineUnchanged)
{
    stream* s = writer("w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(put_byte('\n', s), '\n');
    EXPECT_EQ(print(s, "a\r\nb\n"), 5);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(out(), "\na\r\nb\n");
}

TEST_F(PosixStreams, WriteErrorsAreReported)
{
    int fd = open_file("/dev/full", open_write_only, 0);
    ASSERT_GE(fd, 0);
    stream* s = open_stream(fd, "wb");
    EXPECT_EQ(put_byte('x', s), 'x');  // buffered yet
    EXPECT_EQ(flush_stream(s), -1);
    EXPECT_TRUE(stream_error(s));
    EXPECT_EQ(print(s, "%d", 42), 2);
    EXPECT_EQ(close_stream(s), -1);

    fd = open_file("/dev/full", open_write_only, 0);
    s = open_stream(fd, "wb");
    std::string big(3 * block, 'b');
    EXPECT_EQ(write_bytes(s, big.data(), big.size()), -1);
    EXPECT_EQ(close_stream(s), -1);

    // An error met on the way, with nothing left at the close, still counts.
    fd = open_file("/dev/full", open_write_only, 0);
    s = open_stream(fd, "wb");
    for (std::size_t i = 0; i <= block; ++i)
        (void)put_byte('c', s);
    EXPECT_TRUE(stream_error(s));
    EXPECT_EQ(close_stream(s), -1);
}

TEST_F(PosixStreams, UnbufferedErrorIsImmediate)
{
    int fd = open_file("/dev/full", open_write_only, 0);
    stream* s = open_stream(fd, "w");
    ASSERT_NE(s, nullptr);
    s->state |= stream_unbuffered;
    EXPECT_EQ(put_byte('x', s), end_of_input);
    EXPECT_EQ(print(s, "x"), -1);
    EXPECT_EQ(close_stream(s), -1);
}

TEST_F(PosixStreams, HolesTakeNoRoom)
{
    stream* s = writer();
    ASSERT_TRUE(make_sparse(s));
    EXPECT_EQ(print(s, "head"), 4);
    EXPECT_EQ(write_zeros(s, 8 * 1024 * 1024), 0);
    EXPECT_EQ(put_byte('t', s), 't');
    EXPECT_EQ(write_zeros(s, 4 * 1024 * 1024), 0);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(out().size(), 12u * 1024 * 1024 + 5);
    struct stat st;
    ASSERT_EQ(::stat(path("out").c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1024 * 1024);
}

TEST_F(PosixStreams, NoHolesOnAPipe)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    stream* p = open_stream(ends[1], "w");
    EXPECT_FALSE(make_sparse(p));
    (void)close_stream(p);
    (void)::close(ends[0]);
}

// The checks of ClosedAtStartStayClosed, in a process started with the
// descriptors named in closed shut. 0 when they all hold.
int check_closed_at_start(const char* closed)
{
    int fd = open_file("/dev/null", open_read_write, 0);
    if (fd <= 2)
        return 10 + fd;
    for (const char* c = closed; *c != '\0'; ++c) {
        int n = *c - '0';
        unsigned char byte = 'x';
        if (::write(n, &byte, 1) >= 0 || ::read(n, &byte, 1) >= 0)
            return 20 + n;
        // A program we start finds the descriptor open, and as unusable.
        std::string script = "exec 3<&" + std::to_string(n) +
                             " 2>/dev/null || exit 3; { echo x >&3; } 2>/dev/null && exit 4;"
                             " read x <&3 2>/dev/null && exit 5; exit 0";
        const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
        if (int status = start_program(0, "/bin/sh", argv); status != 0)
            return 30 + status;
    }
    if (std::strchr(closed, '1') != nullptr) {
        (void)print(standard_output(), "lost\n");
        if (flush_stream(standard_output()) == 0 || !stream_error(standard_output()))
            return 40;
    }
    return 0;
}

// Before main, as the closed descriptors are a matter of process start.
const bool closed_at_start_child = [] {
    if (const char* closed = std::getenv("STREAM_TEST_CLOSED_AT_START"))
        std::_Exit(check_closed_at_start(closed));
    return false;
}();

TEST_F(PosixStreams, ClosedAtStartStayClosed)
{
    for (std::string closed : {"0", "1", "2", "012"}) {
        SCOPED_TRACE("closed: " + closed);
        posix_spawn_file_actions_t actions;
        ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
        for (char c : closed)
            ASSERT_EQ(posix_spawn_file_actions_addclose(&actions, c - '0'), 0);
        std::string variable = "STREAM_TEST_CLOSED_AT_START=" + closed;
        std::vector<char*> env{variable.data()};
        for (char** e = environ; *e != nullptr; ++e)
            env.push_back(*e);
        env.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, self, &actions, nullptr, argv, env.data()), 0);
        (void)posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
