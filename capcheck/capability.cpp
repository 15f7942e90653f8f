// The capability notation: the line parser, the byte renderer and the line reader.
#include "capcheck/capability.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Sixteen bytes, so that a text is copied as one block whatever its length.
struct alignas(16) rendered_text {
    char text[15];
    unsigned char length;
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
constexpr unsigned char class_stop = 0x20;   // the newline or the NUL
constexpr unsigned char class_ends_value = 0x40;  // blank, bar, newline, NUL
constexpr unsigned char class_bad = 0x80;    // below 33 or above 126, not ending a value

constexpr bool is_letter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr unsigned char class_of(int c)
{
    unsigned char k = 0;
    if (c == ' ' || c == '\t')
        k |= class_blank | class_ends_value;
    if (c == '\n' || c == '\0')
        k |= class_stop | class_ends_value;
    if (c == '|')
        k |= class_ends_value;
    if (is_letter(c))
        k |= class_letter | class_name;
    if ((c >= '0' && c <= '9') || c == '_')
        k |= class_name;
    if (c >= 33 && c <= 126 && c != '\\' && c != '^' && c != '<' && c != '|')
        k |= class_plain;
    if (c >= '0' && c <= '7')
        k |= class_octal;
    // Bytes above 127 never come from the line reader; no item writes them.
    if ((c < 33 || c > 126) && (k & class_ends_value) == 0)
        k |= class_bad;
    return k;
}

struct class_table {
    unsigned char of[256];
};

constexpr class_table make_classes()
{
    class_table t{};
    for (int c = 0; c < 256; ++c)
        t.of[c] = class_of(c);
    return t;
}

constexpr class_table classes = make_classes();

// The byte of a backslash escape by the character after the backslash; 0
// where there is none (the octal digits are handled apart).
struct escape_table {
    unsigned char byte[256];
};

constexpr escape_table make_escapes()
{
    struct pair {
        char after;
        unsigned char byte;
    };
    constexpr pair pairs[] = {{'E', 27}, {'\\', '\\'}, {'^', '^'}, {'<', '<'}, {'b', 8},
                              {'f', 12}, {'n', 10}, {'r', 13}, {'t', 9}};
    escape_table t{};
    for (const pair& e : pairs)
        t.byte[static_cast<unsigned char>(e.after)] = e.byte;
    return t;
}

constexpr escape_table escapes = make_escapes();

inline bool has_class(unsigned char c, unsigned char k)
{
    return (classes.of[c] & k) != 0;
}

inline const unsigned char* past_blanks(const unsigned char* s)
{
    while (has_class(*s, class_blank))
        ++s;
    return s;
}

// ---- Wide scans over a line that lies in place -------------------------------
//
// At least 16 readable bytes follow the line's newline, so a 16-byte load at
// any position up to the newline stays in bounds. A scan gives the length of
// a run (16 when the run fills the block) without a branch per byte. Only the
// name pays: runs in values are short, and a scan before every branch on
// them costs more than the branches it saves.

#if defined(__SSE2__)
inline __m128i load_block(const unsigned char* s)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
}

inline unsigned bits_of(__m128i b)
{
    return static_cast<unsigned>(_mm_movemask_epi8(b));
}

inline __m128i in_range(__m128i b, char low, char high)
{
    // Signed compares: bytes above 127 count as negative and fall outside.
    return _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(b, _mm_set1_epi8(static_cast<char>(high + 1))));
}

inline __m128i equal_to(__m128i b, char c)
{
    return _mm_cmpeq_epi8(b, _mm_set1_epi8(c));
}

inline unsigned run_of(__m128i members)
{
    return static_cast<unsigned>(std::countr_zero(~bits_of(members)));
}

inline unsigned name_run(__m128i b)
{
    __m128i letter = in_range(_mm_or_si128(b, _mm_set1_epi8(0x20)), 'a', 'z');
    return run_of(_mm_or_si128(_mm_or_si128(letter, in_range(b, '0', '9')), equal_to(b, '_')));
}

#endif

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

// The position is a pointer into the line, the lengths are pointers into the
// caller's areas. Every step is inlined into check_line, so the fields live
// in registers; each step still works on copies in locals, as a store through
// the value pointer could otherwise alias the fields and force reloads.
struct parser {
    const unsigned char* at;
    char* name_end;
    char* name_full;
    unsigned char* value_end;
    unsigned char* value_full;
    int result;
};

