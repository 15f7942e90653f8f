// The capability line's parser: check_line splits a line into its name and
// its value bytes; check_line_in_place does the same where the line lies,
// and check_two_lines_in_place for two such lines at once.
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

// check_line on the length bytes at line, which end with the newline and
// hold no NUL (as in_place_line_length finds them): the same result, name
// and value, and on success their lengths in *lengths. Reads no byte past
// the newline.
int check_line_in_place(const unsigned char* line, std::size_t length, char* name, unsigned char* value,
                        entry_lengths* lengths);

// What check_line_in_place gives for one line. The value is built where it
// is kept, in room that a faulty line's value cannot overrun.
struct checked_entry {
    int result;
    entry_lengths lengths;
    char name[capability_name_max + 1];
    unsigned char value[256];  // every place an 8-bit index reaches
};

// check_line_in_place on two lines at once, results[0] for the first. Reads
// no byte past either newline.
void check_two_lines_in_place(const unsigned char* first, std::size_t first_length, const unsigned char* second,
                              std::size_t second_length, checked_entry* results);
