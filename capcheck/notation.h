// The capability notation: its limits, the key names, and the renderer that
// writes a byte in the notation again.
#pragma once

constexpr int capability_line_limit = 121;  // the newline included
constexpr int capability_name_max = 20;
constexpr int capability_value_max = 90;
constexpr int rendered_byte_max = 13;  // "<right_arrow>"

// The named keys: codes first_key_code and on, their names in code order,
// brackets included. "<f0>" ... "<f20>" are 140 ... 160.
constexpr int first_key_code = 128;
constexpr int key_count = 33;
inline constexpr const char* key_names[key_count] = {
    "<left_arrow>", "<right_arrow>", "<down_arrow>", "<up_arrow>", "<home>",    "<help>", "<del_char>",
    "<ins_char>",   "<del_line>",    "<ins_line>",   "<next_pg>",  "<prev_pg>", "<f0>",   "<f1>",
    "<f2>",         "<f3>",          "<f4>",         "<f5>",       "<f6>",      "<f7>",   "<f8>",
    "<f9>",         "<f10>",         "<f11>",        "<f12>",      "<f13>",     "<f14>",  "<f15>",
    "<f16>",        "<f17>",         "<f18>",        "<f19>",      "<f20>",
};

// The notation of one byte (low 8 bits of code): a key name for 128..160,
// else render_byte's text.
const char* render_code(int code);

// 1 to 4 characters in one result area, overwritten by the next call.
const char* render_byte(int byte);

// The rendered value (render_code of each byte, joined), without a NUL,
// giving the end of the text; out needs room for value_length *
// rendered_byte_max + 16 characters.
char* render_value_end(const unsigned char* value, char* out);
