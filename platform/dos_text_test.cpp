// DOS text translation of a block: CR LF, lone CRs, Ctrl-Z and a CR at the
// block's end, without any file.
#include "platform/dos_text.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "tests/helpers/stream_reading.h"

namespace {

using platform::dos_text_block;
using platform::translate_dos_text;
using test_helpers::dos_text;

// The text left at the start of a block, together with the report that came with it.
struct translated {
    std::string text;
    dos_text_block made;
};

// Takes the block by value because the translation overwrites it in place; the caller's string
// stays as it was and can serve again for the next block size.
translated translate(std::string block)
{
    auto* bytes = reinterpret_cast<unsigned char*>(block.data());
    dos_text_block made = translate_dos_text(bytes, block.size());
    // Bytes past made.length are leftovers of the translation and are cut off, so comparing the
    // text also checks the length.
    return {block.substr(0, made.length), made};
}

TEST(DosText, TranslatesABlock)
{
    struct row {
        const char* name;
        std::string block;
        std::string text;
        std::size_t dropped;
        bool ended;
        bool cr_held;
    };
    // clang-format off
    const row rows[] = {
        {"CR LF becomes LF", "a\r\nb\r\n", "a\nb\n", 2, false, false},
        {"lone CR stays", "a\rb\n", "a\rb\n", 0, false, false},
        {"only the CR next to LF goes", "\r\r\nx", "\r\nx", 1, false, false},
        {"bare LF stays", "a\nb", "a\nb", 0, false, false},
        {"CR at the end is held", "ab\r", "ab", 0, false, true},
        {"of two CRs at the end the last is held", "a\r\r", "a\r", 0, false, true},
        {"a block of one CR", "\r", "", 0, false, true},
        {"CR LF at the very end", "a\r\n", "a\n", 1, false, false},
        {"Ctrl-Z ends the text", std::string("ab\r\n\x1a" "cd\r\n"), "ab\n", 1, true, false},
        {"CR before Ctrl-Z is passed, not held", std::string("a\r\x1a\n"), "a\r", 0, true, false},
        {"Ctrl-Z first", std::string("\x1a" "a"), "", 0, true, false},
        {"empty", "", "", 0, false, false},
        {"NUL and high bytes pass", std::string("\0\xff\r\n\x80", 5), std::string("\0\xff\n\x80", 4), 1, false, false},
        {"words without a CR, then CRs in every place of a word",
         "abcdefghijklmnop\r\nq\rrstuvw\r\nxyz0123\r\r\n", "abcdefghijklmnop\nq\rrstuvw\nxyz0123\r\n", 3, false,
         false},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        translated t = translate(r.block);
        EXPECT_EQ(t.text, r.text);
        EXPECT_EQ(t.made.dropped, r.dropped);
        EXPECT_EQ(t.made.ended, r.ended);
        EXPECT_EQ(t.made.cr_held, r.cr_held);
    }
}

// The input cut into blocks of at most size bytes, as a reader fills its
// buffer: a held CR goes in front of the next block, or out as it is when
// the input ends after it.
std::string translate_in_blocks(const std::string& raw, std::size_t size)
{
    std::string text;
    bool held = false;
    std::size_t at = 0;
    while (at < raw.size()) {
        std::string block = held ? "\r" : "";
        // A held CR takes up one byte of the block. With size 1 there would be no room left for
        // input and the loop would never advance, so size must be at least 2.
        std::size_t part = std::min(size - block.size(), raw.size() - at);
        block += raw.substr(at, part);
        at += part;
        translated t = translate(block);
        text += t.text;
        held = t.made.cr_held;
        // Nothing after a Ctrl-Z is read, and no CR can be held then.
        if (t.made.ended)
            return text;
    }
    // With the input at its end no LF can follow, so a held CR is text after all.
    return held ? text + "\r" : text;
}

TEST(DosText, BlockEdgesChangeNothing)
{
    // clang-format off
    const std::string inputs[] = {
        "a\r\nb\r\n",
        "\r\r\n\r\r",
        "line one\r\nline two\rstill two\r\n\r\n",
        std::string("ab\r\r\n\x1a" "cd\r\n"),
        std::string("\r\x1a\r\n"),
        "\r",
    };
    // clang-format on
    for (const auto& raw : inputs) {
        // From the smallest size that works up to one byte more than the input, so that block
        // edges fall between different bytes and the last sizes take it whole. In blocks of 2,
        // "ab\r\r\n" goes as "ab", "\r\r" with its last CR held, then "\r\n", and gives "ab\r\n".
        for (std::size_t size = 2; size <= raw.size() + 1; ++size) {
            SCOPED_TRACE(testing::PrintToString(raw) + " in blocks of " + std::to_string(size));
            EXPECT_EQ(translate_in_blocks(raw, size), dos_text(raw));
        }
    }
}

}  // namespace
