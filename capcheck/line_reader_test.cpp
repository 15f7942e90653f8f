// Tests of the line reader over file streams: the lines it hands out, read
// and checked, wherever they lie in the stream's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capcheck/line_reader.h"
#include "tests/helpers/run_program.h"
#include "tests/reference/parser_reference.h"

namespace {

class NextLine : public ::testing::Test {
protected:
    void SetUp() override { dir = test_helpers::make_temp_dir(); }
    void TearDown() override
    {
        if (input != nullptr)
            (void)platform::close_stream(input);
        test_helpers::remove_tree(dir);
    }

    void open_with(const std::string& content)
    {
        if (input != nullptr)
            (void)platform::close_stream(input);
        input = nullptr;
        std::string path = dir + "/in.cap";
        test_helpers::write_file(path, content);
        int fd = platform::open_file(path.c_str(), platform::open_read_only | platform::open_text, 0);
        ASSERT_GE(fd, 0);
        input = platform::open_stream(fd, "r");
        ASSERT_NE(input, nullptr);
        reader = line_reader{input};
    }

    std::string dir;
    platform::stream* input = nullptr;
    line_reader reader{nullptr};
};

// A line as the reader hands it: -1 unread, 0 faulty, 1 with its name and
// value.
struct read_step {
    int result;
    std::string name;
    std::string value;
};

struct read_case {
    const char* name;
    std::string content;
    std::vector<read_step> steps;  // then the end of input
};

const std::string x120 = "v=" + std::string(118, 'x');
const std::string x121 = "v=" + std::string(119, 'x');

const read_case read_cases[] = {
    {"two lines", "a=b\nc=d\n", {{1, "a", "b"}, {1, "c", "d"}}},
    {"empty input", "", {}},
    {"last line without newline", "a=b\nc=d", {{1, "a", "b"}}},
    {"faulty line", "a\nc=d\n", {{0, "", ""}, {1, "c", "d"}}},
    {"120 and newline whole", x120 + "\nn=1\n", {{0, "", ""}, {1, "n", "1"}}},
    {"121 dropped, next kept", x121 + "yyy\nn=1\n", {{-1, "", ""}, {1, "n", "1"}}},
    {"exactly the limit then newline", x121 + "\nn=1\n", {{-1, "", ""}, {1, "n", "1"}}},
    {"overlong last line", "a=b\n" + x121 + "yyy", {{1, "a", "b"}}},
    {"byte 138 ends a line",
     "a=x\x8a"
     "b=y\n",
     {{1, "a", "x"}, {1, "b", "y"}}},
    {"byte 128 reads as NUL", "a=\x80x\n", {{0, "", ""}}},
    {"NUL in a line", std::string("a=b\0c\nd=e\n", 10), {{0, "", ""}, {1, "d", "e"}}},
    {"high bits masked", "\xe1=\xc2\n", {{1, "a", "B"}}},
    {"byte 138 ends a dropped line", x121 + "q\x8ar=1\n", {{-1, "", ""}, {1, "r", "1"}}},
    // Lines across 16-byte blocks: a high byte just past the newline in the
    // same block belongs to the next line; one in a later block is masked.
    {"high byte after newline in block",
     "ab=d\n\xe1"
     "bcdefghijk=pq\n",
     {{1, "ab", "d"}, {1, "abcdefghijk", "pq"}}},
    {"high byte in second block", "v=0123456789abcdefghij\xc1kl\n", {{1, "v", "0123456789abcdefghijAkl"}}},
    {"newline ends first block", "v=0123456789abc\nx=y\n", {{1, "v", "0123456789abc"}, {1, "x", "y"}}},
};

TEST_F(NextLine, Lines)
{
    for (const auto& row : read_cases) {
        SCOPED_TRACE(row.name);
        open_with(row.content);
        for (const auto& want : row.steps) {
            const checked_entry* e = next_line(&reader);
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(e->result, want.result);
            if (want.result == 1) {
                EXPECT_EQ(e->name, want.name);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->value), e->lengths.value), want.value);
                EXPECT_EQ(e->lengths.name, static_cast<int>(want.name.size()));
            }
        }
        EXPECT_EQ(next_line(&reader), nullptr);
        EXPECT_TRUE(platform::stream_eof(input));
        EXPECT_FALSE(platform::stream_error(input));
    }
}

// What the reader should hand out for content: its lines as a byte-at-a-time
// reader takes them (7 bits, 121 at most with the newline, the rest of a
// longer line dropped), each checked by the reference; -1 for an unread line.
struct expected_line {
    int result;
    std::string name;
    std::vector<unsigned char> value;
};

