// Streams on memory: reading, writing, a full area, update and append
// modes, as a file would give them, with no file at all.
#include <string>

#include <gtest/gtest.h>

#include "tests/helpers/memory_stream.h"
#include "tests/helpers/stream_reading.h"

namespace {

using namespace platform;
using test_helpers::dos_text;
using test_helpers::read_views;

// An area of capacity bytes holding content, and its length.
struct memory {
    explicit memory(const std::string& content, std::size_t capacity = 0)
        : area(std::max(capacity, content.size()), '\0'), size(content.size())
    {
        area.replace(0, content.size(), content);
    }
    stream* open(const char* mode) { return open_memory_stream(area.data(), &size, area.size(), mode); }
    std::string content() const { return area.substr(0, size); }

    std::string area;
    std::size_t size;
};

// Larger than any stream buffer, with CR LF, lone CRs and zeros among the bytes.
std::string large_text()
{
    std::string raw;
    for (std::size_t i = 0; raw.size() < 700 * 1024; ++i) {
        raw.append(i % 37, static_cast<char>(i % 251));
        raw += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n";
    }
    for (char& c : raw)
        if (c == 26)
            c = 'z';
    return raw;
}

TEST(MemoryStream, ReadsAsAFile)
{
    const std::string raw = large_text();
    for (const char* mode : {"rb", "r"}) {
        SCOPED_TRACE(mode);
        memory m(raw);
        stream* s = m.open(mode);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(stream_descriptor(s), -1);
        EXPECT_EQ(skip_input_zeros(s), 0u);  // memory keeps no map of holes
        std::string got = read_views(s);
        EXPECT_TRUE(got == (mode[1] == 'b' ? raw : dos_text(raw)));  // whole: a mismatch would flood the log
        EXPECT_TRUE(stream_eof(s));
        EXPECT_FALSE(stream_error(s));
        EXPECT_EQ(close_stream(s), 0);
        EXPECT_TRUE(m.content() == raw);
    }
}

TEST(MemoryStream, WritesAsAFile)
{
    memory m("", 1 << 20);
    stream* s = m.open("wb");
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(make_sparse(s));
    std::string big(100 * 1024, 'b');
    EXPECT_EQ(print(s, "head %d;", 1), 7);
    EXPECT_EQ(write_bytes(s, big.data(), big.size()), 0);
    EXPECT_EQ(write_zeros(s, 70000), 0);
    EXPECT_EQ(put_byte('!', s), '!');
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_TRUE(m.content() == "head 1;" + big + std::string(70000, '\0') + "!");
}

TEST(MemoryStream, ASmallAreaTakesWritesOfEverySize)
{
    // The buffer is no larger than the area: writes longer than what is left
    // of it, or than all of it, still land in order.
    memory m("", 40);
    stream* s = m.open("wb");
    ASSERT_NE(s, nullptr);
    std::string expected;
    for (std::size_t n : {1, 7, 13, 2, 17}) {
        std::string piece(n, static_cast<char>('a' + n % 26));
        EXPECT_EQ(write_bytes(s, piece.data(), n), 0);
        expected += piece;
    }
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(m.content(), expected);
}

TEST(MemoryStream, AFullAreaIsAWriteError)
{
    struct row {
        const char* name;
        int (*write)(stream*);
    };
    // clang-format off
    const row rows[] = {
        {"bytes one by one", [](stream* s) {
             for (int i = 0; i < 200; ++i)
                 (void)put_byte('x', s);
             return 0;
         }},
        {"a large block", [](stream* s) { return write_bytes(s, std::string(200, 'x').data(), 200); }},
        {"a long print", [](stream* s) { return print(s, "%s", std::string(200, 'x').c_str()); }},
        {"zeros", [](stream* s) { return write_zeros(s, 200); }},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        memory m("", 100);
        stream* s = m.open("wb");
        ASSERT_NE(s, nullptr);
        (void)r.write(s);
        EXPECT_EQ(close_stream(s), -1);
        EXPECT_EQ(m.size, 100u);  // what fits is written, as on a full disk
    }
}

TEST(MemoryStream, UpdateAndAppend)
{
    memory bin("abcdefgh", 16);
    stream* s = bin.open("r+b");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(get_byte(s), 'a');
    EXPECT_EQ(get_byte(s), 'b');
    EXPECT_EQ(put_byte('X', s), 'X');
    EXPECT_EQ(get_byte(s), 'd');
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(bin.content(), "abXdefgh");

    memory text("a\r\nb\r\nc\r\n", 16);
    s = text.open("r+");
    EXPECT_EQ(get_byte(s), 'a');
    EXPECT_EQ(get_byte(s), '\n');
    EXPECT_EQ(put_byte('Z', s), 'Z');
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(text.content(), "a\r\nZ\r\nc\r\n");

    memory log("old", 16);
    s = log.open("a");
    EXPECT_EQ(print(s, "new"), 3);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(log.content(), "oldnew");
}

TEST(MemoryStream, RefusesWhatNoFileCouldBe)
{
    memory m("abc", 3);
    EXPECT_EQ(m.open("x"), nullptr);
    EXPECT_EQ(m.open(""), nullptr);
    m.size = 4;  // longer than the area
    EXPECT_EQ(m.open("rb"), nullptr);
}

}  // namespace
