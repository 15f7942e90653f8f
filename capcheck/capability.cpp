// The capability notation: the line parser, the byte renderer and the line reader.
#include "capcheck/capability.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int first_key_code = 128;
constexpr int key_count = 33;

constexpr const char* key_names[key_count] = {
    "<left_arrow>", "<right_arrow>", "<down_arrow>", "<up_arrow>", "<home>",
    "<help>", "<del_char>", "<ins_char>", "<del_line>", "<ins_line>",
    "<next_pg>", "<prev_pg>", "<f0>", "<f1>", "<f2>",
    "<f3>", "<f4>", "<f5>", "<f6>", "<f7>",
    "<f8>", "<f9>", "<f10>", "<f11>", "<f12>",
    "<f13>", "<f14>", "<f15>", "<f16>", "<f17>",
    "<f18>", "<f19>", "<f20>",
};

constexpr bool is_key_code(int code)
{
    return code >= first_key_code && code < first_key_code + key_count;
}

// ---- Precomputed texts ------------------------------------------------------

struct rendered_text {
    unsigned char length;
    char text[rendered_byte_max + 1];
};

constexpr rendered_text text_of(const char* s)
{
    rendered_text r{};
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

// The tests run in this order, so 60, 92 and 94 fall through to their escapes.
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

char render_area[5];

// ---- Character classes ------------------------------------------------------

constexpr unsigned char class_blank = 0x01;
constexpr unsigned char class_letter = 0x02;
constexpr unsigned char class_name = 0x04;   // letter, digit or "_"
constexpr unsigned char class_plain = 0x08;  // a value item that is itself
constexpr unsigned char class_octal = 0x10;

constexpr bool is_letter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

struct class_table {
    unsigned char of[256];
};

constexpr class_table make_classes()
{
    class_table t{};
    for (int c = 0; c < 256; ++c) {
        unsigned char k = 0;
        if (c == ' ' || c == '\t')
            k |= class_blank;
        if (is_letter(c))
            k |= class_letter | class_name;
        if ((c >= '0' && c <= '9') || c == '_')
            k |= class_name;
        if (c >= 33 && c <= 126 && c != '\\' && c != '^' && c != '<' && c != '|')
            k |= class_plain;
        if (c >= '0' && c <= '7')
            k |= class_octal;
        t.of[c] = k;
    }
    return t;
}

constexpr class_table classes = make_classes();

inline bool has_class(unsigned char c, unsigned char k)
{
    return (classes.of[c] & k) != 0;
}

// ---- The parser ---------------------------------------------------------------

enum class parse_state {
    line_start = 0,
    in_name = 1,
    after_name = 2,
    in_escape = 3,
    in_value = 4,
    in_control = 5,
    done = 6,
    after_value = 7,
    trailer = 8,
    in_octal = 9,
    in_key = 10,
    in_joiner = 11,
    failed = 12,
};

struct parser {
    const char* line;
    int position;
    int name_length;
    int value_length;
    char* name;
    unsigned char* value;
    int result;

    unsigned char current() const { return static_cast<unsigned char>(line[position]); }
    unsigned char at(int i) const { return static_cast<unsigned char>(line[i]); }
};

parse_state step_line_start(parser& p)
{
    p.position = skip_blanks(p.line, p.position);
    unsigned char c = p.current();
    if (c == '\n' || c == '\0')
        return parse_state::trailer;
    if (!has_class(c, class_letter))
        return parse_state::failed;
    p.name[p.name_length++] = static_cast<char>(c);
    ++p.position;
    return parse_state::in_name;
}

parse_state step_in_name(parser& p)
{
    while (has_class(p.current(), class_name)) {
        if (p.name_length == capability_name_max)
            return parse_state::failed;
        p.name[p.name_length++] = static_cast<char>(p.current());
        ++p.position;
    }
    return parse_state::after_name;
}

parse_state step_after_name(parser& p)
{
    p.position = skip_blanks(p.line, p.position);
    if (p.current() != '=')
        return parse_state::failed;
    p.position = skip_blanks(p.line, p.position + 1);
    return p.current() == '|' ? parse_state::failed : parse_state::in_value;
}

parse_state step_in_escape(parser& p)
{
    unsigned char c = p.current();
    if (c >= '0' && c <= '3')
        return parse_state::in_octal;
    unsigned char byte;
    switch (c) {
    case 'E': byte = 27; break;
    case '\\': byte = '\\'; break;
    case '^': byte = '^'; break;
    case '<': byte = '<'; break;
    case 'b': byte = 8; break;
    case 'f': byte = 12; break;
    case 'n': byte = 10; break;
    case 'r': byte = 13; break;
    case 't': byte = 9; break;
    default: return parse_state::failed;
    }
    p.value[p.value_length++] = byte;
    ++p.position;
    return parse_state::in_value;
}

// Takes a whole run of plain characters in one step: they are the bulk of
// every value, and each would otherwise cost a round through the dispatch.
parse_state step_in_value(parser& p)
{
    for (;;) {
        unsigned char c = p.current();
        if (c == '\n' || c == ' ' || c == '\t' || c == '|' || c == '\0')
            return parse_state::after_value;
        if (c < 33 || c >= 127)
            return parse_state::failed;
        if (p.value_length == capability_value_max)
            return parse_state::failed;
        ++p.position;
        if (c == '\\')
            return parse_state::in_escape;
        if (c == '^')
            return parse_state::in_control;
        if (c == '<')
            return parse_state::in_key;
        p.value[p.value_length++] = c;
    }
}

parse_state step_in_control(parser& p)
{
    unsigned char c = p.current();
    if (c >= 'a' && c <= 'z')
        c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c < 65 || c > 95)
        return parse_state::failed;
    p.value[p.value_length++] = static_cast<unsigned char>(c - 64);
    ++p.position;
    return parse_state::in_value;
}

