// Tests of the capability notation: the parser, the renderer and the line reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capcheck/capability.h"
#include "tests/helpers/run_program.h"

namespace {

using bytes = std::vector<int>;

// One line and what check_line must make of it. When result is 0, entry and value are left empty
// and are not compared.
struct line_case {
    const char* name;
    std::string line;  // may hold a NUL
    int result;
    const char* entry;  // expected name when well formed
    // Held as ints so that codes above 127 can be written and compared as plain numbers; the
    // parser's unsigned bytes convert to the same values, 255 staying 255.
    bytes value;
};

// Keep this above line_cases: objects in one source file are initialised in order, and the table's
// rows are built from it.
const std::string ninety(90, 'x');

// A row traced: in "x1=^a|^B  anything at all\n", ^a gives 1, the bar 124 and ^B 2; the blank then
// ends the value and the rest is ignored. Write a long value as bytes(90, 'x') with parentheses,
// since braces would make a list of two numbers. Split a literal after a hex escape when the next
// character is a hex digit, as in "x=a\x01" "b\n", or the escape takes that character in as well.
const line_case line_cases[] = {
    // Blank lines and missing newlines.
    {"newline alone", "\n", 1, "", {}},
    {"blanks and newline", " \t  \n", 1, "", {}},
    {"empty text", "", 0, "", {}},
    {"entry without newline", "a = b", 0, "", {}},
    {"blanks without newline", "  ", 0, "", {}},
    {"NUL in value", std::string("a = b\0c\n", 8), 0, "", {}},
    {"NUL in trailer", std::string("a = b junk\0\n", 12), 0, "", {}},
    {"NUL in blank line", std::string(" \0\n", 3), 0, "", {}},
    {"nothing after newline examined", "a=b\n\x01\x7f<bad", 1, "a", {'b'}},

    // Names.
    {"key name with leading blanks", "  kd = <down_arrow>\n", 1, "kd", {130}},
    {"name of 20", "abcdefghijklmnopqrst=1\n", 1, "abcdefghijklmnopqrst", {'1'}},
    {"name of 15 then blank", "abcdefghijklmno =1\n", 1, "abcdefghijklmno", {'1'}},
    {"name of 16", "abcdefghijklmnop=1\n", 1, "abcdefghijklmnop", {'1'}},
    {"name of 21 by letter", "abcdefghijklmnopqrstu=1\n", 0, "", {}},
    {"name of 21 by digit", "abcdefghijklmnopqrst9=1\n", 0, "", {}},
    {"name of 21 by underscore", "abcdefghijklmnopqrst_=1\n", 0, "", {}},
    {"underscore and digit inside", "a_1 = 1\n", 1, "a_1", {'1'}},
    {"name case kept", "KeyUp = A\n", 1, "KeyUp", {'A'}},
    {"leading underscore", "_a = 1\n", 0, "", {}},
    {"leading digit", "1a = 1\n", 0, "", {}},
    {"no comment lines", "# a = 1\n", 0, "", {}},
    {"no equals sign", "a\n", 0, "", {}},
    {"blank inside name", "a b = 1\n", 0, "", {}},
    {"tabs around equals", "a\t=\tb\n", 1, "a", {'b'}},

    // Empty values and trailers.
    {"empty value", "a =\n", 1, "a", {}},
    {"empty value, blanks after", "a = \t\n", 1, "a", {}},
    {"equals is plain in value", "a==b=\n", 1, "a", {'=', 'b', '='}},
    {"trailer after blank", "x = a b c\n", 1, "x", {'a'}},
    {"controls ignored in trailer", "x = a z\x01\x7f\x1b\xc8\n", 1, "x", {'a'}},

    // Joiners.
    {"caret pieces and trailer", "x1=^a|^B  anything at all\n", 1, "x1", {1, 124, 2}},
    {"joiner run is one bar", "a = x || | y\n", 1, "a", {'x', 124, 'y'}},
    {"final joiner dropped", "a = x |\n", 1, "a", {'x'}},
    {"final joiner run dropped", "a = x | || \t\n", 1, "a", {'x'}},
    {"value starting with bar", "a = |x\n", 0, "", {}},
    {"bare bar after equals", "a=|\n", 0, "", {}},
    {"joiner then trailer", "a = x | y z\n", 1, "a", {'x', 124, 'y'}},

    // Value length.
    {"value of 90", "v=" + ninety + "\n", 1, "v", bytes(90, 'x')},
    {"value of 91", "v=" + ninety + "y\n", 0, "", {}},
    {"91st byte from joiner", "v=" + ninety + "|y\n", 0, "", {}},
    {"91st byte from escape", "v=" + ninety + "\\E\n", 0, "", {}},
    {"91st byte from key", "v=" + ninety + "<f1>\n", 0, "", {}},
    {"90 then final joiner", "v=" + ninety + " | \n", 1, "v", bytes(90, 'x')},

    // Backslash escapes and octal codes.
    {"every escape", "e=\\E\\\\\\^\\<\\b\\f\\n\\r\\t\n", 1, "e", {27, 92, 94, 60, 8, 12, 10, 13, 9}},
    {"octal zero", "e=\\000\n", 0, "", {}},
    {"first digit 4", "e=\\4\n", 0, "", {}},
    {"digit 8", "e=\\08\n", 0, "", {}},
    {"two digits", "e=\\12x\n", 0, "", {}},
    {"two digits at newline", "e=\\12\n", 0, "", {}},
    {"lower-case e", "e=\\e\n", 0, "", {}},
    {"unknown escape", "e=\\x\n", 0, "", {}},
    {"backslash at newline", "e=\\\n", 0, "", {}},
    {"octal then digit", "e=\\0101\n", 1, "e", {8, '1'}},
    {"octal 377", "e=\\377\n", 1, "e", {255}},
    {"octal 200 is left arrow", "e=\\200\n", 1, "e", {128}},

    // Caret controls.
    {"caret at", "c=^@\n", 0, "", {}},
    {"caret question", "c=^?\n", 0, "", {}},
    {"caret backquote", "c=^`\n", 0, "", {}},
    {"caret brace", "c=^{\n", 0, "", {}},
    {"caret at newline", "c=^\n", 0, "", {}},
    {"caret bracket", "c=^[\n", 1, "c", {27}},
    {"caret underscore", "c=^_\n", 1, "c", {31}},
    {"caret lower case", "c=^a^z\n", 1, "c", {1, 26}},

    // Key names.
    {"keys in a row", "k=<f0><f20><prev_pg>x\n", 1, "k", {140, 160, 139, 'x'}},
    {"first key", "k=<left_arrow>\n", 1, "k", {128}},
    {"key case heeded", "k=<F1>\n", 0, "", {}},
    {"no f21", "k=<f21>\n", 0, "", {}},
    {"blank in key", "k=<f1 >\n", 0, "", {}},
    {"empty brackets", "k=<>\n", 0, "", {}},
    {"unclosed key", "k=<f1\n", 0, "", {}},
    {"leading zero in key", "k=<f01>\n", 0, "", {}},
    {"f00", "k=<f00>\n", 0, "", {}},
    {"letter after f digit", "k=<f1x>\n", 0, "", {}},
    {"f without number", "k=<f>\n", 0, "", {}},
    {"f key of three digits", "k=<f100>\n", 0, "", {}},
    {"f keys at the edges", "k=<f9><f10><f19><f20>\n", 1, "k", {149, 150, 159, 160}},
    {"name near a key name", "k=<home_>\n", 0, "", {}},
    {"escaped less-than", "k=\\<f1>\n", 1, "k", {60, 'f', '1', '>'}},
    {"greater-than is plain", "k=>\n", 1, "k", {'>'}},

    // Characters that no item writes.
    {"control in value", "x=a\x01" "b\n", 0, "", {}},
    {"carriage return in value", "x=a\r\n", 0, "", {}},
    {"delete in value", "x=a\x7f\n", 0, "", {}},
    {"high byte in value", "x=\xc8\n", 0, "", {}},
};

// Each row goes through check_line as a C string, so a row with a NUL inside shows the parser a
// line that stops there, before its newline.
TEST(CheckLine, Grammar)
{
    for (const auto& row : line_cases) {
        SCOPED_TRACE(row.name);
        char name[capability_name_max + 1];
        unsigned char value[capability_value_max + 1];
        // Taken before the call, to show afterwards that the parser left its input as it was.
        std::string copy = row.line;
        // An ASSERT ends the whole test, so the rows after a wrong result are not run; the trace
        // names the row that failed.
        ASSERT_EQ(check_line(row.line.c_str(), name, value), row.result);
        EXPECT_EQ(row.line, copy);
        if (row.result == 1) {
            EXPECT_STREQ(name, row.entry);
            // The length comes from the terminator the parser wrote, so a missing or early NUL
            // shows up as a wrong value.
            bytes got(value, value + std::char_traits<char>::length(reinterpret_cast<char*>(value)));
            EXPECT_EQ(got, row.value);
        }
    }
}

// The same table where the lines lie in a stream's buffer: every line that
// can be checked in place gives what check_line gives.
TEST(CheckLine, GrammarInPlace)
{
    for (const auto& row : line_cases) {
        SCOPED_TRACE(row.name);
        // The 32 filler bytes cover the 16 that must be ready after the newline. They hold no
        // newline themselves, so a row that lacks one still lacks it here.
        std::string buffer = row.line + std::string(32, 'z');
        const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
        // The longest row is 97 bytes (2 + 90 + 4 + 1, for the key after ninety), so the line
        // limit turns no row away. Rows without a newline also give 0 and are skipped below.
        std::size_t length = in_place_line_length(data, buffer.size());
        if (length == 0)
            continue;  // a NUL or a high byte before the newline: never in place
        // The first newline decides, even in the row that has more text after it: "a=b\n" followed
        // by junk gives 4.
        EXPECT_EQ(length, row.line.find('\n') + 1);
        char name[capability_name_max + 1];
        unsigned char value[capability_value_max + 1];
        entry_lengths lengths{};
        ASSERT_EQ(check_line_in_place(data, name, value, &lengths), row.result);
        if (row.result == 1) {
            EXPECT_STREQ(name, row.entry);
            EXPECT_EQ(lengths.name, static_cast<int>(std::strlen(row.entry)));
            // The value is taken by the reported length, not by its terminator, so this line
            // checks lengths.value as well.
            EXPECT_EQ(bytes(value, value + lengths.value), row.value);
        }
    }
}

// One code and its text from both renderers. The two texts differ only for codes 128 to 160, where
// render_code gives a key name.
struct render_case {
    int code;
    const char* byte_text;
    const char* code_text;
};

const render_case render_cases[] = {
    {0, "\\000", "\\000"},
    {1, "^A", "^A"},
    {8, "\\b", "\\b"},
    {9, "\\t", "\\t"},
    {10, "\\n", "\\n"},
    {11, "^K", "^K"},
    {12, "\\f", "\\f"},
    {13, "\\r", "\\r"},
    {27, "\\E", "\\E"},
    {28, "^\\", "^\\"},
    {30, "^^", "^^"},
    {31, "^_", "^_"},
    {32, "\\040", "\\040"},
    {60, "\\<", "\\<"},
    {92, "\\\\", "\\\\"},
    {94, "\\^", "\\^"},
    {97, "a", "a"},
    {124, "|", "|"},
    {126, "~", "~"},
    {127, "\\177", "\\177"},
    {128, "\\200", "<left_arrow>"},
    {129, "\\201", "<right_arrow>"},
    {130, "\\202", "<down_arrow>"},
    {160, "\\240", "<f20>"},
    {161, "\\241", "\\241"},
    {200, "\\310", "\\310"},
    {255, "\\377", "\\377"},
    {256 + 130, "\\202", "<down_arrow>"},  // low 8 bits only
    {-1, "\\377", "\\377"},
};

TEST(Render, BytesAndCodes)
{
    for (const auto& row : render_cases) {
        SCOPED_TRACE(row.code);
        // The text is compared before the next call, which may overwrite the area it lies in. Do
        // not keep the pointer across calls.
        EXPECT_STREQ(render_byte(row.code), row.byte_text);
        EXPECT_STREQ(render_code(row.code), row.code_text);
    }
}

TEST(Render, EveryByteReadsBack)
{
    // 124 is the one exception: a bare bar reads back as a joiner.
    char name[capability_name_max + 1];
    unsigned char value[capability_value_max + 1];
    // Starts at 1 because a value cannot hold 0: the parser refuses \000, which is how 0 is
    // rendered.
    for (int b = 1; b < 256; ++b) {
        if (b == 124)
            continue;
        SCOPED_TRACE(b);
        // Both calls run before the first pass of the loop. Where render_code falls back on
        // render_byte, both pointers may name the same area, but it then holds the same text for
        // both.
        for (const char* text : {render_code(b), render_byte(b)}) {
            std::string line = std::string("x=") + text + "\n";
            ASSERT_EQ(check_line(line.c_str(), name, value), 1) << line;
            EXPECT_EQ(value[0], b);
            // The NUL right after it shows that the text was read as one byte, not as several
            // plain characters.
            EXPECT_EQ(value[1], 0);
        }
    }
}

// A value, its rendered text, and what check_line makes of that text: reads_back is its result,
// and read_back the value, compared only when the result is 1.
struct value_case {
    const char* name;
    bytes value;
    const char* rendered;
    int reads_back;
    bytes read_back;
};

// In the mixed row 27 becomes \E, 130 <down_arrow>, 1 ^A, 200 \310 and the blank \040, while [ and
// A stand for themselves. The last three rows hold values that do not come back unchanged, because
// a bare bar is read as a joiner.
const value_case value_cases[] = {
    {"empty", {}, "", 1, {}},
    {"mixed", {27, '[', 'A', 130, 1, 200, ' '}, "\\E[A<down_arrow>^A\\310\\040", 1, {27, '[', 'A', 130, 1, 200, ' '}},
    {"octal 0101 splits", {8, '1'}, "\\b1", 1, {8, '1'}},
    {"leading bar rejected", {124, 'a'}, "|a", 0, {}},
    {"trailing bars dropped", {'a', 124, 124}, "a||", 1, {'a'}},
    {"bar run collapses", {'a', 124, 124, 124, 'b'}, "a|||b", 1, {'a', 124, 'b'}},
};

TEST(Render, ValueAndReadBack)
{
    for (const auto& row : value_cases) {
        SCOPED_TRACE(row.name);
        std::vector<unsigned char> value(row.value.begin(), row.value.end());
        // render_value finds the end of a value by its NUL, which the rows leave out.
        value.push_back(0);
        char out[capability_value_max * rendered_byte_max + 1];
        render_value(value.data(), out);
        EXPECT_STREQ(out, row.rendered);

        // The rendered text is given a name and a newline to make a whole line, since check_line
        // does not take a value alone.
        std::string line = std::string("x=") + out + "\n";
        char name[capability_name_max + 1];
        unsigned char back[capability_value_max + 1];
        ASSERT_EQ(check_line(line.c_str(), name, back), row.reads_back);
        if (row.reads_back == 1) {
            EXPECT_EQ(bytes(back, back + std::char_traits<char>::length(reinterpret_cast<char*>(back))), row.read_back);
        }
    }
}

// The worst case for the output size: 129 renders as <right_arrow>, 13 characters, so 90 of them
// need 1170 and the NUL makes 1171.
TEST(Render, LongestValueFits)
{
    std::vector<unsigned char> value(capability_value_max, 129);
    value.push_back(0);
    // Filled with a character that is not in the expected text, so the NUL found in the last place
    // must have been stored by render_value.
    std::string out(capability_value_max * rendered_byte_max + 1, '#');
    render_value(value.data(), out.data());
    std::string expected;
    for (int i = 0; i < capability_value_max; ++i)
        expected += "<right_arrow>";
    EXPECT_EQ(out.substr(0, out.size() - 1), expected);
    EXPECT_EQ(out.back(), '\0');
}

TEST(SkipBlanks, StopsAtFirstNonBlank)
{
    // The result is an index into the whole text, not a count of blanks: "a  b" from 1 gives 3.
    // Starting on a character that is not a blank gives the same index back.
    struct {
        const char* text;
        int from;
        int expected;
    } const rows[] = {
        {"", 0, 0},
        {"  \t x", 0, 4},
        {"a  b", 1, 3},
        {"  \n  ", 0, 2},
        {" \t", 0, 2},
        {"x", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(skip_blanks(row.text, row.from), row.expected);
    }
}

// ---- read_capability_line over a file stream ------------------------------

class ReadCapabilityLine : public ::testing::Test {
protected:
    // Each test gets its own directory, so no test sees a file that another left.
    void SetUp() override { dir = test_helpers::make_temp_dir(); }
    // Runs after a failed ASSERT too, so the stream may never have been opened. It is closed
    // before the tree is removed because some systems will not delete an open file.
    void TearDown() override
    {
        if (input != nullptr)
            (void)platform::close_stream(input);
        test_helpers::remove_tree(dir);
    }

    // Writes the content to a file and opens it as a stream, since the reader takes a stream and
    // not text. It returns void because ASSERT macros need that, and leaves the stream in input,
    // where TearDown finds it.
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
    // Null means that nothing is open; the closing code relies on this.
    platform::stream* input = nullptr;
};

// What one call must return and leave in the area. With result 1 the text includes its newline;
// with 0 it is the part that was read before the line was given up.
struct read_step {
    int result;
    std::string area;  // may hold a NUL
};

struct read_case {
    const char* name;
    std::string content;
    int limit;
    // After these steps one more call must return 0 with an empty area. Input without a final
    // newline therefore ends in two calls with 0, first with the partial line and then with
    // nothing.
    std::vector<read_step> steps;  // then the end of input
};

// The two sides of the limit: 120 characters and a newline are exactly 121 and fit, while 121
// characters leave no room for the newline. Both strings must stay above read_cases, which is
// built from them.
const std::string x120(120, 'x');
const std::string x121(121, 'x');

// The low 7 bits decide: 138 - 128 is 10, a newline, so that byte ends a line, even one being
// dropped, and \xc1 becomes 65, an A. With limit 1 the second line fills the area with its a, so
// the call returns 0 and the newline is dropped, not left for the next call.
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
        // Cleared before the next open, so that if opening fails TearDown does not close the old
        // stream a second time.
        input = nullptr;
        open_with(row.content);
        char area[200];
        for (const auto& want : row.steps) {
            // Wipes what the last call left, so old text or an old NUL cannot make a step pass.
            std::fill(std::begin(area), std::end(area), '#');
            ASSERT_EQ(read_capability_line(input, area, row.limit), want.result);
            // Compared by length and not as a C string, since a masked 128 puts a NUL inside the
            // line. The extra character is the terminator the reader must write.
            EXPECT_EQ(std::string(area, want.area.size() + 1), want.area + '\0');
        }
        EXPECT_EQ(read_capability_line(input, area, row.limit), 0);
        EXPECT_STREQ(area, "");
        // A result of 0 is also what an overlong line gives, so the stream's own flags are needed
        // to tell that the input has ended, and ended without an error.
        EXPECT_TRUE(platform::stream_eof(input));
        EXPECT_FALSE(platform::stream_error(input));
    }
}

