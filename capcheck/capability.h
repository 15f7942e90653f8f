// The capability notation: one line's grammar, its parser and the renderer
// that writes a byte in the notation again; and the checker's line reader.
#pragma once

#include "platform/platform.h"

constexpr int capability_line_limit = 121;   // the newline included
constexpr int capability_name_max = 20;
constexpr int capability_value_max = 90;
constexpr int rendered_byte_max = 13;        // "<right_arrow>"

// 1 when line (NUL-terminated, ending with its newline) is well formed, 0 on
// a format error. Fills name (room for 21) and value (room for 91, bytes
// 1..255, NUL-terminated); after a format error neither is meaningful.
int check_line(const char* line, char* name, unsigned char* value);

// The notation of one byte (low 8 bits of code): a key name for 128..160,
// else render_byte's text.
const char* render_code(int code);

// 1 to 4 characters in one result area, overwritten by the next call.
const char* render_byte(int byte);

// The first index at or after index whose character is not a blank; stops
// at the newline and the NUL.
int skip_blanks(const char* text, int index);

// 1 when a whole line, its newline included, is in area (room for limit + 1);
// 0 otherwise, the rest of an overlong line dropped. Bytes are taken by their
// low 7 bits.
int read_capability_line(platform::stream* input, char* area, int limit);

// The rendered value, joined; out needs room for 90 * 13 + 1.
void render_value(const unsigned char* value, char* out);

// ---- In-place checking: lines that lie whole in a stream's buffer ----------

// The filled lengths of the name and value areas.
struct entry_lengths {
    int name;
    int value;
};

// The length, newline included, of the line at the start of data when it
// can be checked where it lies: its newline within capability_line_limit
// bytes, no NUL and no byte above 127 before it, and at least 16 of the
// ready bytes after it. 0 otherwise.
std::size_t in_place_line_length(const unsigned char* data, std::size_t ready);

// check_line on a line that in_place_line_length accepted; the same result,
// name and value, and on success their lengths in *lengths.
int check_line_in_place(const unsigned char* line, char* name, unsigned char* value, entry_lengths* lengths);

// render_value without the NUL, giving the end of the text; out needs room
// for value_length * rendered_byte_max + 16 characters.
char* render_value_end(const unsigned char* value, char* out);