std::vector<expected_line> expected_lines(const std::string& content)
{
    std::vector<expected_line> out;
    std::string line;
    bool dropping = false;
    for (char byte : content) {
        char c = static_cast<char>(byte & 127);
        if (dropping) {
            if (c == '\n') {
                out.push_back({-1, "", {}});
                dropping = false;
            }
            continue;
        }
        line += c;
        if (c == '\n') {
            expected_line e{0, "", {}};
            e.result = parser_reference::check(reinterpret_cast<const unsigned char*>(line.c_str()), &e.name, &e.value);
            if (e.result == 0)
                e.name.clear(), e.value.clear();
            out.push_back(e);
            line.clear();
        } else if (line.size() == static_cast<std::size_t>(capability_line_limit)) {
            dropping = true;
            line.clear();
        }
    }
    return out;
}

void expect_lines(line_reader* reader, const std::string& content)
{
    std::vector<expected_line> want = expected_lines(content);
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const checked_entry* e = next_line(reader);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->result, want[i].result);
        if (e->result == 1) {
            ASSERT_EQ(e->name, want[i].name);
            ASSERT_EQ(std::vector<unsigned char>(e->value, e->value + e->lengths.value), want[i].value);
        }
    }
    EXPECT_EQ(next_line(reader), nullptr);
}

TEST_F(NextLine, ManyLinesAcrossBufferEdges)
{
    // Lengths that cycle through every size up to the limit and one past
    // it, so that lines start and end at every offset of the stream's
    // buffer; plain lines, and some with a high byte or a NUL.
    std::string content;
    for (int i = 0; i < 20000; ++i) {
        auto length = static_cast<std::size_t>(i % (capability_line_limit + 1));
        std::string line = length < 2 ? std::string(length, ' ') : "v=" + std::string(length - 2, 'a' + i % 26);
        if (i % 7 == 3 && length > 4)
            line[length / 2] = static_cast<char>(i % 3 == 0 ? 0x80 : i % 3 == 1 ? 0 : 0xe1);
        content += line + '\n';
    }
    open_with(content);
    expect_lines(&reader, content);
    EXPECT_TRUE(platform::stream_eof(input));
}

// Runs of long values and of short ones, faulty lines among them: the walk
// the reader takes follows the values, and every line checks as the
// reference says whichever it is.
TEST_F(NextLine, ChecksAlikeAsValuesChange)
{
    const char* const long_values[] = {
        "busy = \\E[<f1>^a\\101x | <left_arrow>\\\\^^\\^<home>y\\E\\377 | abcdefghij\n",
        "wide = abcdefghij | klmnopqrst | uvwxyz\n",
        "bad = \\E[<f1>^a\\101x | <left_arrow>\\e\n",
    };
    const char* const short_values[] = {"a = b\n", "bell = ^G\n", "\n", "k = <f1>  the first key\n", "x = ^@\n"};
    std::string content;
    for (int run = 0; run < 6; ++run)
        for (int i = 0; i < 50; ++i)
            content += run % 2 == 0 ? long_values[i % 3] : short_values[i % 5];
    open_with(content);
    expect_lines(&reader, content);
}

TEST_F(NextLine, RandomLinesAgreeWithReference)
{
    std::mt19937 random(21);
    const char* const pieces[] = {"k",         "ey", " = ", "=",   "\\E", "^G",   "<f1>", "<home>", "\\101", " | ", "|",
                                  "  trailer", "\t", "x",   "\\e", "^@",  "\x01", "\xe1", "\x80",   "\x8a",  "\n"};
    std::string content;
    while (content.size() < 40000) {
        content += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        if (random() % 12 == 0)
            content += '\n';
    }
    open_with(content);
    expect_lines(&reader, content);
}

TEST_F(NextLine, FailedReadIsNotEnd)
{
    std::string path = dir + "/out.cap";
    test_helpers::write_file(path, "ab\n");
    int fd = platform::open_file(path.c_str(), platform::open_write_only | platform::open_text, 0);
    ASSERT_GE(fd, 0);
    input = platform::open_stream(fd, "r");
    ASSERT_NE(input, nullptr);
    reader = line_reader{input};
    const checked_entry* e = next_line(&reader);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->result, -1);
    EXPECT_TRUE(platform::stream_error(input));
    EXPECT_FALSE(platform::stream_eof(input));
}

}  // namespace
