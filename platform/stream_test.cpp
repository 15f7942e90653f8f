// Buffered streams as every host has them: DOS text read, indicators,
// direction changes, sparse output, large input files and the flush at
// exit. Each host's own cases are in its folder.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/helpers/run_program.h"
#include "tests/helpers/shared_folder.h"
#include "tests/helpers/stream_fixture.h"
#include "tests/helpers/stream_reading.h"

namespace {

using namespace platform;

using test_helpers::block;
using test_helpers::dos_text;
using test_helpers::read_views;
using test_helpers::StreamTest;

// Stops at end_of_input, which comes back after a host error as well as at the end, so a caller
// that must tell the two apart asks stream_eof and stream_error. The loop variable is an int so
// that end_of_input is compared before the cast to char.
std::string read_bytes(stream* s)
{
    std::string got;
    for (int c; (c = get_byte(s)) != end_of_input;)
        got += static_cast<char>(c);
    return got;
}

using StreamText = StreamTest;

TEST_F(StreamText, ReadsDosText)
{
    // Some literals are split right after \x1a because a, c and d are hex digits and would join
    // the escape. In "\r\r\n\r" the first CR is followed by a CR and stays, the second goes with
    // its LF, and the last is held until a read of 0 bytes shows that nothing follows it, which
    // leaves "\r\n\r".
    struct row {
        const char* name;
        std::string raw;
        const char* mode;
        std::string text;
    };
    // clang-format off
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
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (auto read : {read_bytes, read_views}) {
            stream* s = reader(r.raw, r.mode);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(read(s), r.text);
            EXPECT_TRUE(stream_eof(s));
            EXPECT_FALSE(stream_error(s));
            // Once stream_at_end is set, fill returns 0 without asking the host again.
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
    // The step is block - 1 because each block after the first starts with the held CR and takes
    // only block - 1 new bytes. The first block ends at raw[block - 1], the second at raw[2 *
    // block - 2], so each CR set here is the last byte of its block and its LF the first byte read
    // after it.
    for (std::size_t edge = block; edge < raw.size(); edge += block - 1) {
        raw[edge - 1] = '\r';
        raw[edge] = '\n';
        // These two CRs have an x after them, so they must survive close to an edge where another
        // CR is dropped.
        raw[edge - 3] = '\r';
        raw[edge + 2] = '\r';
    }
    // Replaces the LF of the second edge: the CR held there now meets another CR, then a y, so
    // neither may be dropped.
    raw[2 * block - 1] = '\r';
    raw[2 * block] = 'y';
    // A CR as the very last byte is held with nothing to follow, and must still be delivered.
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
    // 41 lengths and 5 endings have no common factor, so 205 lines pass before a pair of length
    // and ending comes up again.
    for (std::size_t i = 0; raw.size() < 3 * block; ++i) {
        raw.append(i % 41, static_cast<char>('a' + i % 26));
        const char* ends[] = {"\r\n", "\n", "\r", "\r\r\n", "x\r\ry"};
        raw += ends[i % 5];
    }
    for (auto read : {read_bytes, read_views}) {
        stream* s = reader(raw, "r");
        ASSERT_NE(s, nullptr);
        std::string got = read(s);
        // The sizes are compared first because they say something useful when they differ; the
        // next check gives only true or false, which keeps three blocks of text out of the log.
        ASSERT_EQ(got.size(), dos_text(raw).size());
        EXPECT_TRUE(got == dos_text(raw));
        (void)close_stream(s);
    }
}

// The bytes after the Ctrl-Z are already in the buffer when it is found. Translation ends the
// block before it and sets stream_ctrl_z, and the next fill turns that into stream_at_end instead
// of reading on.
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

using StreamIndicators = StreamTest;

// The first read brings in both bytes, but the end is known only when the host returns 0 for a
// later read. Having delivered the last byte is therefore not yet the end.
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

// The mode "r" gets the stream past fill's own check for stream_readable, so it is the host's read
// that fails. fill then sets stream_failed but not stream_at_end and leaves the buffer empty, so
// the next call asks the host again.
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
    // All three calls go through begin_writing, which refuses a stream without stream_writable
    // before it touches the buffer or the offset.
    EXPECT_EQ(put_byte('x', s), end_of_input);
    EXPECT_EQ(write_bytes(s, "xy", 2), -1);
    EXPECT_EQ(print(s, "z"), -1);
    EXPECT_TRUE(stream_error(s));
    // stream_failed does not stop reading: fill never tests it, and the refused writes moved
    // nothing.
    EXPECT_EQ(get_byte(s), 'a');
    (void)close_stream(s);
    EXPECT_EQ(test_helpers::read_file(path("in")), "abc");
}

TEST_F(StreamIndicators, ModeMustBeginWithAnAccessLetter)
{
    test_helpers::write_file(path("in"), "x");
    // Opened for both directions, so that a refusal can only come from the mode string and not
    // from the descriptor's access.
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

using StreamWrite = StreamTest;

// The sizes lie on both sides of a full buffer, and the prefix of 3 makes the same sizes start in
// a partly filled one. A block of 32 KiB or more, or one larger than the buffer, skips the copy
// and goes out in one gathered call behind the waiting prefix.
TEST_F(StreamWrite, BlocksOfEverySize)
{
    const std::size_t sizes[] = {0, 1, block - 1, block, block + 1, 3 * block + 5};
    for (std::size_t prefix : {std::size_t{0}, std::size_t{3}}) {
        for (std::size_t n : sizes) {
            SCOPED_TRACE(std::to_string(prefix) + " then " + std::to_string(n));
            std::string data(n, '\0');
            // A period of 23 makes a lost, repeated or shifted stretch show, unless its length is
            // a multiple of 23.
            for (std::size_t i = 0; i < n; ++i)
                data[i] = static_cast<char>('a' + i % 23);
            stream* s = writer();
            ASSERT_NE(s, nullptr);
            for (std::size_t i = 0; i < prefix; ++i)
                (void)put_byte('p', s);
            EXPECT_EQ(write_bytes(s, data.data(), n), 0);
            // One more byte shows that the buffer is usable, and the order kept, after a block
            // that went straight to the host.
            EXPECT_EQ(put_byte('!', s), '!');
            EXPECT_EQ(close_stream(s), 0);
            EXPECT_EQ(out(), std::string(prefix, 'p') + data + "!");
        }
    }
}

// print_list first formats straight into the buffer's free room. Text that does not fit there with
// its terminating zero is formatted again, into a local array of 4096 bytes or, if longer, into
// allocated memory, and handed to write_bytes.
TEST_F(StreamWrite, PrintOfAnyLength)
{
    stream* s = writer();
    std::string long_text(3 * block, 'L');
    EXPECT_EQ(print(s, "%s-%d", "short", 7), 7);
    EXPECT_EQ(print(s, "%s", long_text.c_str()), static_cast<int>(long_text.size()));
    std::string medium(5000, 'm');
    // At 5000 bytes each, the whole number of prints in a block plus 8 comes to over 35000 bytes
    // more than the block. The print that no longer fits leaves a cut-off copy in the buffer, but
    // write_at has not moved, so write_bytes overwrites it. 5000 is also too long for the local
    // array.
    const std::size_t prints = block / medium.size() + 8;  // crosses the buffer's end
    for (std::size_t i = 0; i < prints; ++i)
        EXPECT_EQ(print(s, "%s", medium.c_str()), 5000);
    EXPECT_EQ(close_stream(s), 0);
    std::string expected = "short-7" + long_text;
    for (std::size_t i = 0; i < prints; ++i)
        expected += medium;
    EXPECT_EQ(out(), expected);
}

TEST_F(StreamWrite, PrintFormatsAsTheCLibraryDoes)
{
    // Every conversion the suite prints with, on every host's C runtime.
    stream* s = writer();
    // The first number needs more than 32 bits, and %*s takes its width 4 from the arguments, so
    // "ab" gets two spaces in front. The result counts the 30 characters made.
    EXPECT_EQ(print(s, "[%lld|%zu|%.1f|%d%%|%*s|%s]", -9000000000LL, std::size_t{42}, 3.14159, 7, 4, "ab", "x"), 30);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(out(), "[-9000000000|42|3.1|7%|  ab|x]");
}

TEST_F(StreamWrite, ZerosWithoutSparse)
{
    stream* s = writer();
    (void)put_byte('a', s);
    // Without make_sparse no hole is ever owed: a short run is set to zero in the buffer, and one
    // of 32 KiB or more goes out from the shared zero array, behind the waiting 'a'.
    EXPECT_EQ(write_zeros(s, 3 * block + 1), 0);
    (void)put_byte('z', s);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(out(), "a" + std::string(3 * block + 1, '\0') + "z");
}

TEST_F(StreamWrite, AppendModeWritesAtTheEnd)
{
    test_helpers::write_file(path("out"), "old");
    // The descriptor is opened without any append flag and starts at offset 0, so it is the mode
    // "a" that must send the bytes behind "old".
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
    // The first read took all 8 bytes and 3 were delivered, so begin_writing seeks back 5 and X
    // lands at offset 3.
    EXPECT_EQ(put_byte('X', s), 'X');
    EXPECT_EQ(write_bytes(s, "Y", 1), 0);
    EXPECT_EQ(get_byte(s), 'f');  // the write is flushed before reading on
    EXPECT_EQ(read_bytes(s), "gh");
    // The read that met the end left raw_size at 0, so there is nothing to give back and the byte
    // goes to the file's end.
    EXPECT_EQ(put_byte('!', s), '!');
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(test_helpers::read_file(path("f")), "abcXYfgh!");
}

// The offset must be found in host bytes while the reader counted text bytes. In the first row 2
// bytes, "a\n", were delivered out of a block with dropped CRs, so seek_to_delivered reads the
// block again, passes a, CR and LF, and stops at offset 3, where Z replaces the b.
TEST_F(StreamUpdate, TextWriteFindsTheHostOffset)
{
    struct row {
        const char* name;
        std::string raw;
        // Counted in text bytes, after the CRs are dropped.
        std::size_t read;
        std::string after;
    };
    // clang-format off
    const row rows[] = {
        {"between dropped CRs", "a\r\nb\r\nc\r\n", 2, "a\r\nZ\r\nc\r\n"},
        {"right after a dropped CR", "a\r\nb\r\n", 4, "a\r\nb\r\nZ"},
        {"held CR given back", "ab\r", 2, "abZ"},
        {"at a Ctrl-Z", "a\r\nb\x1a" "cd", 3, "a\r\nbZcd"},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        test_helpers::write_file(path("f"), r.raw);
        stream* s = open("f", open_read_write, "r+");
        ASSERT_NE(s, nullptr);
        // In the other three rows the whole translated block is taken, so arithmetic is enough:
        // delivered bytes plus dropped CRs. For the Ctrl-Z row that is 3 + 1 = 4 of 7 host bytes,
        // so the offset goes back 3 and Z replaces the Ctrl-Z itself.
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
    // Reading flushes "hello" first, which leaves the host offset at 5, the file's end.
    EXPECT_EQ(get_byte(s), end_of_input);  // at the end of what was written
    EXPECT_TRUE(stream_eof(s));
    // begin_writing does not look at stream_at_end, so writing may go on after the end was met.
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
        // "head" is waiting and the run is over 32 KiB, so the buffer is drained and the zeros are
        // only added to the hole owed.
        EXPECT_EQ(write_zeros(s, gap), 0);
        // With nothing in the buffer even a short run joins the hole, which is now 4194314 bytes;
        // it is skipped when the next bytes go out.
        EXPECT_EQ(write_zeros(s, 10), 0);  // grows the hole
        EXPECT_EQ(put_byte('m', s), 'm');
        EXPECT_EQ(write_zeros(s, 5), 0);  // small: written as bytes
        EXPECT_EQ(put_byte('n', s), 'n');
        if (ends_in_hole) {
            // A skip alone does not lengthen the file, so flush_output takes one byte off the
            // hole, skips 4194303 and writes the last zero as a byte.
            EXPECT_EQ(write_zeros(s, gap), 0);
        }
        EXPECT_EQ(close_stream(s), 0);

        // Holes read as zeros, so content and length must be the same whether the host left a hole
        // or stored the bytes.
        std::string expected = "head" + std::string(gap + 10, '\0') + "m" + std::string(5, '\0') + "n";
        if (ends_in_hole)
            expected += std::string(gap, '\0');
        EXPECT_EQ(out(), expected);
    }
}

// In append mode each write goes to the file's end whatever the offset, so a skipped stretch would
// vanish; a stream that cannot write has no holes to leave.
TEST_F(StreamSparse, OnlyWhereAHoleIsSafe)
{
    test_helpers::write_file(path("out"), "x");
    stream* a = open("out", open_write_only, "a");
    EXPECT_FALSE(make_sparse(a));
    (void)close_stream(a);
    stream* r = open("out", open_read_only, "r");
    EXPECT_FALSE(make_sparse(r));
    (void)close_stream(r);
}

// Skipping would leave the old x bytes standing. settle_hole sees the size 200000 beyond offset 0
// and writes 99999 zeros, in pieces of 65536 and 34463; flush_output adds the last one.
TEST_F(StreamSparse, NoHoleOverExistingBytes)
{
    test_helpers::write_file(path("out"), std::string(200000, 'x'));
    stream* s = open("out", open_read_write, "r+b");
    ASSERT_TRUE(make_sparse(s));
    EXPECT_EQ(write_zeros(s, 100000), 0);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(out(), std::string(100000, '\0') + std::string(100000, 'x'));
}

using StreamStandard = StreamTest;

// Reopens descriptor fd on name, as a program's redirection would.
void take_descriptor(int fd, const std::string& name)
{
    (void)close_file(fd);
    // Relies on the host handing out the lowest free descriptor, which is fd just after its close
    // as long as all lower ones are open. 99 is a status no test here expects, so a failed setup
    // shows as a failure.
    if (open_file(name.c_str(), open_read_write | open_create | open_truncate, perm_writable) != fd)
        std::_Exit(99);
}

TEST_F(StreamStandard, ExitFlushesEveryStream)
{
    std::string log = path("log");
    std::string file = path("file");
    // The statement runs in a child process, so the test's own descriptor 1 is untouched. The
    // second stream is never closed, so its bytes reach the file only if exit_process flushes.
    // Only the low 8 bits of the status count: 0x103 gives 3.
    EXPECT_EXIT(
        {
            take_descriptor(1, log);
            // No line end: text output ends its lines as the host does.
            (void)print(standard_output(), "to standard output");
            stream* s = open_stream(open_file(file.c_str(), open_write_only | open_create, perm_writable), "w");
            (void)print(s, "to a file");
            exit_process(0x103);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(test_helpers::read_file(log), "to standard output");
    EXPECT_EQ(test_helpers::read_file(file), "to a file");
}

TEST_F(StreamStandard, ReturnFromMainFlushesToo)
{
    std::string log = path("log");
    // std::exit stands for a return from main, which ends the process the same way.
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
    // The empty print uses the stream before descriptor 2 is replaced, so the later bytes must
    // follow the number and not the old file. std::_Exit runs no exit handlers, so nothing can be
    // flushed late.
    EXPECT_EXIT(
        {
            (void)print(standard_error(), "%s", "");
            take_descriptor(2, log);
            (void)print(standard_error(), "late %d", 1);
            (void)put_byte('!', standard_error());
            // Unbuffered: the bytes are in the file before any flush.
            std::_Exit(test_helpers::read_file(log) == "late 1!" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exit_process(-1), testing::ExitedWithCode(255), "");
}

TEST_F(StreamStandard, InputIsTextUntilSetBinary)
{
    std::string in = path("in");
    test_helpers::write_file(in, "a\r\nb\r\n");
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        // The parent cannot see what the child read, so the child compares and answers with its
        // exit status.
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
    // The extra 123 bytes make the last block a partial one.
    std::string content(5 * 1024 * 1024 + 123, '\0');
    // 251 is prime, so a stretch moved by any power of two shows. The first Ctrl-Z (26) is at
    // index 183, as 183 * 7 = 1281 = 5 * 251 + 26, so the expected text of the "r" row is 183
    // bytes long.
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
    // 4097 is one past a multiple of 4096, so that stream starts off any page boundary.
    const row rows[] = {{"rb", 0}, {"rb", 4097}, {"r", 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + " from " + std::to_string(r.offset));
        int fd = open_file(path("in").c_str(), open_read_only, 0);
        ASSERT_GE(fd, 0);
        // The stream must begin at the descriptor's offset, not at the file's start.
        ASSERT_EQ(seek_file(fd, r.offset, 0), r.offset);
        stream* s = open_stream(fd, r.mode);
        ASSERT_NE(s, nullptr);
        std::string got;
        // Single bytes first, so that the views have to continue in the middle of a buffered
        // block.
        for (int i = 0; i < 10; ++i)
            got += static_cast<char>(get_byte(s));
        got += read_views(s);
        std::string tail = content.substr(static_cast<std::size_t>(r.offset));
        // Compared whole, not printed: a mismatch would flood the log.
        EXPECT_TRUE(got == (r.mode[1] == 'b' ? tail : dos_text(tail)));
        EXPECT_TRUE(stream_eof(s));
        EXPECT_FALSE(stream_error(s));
        if (r.mode[1] == 'b') {  // text stops at the first Ctrl-Z
            // The stream still owns fd here; having read to the end, it must have left the
            // descriptor's own offset there too.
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
    // 300 KiB is 75 pages of 4096, so the last page holds 100 bytes. A cut of 50 stays inside it,
    // and one of 5000 removes it and 4900 bytes before it.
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
        // This block is read before the cut, so its bytes must be delivered even when the file no
        // longer holds them.
        std::size_t n = buffered_input(s, &data);
        ASSERT_GT(n, 0u);
        std::error_code error;
        std::filesystem::resize_file(in, r.cut_to, error);
        ASSERT_FALSE(error) << error.message();
        std::string got;
        // The view is copied before it is consumed, because the next buffered_input may refill the
        // same buffer.
        do {
            got.append(reinterpret_cast<const char*>(data), n);
            consume_input(s, n);
        } while ((n = buffered_input(s, &data)) > 0);
        EXPECT_EQ(got.find('\0'), std::string::npos);
        // With the cut at 1000 the result is still the whole first block; with a cut beyond that
        // block, reading goes on to the new end and stops there.
        EXPECT_EQ(got.size(), std::max(r.cut_to, std::min(size, block)));
        EXPECT_TRUE(stream_eof(s));
        (void)close_stream(s);
    }
}

}  // namespace