// With no room for even one character the reader stores only the NUL. The last call still gets the
// whole line, which shows that the two before it took nothing from the stream.
TEST_F(ReadCapabilityLine, LimitBelowOneReadsNothing)
{
    open_with("ab\n");
    char area[8] = "zzzzzzz";
    EXPECT_EQ(read_capability_line(input, area, 0), 0);
    EXPECT_STREQ(area, "");
    EXPECT_EQ(read_capability_line(input, area, -5), 0);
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
        // i % 121 gives 0 to 120 letters, so with the newline each line is 1 to 121 bytes and fits
        // the limit. Length and letter both change from line to line, so a skipped, repeated or
        // shifted line is noticed at once.
        std::string line(static_cast<std::size_t>(i % capability_line_limit), static_cast<char>('a' + i % 26));
        line += '\n';
        lines.push_back(line);
        content += line;
    }
    open_with(content);
    char area[capability_line_limit + 1];
    for (const auto& line : lines) {
        // ASSERT and not EXPECT, because once one line is misread those after it would probably
        // fail too, up to 20000 times.
        ASSERT_EQ(read_capability_line(input, area, capability_line_limit), 1);
        ASSERT_EQ(std::string(area), line);
    }
    EXPECT_EQ(read_capability_line(input, area, capability_line_limit), 0);
    EXPECT_TRUE(platform::stream_eof(input));
}

// The descriptor is open for writing only, so the first read fails. The file is not empty, so
// reaching its end cannot be the cause. The reader returns 0 with an empty area just as at the end
// of input, and only stream_error and stream_eof tell the two apart.
TEST_F(ReadCapabilityLine, FailedReadIsNotEnd)
{
    std::string path = dir + "/out.cap";
    test_helpers::write_file(path, "ab\n");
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
