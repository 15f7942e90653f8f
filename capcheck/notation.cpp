// The capability notation's texts: every byte rendered once, at compile time.
#include "capcheck/notation.h"

#include <cstring>

namespace {

// Works out the text of all 256 byte values at compile time, in one table with plain byte notation
// and one where key codes have their names, so that rendering is a lookup and a copy. The value
// renderers copy 16-byte entries but advance by the text's length, so the next text overwrites the
// padding. render_code shares render_byte's result area for codes that are not keys.
constexpr bool is_key_code(int code)
{
    return code >= first_key_code && code < first_key_code + key_count;
}

// Sixteen bytes, so that a text is copied as one block whatever its length.
struct alignas(16) rendered_text {
    char text[15];
    unsigned char length;
};

constexpr rendered_text text_of(const char* s)
{
    rendered_text r{};
    // A text of more than 15 characters would index past the array, which constant evaluation
    // rejects, so an overlong key name stops the build.
    while (s[r.length] != '\0') {
        r.text[r.length] = s[r.length];
        ++r.length;
    }
    return r;
}

constexpr rendered_text chars_text(char first, char second)
{
    rendered_text r{};
    r.text[0] = first;
    r.text[1] = second;
    r.length = second == '\0' ? 1 : 2;
    return r;
}

constexpr rendered_text octal_text(int byte)
{
    // For example 200 gives the digits 3, 1 and 0, so "\310".
    rendered_text r{};
    r.text[0] = '\\';
    r.text[1] = static_cast<char>('0' + (byte >> 6));
    r.text[2] = static_cast<char>('0' + ((byte >> 3) & 7));
    r.text[3] = static_cast<char>('0' + (byte & 7));
    r.length = 4;
    return r;
}

constexpr const char* escape_of(int byte)
{
    switch (byte) {
    case 8: return "\\b";
    case 9: return "\\t";
    case 10: return "\\n";
    case 12: return "\\f";
    case 13: return "\\r";
    case 27: return "\\E";
    case '<': return "\\<";
    case '\\': return "\\\\";
    case '^': return "\\^";
    default: return nullptr;
    }
}

// A printable character stands for itself, except "<", "\\" and "^": those
// would start an item when read back, so they take their escapes.
constexpr rendered_text byte_text(int byte)
{
    if (byte >= 128)
        return octal_text(byte);
    if (byte >= 33 && byte <= 126 && escape_of(byte) == nullptr)
        return chars_text(static_cast<char>(byte), '\0');
    if (escape_of(byte) != nullptr)
        return text_of(escape_of(byte));
    if (byte >= 1 && byte <= 31)
        return chars_text('^', static_cast<char>(byte + 64));
    // Left for this line are 0, 32 and 127: "\000", "\040" and "\177".
    return octal_text(byte);
}

struct text_table {
    rendered_text byte[256];  // render_byte
    rendered_text code[256];  // render_code
};

constexpr text_table make_texts()
{
    text_table t{};
    for (int b = 0; b < 256; ++b) {
        t.byte[b] = byte_text(b);
        t.code[b] = is_key_code(b) ? text_of(key_names[b - first_key_code]) : t.byte[b];
    }
    return t;
}

constexpr text_table texts = make_texts();

// Holds the longest byte text, four octal characters, and a NUL; key names would not fit and are
// returned from key_names instead.
char render_area[5];

}  // namespace

const char* render_byte(int byte)
{
    const rendered_text& t = texts.byte[byte & 255];
    std::memcpy(render_area, t.text, t.length + 1u);
    return render_area;
}

const char* render_code(int code)
{
    // Masked before the range test, so 386 becomes 130 and gives "<down_arrow>".
    code &= 255;
    if (is_key_code(code))
        return key_names[code - first_key_code];
    return render_byte(code);
}

// Each text is copied as its whole block of 16, which the room allows.
char* render_value_end(const unsigned char* value, char* out)
{
    for (; *value != 0; ++value) {
        const rendered_text& t = texts.code[*value];
        std::memcpy(out, &t, sizeof t);
        out += t.length;
    }
    return out;
}
