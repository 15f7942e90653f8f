// The POSIX host's own stream cases: text written as it is, a full disk,
// holes that take no room, input holes passed over, and standard descriptors
// closed at start.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/helpers/emulation.h"
#include "tests/helpers/run_program.h"
#include "tests/helpers/stream_fixture.h"

extern char** environ;

namespace {

using namespace platform;

using test_helpers::block;

class PosixStreams : public test_helpers::StreamTest {};

TEST_F(PosixStreams, WritesNewlineUnchanged)
{
    stream* s = writer("w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(put_byte('\n', s), '\n');
    // The five bytes are a, \r, \n, b and \n. The mode has no b, so this is a text stream, and
    // still no \r is added and the one given is kept.
    EXPECT_EQ(print(s, "a\r\nb\n"), 5);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(out(), "\na\r\nb\n");
}

TEST_F(PosixStreams, WriteErrorsAreReported)
{
    // On Linux every write to /dev/full fails with ENOSPC while the open succeeds, so the error
    // shows only when buffered bytes reach the host.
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
    // The loop runs block + 1 times and drops each result; the error flag is expected before the
    // close, so one of these calls must have met the full disk.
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
    // The bit is set by hand because a mode string has no letter for it: mode_state looks only at
    // the first letter, + and b.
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
    // These zeros end the file with no byte after them, so the file must still come out at its
    // full length once the stream is closed.
    EXPECT_EQ(write_zeros(s, 4 * 1024 * 1024), 0);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(out().size(), 12u * 1024 * 1024 + 5);
    struct stat st;
    ASSERT_EQ(::stat(path("out").c_str(), &st), 0);
    // On Linux st_blocks counts units of 512 bytes. Zeros written out would take about 12 MiB; the
    // limit of 1 MiB leaves ample room for the blocks that hold "head" and 't'.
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

// Output to a pipe goes out in smaller pieces than to a file; every way of
// writing still delivers its bytes in order, whole.
TEST_F(PosixStreams, EveryWriteReachesAPipeWhole)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string got;
    // A pipe holds only a limited amount, so without a reader running alongside, the writes below
    // would block for good. The loop ends when read returns 0, which happens once close_stream has
    // closed the write end.
    std::thread reader([&] {
        char part[100000];
        ssize_t n;
        while ((n = ::read(ends[0], part, sizeof part)) > 0)
            got.append(part, static_cast<std::size_t>(n));
    });
    stream* p = open_stream(ends[1], "wb");
    ASSERT_NE(p, nullptr);
    std::string want;
    for (int round = 0; round < 40; ++round) {
        std::size_t size = 0;
        unsigned char* room = reserve_output(p, 12 * 1024, &size);
        ASSERT_NE(room, nullptr);
        ASSERT_GE(size, 12u * 1024);
        std::size_t n = 5000 + 997 * static_cast<std::size_t>(round);
        for (std::size_t i = 0; i < n; ++i)
            room[i] = static_cast<unsigned char>('a' + (i + round) % 26);
        want.append(reinterpret_cast<const char*>(room), n);
        commit_output(p, n);
        // Rounds 0, 1 and 2 give 300000, 17 and 40000 zeros, and so on in turn. The bytes after
        // them alternate between 3000 and 70000, so the pairs of sizes repeat only after six
        // rounds.
        std::uint64_t zeros = round % 3 == 0 ? 300000 : round % 3 == 1 ? 17 : 40000;
        ASSERT_EQ(write_zeros(p, zeros), 0);
        want.append(zeros, '\0');
        std::string bytes(round % 2 ? 70000 : 3000, static_cast<char>('A' + round % 26));
        ASSERT_EQ(write_bytes(p, bytes.data(), bytes.size()), 0);
        want += bytes;
        ASSERT_EQ(print(p, "%d;", round), round < 10 ? 2 : 3);
        want += std::to_string(round) + ";";
        ASSERT_EQ(put_byte('|', p), '|');
        want += '|';
    }
    EXPECT_EQ(close_stream(p), 0);
    // The join has to follow close_stream, which lets the reader's loop end, and come before got
    // is looked at, as the reader may append to it until then.
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

// Reads s to its end, passing over the holes it is told of: the bytes, as
// a plain read gives them, and the zeros passed over.
std::string read_past_holes(stream* s, std::uint64_t* skipped)
{
    std::string got;
    const unsigned char* data;
    *skipped = 0;
    for (;;) {
        std::uint64_t zeros = skip_input_zeros(s);
        *skipped += zeros;
        got.append(zeros, '\0');
        std::size_t n = buffered_input(s, &data);
        // No bytes means the end of the input. Zeros passed over in this same turn are already in
        // got, so a file that ends in a hole comes back at full length.
        if (n == 0)
            return got;
        // Bytes are buffered: nothing is passed over now.
        EXPECT_EQ(skip_input_zeros(s), 0u);
        got.append(reinterpret_cast<const char*>(data), n);
        consume_input(s, n);
    }
}

TEST_F(PosixStreams, InputHolesArePassedOverAndGiveThePlainBytes)
{
    const off_t size = 3 << 20;
    struct piece {
        off_t at;
        std::string bytes;
    };
    struct row {
        const char* name;
        std::vector<piece> pieces;
    };
    // The pieces are written into a file first stretched to its full size, so what they leave
    // uncovered stays a hole where the file system has them. "end" starts at size - 3 and so stops
    // exactly at the file's end.
    const row rows[] = {
        {"all hole", {}},
        {"hole, data, hole", {{1 << 20, std::string(5000, 'x')}}},
        {"data, hole, data", {{0, "head"}, {size - 3, "end"}}},
    };
    bool any_skipped = false;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string content(static_cast<std::size_t>(size), '\0');
        int fd = ::open(path("in").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        for (const auto& p : r.pieces) {
            ASSERT_EQ(::pwrite(fd, p.bytes.data(), p.bytes.size(), p.at), static_cast<ssize_t>(p.bytes.size()));
            content.replace(static_cast<std::size_t>(p.at), p.bytes.size(), p.bytes);
        }
        ::close(fd);
        stream* s = open("in", open_read_only, "rb");
        std::uint64_t skipped = 0;
        EXPECT_TRUE(read_past_holes(s, &skipped) == content);
        EXPECT_TRUE(stream_eof(s));
        // Moving by 0 from the current position (whence 1) only asks where the descriptor stands:
        // at 3 MiB, even when the last stretch was passed over and not read.
        EXPECT_EQ(seek_file(stream_descriptor(s), 0, 1), size);
        any_skipped = any_skipped || skipped > 0;
        EXPECT_EQ(close_stream(s), 0);

        // Text is read whole, and a pipe has no holes to tell of.
        s = open("in", open_read_only, "r");
        EXPECT_EQ(skip_input_zeros(s), 0u);
        EXPECT_EQ(close_stream(s), 0);
    }
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "\0\0", 2), 2);
    ::close(ends[1]);
    stream* p = open_stream(ends[0], "rb");
    std::uint64_t skipped = 1;
    EXPECT_EQ(read_past_holes(p, &skipped), std::string(2, '\0'));
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(close_stream(p), 0);
    // The skip waits until the contents have been compared, as those must match whether or not the
    // file system tells of its holes.
    if (!any_skipped)
        GTEST_SKIP() << "the file system shows no holes";
}

// The checks of ClosedAtStartStayClosed, in a process started with the
// descriptors named in closed shut. 0 when they all hold.
int check_closed_at_start(const char* closed)
{
    // A new file gets the lowest free number, so 2 or less means that a closed standard descriptor
    // was left free for it. The result tells which: 11 for descriptor 1, or 9 when the open itself
    // failed with -1.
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
        // The shell's status names the step that went wrong, and 30 is added to it: 33 when the
        // descriptor could not be duplicated, 34 when it took a write, 35 when it gave a line.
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
    // This runs while the program's globals are initialised, so in the child gtest's main is not
    // reached. The standard streams can be used this early because standard_set is constinit.
    // _Exit hands the result to the parent without running exit handlers.
    if (const char* closed = std::getenv("STREAM_TEST_CLOSED_AT_START"))
        std::_Exit(check_closed_at_start(closed));
    return false;
}();

TEST_F(PosixStreams, ClosedAtStartStayClosed)
{
    // This test's own program is started again; only /proc names it
    // wherever it was started from.
    if (::access("/proc/self/exe", X_OK) != 0)
        GTEST_SKIP() << "no /proc here: /proc/self/exe is needed to start this test's program again";
    const bool input_taken = test_helpers::emulator_takes_closed_input();
    for (std::string closed : {"0", "1", "2", "012"}) {
        SCOPED_TRACE("closed: " + closed);
        if (input_taken && closed.find('0') != std::string::npos)
            continue;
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
    // Reported at the end so that "1" and "2" are still tested; "0" and "012" are the cases left
    // out.
    if (input_taken)
        GTEST_SKIP() << "descriptor 0 closed left out: qemu-user's binfmt_misc entry hands it the program file there";
}

}  // namespace
