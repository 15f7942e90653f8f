// The capability line's parser: check_line splits a line into its name and
// its value bytes; check_line_in_place does the same where the line lies.
#pragma once

#include <cstddef>

#include "capcheck/notation.h"

// 1 when line (NUL-terminated, ending with its newline) is well formed, 0 on
// a format error. Fills name (room for 21) and value (room for 91, bytes
// 1..255, NUL-terminated); after a format error neither is meaningful.
int check_line(const char* line, char* name, unsigned char* value);

// The first index at or after index whose character is not a blank; stops
// at the newline and the NUL.
int skip_blanks(const char* text, int index);

// The filled lengths of the name and value areas.
struct entry_lengths {
    int name;
    int value;
};

// check_line on a line of length bytes that in_place_line_length accepted
// (length is what it gave); the same result, name and value, and on success
// their lengths in *lengths.
int check_line_in_place(const unsigned char* line, std::size_t length, char* name, unsigned char* value,
                        entry_lengths* lengths);

// The two walks of the line that check_line_in_place takes, for the tests:
// by steps, a step for each state of the machine; by bytes, one table
// look-up for each byte. Each gives what check_line_in_place gives.
enum class line_walk { by_steps, by_bytes };
int check_line_in_place_walking(line_walk walk, const unsigned char* line, std::size_t length, char* name,
                                unsigned char* value, entry_lengths* lengths);
