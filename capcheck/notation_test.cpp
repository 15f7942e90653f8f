// Tests of the renderer, and of rendered values read back by the parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capcheck/notation.h"
#include "capcheck/parser.h"

namespace {

using bytes = std::vector<int>;

// The texts expected of render_byte and render_code for the same argument. They differ only where
// the low 8 bits are a key code, 128 to 160.
struct render_case {
    int code;
    const char* byte_text;
    const char* code_text;
};

// Rows sit on both sides of each edge of the key codes: 127 and 161 take octal from both
// renderers, 128 and 160 take a key name from render_code.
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
    {130 - 256, "\\202", "<down_arrow>"},  // a key's code from a signed char
};

TEST(Render, BytesAndCodes)
{
    for (const auto& row : render_cases) {
        SCOPED_TRACE(row.code);
        // Each result is compared before the next call, since both renderers may return the one
        // shared area.
        EXPECT_STREQ(render_byte(row.code), row.byte_text);
        EXPECT_STREQ(render_code(row.code), row.code_text);
    }
}

TEST(Render, EveryByteReadsBack)
{
    // 124 is the one exception: a bare bar reads back as a joiner.
    char name[capability_name_max + 1];
    unsigned char value[capability_value_max + 1];
    // Starts at 1 because a zero byte ends a value and so cannot stand in one.
    for (int b = 1; b < 256; ++b) {
        if (b == 124)
            continue;
        SCOPED_TRACE(b);
        // Both pointers are taken before either is used. Where b is no key code they are the same
        // area holding the same text; for a key, render_code points into key_names, which
        // render_byte leaves alone. So 130 is read back from "<down_arrow>" and from "\202".
        for (const char* text : {render_code(b), render_byte(b)}) {
            std::string line = std::string("x=") + text + "\n";
            ASSERT_EQ(check_line(line.c_str(), name, value), 1) << line;
            EXPECT_EQ(value[0], b);
            // The end straight after shows that the whole text was read as one byte.
            EXPECT_EQ(value[1], 0);
        }
    }
}

// reads_back is the result wanted from check_line; read_back is compared only when that is 1.
struct value_case {
    const char* name;
    bytes value;
    const char* rendered;
    int reads_back;
    bytes read_back;
};

// A 124 is rendered as a bare bar, which the parser takes as a joiner, so the rows with bars do
// not get their own value back.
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
        // render_value_end finds the end of the value by its zero byte.
        value.push_back(0);
        // The renderer writes no NUL; the one added at the end it returns fits in the 16 spare
        // characters.
        char out[capability_value_max * rendered_byte_max + 16];
        *render_value_end(value.data(), out) = '\0';
        EXPECT_STREQ(out, row.rendered);

        std::string line = std::string("x=") + out + "\n";
        char name[capability_name_max + 1];
        unsigned char back[capability_value_max + 1];
        ASSERT_EQ(check_line(line.c_str(), name, back), row.reads_back);
        if (row.reads_back == 1) {
            EXPECT_EQ(bytes(back, back + std::char_traits<char>::length(reinterpret_cast<char*>(back))), row.read_back);
        }
    }
}

TEST(Render, LongestValueFits)
{
    // 129 renders as "<right_arrow>", 13 characters, the longest text. The last of the 90 starts
    // at 89 * 13 = 1157 and its block of 16 ends at 1173, past the text's end at 1170 but within
    // the 1186 of the buffer.
    std::vector<unsigned char> value(capability_value_max, 129);
    value.push_back(0);
    std::string out(capability_value_max * rendered_byte_max + 16, '#');
    char* end = render_value_end(value.data(), out.data());
    std::string expected;
    for (int i = 0; i < capability_value_max; ++i)
        expected += "<right_arrow>";
    EXPECT_EQ(std::string(out.data(), end), expected);
    // Nothing written past the room it asks for.
    EXPECT_EQ(end, out.data() + capability_value_max * rendered_byte_max);
}

}  // namespace
