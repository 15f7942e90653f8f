// Tests of the command runner's word splitting and scanning, the same on
// every host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/directories.h"

namespace {

// count copies of word, separator between them.
std::string repeated_words(const char* word, int count, const char* separator = " ")
{
    std::string line;
    // The separator goes before every word but the first: "a" three times gives "a a a", and a
    // count of 0 gives an empty line.
    for (int i = 0; i < count; ++i)
        line += (i == 0 ? "" : separator) + std::string(word);
    return line;
}

// The words that split_words stored, in order.
std::vector<std::string> stored_words(char** list)
{
    std::vector<std::string> out;
    // The size check ends the walk even if the closing null is absent.
    for (int i = 0; i < word_list_size && list[i] != nullptr; ++i)
        out.emplace_back(list[i]);
    return out;
}

TEST(CommandRunnerWords, SplitWords)
{
    struct row {
        const char* name;
        std::string text;
        // All words found, which can be more than were stored.
        int count;
        std::vector<std::string> words;
    };
    // The list keeps its last slot for the null, so 49 is the most it can store.
    const std::vector<std::string> a49(49, "a");
    // The literal is split after \x01 because the b that follows would otherwise be read as
    // another hex digit.
    const row rows[] = {
        {"blanks and tabs around", " \tprog  a\tb ", 3, {"prog", "a", "b"}},
        {"one word", "prog", 1, {"prog"}},
        {"empty", "", 0, {}},
        {"blanks and tabs only", " \t \t", 0, {}},
        {"other controls belong to words", "a\x01" "b\nc\rd e", 2, {"a\x01" "b\nc\rd", "e"}},
        {"quotes are no grouping", "\"a b\"", 2, {"\"a", "b\""}},
        {"49 words", repeated_words("a", 49), 49, a49},
        {"50 words: 49 stored", repeated_words("a", 50), 50, a49},
        {"80 words: 49 stored", repeated_words("a", 80), 80, a49},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<char> text(r.text.begin(), r.text.end());
        text.push_back('\0');
        // Exactly sized on the heap, so a store past the list is caught.
        std::vector<char*> list(word_list_size, text.data());
        // A value split_words cannot produce, so a count it failed to write would show.
        int count = -1;
        split_words(text.data(), &count, list.data());
        EXPECT_EQ(count, r.count);
        EXPECT_EQ(stored_words(list.data()), r.words);
        // The slots were filled with a non-null pointer, so a null here was written by
        // split_words: at index 3 for 3 words, at index 49 for 80.
        EXPECT_EQ(list[std::min<int>(count, word_list_size - 1)], nullptr);
        for (int i = 0; i < std::min<int>(count, word_list_size - 1); ++i) {
            // The stored words point into the caller's text and live only as long as it does.
            EXPECT_GE(list[i], text.data());
            EXPECT_LT(list[i], text.data() + text.size());
        }
    }
}

// run_command copies its line before splitting because of these cuts.
TEST(CommandRunnerWords, SplitCutsTheCallersStringAfterTheFirstWord)
{
    char text[] = "  prog a\tb";
    int count = 0;
    char* list[word_list_size];
    split_words(text, &count, list);
    EXPECT_STREQ(text, "  prog");
    EXPECT_EQ(list[0], text + 2);
    // Compares all 11 bytes, beyond the first null: the blank at index 6 and the tab at index 8
    // have become nulls.
    EXPECT_EQ(std::memcmp(text, "  prog\0a\0b", sizeof text), 0);
}

TEST(CommandRunnerWords, NextWordScansOnAndStopsAtTheEnd)
{
    struct row {
        const char* name;
        const char* text;
        const char* delimiters;
        std::vector<std::string> words;
    };
    const row rows[] = {
        {"own delimiter set", ",a,,bc,", ",", {"a", "bc"}},
        {"several delimiters", "a:b;c", ":;", {"a", "b", "c"}},
        {"blank is no delimiter unless listed", "a b,c", ",", {"a b", "c"}},
        {"text ends on a word", "a b", " ", {"a", "b"}},
        {"delimiters only", ",,", ",", {}},
        {"empty text", "", ",", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A writable copy, since next_word puts nulls into the text it scans.
        std::string text = r.text;
        std::vector<std::string> found;
        // For ",a,,bc," the calls give "a", then "bc" cut at index 6. The third starts on the
        // final null, returns nullptr and remembers that null, which ends later calls too.
        for (char* w = next_word(text.data(), r.delimiters); w != nullptr; w = next_word(nullptr, r.delimiters))
            found.emplace_back(w);
        EXPECT_EQ(found, r.words);
        // Used up: it stays so.
        EXPECT_EQ(next_word(nullptr, r.delimiters), nullptr);
    }
}

// There is one scan position for all callers: starting on second abandons first, whose "b" and "c"
// are not returned.
TEST(CommandRunnerWords, NewTextStartsAFreshScan)
{
    char first[] = "a b c";
    char second[] = "x y";
    EXPECT_STREQ(next_word(first, " "), "a");
    EXPECT_STREQ(next_word(second, " "), "x");
    EXPECT_STREQ(next_word(nullptr, " "), "y");
    EXPECT_EQ(next_word(nullptr, " "), nullptr);
    // The cut made in the abandoned text is not undone.
    EXPECT_STREQ(first, "a");
}

}  // namespace
