// The checker's line reader: capability lines from a text stream, each
// handed out once and checked.
#pragma once

#include <cstddef>

#include "capcheck/notation.h"
#include "capcheck/parser.h"
#include "platform/platform.h"

// The lines read ahead and checked, and where the next of them is. Lines
// that lie whole in the stream's buffer are checked there; the others are
// copied first, by their low 7 bits. Which walk checks them follows the
// values of the lines before (recent_values).
struct line_reader {
    platform::stream* input;
    int count = 0;
    int next = 0;
    unsigned recent_values = 0;
    checked_entry lines[lines_at_once]{};
    unsigned char copy[line_room]{};
};

// The next line of r's input, checked (result 1 or 0), or with result -1
// when it could not be read: longer than capability_line_limit with its
// newline (the rest of it then dropped), or the read failed. Null at the end
// of input, a last line without its newline included.
inline const checked_entry* next_line(line_reader* r);

// next_line once the lines read ahead are used up.
const checked_entry* read_ahead(line_reader* r);

inline const checked_entry* next_line(line_reader* r)
{
    return r->next < r->count ? &r->lines[r->next++] : read_ahead(r);
}

// The lines from the start of data (ready bytes) that can be checked where
// they lie, into lines (room for most), and their count: each with
// its newline within capability_line_limit bytes, no NUL and no byte above
// 127 before it, and line_room bytes ready from its start. The first that
// cannot ends them.
int plain_lines(const unsigned char* data, std::size_t ready, int most, line_text* lines);
