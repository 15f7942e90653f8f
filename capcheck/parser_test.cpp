// Tests of the parser: the grammar of a capability line, checked from a copy
// and where it lies, and held against the plain transcription of its state
// machine.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capcheck/line_reader.h"
#include "capcheck/parser.h"
#include "capcheck/parser_reference.h"

namespace {

using bytes = std::vector<int>;

struct line_case {
    const char* name;
    std::string line;  // may hold a NUL
    int result;
    const char* entry;  // expected name when well formed
    bytes value;
};

const std::string ninety(90, 'x');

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
    // Lines far past any limit: the lengths are counted in full.
    {"value of 257 bytes", "v=" + std::string(257, 'x') + "\n", 0, "", {}},
    {"value of 65537 bytes", "v=" + std::string(65537, 'x') + "\n", 0, "", {}},
    {"name of 65537 characters", std::string(65537, 'n') + "=x\n", 0, "", {}},
    {"blanks past 64 KiB", "v =" + std::string(70000, ' ') + "x\n", 1, "v", {'x'}},
    {"trailer past 64 KiB", "v = x " + std::string(70000, 'z') + "\n", 1, "v", {'x'}},
    {"90 then final joiner", "v=" + ninety + " | \n", 1, "v", bytes(90, 'x')},
    {"joiner gives the 90th byte", "v=" + ninety.substr(2) + " | y\n", 1, "v", [] {
         bytes b(88, 'x');
         b.push_back(124);
         b.push_back('y');
         return b;
     }()},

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
    // A byte above 127 is none of the characters that share its low seven
    // bits, wherever it stands, and whether char is signed or not.
    {"high letter starting a name", "\xe1=1\n", 0, "", {}},
    {"high underscore in a name", "a\xdf" "b=1\n", 0, "", {}},
    {"high blank after a name", "a\xa0=1\n", 0, "", {}},
    {"high equals sign", "a\xbd" "1\n", 0, "", {}},
    {"high blank after a value", "x = a\xa0z\n", 0, "", {}},
    {"high bar after a value", "x=a\xfc" "b\n", 0, "", {}},
    {"high letter after a backslash", "e=\\\xc5\n", 0, "", {}},
    {"high digit in an octal code", "e=\\0\xb3" "3\n", 0, "", {}},
    {"high letter after a caret", "c=^\xc1\n", 0, "", {}},
    {"high digit in a key name", "k=<f\xb1>\n", 0, "", {}},
};

TEST(CheckLine, Grammar)
{
    for (const auto& row : line_cases) {
        SCOPED_TRACE(row.name);
        char name[capability_name_max + 1];
        unsigned char value[capability_value_max + 1];
        std::string copy = row.line;
        ASSERT_EQ(check_line(row.line.c_str(), name, value), row.result);
        EXPECT_EQ(row.line, copy);
        if (row.result == 1) {
            EXPECT_STREQ(name, row.entry);
            bytes got(value, value + std::char_traits<char>::length(reinterpret_cast<char*>(value)));
            EXPECT_EQ(got, row.value);
        }
    }
}

// Room after a line in place for the reader's reach.
const std::string room_after(160, 'z');

// The same table where the lines lie in a stream's buffer: a line is checked
// there unless a NUL or a high byte comes before its newline, or it is too
// long. The parser is handed the line in a block of its own length, so that
// a sanitized build catches a read past the newline.
TEST(CheckLine, GrammarInPlace)
{
    for (const auto& row : line_cases) {
        SCOPED_TRACE(row.name);
        std::string buffer = row.line + room_after;
        const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
        std::size_t newline = row.line.find('\n');
        bool fits = newline != std::string::npos && newline < static_cast<std::size_t>(capability_line_limit);
        for (std::size_t i = 0; fits && i < newline; ++i)
            fits = row.line[i] != '\0' && static_cast<unsigned char>(row.line[i]) < 0x80;
        std::size_t length = in_place_line_length(data, buffer.size());
        ASSERT_EQ(length, fits ? newline + 1 : 0);
        if (length == 0)
            continue;
        std::vector<unsigned char> line(data, data + length);
        char name[capability_name_max + 1];
        unsigned char value[capability_value_max + 1];
        entry_lengths lengths{};
        ASSERT_EQ(check_line_in_place(line.data(), length, name, value, &lengths), row.result);
        if (row.result == 1) {
            EXPECT_STREQ(name, row.entry);
            EXPECT_EQ(lengths.name, static_cast<int>(std::strlen(row.entry)));
            EXPECT_EQ(bytes(value, value + lengths.value), row.value);
        }
    }
}

// check_line_in_place keeps nothing from one call to the next: runs of long
// values and of short ones, faulty lines among them, give what check_line
// gives all along.
TEST(CheckLine, InPlaceAgreesAsValuesChange)
{
    const char* const long_values[] = {
        "busy = \\E[<f1>^a\\101x | <left_arrow>\\\\^^\\^<home>y\\E\\377 | abcdefghij\n",
        "wide = abcdefghij | klmnopqrst | uvwxyz\n",
        "bad = \\E[<f1>^a\\101x | <left_arrow>\\e\n",
    };
    const char* const short_values[] = {"a = b\n", "bell = ^G\n", "\n", "k = <f1>  the first key\n", "x = ^@\n"};
    std::vector<std::string> lines;
    for (int run = 0; run < 6; ++run)
        for (int i = 0; i < 50; ++i)
            lines.emplace_back(run % 2 == 0 ? long_values[i % 3] : short_values[i % 5]);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        std::string buffer = lines[i] + room_after;
        const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
        std::size_t length = in_place_line_length(data, buffer.size());
        ASSERT_NE(length, 0u);
        char name[capability_name_max + 1];
        unsigned char value[capability_value_max + 1];
        char want_name[capability_name_max + 1];
        unsigned char want_value[capability_value_max + 1];
        entry_lengths lengths{};
        int want = check_line(lines[i].c_str(), want_name, want_value);
        ASSERT_EQ(check_line_in_place(data, length, name, value, &lengths), want);
        if (want == 1) {
            EXPECT_STREQ(name, want_name);
            EXPECT_STREQ(reinterpret_cast<char*>(value), reinterpret_cast<char*>(want_value));
        }
    }
}