[[gnu::always_inline]] inline parse_state step_line_start(parser& p)
{
    const unsigned char* s = past_blanks(p.at);
    p.at = s;
    if (has_class(*s, class_stop))
        return parse_state::trailer;
    if (!has_class(*s, class_letter))
        return parse_state::failed;
    *p.name_end++ = static_cast<char>(*s);
    p.at = s + 1;
    return parse_state::in_name;
}

template <bool in_place>
[[gnu::always_inline]] inline parse_state step_in_name(parser& p)
{
    const unsigned char* s = p.at;
    char* n = p.name_end;
    char* const full = p.name_full;
    parse_state next = parse_state::after_name;
#if defined(__SSE2__)
    // The whole name in one block, stored at once: the area has room for a
    // block after the first letter. Names of 16 and more go on below.
    if constexpr (in_place) {
        __m128i b = load_block(s);
        unsigned run = name_run(b);
        if (run < 16 && n + 16 <= full + 1) {
            if (run > static_cast<unsigned>(full - n))
                return parse_state::failed;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(n), b);
            p.at = s + run;
            p.name_end = n + run;
            return next;
        }
    }
#endif
    for (; has_class(*s, class_name); ++s) {
        if (n == full) {
            next = parse_state::failed;
            break;
        }
        *n++ = static_cast<char>(*s);
    }
    p.at = s;
    p.name_end = n;
    return next;
}

[[gnu::always_inline]] inline parse_state step_after_name(parser& p)
{
    const unsigned char* s = past_blanks(p.at);
    if (*s != '=') {
        p.at = s;
        return parse_state::failed;
    }
    s = past_blanks(s + 1);
    p.at = s;
    return *s == '|' ? parse_state::failed : parse_state::in_value;
}

[[gnu::always_inline]] inline parse_state step_in_escape(parser& p)
{
    unsigned char c = *p.at;
    if (c >= '0' && c <= '3')
        return parse_state::in_octal;
    unsigned char byte = escapes.byte[c];
    if (byte == 0)
        return parse_state::failed;
    *p.value_end++ = byte;
    ++p.at;
    return parse_state::in_value;
}

// Takes a whole run of plain characters in one step: they are the bulk of
// every value, and each would otherwise cost a round through the dispatch.
[[gnu::always_inline]] inline parse_state step_in_value(parser& p)
{
    const unsigned char* s = p.at;
    unsigned char* v = p.value_end;
    unsigned char* const full = p.value_full;
    parse_state next;
    for (;;) {
        unsigned char c = *s;
        unsigned char k = classes.of[c];
        if (k & class_plain) {
            if (v == full) {
                next = parse_state::failed;
                break;
            }
            *v++ = c;
            ++s;
            continue;
        }
        if (k & class_ends_value)
            next = parse_state::after_value;
        else if ((k & class_bad) || v == full)
            next = parse_state::failed;
        else {
            ++s;
            next = c == '\\' ? parse_state::in_escape : c == '^' ? parse_state::in_control : parse_state::in_key;
        }
        break;
    }
    p.at = s;
    p.value_end = v;
    return next;
}

[[gnu::always_inline]] inline parse_state step_in_control(parser& p)
{
    unsigned char c = *p.at;
    if (c >= 'a' && c <= 'z')
        c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c < 65 || c > 95)
        return parse_state::failed;
    *p.value_end++ = static_cast<unsigned char>(c - 64);
    ++p.at;
    return parse_state::in_value;
}

[[gnu::always_inline]] inline parse_state step_after_value(parser& p)
{
    p.at = past_blanks(p.at);
    return *p.at == '|' ? parse_state::in_joiner : parse_state::trailer;
}

// In place the newline is known to end the line with no NUL before it.
template <bool in_place>
[[gnu::always_inline]] inline parse_state step_trailer(parser& p)
{
    if constexpr (in_place) {
        p.result = 1;
        return parse_state::done;
    }
    const char* s = reinterpret_cast<const char*>(p.at);
    if (*s != '\n' && *s != '\0')
        s = std::strchr(s, '\n');  // none when the text ends first
    if (s == nullptr || *s == '\0')
        return parse_state::failed;
    p.at = reinterpret_cast<const unsigned char*>(s);
    p.result = 1;
    return parse_state::done;
}

[[gnu::always_inline]] inline parse_state step_in_octal(parser& p)
{
    const unsigned char* s = p.at;
    // The || order keeps the look-ahead from passing a NUL.
    if (!has_class(s[1], class_octal) || !has_class(s[2], class_octal))
        return parse_state::failed;
    int byte = (s[0] - '0') * 64 + (s[1] - '0') * 8 + (s[2] - '0');
    if (byte == 0)
        return parse_state::failed;
    *p.value_end++ = static_cast<unsigned char>(byte);
    p.at = s + 3;
    return parse_state::in_value;
}

