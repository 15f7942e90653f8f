// The checker's line reader: capability lines from a text stream, copied to
// an area or, where they lie whole in the stream's buffer, checked in place.
#pragma once

#include <cstddef>

#include "capcheck/notation.h"
#include "platform/platform.h"

// 1 when a whole line, its newline included, is in area (room for limit + 1);
// 0 otherwise, the rest of an overlong line dropped. Bytes are taken by their
// low 7 bits.
int read_capability_line(platform::stream* input, char* area, int limit);

// The length, newline included, of the line at the start of data when it
// can be checked where it lies: its newline within capability_line_limit
// bytes and no NUL and no byte above 127 before it. 0 otherwise, and also
// when fewer than 128 bytes are ready.
std::size_t in_place_line_length(const unsigned char* data, std::size_t ready);

// in_place_line_length of the line at data, and in *second that of the line
// after it when it too can be checked where it lies (0 when not, and when
// the first cannot).
std::size_t in_place_line_pair(const unsigned char* data, std::size_t ready, std::size_t* second);