// A line put together at random from the pieces of an entry, good and bad:
// leading blanks, a name of any length, "=" or not, value items, joiners and
// stray characters, a trailer, and mostly a newline.
std::string random_line(std::mt19937& random)
{
    auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    static const char* const items[] = {
        "x",    "Z",     "=",     ">",      "[",     "_",      "9",     "\\E",   "\\\\",   "\\^",  "\\<",
        "\\t",  "\\e",   "\\x",   "\\",     "\\0",   "\\01",   "\\012", "\\000", "\\377", "\\400", "\\08",
        "^",    "^a",    "^Z",    "^@",     "^[",    "^_",     "^?",    "^`",    "^{",    "<",     ">",
        "<f0>", "<f20>", "<f21>", "<f1",    "<F1>",  "<home>", "<hom>", "<>",    "<up_arrow>",    "<left_arrow>",
        "|",    " | ",   "||",    " \t",    "\x01",  "\x7f",   "\xc8",  "\r",
    };
    static const char* const names = "abcXYZ019_";
    std::string line(below(4) == 0 ? below(3) : 0, below(2) ? ' ' : '\t');
    if (below(20) != 0)
        line += static_cast<char>(below(10) == 0 ? '1' : 'k');
    for (unsigned n = below(4) == 0 ? 15 + below(8) : below(8); n > 0; --n)
        line += names[below(10)];
    line += below(3) == 0 ? " = " : "=";
    if (below(20) == 0)
        line.erase(line.find('='), 1);
    for (unsigned n = below(3) == 0 ? 40 + below(60) : below(12); n > 0; --n)
        line += below(3) == 0 ? "x" : items[below(sizeof items / sizeof items[0])];
    if (below(5) == 0)
        line += "  a trailer\x01\x7f";
    switch (below(30)) {
    case 0: break;
    case 1: line += std::string("\0\n", 2); break;
    default: line += '\n'; break;
    }
    return line;
}

TEST(CheckLine, AgreesWithReference)
{
    std::mt19937 random(18);
    int good = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string line = random_line(random);
        SCOPED_TRACE(line);
        std::string want_name;
        std::vector<unsigned char> want_value;
        int want = parser_reference::check(reinterpret_cast<const unsigned char*>(line.c_str()), &want_name,
                                           &want_value);
        good += want;
        char name[capability_name_max + 1];
        unsigned char value[capability_value_max + 1];
        ASSERT_EQ(check_line(line.c_str(), name, value), want);
        if (want == 1) {
            EXPECT_EQ(name, want_name);
            EXPECT_EQ(std::vector<unsigned char>(value, value + std::strlen(reinterpret_cast<char*>(value))),
                      want_value);
        }
        std::string buffer = line + room_after;
        const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
        std::size_t length = in_place_line_length(data, buffer.size());
        if (length == 0)
            continue;
        entry_lengths lengths{};
        ASSERT_EQ(check_line_in_place(data, length, name, value, &lengths), want);
        if (want == 1) {
            EXPECT_EQ(name, want_name);
            EXPECT_EQ(std::vector<unsigned char>(value, value + lengths.value), want_value);
        }
    }
    // Both answers come up often enough to tell.
    EXPECT_GT(good, 2000);
    EXPECT_LT(good, 18000);
}

// Two lines walked in step give each what the reference gives it alone,
// whatever the other holds and however their lengths differ.
TEST(CheckLine, TwoLinesInStepAgreeWithReference)
{
    std::mt19937 random(19);
    const char* const plain[] = {"\n", "  \t\n", "x = ^@\n", "k = <f1>  the first key, and a long trailer after it\n"};
    int pairs = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string lines[2];
        for (std::string& line : lines)
            line = random() % 8 == 0 ? plain[random() % 4] : random_line(random);
        SCOPED_TRACE(lines[0] + lines[1]);
        std::string buffer = lines[0] + lines[1] + room_after;
        const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
        std::size_t first = in_place_line_length(data, buffer.size());
        if (first == 0 || first != lines[0].size())
            continue;
        std::size_t second = in_place_line_length(data + first, buffer.size() - first);
        if (second == 0 || second != lines[1].size())
            continue;
        ++pairs;
        checked_entry results[2];
        check_two_lines_in_place(data, first, data + first, second, results);
        for (int k = 0; k < 2; ++k) {
            std::string want_name;
            std::vector<unsigned char> want_value;
            int want = parser_reference::check(reinterpret_cast<const unsigned char*>(lines[k].c_str()), &want_name,
                                               &want_value);
            ASSERT_EQ(results[k].result, want) << k;
            if (want == 1) {
                EXPECT_EQ(results[k].name, want_name) << k;
                EXPECT_EQ(results[k].lengths.name, static_cast<int>(want_name.size())) << k;
                EXPECT_EQ(std::vector<unsigned char>(results[k].value, results[k].value + results[k].lengths.value),
                          want_value)
                    << k;
                EXPECT_EQ(results[k].value[results[k].lengths.value], 0) << k;
            }
        }
    }
    EXPECT_GT(pairs, 5000);
}

TEST(SkipBlanks, StopsAtFirstNonBlank)
{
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

}  // namespace