// The key code of a bracketed text ("<" to ">"), or 0. The same answer as
// comparing with render_code(k) for k = 128..191 in turn: only key names
// begin with "<", and no two are equal. Kept out of line so that the
// parser's position stays in registers.
[[gnu::noinline]] int key_code_of(const unsigned char* text, std::size_t length)
{
    constexpr int f0 = first_key_code + 12;
    if (text[1] == 'f' && (length == 4 || length == 5)) {
        unsigned tens = length == 5 ? text[2] - unsigned{'0'} : 0u;
        unsigned units = text[length - 2] - unsigned{'0'};
        if (units > 9 || (length == 5 && (tens < 1 || tens > 2)))
            return 0;
        unsigned number = tens * 10 + units;
        return number <= 20 ? f0 + static_cast<int>(number) : 0;
    }
    for (int k = first_key_code; k < f0; ++k) {
        const rendered_text& key = texts.code[k];
        if (key.length == length && std::memcmp(key.text, text, length) == 0)
            return k;
    }
    return 0;
}

[[gnu::always_inline]] inline parse_state step_in_key(parser& p)
{
    const unsigned char* end = p.at;
    while (*end >= 33 && *end <= 126 && *end != '>')
        ++end;
    if (*end != '>')
        return parse_state::failed;
    int code = key_code_of(p.at - 1, static_cast<std::size_t>(end - p.at) + 2);
    if (code == 0)
        return parse_state::failed;
    *p.value_end++ = static_cast<unsigned char>(code);
    p.at = end + 1;
    return parse_state::in_value;
}

[[gnu::always_inline]] inline parse_state step_in_joiner(parser& p)
{
    const unsigned char* s = p.at;
    while (*s == '|' || has_class(*s, class_blank))
        ++s;
    p.at = s;
    if (has_class(*s, class_stop))
        return parse_state::trailer;
    if (p.value_end == p.value_full)
        return parse_state::failed;
    *p.value_end++ = '|';
    return parse_state::in_value;
}

// ---- The line reader --------------------------------------------------------

// The length of the line at the start of data, its newline included, when
// the newline lies within the first n bytes and no byte before it has its
// high bit set; else 0. The line is copied to area on the way: area has room
// for n + 1 characters.
std::size_t copy_plain_line(const unsigned char* data, std::size_t n, char* area)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        __m128i b = load_block(data + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(area + i), b);
        unsigned newlines = bits_of(_mm_cmpeq_epi8(b, _mm_set1_epi8('\n')));
        unsigned highs = bits_of(b);
        if ((newlines | highs) == 0)
            continue;
        // The bits below the first newline; all of them when there is none.
        if ((highs & (newlines - 1) & ~newlines) != 0)
            return 0;
        if (newlines != 0)
            return i + static_cast<std::size_t>(std::countr_zero(newlines)) + 1;
    }
#endif
    for (; i < n; ++i) {
        area[i] = static_cast<char>(data[i]);
        if (data[i] >= 0x80)
            return 0;
        if (data[i] == '\n')
            return i + 1;
    }
    return 0;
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

// Each state is a label; a step's result leads straight to the next state's
// label, so that every transition is a jump of its own, which the processor
// predicts far better than one shared dispatch.
#define NEXT_STATE(next)                                    \
    switch (next) {                                         \
    case parse_state::line_start: goto line_start;          \
    case parse_state::in_name: goto in_name;                \
    case parse_state::after_name: goto after_name;          \
    case parse_state::in_escape: goto in_escape;            \
    case parse_state::in_value: goto in_value;              \
    case parse_state::in_control: goto in_control;          \
    case parse_state::done: goto done;                      \
    case parse_state::after_value: goto after_value;        \
    case parse_state::trailer: goto trailer;                \
    case parse_state::in_octal: goto in_octal;              \
    case parse_state::in_key: goto in_key;                  \
    case parse_state::in_joiner: goto in_joiner;            \
    case parse_state::failed: goto failed;                  \
    }                                                       \
    goto done

