// The parser's walk by steps: a step for each state of the line's machine,
// taking a whole run where the state does (blanks, a name, plain
// characters). Fast while the processor foresees its branches, as on lines
// that look alike with short values; the table walk has no branch on the
// bytes and is the faster where values are long and mixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "capcheck/parser.h"
#include "capcheck/vector.h"

namespace capcheck_steps {

// ---- Character classes ------------------------------------------------------

constexpr unsigned char class_blank = 0x01;
constexpr unsigned char class_letter = 0x02;
constexpr unsigned char class_name = 0x04;   // letter, digit or "_"
constexpr unsigned char class_plain = 0x08;  // a value item that is itself
constexpr unsigned char class_octal = 0x10;
constexpr unsigned char class_stop = 0x20;        // the newline or the NUL
constexpr unsigned char class_ends_value = 0x40;  // blank, bar, newline, NUL
constexpr unsigned char class_bad = 0x80;         // below 33 or above 126, not ending a value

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
                              {'f', 12}, {'n', 10},    {'r', 13},  {'t', 9}};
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

// ---- Walking by steps -------------------------------------------------------
//
// The line lies where the reader found it, or in its copy: it ends with its
// newline, holds no NUL, and line_room bytes from its start are readable.
// The name is taken a block at a time, and the trailer needs no search for
// its end.

// The position is a pointer into the line, the lengths are pointers into the
// caller's areas. Every step is inlined into the walk, so the fields live
// in registers; each step still works on copies in locals, as a store through
// the value pointer could otherwise alias the fields and force reloads.
struct parser {
    const unsigned char* at;
    char* name_end;
    char* name_full;
    unsigned char* value_end;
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

[[gnu::always_inline]] inline parse_state step_in_name(parser& p)
{
    const unsigned char* s = p.at;
    char* n = p.name_end;
    char* const full = p.name_full;
    parse_state next = parse_state::after_name;
    // The whole name in one block, stored at once: the area has room for a
    // block after the first letter. Names of 16 and more go on below. Only
    // the name pays: runs in values are short, and a scan before every
    // branch on them costs more than the branches it saves.
    unsigned run = capcheck_vector::name_length(s);
    if (run < 16 && n + 16 <= full + 1) {
        if (run > static_cast<unsigned>(full - n))
            return parse_state::failed;
        std::memcpy(n, s, 16);
        p.at = s + run;
        p.name_end = n + run;
        return next;
    }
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
    parse_state next;
    for (;;) {
        unsigned char c = *s;
        unsigned char k = classes.of[c];
        if (k & class_plain) {
            *v++ = c;
            ++s;
            continue;
        }
        if (k & class_ends_value)
            next = parse_state::after_value;
        else if (k & class_bad)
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

// The line ends with its newline, which ends the trailer.
[[gnu::always_inline]] inline parse_state step_trailer(parser& p)
{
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

struct key_length_table {
    std::size_t of[key_count];
};

constexpr key_length_table make_key_lengths()
{
    key_length_table t{};
    for (int k = 0; k < key_count; ++k)
        while (key_names[k][t.of[k]] != '\0')
            ++t.of[k];
    return t;
}

constexpr key_length_table key_lengths = make_key_lengths();

// The key code of a bracketed text ("<" to ">"), or 0. The same answer as
// comparing with render_code(k) for k = 128..191 in turn: only key names
// begin with "<", and no two are equal. Kept out of line so that the
// parser's position stays in registers.
[[gnu::noinline]] inline int key_code_of(const unsigned char* text, std::size_t length)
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
        const char* key = key_names[k - first_key_code];
        if (key_lengths.of[k - first_key_code] == length && std::memcmp(key, text, length) == 0)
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
    *p.value_end++ = '|';
    return parse_state::in_value;
}

// Each state is a label, and a step's result leads straight to the next
// state's label: every transition is a jump of its own, which the processor
// predicts better than one shared dispatch.
#define NEXT_STATE(next)                                                                                               \
    switch (next) {                                                                                                    \
    case parse_state::line_start: goto line_start;                                                                     \
    case parse_state::in_name: goto in_name;                                                                           \
    case parse_state::after_name: goto after_name;                                                                     \
    case parse_state::in_escape: goto in_escape;                                                                       \
    case parse_state::in_value: goto in_value;                                                                         \
    case parse_state::in_control: goto in_control;                                                                     \
    case parse_state::done: goto done;                                                                                 \
    case parse_state::after_value: goto after_value;                                                                   \
    case parse_state::trailer: goto trailer;                                                                           \
    case parse_state::in_octal: goto in_octal;                                                                         \
    case parse_state::in_key: goto in_key;                                                                             \
    case parse_state::in_joiner: goto in_joiner;                                                                       \
    case parse_state::failed: goto failed;                                                                             \
    }                                                                                                                  \
    goto done

}  // namespace capcheck_steps

// What check_lines gives for line, which ends with its newline, taken a
// state at a time. Inline, so that the reader's loop holds the walk: with a
// call between them, the next line waited on this one.
[[gnu::always_inline]] inline void check_by_steps(const line_text& line, checked_entry& e)
{
    using namespace capcheck_steps;
    char* const name = e.name;
    unsigned char* const value = e.value;
    parser p{line.at, name, name + capability_name_max, value, 0};
line_start:
    NEXT_STATE(step_line_start(p));
in_name:
    NEXT_STATE(step_in_name(p));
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
    NEXT_STATE(step_trailer(p));
in_octal:
    NEXT_STATE(step_in_octal(p));
in_key:
    NEXT_STATE(step_in_key(p));
in_joiner:
    NEXT_STATE(step_in_joiner(p));
failed:
    p.result = 0;
done:
    // The value's limit is tested once, here: each byte stored takes at
    // least one character of the line, so the area holds what a line gives.
    static_assert(capability_line_limit <= sizeof e.value);
    if (p.value_end - value > capability_value_max)
        p.result = 0;
    if (p.result == 0) {
        p.name_end = name;
        p.value_end = value;
    }
    *p.name_end = '\0';
    *p.value_end = 0;
    e.result = p.result;
    e.lengths = {static_cast<int>(p.name_end - name), static_cast<int>(p.value_end - value)};
}

#undef NEXT_STATE
