// Buffered streams: DOS text, indicators, direction changes, sparse
// output and input, write errors, large input files and the flush at exit.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

class StreamTest : public testing::Test {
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

std::string read_bytes(stream* s)
{
    std::string got;
    for (int c; (c = get_byte(s)) != end_of_input;)
        got += static_cast<char>(c);
    return got;
}

std::string read_views(stream* s)
{
    std::string got;
    const unsigned char* data;
    for (std::size_t n; (n = buffered_input(s, &data)) > 0;) {
        got.append(reinterpret_cast<const char*>(data), n);
        consume_input(s, n);
    }
    return got;
}

// What DOS text reading makes of raw bytes.
std::string dos_text(const std::string& raw)
{
    std::string text;
    for (std::size_t i = 0; i < raw.size() && raw[i] != 26; ++i) {
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
            text += raw[i];
    }
    return text;
}

using StreamText = StreamTest;

TEST_F(StreamText, ReadsDosText)
{
    struct row {
        const char* name;
        std::string raw;
        const char* mode;
        std::string text;
    };
    const row rows[] = {
        {"CR LF becomes LF", "a\r\nb\r\n", "r", "a\nb\n"},
        {"lone CR stays", "a\rb\n\r", "r", "a\rb\n\r"},
        {"only the CR next to LF goes", "\r\r\n\r", "r", "\r\n\r"},
        {"bare LF stays", "a\nb", "r", "a\nb"},
        {"Ctrl-Z ends the input", std::string("ab\r\n\x1a" "cd\r\n"), "r", "ab\n"},
        {"CR before Ctrl-Z is passed", std::string("a\r\x1a\n"), "r", "a\r"},
        {"Ctrl-Z first", std::string("\x1a" "a"), "r", ""},
        {"binary keeps every byte", std::string("a\r\n\x1a\r", 5), "rb", std::string("a\r\n\x1a\r", 5)},
        {"b anywhere is binary", "\r\n", "r+b", "\r\n"},
        {"empty", "", "r", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (auto read : {read_bytes, read_views}) {
            stream* s = reader(r.raw, r.mode);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(read(s), r.text);
            EXPECT_TRUE(stream_eof(s));
            EXPECT_FALSE(stream_error(s));
            EXPECT_EQ(get_byte(s), end_of_input);
            EXPECT_EQ(close_stream(s), 0);
        }
    }
}

TEST_F(StreamText, CrAtBufferBoundaries)
{
    // CRs at and around every block edge, before LF and before other bytes;
    // a second block that begins after a held CR reads one byte less.
    std::string raw(4 * block + 7, 'x');
    for (std::size_t edge = block; edge < raw.size(); edge += block - 1) {
        raw[edge - 1] = '\r';
        raw[edge] = '\n';
        raw[edge - 3] = '\r';
        raw[edge + 2] = '\r';
    }
    raw[2 * block - 1] = '\r';
    raw[2 * block] = 'y';
    raw.back() = '\r';
    for (auto read : {read_bytes, read_views}) {
        stream* s = reader(raw, "r");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(read(s), dos_text(raw));
        (void)close_stream(s);
    }
}

TEST_F(StreamText, DenseLinesOfEveryLength)
{
    // Lines of 0 to 40 bytes, with CR LF, bare LF, lone CRs and CR CR LF,
    // so that CRs fall at every place within a word and a block.
    std::string raw;
    for (std::size_t i = 0; raw.size() < 3 * block; ++i) {
        raw.append(i % 41, static_cast<char>('a' + i % 26));
        const char* ends[] = {"\r\n", "\n", "\r", "\r\r\n", "x\r\ry"};
        raw += ends[i % 5];
    }
    for (auto read : {read_bytes, read_views}) {
        stream* s = reader(raw, "r");
        ASSERT_NE(s, nullptr);
        std::string got = read(s);
        ASSERT_EQ(got.size(), dos_text(raw).size());
        EXPECT_TRUE(got == dos_text(raw));
        (void)close_stream(s);
    }
}

TEST_F(StreamText, CtrlZEndsForGood)
{
    std::string raw = "line\n" + std::string(1, '\x1a') + "hidden\n";
    stream* s = reader(raw, "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_bytes(s), "line\n");
    EXPECT_TRUE(stream_eof(s));
    const unsigned char* data;
    EXPECT_EQ(buffered_input(s, &data), 0u);
    EXPECT_EQ(get_byte(s), end_of_input);
    (void)close_stream(s);
}

TEST_F(StreamText, WritesNewlineUnchanged)
{
    stream* s = writer("w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(put_byte('\n', s), '\n');
    EXPECT_EQ(print(s, "a\r\nb\n"), 5);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(out(), "\na\r\nb\n");
}

using StreamIndicators = StreamTest;

TEST_F(StreamIndicators, EndOnlyOnceAReadMeetsIt)
{
    stream* s = reader("ab", "rb");
    EXPECT_EQ(get_byte(s), 'a');
    EXPECT_EQ(get_byte(s), 'b');
    EXPECT_FALSE(stream_eof(s));
    EXPECT_EQ(get_byte(s), end_of_input);
    EXPECT_TRUE(stream_eof(s));
    EXPECT_FALSE(stream_error(s));
    (void)close_stream(s);
}

TEST_F(StreamIndicators, ReadingAWriteOnlyDescriptorFails)
{
    stream* s = open("w", open_write_only | open_create, "r");
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 3; ++i) {  // each try fails afresh, none hangs
        EXPECT_EQ(get_byte(s), end_of_input);
        EXPECT_TRUE(stream_error(s));
        EXPECT_FALSE(stream_eof(s));
    }
    const unsigned char* data;
    EXPECT_EQ(buffered_input(s, &data), 0u);
    (void)close_stream(s);
}

TEST_F(StreamIndicators, WritingAReadStreamFails)
{
    stream* s = reader("abc", "r");
    EXPECT_EQ(put_byte('x', s), end_of_input);
    EXPECT_EQ(write_bytes(s, "xy", 2), -1);
    EXPECT_EQ(print(s, "z"), -1);
    EXPECT_TRUE(stream_error(s));
    EXPECT_EQ(get_byte(s), 'a');
    (void)close_stream(s);
    EXPECT_EQ(test_helpers::read_file(path("in")), "abc");
}

TEST_F(StreamIndicators, ModeMustBeginWithAnAccessLetter)
{
    test_helpers::write_file(path("in"), "x");
    int fd = open_file(path("in").c_str(), open_read_write, 0);
    ASSERT_GE(fd, 0);
    for (const char* mode : {"", "+", "b", "x", "br"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(open_stream(fd, mode), nullptr);
    }
    file_info info{};
    EXPECT_EQ(describe_descriptor(fd, &info), 0);  // left open
    EXPECT_EQ(close_file(fd), 0);
}

using StreamFull = StreamTest;

TEST_F(StreamFull, WriteErrorsAreReported)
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

TEST_F(StreamFull, UnbufferedErrorIsImmediate)
{
    int fd = open_file("/dev/full", open_write_only, 0);
    stream* s = open_stream(fd, "w");
    ASSERT_NE(s, nullptr);
    s->state |= stream_unbuffered;
    EXPECT_EQ(put_byte('x', s), end_of_input);
    EXPECT_EQ(print(s, "x"), -1);
    EXPECT_EQ(close_stream(s), -1);
}

using StreamWrite = StreamTest;

TEST_F(StreamWrite, BlocksOfEverySize)
{
    const std::size_t sizes[] = {0, 1, block - 1, block, block + 1, 3 * block + 5};
    for (std::size_t prefix : {std::size_t{0}, std::size_t{3}}) {
        for (std::size_t n : sizes) {
            SCOPED_TRACE(std::to_string(prefix) + " then " + std::to_string(n));
            std::string data(n, '\0');
            for (std::size_t i = 0; i < n; ++i)
                data[i] = static_cast<char>('a' + i % 23);
            stream* s = writer();
            ASSERT_NE(s, nullptr);
            for (std::size_t i = 0; i < prefix; ++i)
                (void)put_byte('p', s);
            EXPECT_EQ(write_bytes(s, data.data(), n), 0);
            EXPECT_EQ(put_byte('!', s), '!');
            EXPECT_EQ(close_stream(s), 0);
            EXPECT_EQ(out(), std::string(prefix, 'p') + data + "!");
        }
    }
}

TEST_F(StreamWrite, PrintOfAnyLength)
{
    stream* s = writer();
    std::string long_text(3 * block, 'L');
    EXPECT_EQ(print(s, "%s-%d", "short", 7), 7);
    EXPECT_EQ(print(s, "%s", long_text.c_str()), static_cast<int>(long_text.size()));
    std::string medium(5000, 'm');
    const std::size_t prints = block / medium.size() + 8;  // crosses the buffer's end
    for (std::size_t i = 0; i < prints; ++i)
        EXPECT_EQ(print(s, "%s", medium.c_str()), 5000);
    EXPECT_EQ(close_stream(s), 0);
    std::string expected = "short-7" + long_text;
    for (std::size_t i = 0; i < prints; ++i)
        expected += medium;
    EXPECT_EQ(out(), expected);
}

TEST_F(StreamWrite, ZerosWithoutSparse)
{
    stream* s = writer();
    (void)put_byte('a', s);
    EXPECT_EQ(write_zeros(s, 3 * block + 1), 0);
    (void)put_byte('z', s);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(out(), "a" + std::string(3 * block + 1, '\0') + "z");
}

TEST_F(StreamWrite, AppendModeWritesAtTheEnd)
{
    test_helpers::write_file(path("out"), "old");
    stream* s = open("out", open_write_only, "a");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(print(s, "new"), 3);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(out(), "oldnew");
}

using StreamUpdate = StreamTest;

TEST_F(StreamUpdate, BinaryWriteLandsWhereReadingStopped)
{
    test_helpers::write_file(path("f"), "abcdefgh");
    stream* s = open("f", open_read_write, "r+b");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(get_byte(s), 'a');
    EXPECT_EQ(get_byte(s), 'b');
    EXPECT_EQ(get_byte(s), 'c');
    EXPECT_EQ(put_byte('X', s), 'X');
    EXPECT_EQ(write_bytes(s, "Y", 1), 0);
    EXPECT_EQ(get_byte(s), 'f');  // the write is flushed before reading on
    EXPECT_EQ(read_bytes(s), "gh");
    EXPECT_EQ(put_byte('!', s), '!');
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(test_helpers::read_file(path("f")), "abcXYfgh!");
}

TEST_F(StreamUpdate, TextWriteFindsTheHostOffset)
{
    struct row {
        const char* name;
        std::string raw;
        std::size_t read;
        std::string after;
    };
    const row rows[] = {
        {"between dropped CRs", "a\r\nb\r\nc\r\n", 2, "a\r\nZ\r\nc\r\n"},
        {"right after a dropped CR", "a\r\nb\r\n", 4, "a\r\nb\r\nZ"},
        {"held CR given back", "ab\r", 2, "abZ"},
        {"at a Ctrl-Z", "a\r\nb\x1a" "cd", 3, "a\r\nbZcd"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        test_helpers::write_file(path("f"), r.raw);
        stream* s = open("f", open_read_write, "r+");
        ASSERT_NE(s, nullptr);
        for (std::size_t i = 0; i < r.read; ++i)
            (void)get_byte(s);
        EXPECT_EQ(put_byte('Z', s), 'Z');
        EXPECT_EQ(close_stream(s), 0);
        EXPECT_EQ(test_helpers::read_file(path("f")), r.after);
    }
}

TEST_F(StreamUpdate, WritePlusReadsBack)
{
    stream* s = open("f", open_read_write | open_create | open_truncate, "w+b");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(print(s, "hello"), 5);
    EXPECT_EQ(get_byte(s), end_of_input);  // at the end of what was written
    EXPECT_TRUE(stream_eof(s));
    EXPECT_EQ(print(s, " world"), 6);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(test_helpers::read_file(path("f")), "hello world");
}

using StreamSparse = StreamTest;

TEST_F(StreamSparse, HolesKeepContentAndLength)
{
    const std::uint64_t gap = 4 * 1024 * 1024;
    for (bool ends_in_hole : {false, true}) {
        SCOPED_TRACE(ends_in_hole ? "ends in a hole" : "ends in data");
        stream* s = writer();
        ASSERT_TRUE(make_sparse(s));
        EXPECT_EQ(print(s, "head"), 4);
        EXPECT_EQ(write_zeros(s, gap), 0);
        EXPECT_EQ(write_zeros(s, 10), 0);  // grows the hole
        EXPECT_EQ(put_byte('m', s), 'm');
        EXPECT_EQ(write_zeros(s, 5), 0);  // small: written as bytes
        EXPECT_EQ(put_byte('n', s), 'n');
        if (ends_in_hole) {
            EXPECT_EQ(write_zeros(s, gap), 0);
        }
        EXPECT_EQ(close_stream(s), 0);

        std::string expected = "head" + std::string(gap + 10, '\0') + "m" + std::string(5, '\0') + "n";
        if (ends_in_hole)
            expected += std::string(gap, '\0');
        EXPECT_EQ(out(), expected);
        struct stat st;
        ASSERT_EQ(::stat(path("out").c_str(), &st), 0);
        EXPECT_LT(st.st_blocks * 512, 1024 * 1024);
    }
}

TEST_F(StreamSparse, OnlyWhereAHoleIsSafe)
{
    test_helpers::write_file(path("out"), "x");
    stream* a = open("out", open_write_only, "a");
    EXPECT_FALSE(make_sparse(a));
    (void)close_stream(a);
    stream* r = open("out", open_read_only, "r");
    EXPECT_FALSE(make_sparse(r));
    (void)close_stream(r);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    stream* p = open_stream(ends[1], "w");
    EXPECT_FALSE(make_sparse(p));
    (void)close_stream(p);
    (void)::close(ends[0]);
}

TEST_F(StreamSparse, NoHoleOverExistingBytes)
{
    test_helpers::write_file(path("out"), std::string(200000, 'x'));
    stream* s = open("out", open_read_write, "r+b");
    ASSERT_TRUE(make_sparse(s));
    EXPECT_EQ(write_zeros(s, 100000), 0);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(out(), std::string(100000, '\0') + std::string(100000, 'x'));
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
        if (n == 0)
            return got;
        // Bytes are buffered: nothing is passed over now.
        EXPECT_EQ(skip_input_zeros(s), 0u);
        got.append(reinterpret_cast<const char*>(data), n);
        consume_input(s, n);
    }
}

TEST_F(StreamSparse, InputHolesArePassedOverAndGiveThePlainBytes)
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
    if (!any_skipped)
        GTEST_SKIP() << "the file system shows no holes";
}

using StreamStandard = StreamTest;

// Reopens descriptor fd on name, as a program's redirection would.
void take_descriptor(int fd, const std::string& name)
{
    (void)close_file(fd);
    if (open_file(name.c_str(), open_read_write | open_create | open_truncate, perm_writable) != fd)
        std::_Exit(99);
}

TEST_F(StreamStandard, ExitFlushesEveryStream)
{
    std::string log = path("log");
    std::string file = path("file");
    EXPECT_EXIT(
        {
            take_descriptor(1, log);
            (void)print(standard_output(), "to standard output\n");
            stream* s = open_stream(open_file(file.c_str(), open_write_only | open_create, perm_writable), "w");
            (void)print(s, "to a file");
            exit_process(0x103);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(test_helpers::read_file(log), "to standard output\n");
    EXPECT_EQ(test_helpers::read_file(file), "to a file");
}

TEST_F(StreamStandard, ReturnFromMainFlushesToo)
{
    std::string log = path("log");
    EXPECT_EXIT(
        {
            take_descriptor(1, log);
            (void)print(standard_output(), "kept");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(test_helpers::read_file(log), "kept");
}

TEST_F(StreamStandard, ErrorFollowsDescriptorTwoAtOnce)
{
    std::string log = path("log");
    EXPECT_EXIT(
        {
            (void)print(standard_error(), "%s", "");
            take_descriptor(2, log);
            (void)print(standard_error(), "late %d\n", 1);
            (void)put_byte('!', standard_error());
            // Unbuffered: the bytes are in the file before any flush.
            std::_Exit(test_helpers::read_file(log) == "late 1\n!" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exit_process(-1), testing::ExitedWithCode(255), "");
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

TEST_F(StreamStandard, ClosedAtStartStayClosed)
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

TEST_F(StreamStandard, InputIsTextUntilSetBinary)
{
    std::string in = path("in");
    test_helpers::write_file(in, "a\r\nb\r\n");
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        EXPECT_EXIT(
            {
                (void)close_file(0);
                if (open_file(in.c_str(), open_read_only, 0) != 0)
                    std::_Exit(99);
                if (binary)
                    set_binary(standard_input());
                std::string got = read_bytes(standard_input());
                std::_Exit(got == (binary ? "a\r\nb\r\n" : "a\nb\n") ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

using StreamLargeInput = StreamTest;

// Larger than a file stream's block, with CRs, LFs and zeros among the bytes.
std::string large_content()
{
    std::string content(5 * 1024 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 % 251);
    return content;
}

TEST_F(StreamLargeInput, ReadsEveryByteFromAnyOffset)
{
    const std::string content = large_content();
    test_helpers::write_file(path("in"), content);
    struct row {
        const char* mode;
        long long offset;
    };
    const row rows[] = {{"rb", 0}, {"rb", 4097}, {"r", 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + " from " + std::to_string(r.offset));
        int fd = open_file(path("in").c_str(), open_read_only, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(seek_file(fd, r.offset, 0), r.offset);
        stream* s = open_stream(fd, r.mode);
        ASSERT_NE(s, nullptr);
        std::string got;
        for (int i = 0; i < 10; ++i)
            got += static_cast<char>(get_byte(s));
        got += read_views(s);
        std::string tail = content.substr(static_cast<std::size_t>(r.offset));
        // Compared whole, not printed: a mismatch would flood the log.
        EXPECT_TRUE(got == (r.mode[1] == 'b' ? tail : dos_text(tail)));
        EXPECT_TRUE(stream_eof(s));
        EXPECT_FALSE(stream_error(s));
        if (r.mode[1] == 'b') {  // text stops at the first Ctrl-Z
            EXPECT_EQ(seek_file(fd, 0, 1), static_cast<long long>(content.size()));
        }
        EXPECT_EQ(close_stream(s), 0);
    }
}

// A file cut short while it is being read: the reader gets the bytes the
// file held when each block was read, never bytes it did not hold (zeros
// where a page of the old length was), and the process survives.
TEST_F(StreamLargeInput, FileCutShortWhileReadGivesOnlyItsBytes)
{
    const std::size_t size = 300 * 1024 + 100;  // its last page is partly used
    struct row {
        const char* name;
        std::size_t cut_to;
    };
    const row rows[] = {
        {"to nothing", 0},
        {"inside the last page", size - 50},
        {"by a page and more", size - 5000},
        {"inside the first block", 1000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string in = path("in");
        test_helpers::write_file(in, std::string(size, 'x'));
        stream* s = open_stream(open_file(in.c_str(), open_read_only, 0), "rb");
        ASSERT_NE(s, nullptr);
        const unsigned char* data;
        std::size_t n = buffered_input(s, &data);
        ASSERT_GT(n, 0u);
        ASSERT_EQ(::truncate(in.c_str(), static_cast<off_t>(r.cut_to)), 0);
        std::string got;
        do {
            got.append(reinterpret_cast<const char*>(data), n);
            consume_input(s, n);
        } while ((n = buffered_input(s, &data)) > 0);
        EXPECT_EQ(got.find('\0'), std::string::npos);
        EXPECT_EQ(got.size(), std::max(r.cut_to, std::min(size, block)));
        EXPECT_TRUE(stream_eof(s));
        (void)close_stream(s);
    }
}

}  // namespace