parse_state step_after_value(parser& p)
{
    p.position = skip_blanks(p.line, p.position);
    return p.current() == '|' ? parse_state::in_joiner : parse_state::trailer;
}

parse_state step_trailer(parser& p)
{
    while (p.current() != '\n' && p.current() != '\0')
        ++p.position;
    if (p.current() == '\0')
        return parse_state::failed;
    p.result = 1;
    return parse_state::done;
}

parse_state step_in_octal(parser& p)
{
    // The && order keeps the look-ahead from passing a NUL.
    if (!has_class(p.at(p.position + 1), class_octal) || !has_class(p.at(p.position + 2), class_octal))
        return parse_state::failed;
    int byte = (p.current() - '0') * 64 + (p.at(p.position + 1) - '0') * 8 + (p.at(p.position + 2) - '0');
    if (byte == 0)
        return parse_state::failed;
    p.value[p.value_length++] = static_cast<unsigned char>(byte);
    p.position += 3;
    return parse_state::in_value;
}

// The same answer as comparing with render_code(k) for k = 128..191 in turn:
// only key names begin with "<", and they are searched in code order.
parse_state step_in_key(parser& p)
{
    int end = p.position;
    while (p.at(end) >= 33 && p.at(end) <= 126 && p.at(end) != '>')
        ++end;
    if (p.at(end) != '>')
        return parse_state::failed;
    const char* text = p.line + p.position - 1;
    std::size_t length = static_cast<std::size_t>(end - p.position + 2);
    for (int k = first_key_code; k < first_key_code + key_count; ++k) {
        const rendered_text& key = texts.code[k];
        if (key.length == length && std::memcmp(key.text, text, length) == 0) {
            p.value[p.value_length++] = static_cast<unsigned char>(k);
            p.position = end + 1;
            return parse_state::in_value;
        }
    }
    return parse_state::failed;
}

parse_state step_in_joiner(parser& p)
{
    while (p.current() == '|' || has_class(p.current(), class_blank))
        ++p.position;
    if (p.current() == '\n' || p.current() == '\0')
        return parse_state::trailer;
    if (p.value_length == capability_value_max)
        return parse_state::failed;
    p.value[p.value_length++] = '|';
    return parse_state::in_value;
}

