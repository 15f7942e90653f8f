// Tests of the line reader over file streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capcheck/line_reader.h"
#include "tests/helpers/run_program.h"

namespace {

// Runs read_capability_line over real files and compares its result, the area it fills and the
// stream's end and error flags. The fixture owns a temporary directory and one stream: open_with
// writes a file there and leaves the open stream in input, which the tests read until TearDown
// closes it. A table covers the forms a line can take, and separate tests cover limits below one,
// lines across buffer edges and a read that fails.
class ReadCapabilityLine : public ::testing::Test {
protected:
    void SetUp() override { dir = test_helpers::make_temp_dir(); }
    void TearDown() override
    {
        if (input != nullptr)
            (void)platform::close_stream(input);
        test_helpers::remove_tree(dir);
    }

    // The ASSERT macros return from the function they stand in, so this helper has to return void.
    void open_with(const std::string& content)
    {
        std::string path = dir + "/in.cap";
        test_helpers::write_file(path, content);
        int fd = platform::open_file(path.c_str(), platform::open_read_only | platform::open_text, 0);
        ASSERT_GE(fd, 0);
        input = platform::open_stream(fd, "r");
        ASSERT_NE(input, nullptr);
    }

    std::string dir;
    platform::stream* input = nullptr;
};

struct read_step {
    int result;
    std::string area;  // may hold a NUL
};

struct read_case {
    const char* name;
    std::string content;
    int limit;
    std::vector<read_step> steps;  // then the end of input
};

// With its newline x120 makes 121 bytes, the longest line that fits the limit; x121 fills the
// limit and leaves the newline outside. Both must stay above read_cases, whose initialisers use
// them.
const std::string x120(120, 'x');
const std::string x121(121, 'x');

// Bytes count by their low 7 bits: 138 & 127 is 10, a newline, and 0xc1 & 127 is 65, an 'A'. An
// overlong line gives 0 with its first 121 bytes in the area, and the next call starts after its
// newline.
const read_case read_cases[] = {
    {"two lines", "ab\ncd\n", 121, {{1, "ab\n"}, {1, "cd\n"}}},
    {"empty input", "", 121, {}},
    {"last line without newline", "ab\ncd", 121, {{1, "ab\n"}, {0, "cd"}}},
    {"120 and newline whole", x120 + "\nn\n", 121, {{1, x120 + "\n"}, {1, "n\n"}}},
    {"121 dropped, next kept", x121 + "yyy\nn\n", 121, {{0, x121}, {1, "n\n"}}},
    {"exactly the limit then newline", x121 + "\nn\n", 121, {{0, x121}, {1, "n\n"}}},
    {"byte 138 ends a line", "a\x8a" "b\n", 121, {{1, "a\n"}, {1, "b\n"}}},
    {"byte 128 reads as NUL", "\x80x\n", 121, {{1, std::string("\0x\n", 3)}}},
    {"high bits masked", "\xc1\xc2\n", 121, {{1, "AB\n"}}},
    {"byte 138 ends a dropped line", x121 + "q\x8ar\n", 121, {{0, x121}, {1, "r\n"}}},
    {"limit 1, newline fits", "\na\n", 1, {{1, "\n"}, {0, "a"}}},
    // Lines across 16-byte blocks: a high byte just past the newline in the
    // same block belongs to the next line; one in a later block is masked.
    {"high byte after newline in block", "abcd\n\xc1" "bcdefghijklmnopq\n", 121,
     {{1, "abcd\n"}, {1, "Abcdefghijklmnopq\n"}}},
    {"high byte in second block", "0123456789abcdefghij\xc1kl\n", 121, {{1, "0123456789abcdefghijAkl\n"}}},
    {"newline ends first block", "0123456789abcde\nxy\n", 121, {{1, "0123456789abcde\n"}, {1, "xy\n"}}},
};

TEST_F(ReadCapabilityLine, Lines)
{
    for (const auto& row : read_cases) {
        SCOPED_TRACE(row.name);
        if (input != nullptr)
            (void)platform::close_stream(input);
        // Cleared before the next open, so that TearDown does not close the old stream again if
        // that open fails.
        input = nullptr;
        open_with(row.content);
        char area[200];
        for (const auto& want : row.steps) {
            std::fill(std::begin(area), std::end(area), '#');
            ASSERT_EQ(read_capability_line(input, area, row.limit), want.result);
            // Compares one character past the text, which checks the terminator too, and by
            // length, so that a NUL inside the line does not end the comparison early.
            EXPECT_EQ(std::string(area, want.area.size() + 1), want.area + '\0');
        }
        // The reader gives 0 for an overlong line as well as at the end, so the stream's flags
        // have to confirm which it was.
        EXPECT_EQ(read_capability_line(input, area, row.limit), 0);
        EXPECT_STREQ(area, "");
        EXPECT_TRUE(platform::stream_eof(input));
        EXPECT_FALSE(platform::stream_error(input));
    }
}

TEST_F(ReadCapabilityLine, LimitBelowOneReadsNothing)
{
    open_with("ab\n");
    char area[8] = "zzzzzzz";
    EXPECT_EQ(read_capability_line(input, area, 0), 0);
    EXPECT_STREQ(area, "");
    EXPECT_EQ(read_capability_line(input, area, -5), 0);
    // The calls with limits 0 and -5 took nothing from the stream, so the whole line is still
    // there.
    EXPECT_EQ(read_capability_line(input, area, 121), 1);
    EXPECT_STREQ(area, "ab\n");
}

TEST_F(ReadCapabilityLine, ManyLinesAcrossBufferEdges)
{
    // Lengths that cycle through every size up to the limit, so that lines
    // start and end at every offset of the stream's buffer.
    std::string content;
    std::vector<std::string> lines;
    for (int i = 0; i < 20000; ++i) {
        // i % 121 gives 0 to 120 letters, so with the newline the longest line just fits.
        // Neighbouring lines differ in their letter, which shows up a line lost or read twice.
        std::string line(static_cast<std::size_t>(i % capability_line_limit), static_cast<char>('a' + i % 26));
        line += '\n';
        lines.push_back(line);
        content += line;
    }
    open_with(content);
    char area[capability_line_limit + 1];
    for (const auto& line : lines) {
        ASSERT_EQ(read_capability_line(input, area, capability_line_limit), 1);
        ASSERT_EQ(std::string(area), line);
    }
    EXPECT_EQ(read_capability_line(input, area, capability_line_limit), 0);
    EXPECT_TRUE(platform::stream_eof(input));
}

TEST_F(ReadCapabilityLine, FailedReadIsNotEnd)
{
    std::string path = dir + "/out.cap";
    test_helpers::write_file(path, "ab\n");
    // Opened for writing only, so the stream's first read fails. The result is 0 as at the end of
    // input; check_lines depends on the error flag to report the failure instead of stopping
    // quietly.
    int fd = platform::open_file(path.c_str(), platform::open_write_only | platform::open_text, 0);
    ASSERT_GE(fd, 0);
    input = platform::open_stream(fd, "r");
    ASSERT_NE(input, nullptr);
    char area[capability_line_limit + 1];
    EXPECT_EQ(read_capability_line(input, area, capability_line_limit), 0);
    EXPECT_STREQ(area, "");
    EXPECT_TRUE(platform::stream_error(input));
    EXPECT_FALSE(platform::stream_eof(input));
}

}  // namespace
