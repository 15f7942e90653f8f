// Tests of the name matcher: the suite's two patterns and the edge cases of
// sets, stars, trailing blanks and high-bit bytes.
#include <gtest/gtest.h>

#include "support/support.h"

namespace {

// One row of a table: name labels the case in a failure message, subject goes to pattern_match as
// its first argument and pattern as its second. Swapping the two still compiles, since both are
// plain strings. result is the exact return value, 1 for a match and 0 for none.
struct match_case {
    const char* name;
    const char* subject;
    const char* pattern;
    int result;
};

// The last star also accepts an empty rest, so "c:" matches. Each member before a dash becomes the
// new low bound: for "c" the range a-z hits, then A-Z misses because Z is below c, and one hit is
// enough.
const char* const drive = "[a-zA-Z]:*";
// Only the extension ignores case, through one set per letter. On "A.B.BAT" the star first stops
// at the point before "B.", where the second set fails on the next point, then moves on to the
// last point and succeeds.
const char* const batch = "*.[Bb][Aa][Tt]";

const match_case suite_patterns[] = {
    {"drive and path", "C:\\DIR\\F.LST", drive, 1},
    {"drive alone", "c:", drive, 1},
    {"letter without colon", "c", drive, 0},
    {"digit is no drive", "1:X", drive, 0},
    {"second letter is no colon", "CC:", drive, 0},
    {"backslash is no drive", "\\DIR", drive, 0},
    {"batch file", "AUTOEXEC.BAT", batch, 1},
    {"mixed case extension", "run.bAt", batch, 1},
    {"star moves to the last point", "A.B.BAT", batch, 1},
    {"star takes nothing", ".bat", batch, 1},
    {"trailing blanks", "RUN.BAT  ", batch, 1},
    {"letter after the extension", "RUN.BATCH", batch, 0},
    {"no point", "BAT", batch, 0},
    {"word after blank", "X.BAT X", batch, 0},
    {"other extension", "RUN.BAK", batch, 0},
};

// The set rows pin how a low bound lives on. In "[a-c-e]" the c is used up as a high bound, so the
// second dash still counts from a and d hits. In "[z-a]" the dash is skipped for a name character
// below z, which leaves a as a plain member; z itself hits as a member, and m meets neither.
const match_case edge_cases[] = {
    {"empty pattern, empty name", "", "", 1},
    {"empty pattern, blanks", "   ", "", 1},
    {"empty pattern, blank then letter", " a", "", 0},
    {"empty pattern, tab is no blank", "\t", "", 0},
    {"lone star, empty name", "", "*", 1},
    {"lone star, any name", "anything at all", "*", 1},
    {"question mark, empty name", "", "?", 0},
    {"question mark takes a blank", " ", "?", 1},
    {"star at the end of the name", "a", "a*", 1},
    {"two stars need a character", "a", "a**", 0},
    {"star then literal needs a character", "", "*a", 0},
    {"blank after pattern literal", "AB", "AB ", 0},
    {"blank before pattern literal", "AB", " AB", 0},
    {"literal run then trailing blanks", "AB  ", "AB", 1},
    {"unclosed set", "abc", "[abc", 0},
    {"unclosed set after literal", "abc", "a[bc", 0},
    {"empty set", "a", "[]", 0},
    {"empty set before bracket", "]", "[]a]", 0},
    {"empty set before letter", "a", "[]a]", 0},
    {"bracket in a set", "[", "[[]", 1},
    {"star in a set", "*", "[*]", 1},
    {"question mark in a set", "?", "[?]", 1},
    {"question mark in a set is literal", "a", "[?]", 0},
    {"sets of backslash and star", "\\*", "[\\*][\\*]", 1},
    {"leading dash ignored, letter hits", "a", "[-a]", 1},
    {"leading dash ignored, dash misses", "-", "[-a]", 0},
    {"dash takes bracket as high bound", "ax", "[a-]x]", 0},
    {"set runs on to the second bracket", "a", "[a-]x]", 1},
    {"range to bracket never closes", "a", "[a-]", 0},
    {"range to bracket, above low", "z", "[a-]", 0},
    {"range to bracket, below low", "A", "[a-]", 0},
    {"dash at the end of the pattern", "b", "[a-", 0},
    {"range chains from last member", "d", "[a-c-e]", 1},
    {"first range alone misses", "d", "[a-c]", 0},
    {"reversed range, low end", "a", "[z-a]", 1},
    {"reversed range, high end", "z", "[z-a]", 1},
    {"reversed range, middle", "m", "[z-a]", 0},
    {"case matters", "A", "[a-z]", 0},
    {"range hit", "m", "[a-z]", 1},
    {"set at the end of the name", "", "[a-z]", 0},
    {"negative low bound at the end of the name", "", "[\x80-z]", 0},
    {"negative low bound takes a letter", "m", "[\x80-z]", 1},
    {"set then rest", "ab", "[a]b", 1},
    {"question then rest", "ab", "?b", 1},
};

// Name bytes with the high bit set: the first character of a step counts
// by its low seven bits, the rest of a literal run by all eight.
const match_case high_bit_cases[] = {
    {"masked first byte meets literal", "\xE1", "a", 1},
    {"literal run compares eight bits", "x\xE1", "xa", 0},
    {"question starts a new step", "x\xE1", "x?", 1},
    {"set starts a new step", "x\xE1", "x[a]", 1},
    {"high pattern byte first in a step", "\xE1", "\xE1", 0},
    {"high pattern byte in a set", "\xE1", "[\xE1]", 0},
    {"high pattern byte inside a run", "x\xE1", "x\xE1", 1},
    {"0x80 takes a question mark", "\x80", "?", 1},
    {"0x80 takes a star", "\x80", "*", 1},
    {"0x80 is no end of name", "\x80", "", 0},
    {"0x80 meets no literal", "\x80", "\x80", 0},
    {"0xA0 first counts as a blank", "\xA0", "", 1},
    {"0xA0 later is no blank", " \xA0", "", 0},
    {"high byte below every letter", "\xE1", "[\x80-\xFF]", 0},
    {"masked byte in a range", "\xE1", "[a-z]", 1},
    {"high byte in a run is no blank", "AB\xA0", "AB", 0},
    {"high drive byte has a prefix", "\xC5:\\X", drive, 1},
};

// Walks the half-open range from begin up to, but not including, end, so the callers can pass
// std::begin and std::end of a table.
void run_cases(const match_case* begin, const match_case* end)
{
    for (const match_case* c = begin; c != end; ++c) {
        // Names the row in any failure below, which would otherwise show only this shared loop;
        // the trace ends with the loop body.
        SCOPED_TRACE(c->name);
        // EXPECT rather than ASSERT, so that one failing row does not hide the rows after it.
        EXPECT_EQ(pattern_match(c->subject, c->pattern), c->result);
    }
}

TEST(PatternMatch, SuitePatterns)
{
    run_cases(std::begin(suite_patterns), std::end(suite_patterns));
}

TEST(PatternMatch, EdgeCases)
{
    run_cases(std::begin(edge_cases), std::end(edge_cases));
}

// The masking works only on the byte that starts a step: 0xC5 becomes 0x45, the letter E, and so
// passes as a drive, while 0xA0 after a blank is compared whole and is no blank.
TEST(PatternMatch, HighBitBytes)
{
    run_cases(std::begin(high_bit_cases), std::end(high_bit_cases));
}

TEST(PatternMatch, LeavesItsArgumentsUnchanged)
{
    // Writable arrays, unlike the literals in the tables, so a matcher that cut off blanks or
    // wrote a terminator would leave a visible change. The input takes both the star's retries and
    // the check for trailing blanks.
    char name[] = "A.B.BAT  ";
    char pattern[] = "*.[Bb][Aa][Tt]";
    EXPECT_EQ(pattern_match(name, pattern), 1);
    EXPECT_STREQ(name, "A.B.BAT  ");
    EXPECT_STREQ(pattern, "*.[Bb][Aa][Tt]");
}

}  // namespace