parse_state step(parser& p, parse_state state)
{
    switch (state) {
    case parse_state::line_start: return step_line_start(p);
    case parse_state::in_name: return step_in_name(p);
    case parse_state::after_name: return step_after_name(p);
    case parse_state::in_escape: return step_in_escape(p);
    case parse_state::in_value: return step_in_value(p);
    case parse_state::in_control: return step_in_control(p);
    case parse_state::after_value: return step_after_value(p);
    case parse_state::trailer: return step_trailer(p);
    case parse_state::in_octal: return step_in_octal(p);
    case parse_state::in_key: return step_in_key(p);
    case parse_state::in_joiner: return step_in_joiner(p);
    case parse_state::failed: p.result = 0; return parse_state::done;
    case parse_state::done: break;
    }
    return parse_state::done;
}

// ---- The line reader --------------------------------------------------------

bool all_seven_bit(const unsigned char* data, std::size_t n)
{
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        seen |= word;
    }
    for (; i < n; ++i)
        seen |= data[i];
    return (seen & 0x8080808080808080ull) == 0;
}

// The rest of an overlong line, up to a byte whose low 7 bits are the newline.
void drop_rest_of_line(platform::stream* input)
{
    for (;;) {
        int c = platform::get_byte(input);
        if (c == platform::end_of_input || (c & 127) == '\n')
            return;
    }
}

int read_byte_by_byte(platform::stream* input, char* area, int limit)
{
    int stored = 0;
    while (stored < limit) {
        int c = platform::get_byte(input);
        if (c == platform::end_of_input) {
            // Reading on would only meet the end (or the failure) again, and
            // on a terminal would wait for a second end of input.
            area[stored] = '\0';
            return 0;
        }
        area[stored++] = static_cast<char>(c & 127);
        if ((c & 127) == '\n') {
            area[stored] = '\0';
            return 1;
        }
    }
    area[stored] = '\0';
    drop_rest_of_line(input);
    return 0;
}

}  // namespace

int skip_blanks(const char* text, int index)
{
    while (text[index] == ' ' || text[index] == '\t')
        ++index;
    return index;
}

int check_line(const char* line, char* name, unsigned char* value)
{
    parser p{line, 0, 0, 0, name, value, 0};
    parse_state state = parse_state::line_start;
    while (state != parse_state::done)
        state = step(p, state);
    name[p.name_length] = '\0';
    value[p.value_length] = '\0';
    return p.result;
}

const char* render_byte(int byte)
{
    const rendered_text& t = texts.byte[byte & 255];
    std::memcpy(render_area, t.text, t.length + 1u);
    return render_area;
}

const char* render_code(int code)
{
    code &= 255;
    if (is_key_code(code))
        return key_names[code - first_key_code];
    return render_byte(code);
}

void render_value(const unsigned char* value, char* out)
{
    for (; *value != 0; ++value) {
        const rendered_text& t = texts.code[*value];
        std::memcpy(out, t.text, t.length);
        out += t.length;
    }
    *out = '\0';
}

// Most lines lie whole in the stream's buffer and are plain 7-bit text: they
// are copied at once. A line that crosses the buffer's end, runs past the
// limit or holds a high-bit byte (138 ends a line, 128 reads as NUL) takes the
// byte-at-a-time way.
int read_capability_line(platform::stream* input, char* area, int limit)
{
    if (limit < 1) {
        area[0] = '\0';
        return 0;
    }
    const unsigned char* data = nullptr;
    std::size_t ready = platform::buffered_input(input, &data);
    std::size_t window = ready < static_cast<std::size_t>(limit) ? ready : static_cast<std::size_t>(limit);
    const void* newline = window > 0 ? std::memchr(data, '\n', window) : nullptr;
    if (newline != nullptr) {
        std::size_t n = static_cast<std::size_t>(static_cast<const unsigned char*>(newline) - data) + 1;
        if (all_seven_bit(data, n)) {
            std::memcpy(area, data, n);
            area[n] = '\0';
            platform::consume_input(input, n);
            return 1;
        }
    }
    return read_byte_by_byte(input, area, limit);
}
