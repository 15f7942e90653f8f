// Tests of the parser: the grammar of a capability line, checked by both
// walks, alone and in step, where the reader finds the lines, and held
// against the plain transcription of its state machine.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capcheck/line_reader.h"
#include "capcheck/parser.h"
#include "tests/reference/parser_reference.h"

namespace {

using bytes = std::vector<int>;

// One row of the table that both grammar tests walk. When result is 0, entry and value are never
// looked at, so such rows leave them empty; a blank line is well formed too and gives 1 with an
// empty name and no value.
struct line_case {
    const char* name;
    // A std::string and not a plain pointer, so that a row with a NUL can give its length: the 8
    // bytes of "a = b\0c\n" would otherwise end after the b.
    std::string line;  // may hold a NUL
    int result;
    const char* entry;  // expected name when well formed
    // The codes the value must decode to, as ints so that those above 127 need no cast. An octal
    // escape takes exactly three digits (\377 is 3*64 + 7*8 + 7 = 255, and \0101 is 8 followed by
    // the character 1), ^[ is 91 - 64 = 27, f0 to f20 are 140 to 160, and a run of joiners is a
    // single 124.
    bytes value;
};

// The longest value the rows accept; those for 91 bytes add one more by a plain character, a
// joiner, an escape or a key. It must stay defined above line_cases, whose rows are built from it:
// such objects are initialized in the order they are defined in a file.
const std::string ninety(90, 'x');

// clang-format off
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
    // Lines as long as a line can be, and longer: no line from the reader
    // is longer than 121 with its newline, and check_line takes no other.
    {"blanks to the limit", "v =" + std::string(116, ' ') + "x\n", 1, "v", {'x'}},
    {"trailer to the limit", "v = x " + std::string(114, 'z') + "\n", 1, "v", {'x'}},
    {"name to the limit", std::string(118, 'n') + "=x\n", 0, "", {}},
    {"value of 257 bytes", "v=" + std::string(257, 'x') + "\n", 0, "", {}},
    {"value of 65537 bytes", "v=" + std::string(65537, 'x') + "\n", 0, "", {}},
    {"name of 65537 characters", std::string(65537, 'n') + "=x\n", 0, "", {}},
    {"blanks past the limit", "v =" + std::string(117, ' ') + "x\n", 0, "", {}},
    {"trailer past the limit", "v = x " + std::string(70000, 'z') + "\n", 0, "", {}},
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
// clang-format on

TEST(CheckLine, Grammar)
{
    for (const auto& row : line_cases) {
        SCOPED_TRACE(row.name);
        // Both arrays have one place beyond the maximum, for the terminating zero that the
        // comparisons below rely on.
        char name[capability_name_max + 1];
        unsigned char value[capability_value_max + 1];
        // Kept to show that check_line leaves the text it was given unchanged.
        std::string copy = row.line;
        // check_line gets no length, only the text up to its first NUL. A wrong result ends the
        // test here, since name and value would then mean nothing.
        ASSERT_EQ(check_line(row.line.c_str(), name, value), row.result);
        EXPECT_EQ(row.line, copy);
        if (row.result == 1) {
            EXPECT_STREQ(name, row.entry);
            // The value is measured up to its terminating zero. That is enough because no accepted
            // value can hold a zero byte: the rows for \000 and ^@ are refused.
            bytes got(value, value + std::char_traits<char>::length(reinterpret_cast<char*>(value)));
            EXPECT_EQ(got, row.value);
        }
    }
}

const walk walks[] = {walk::table, walk::steps};

// The text that the reader hands the parser for line: up to its newline or
// its first NUL, whichever comes first; empty when that lies past the limit.
std::string line_text_of(const std::string& line)
{
    std::size_t end = line.find_first_of(std::string("\n\0", 2));
    if (end == std::string::npos || end >= static_cast<std::size_t>(capability_line_limit))
        return "";
    return line.substr(0, end + 1);
}

// check_lines on the texts, each in a block of line_room bytes of its own,
// so that a sanitized build catches a read past the room; the bytes after a
// text are ones that would change its result if they were taken for it.
std::vector<checked_entry> check_texts(walk how, const std::vector<std::string>& texts)
{
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<line_text> lines;
    for (const std::string& text : texts) {
        std::vector<unsigned char> block(line_room, '\x01');
        std::copy(text.begin(), text.end(), block.begin());
        blocks.push_back(std::move(block));
    }
    for (std::size_t k = 0; k < texts.size(); ++k)
        lines.push_back({blocks[k].data(), texts[k].size()});
    std::vector<checked_entry> results(texts.size());
    check_lines(how, lines.data(), static_cast<int>(lines.size()), results.data());
    return results;
}

// The reference's answer for text, as check_lines gives it.
void expect_reference(const std::string& text, const checked_entry& e)
{
    std::string want_name;
    std::vector<unsigned char> want_value;
    std::string line = text;
    int want = parser_reference::check(reinterpret_cast<const unsigned char*>(line.c_str()), &want_name, &want_value);
    ASSERT_EQ(e.result, want);
    if (want == 1) {
        EXPECT_EQ(e.name, want_name);
        EXPECT_EQ(e.lengths.name, static_cast<int>(want_name.size()));
        EXPECT_EQ(std::vector<unsigned char>(e.value, e.value + e.lengths.value), want_value);
        EXPECT_EQ(e.value[e.lengths.value], 0);
    } else {
        EXPECT_STREQ(e.name, "");
        EXPECT_EQ(e.lengths.name, 0);
        EXPECT_EQ(e.lengths.value, 0);
    }
}

// The same table as the reader hands the lines to the parser, by either
// walk: a NUL ends a line's text, which then fails.
TEST(CheckLines, Grammar)
{
    for (walk how : walks) {
        for (const auto& row : line_cases) {
            SCOPED_TRACE(row.name);
            std::string text = line_text_of(row.line);
            if (text.empty())
                continue;
            checked_entry e = check_texts(how, {text})[0];
            ASSERT_EQ(e.result, row.result);
            if (row.result == 1) {
                EXPECT_STREQ(e.name, row.entry);
                EXPECT_EQ(e.lengths.name, static_cast<int>(std::strlen(row.entry)));
                EXPECT_EQ(bytes(e.value, e.value + e.lengths.value), row.value);
            }
        }
    }
}

// Room after the lines, as a stream's buffer has it.
const std::string room_after(line_room, 'z');

// plain_lines finds a line where it lies unless a NUL or a high byte comes
// before its newline, or it is too long.
TEST(PlainLines, GrammarLines)
{
    for (const auto& row : line_cases) {
        SCOPED_TRACE(row.name);
        std::string buffer = row.line + room_after;
        const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
        std::size_t newline = row.line.find('\n');
        bool fits = newline != std::string::npos && newline < static_cast<std::size_t>(capability_line_limit);
        for (std::size_t i = 0; fits && i < newline; ++i)
            fits = row.line[i] != '\0' && static_cast<unsigned char>(row.line[i]) < 0x80;
        line_text found[lines_at_once];
        int n = plain_lines(data, buffer.size(), 1, found);
        ASSERT_EQ(n, fits ? 1 : 0);
        if (n == 1) {
            EXPECT_EQ(found[0].at, data);
            EXPECT_EQ(found[0].length, newline + 1);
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
        "x",
        "Z",
        "=",
        ">",
        "[",
        "_",
        "9",
        "\\E",
        "\\\\",
        "\\^",
        "\\<",
        "\\t",
        "\\e",
        "\\x",
        "\\",
        "\\0",
        "\\01",
        "\\012",
        "\\000",
        "\\377",
        "\\400",
        "\\08",
        "^",
        "^a",
        "^Z",
        "^@",
        "^[",
        "^_",
        "^?",
        "^`",
        "^{",
        "<",
        ">",
        "<f0>",
        "<f20>",
        "<f21>",
        "<f1",
        "<F1>",
        "<home>",
        "<hom>",
        "<>",
        "<up_arrow>",
        "<left_arrow>",
        "|",
        " | ",
        "||",
        " \t",
        "\x01",
        "\x7f",
        "\xc8",
        "\r",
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
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string line = random_line(random);
        SCOPED_TRACE(line);
        char name[capability_name_max + 1];
        unsigned char value[capability_value_max + 1];
        int result = check_line(line.c_str(), name, value);
        std::string text = line_text_of(line);
        if (text.empty()) {
            // No newline within the limit: no line a reader hands on.
            ASSERT_EQ(result, 0);
            ++refused;
            continue;
        }
        std::string want_name;
        std::vector<unsigned char> want_value;
        int want =
            parser_reference::check(reinterpret_cast<const unsigned char*>(line.c_str()), &want_name, &want_value);
        good += want;
        ASSERT_EQ(result, want);
        if (want == 1) {
            EXPECT_EQ(name, want_name);
            EXPECT_EQ(std::vector<unsigned char>(value, value + std::strlen(reinterpret_cast<char*>(value))),
                      want_value);
        }
        for (walk how : walks)
            expect_reference(text, check_texts(how, {text})[0]);
    }
    // Both answers come up often enough to tell, and lines too long to take.
    EXPECT_GT(good, 2000);
    EXPECT_LT(good, 18000);
    EXPECT_GT(refused, 1000);
}

// Lines checked together give each what the reference gives it alone,
// whatever the others hold and however their lengths differ: pairs, and as
// many as check_lines takes at once.
TEST(CheckLines, TogetherAgreeWithReference)
{
    std::mt19937 random(19);
    const char* const plain[] = {"\n", "  \t\n", "x = ^@\n", "k = <f1>  the first key, and a long trailer after it\n"};
    int checked = 0;
    for (int i = 0; i < 8000; ++i) {
        std::vector<std::string> texts;
        auto count = static_cast<std::size_t>(i % 2 == 0 ? 2 : 1 + random() % lines_at_once);
        while (texts.size() < count) {
            std::string text = line_text_of(random() % 8 == 0 ? plain[random() % 4] : random_line(random));
            if (!text.empty())
                texts.push_back(text);
        }
        for (walk how : walks) {
            std::vector<checked_entry> results = check_texts(how, texts);
            for (std::size_t k = 0; k < texts.size(); ++k) {
                SCOPED_TRACE(texts[k]);
                expect_reference(texts[k], results[k]);
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 30000);
}

// Lines at every position of a buffer, as plain_lines finds them there and
// both walks check them where they lie, the buffer ending where the last of
// its bytes is: what plain_lines takes is what it should, and each line
// checks as the reference says.
TEST(PlainLines, LinesAtEveryPosition)
{
    std::mt19937 random(20);
    std::string buffer;
    while (buffer.size() < 6000) {
        std::string line = random_line(random);
        if (random() % 10 == 0)
            line[random() % line.size()] = static_cast<char>(0x80 + random() % 128);
        buffer += line;
    }
    std::vector<unsigned char> exact(buffer.begin(), buffer.end());
    int found_lines = 0;
    for (std::size_t at = 0; at < exact.size(); ++at) {
        SCOPED_TRACE(at);
        std::size_t ready = exact.size() - at;
        line_text found[lines_at_once];
        int n = plain_lines(exact.data() + at, ready, lines_at_once, found);
        // What should be found: lines in a row, each plain, each with the
        // room after its start.
        std::size_t start = at;
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(found[k].at, exact.data() + start);
            std::size_t end = buffer.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            ASSERT_EQ(found[k].length, end + 1 - start);
            ASSERT_LE(found[k].length, static_cast<std::size_t>(capability_line_limit));
            ASSERT_GE(exact.size() - start, line_room);
            for (std::size_t i = start; i < end; ++i)
                ASSERT_TRUE(exact[i] != 0 && exact[i] < 0x80) << i;
            start = end + 1;
        }
        if (n == 0 && exact.size() - at >= line_room) {
            // Nothing found: the line at the position is not plain.
            std::size_t end = buffer.find('\n', at);
            bool plain = end != std::string::npos && end - at < static_cast<std::size_t>(capability_line_limit);
            for (std::size_t i = at; plain && i < end; ++i)
                plain = exact[i] != 0 && exact[i] < 0x80;
            ASSERT_FALSE(plain);
        }
        if (n == 0)
            continue;
        found_lines += n;
        for (walk how : walks) {
            checked_entry results[lines_at_once];
            check_lines(how, found, n, results);
            for (int k = 0; k < n; ++k)
                expect_reference(std::string(reinterpret_cast<const char*>(found[k].at), found[k].length), results[k]);
        }
    }
    EXPECT_GT(found_lines, 5000);
}

}  // namespace