namespace {

// One machine for both ways in: in place, runs are scanned a block at a time
// and the trailer needs no search for its newline.
template <bool in_place>
[[gnu::always_inline]] inline int run_parser(const unsigned char* line, char* name, unsigned char* value,
                                             entry_lengths* lengths)
{
    parser p{line, name, name + capability_name_max, value, value + capability_value_max, 0};
line_start:
    NEXT_STATE(step_line_start(p));
in_name:
    NEXT_STATE(step_in_name<in_place>(p));
after_name:
    NEXT_STATE(step_after_name(p));
in_escape:
    NEXT_STATE(step_in_escape(p));
in_value:
    NEXT_STATE(step_in_value(p));
in_control:
    NEXT_STATE(step_in_control(p));
after_value:
    NEXT_STATE(step_after_value(p));
trailer:
    NEXT_STATE(step_trailer<in_place>(p));
in_octal:
    NEXT_STATE(step_in_octal(p));
in_key:
    NEXT_STATE(step_in_key(p));
in_joiner:
    NEXT_STATE(step_in_joiner(p));
failed:
    p.result = 0;
done:
    *p.name_end = '\0';
    *p.value_end = 0;
    if (lengths != nullptr) {
        lengths->name = static_cast<int>(p.name_end - name);
        lengths->value = static_cast<int>(p.value_end - value);
    }
    return p.result;
}

}  // namespace

int check_line(const char* line, char* name, unsigned char* value)
{
    return run_parser<false>(reinterpret_cast<const unsigned char*>(line), name, value, nullptr);
}

int check_line_in_place(const unsigned char* line, char* name, unsigned char* value, entry_lengths* lengths)
{
    return run_parser<true>(line, name, value, lengths);
}

#undef NEXT_STATE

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
    // Whole blocks while a block still fits the 90 * 13 + 1 characters of
    // out, then each text by its length.
    char* const block_end = out + capability_value_max * rendered_byte_max + 1 - sizeof(rendered_text);
    for (; *value != 0; ++value) {
        const rendered_text& t = texts.code[*value];
        if (out <= block_end)
            std::memcpy(out, &t, sizeof t);
        else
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
    // The bytes ready are read in place, as get_byte does; buffered_input
    // refills when there are none.
    const unsigned char* data;
    std::size_t ready = platform::ready_input(input, &data);
    if (ready == 0)
        ready = platform::buffered_input(input, &data);
    std::size_t window = ready < static_cast<std::size_t>(limit) ? ready : static_cast<std::size_t>(limit);
    if (std::size_t n = copy_plain_line(data, window, area); n != 0) {
        area[n] = '\0';
        platform::consume_input(input, n);
        return 1;
    }
    return read_byte_by_byte(input, area, limit);
}

char* render_value_end(const unsigned char* value, char* out)
{
    for (; *value != 0; ++value) {
        const rendered_text& t = texts.code[*value];
        std::memcpy(out, &t, sizeof t);
        out += t.length;
    }
    return out;
}

namespace {

// A line, its newline included, fits in the first two blocks of 64.
static_assert(capability_line_limit <= 128);

constexpr std::size_t in_place_reach = 128;

#if defined(__SSE2__)
// Bit i for each of the 64 bytes from data: newlines, and bytes that bar a
// line from being checked in place (NUL, above 127).
struct line_bits {
    std::uint64_t newlines;
    std::uint64_t barred;
};

inline line_bits bits_of_64(const unsigned char* data)
{
    line_bits r{0, 0};
    for (int k = 0; k < 4; ++k) {
        __m128i b = load_block(data + 16 * k);
        std::uint64_t nl = bits_of(equal_to(b, '\n'));
        std::uint64_t barred = bits_of(_mm_or_si128(b, _mm_cmpeq_epi8(b, _mm_setzero_si128())));
        r.newlines |= nl << (16 * k);
        r.barred |= barred << (16 * k);
    }
    return r;
}
#endif

}  // namespace

// Near the end of the bytes ready the caller takes the copying reader: the
// scan reads 128 bytes, and the parser's blocks up to 16 past the newline.
std::size_t in_place_line_length(const unsigned char* data, std::size_t ready)
{
    if (ready < in_place_reach + 16)
        return 0;
#if defined(__SSE2__)
    for (std::size_t base = 0; base < in_place_reach; base += 64) {
        line_bits b = bits_of_64(data + base);
        if (b.newlines == 0) {
            if (b.barred != 0)
                return 0;
            continue;
        }
        std::uint64_t before = (b.newlines - 1) & ~b.newlines;
        if ((b.barred & before) != 0)
            return 0;
        std::size_t n = base + static_cast<std::size_t>(std::countr_zero(b.newlines)) + 1;
        return n <= static_cast<std::size_t>(capability_line_limit) ? n : 0;
    }
    return 0;
#else
    for (std::size_t i = 0; i < static_cast<std::size_t>(capability_line_limit); ++i) {
        if (data[i] == '\n')
            return i + 1;
        if (data[i] == 0 || data[i] >= 0x80)
            return 0;
    }
    return 0;
#endif
}
