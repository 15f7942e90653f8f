// The capability line's parser: check_lines splits lines into their names
// and value bytes, by one of two walks; check_line does it for one
// NUL-terminated line.
#pragma once

#include <cstddef>

#include "capcheck/notation.h"

// The filled lengths of the name and value areas.
struct entry_lengths {
    int name;
    int value;
};

// What check_lines gives for one line. The value is built where it is
// kept, in room that a faulty line's value cannot overrun; the name comes
// first, so that a block stored in it stays in one cache line.
struct alignas(64) checked_entry {
    char name[capability_name_max + 1];
    int result;  // 1 well formed, 0 a format error
    entry_lengths lengths;
    unsigned char value[256];  // every place an 8-bit index reaches
};

// A line to check: length bytes (1 to capability_line_limit) at at, the last
// of them the newline or a NUL and neither before it. The parser may read
// line_room bytes from at, whatever lies after the line.
struct line_text {
    const unsigned char* at;
    std::size_t length;
};

constexpr std::size_t line_room = 160;

// The walks give the same results and differ in where they are fast. The
// table takes each byte with one look-up and no branch on the bytes, two
// lines in step; the steps take a state at a time, runs at once, and are
// the faster while the processor foresees their branches: on lines that
// look alike, with short values.
enum class walk { table, steps };

// The most lines that check_lines takes at once.
constexpr int lines_at_once = 8;

// Checks lines[0] to lines[count - 1] (count 1 to lines_at_once) into
// results, as check_line would each: a line that ends with a NUL is a format
// error. On success the lengths are those of the name and the value; after
// a format error both are empty.
void check_lines(walk how, const line_text* lines, int count, checked_entry* results);

// 1 when line (NUL-terminated, ending with its newline within
// capability_line_limit characters) is well formed, 0 on a format error; a
// text that has no newline that early is one. Fills name (room for 21) and
// value (room for 91, bytes 1..255, NUL-terminated); after a format error
// neither is meaningful.
int check_line(const char* line, char* name, unsigned char* value);
