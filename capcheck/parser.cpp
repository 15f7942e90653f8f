// The parser: the state machine of a capability line, walked a step for each
// state or a table look-up for each byte.
#include "capcheck/parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "capcheck/vector.h"

namespace {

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

// ---- The machine ------------------------------------------------------------
//
// A line is read by a state machine over a position, the name and the value,
// in the states below; done ends it. Two walks run it: by steps, where a
// step may take a run of characters, and by bytes, a table look-up each.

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

// ---- Walking by steps ---------------------------------------------------------
//
// A step for each state, taking a whole run where the state does (blanks, a
// name, plain characters, a trailer). In place a line ends with its newline,
// holds no NUL, and 16 readable bytes follow it: the name is taken a block
// at a time, and the trailer needs no search for its newline.

// The position is a pointer into the line, the lengths are pointers into the
// caller's areas. Every step is inlined into the walk, so the fields live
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
#if CAPCHECK_VECTOR
    // The whole name in one block, stored at once: the area has room for a
    // block after the first letter. Names of 16 and more go on below. Only
    // the name pays: runs in values are short, and a scan before every
    // branch on them costs more than the branches it saves.
    if constexpr (in_place) {
        using namespace capcheck_vector;
        block b = load_block(s);
        unsigned run = name_run(b);
        if (run < 16 && n + 16 <= full + 1) {
            if (run > static_cast<unsigned>(full - n))
                return parse_state::failed;
            store_block(n, b);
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
    if (p.value_end == p.value_full)
        return parse_state::failed;
    *p.value_end++ = '|';
    return parse_state::in_value;
}

// Which walk check_line_in_place takes follows the values of the lines
// before (see there). The table keeps sixteen times the running mean of
// their lengths; the steps, there for short values, add in only the values
// over 16 bytes, as updating the mean on every line costs them 3%.
constexpr unsigned mean_weight = 16;
constexpr unsigned long_mean = 8;
unsigned recent_values = 0;

inline bool values_run_long()
{
    return recent_values > long_mean * mean_weight;
}

inline void note_value_by_bytes(std::size_t length)
{
    recent_values += static_cast<unsigned>(length) - recent_values / mean_weight;
}

inline void note_value_by_steps(std::ptrdiff_t length)
{
    if (length > static_cast<std::ptrdiff_t>(2 * long_mean))
        recent_values += static_cast<unsigned>(length);
}

// Each state is a label, and a step's result leads straight to the next
// state's label: every transition is a jump of its own, which the processor
// predicts better than one shared dispatch. Against a loop around one switch
// (bench/capability_bench) the lines in place are 3 to 5% faster, and the
// copied ones (check_line) a fifth; capcheck on the typical file, 2%.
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

template <bool in_place>
[[gnu::always_inline]] inline int walk_steps(const unsigned char* line, char* name, unsigned char* value,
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
    lengths->name = static_cast<int>(p.name_end - name);
    lengths->value = static_cast<int>(p.value_end - value);
    if constexpr (in_place)
        note_value_by_steps(p.value_end - value);
    return p.result;
}

[[gnu::always_inline]] inline int walk_steps_in_place(const unsigned char* line, char* name,
                                                      unsigned char* value, entry_lengths* lengths)
{
    return walk_steps<true>(line, name, value, lengths);
}

#undef NEXT_STATE

// ---- Walking by bytes -------------------------------------------------------
//
// The same machine with one table look-up for each byte of the line, up to
// its newline, and no branch but the loop's. For that a byte alone must
// decide each move, so a state of the machine becomes several here: in_name
// counts its characters, in_octal holds the digits read, in_key the part of
// a key name read; after_name is split at its "=". Each move also tells what
// the byte adds to the value: the byte plus a constant (so one move serves a
// class of bytes), or nothing. A joiner's bar goes in at its first "|";
// when the newline ends the joiner, the walk ends in a done state of its own
// and the bar comes out again. The limit of 90 is tested once at the end.

// The key names as a tree of what has been read of them: node 0 is "<",
// each further character leads to a node of its own, and a node where a
// name is complete gives its code at the ">".
struct key_tree {
    static constexpr int most = 128;
    int count = 1;
    char last[most]{};    // the character that leads to the node
    int parent[most]{};
    int code[most]{};     // 0 where no name ends
};

constexpr key_tree make_key_tree()
{
    key_tree t{};
    for (int k = 0; k < key_count; ++k) {
        int node = 0;
        for (const char* c = key_names[k] + 1; *c != '>'; ++c) {
            int next = 0;
            for (int i = 1; i < t.count && next == 0; ++i)
                if (t.parent[i] == node && t.last[i] == *c)
                    next = i;
            if (next == 0) {
                next = t.count++;
                t.last[next] = *c;
                t.parent[next] = node;
            }
            node = next;
        }
        t.code[node] = first_key_code + k;
    }
    return t;
}

constexpr key_tree keys = make_key_tree();

// The states of the walk; failed and both done states keep it where it is.
enum : int {
    b_line_start,
    b_in_name,                                     // + characters held - 1
    b_after_name = b_in_name + capability_name_max,
    b_after_equals,                                // after_name past its "="
    b_in_value,
    b_in_escape,
    b_in_octal,                                    // + the first digit
    b_in_octal_two = b_in_octal + 4,               // + first * 8 + second
    b_in_control = b_in_octal_two + 32,
    b_after_value,
    b_in_joiner,
    b_in_key,                                      // + the node of the key tree
    b_trailer = b_in_key + keys.count,
    b_failed,
    b_done,
    b_done_in_joiner,                              // done, the joiner's bar to take back
    b_state_count,
};

struct byte_move {
    int next;
    int add;         // the byte stored is the byte read plus this
    int value_step;  // 1 adds the byte stored
};

constexpr bool is_blank(int c)
{
    return c == ' ' || c == '\t';
}

constexpr bool is_name_char(int c)
{
    return is_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

// in_value at c, also where after "=" or a joiner the value goes on.
constexpr byte_move value_move(int c)
{
    if (c == '\n')
        return {b_done, 0, 0};
    if (is_blank(c))
        return {b_after_value, 0, 0};
    if (c == '|')
        return {b_in_joiner, 0, 1};
    if (c < 33 || c > 126)
        return {b_failed, 0, 0};
    if (c == '\\')
        return {b_in_escape, 0, 0};
    if (c == '^')
        return {b_in_control, 0, 0};
    if (c == '<')
        return {b_in_key, 0, 0};
    return {b_in_value, 0, 1};
}

constexpr byte_move key_move(int node, int c)
{
    if (c == '>')
        return keys.code[node] == 0 ? byte_move{b_failed, 0, 0} : byte_move{b_in_value, keys.code[node] - c, 1};
    for (int i = 1; i < keys.count; ++i)
        if (keys.parent[i] == node && keys.last[i] == c)
            return {b_in_key + i, 0, 0};
    return {b_failed, 0, 0};
}

constexpr byte_move move_of(int state, int c)
{
    constexpr byte_move failed{b_failed, 0, 0};
    if (state >= b_trailer) {
        if (state == b_trailer && c != '\n' && c != '\0')
            return {b_trailer, 0, 0};
        if (state == b_trailer && c == '\n')
            return {b_done, 0, 0};
        return state == b_trailer ? failed : byte_move{state, 0, 0};
    }
    if (c == '\0')
        return failed;
    if (state == b_line_start) {
        if (is_blank(c))
            return {b_line_start, 0, 0};
        if (c == '\n')
            return {b_done, 0, 0};
        return is_letter(c) ? byte_move{b_in_name, 0, 0} : failed;
    }
    if (state >= b_in_name && state < b_after_name) {
        if (is_name_char(c))
            return state + 1 < b_after_name ? byte_move{state + 1, 0, 0} : failed;
        if (is_blank(c))
            return {b_after_name, 0, 0};
        return c == '=' ? byte_move{b_after_equals, 0, 0} : failed;
    }
    if (state == b_after_name) {
        if (is_blank(c))
            return {b_after_name, 0, 0};
        return c == '=' ? byte_move{b_after_equals, 0, 0} : failed;
    }
    if (state == b_after_equals) {
        if (is_blank(c))
            return {b_after_equals, 0, 0};
        return c == '|' ? failed : value_move(c);
    }
    if (state == b_in_value)
        return value_move(c);
    if (state == b_in_escape) {
        if (c >= '0' && c <= '3')
            return {b_in_octal + (c - '0'), 0, 0};
        unsigned char byte = escapes.byte[c];
        return byte == 0 ? failed : byte_move{b_in_value, byte - c, 1};
    }
    if (state >= b_in_octal && state < b_in_octal_two) {
        if (c < '0' || c > '7')
            return failed;
        return {b_in_octal_two + (state - b_in_octal) * 8 + (c - '0'), 0, 0};
    }
    if (state >= b_in_octal_two && state < b_in_control) {
        if (c < '0' || c > '7')
            return failed;
        int byte = (state - b_in_octal_two) * 8 + (c - '0');
        return byte == 0 ? failed : byte_move{b_in_value, byte - c, 1};
    }
    if (state == b_in_control) {
        int upper = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
        if (upper < 65 || upper > 95)
            return failed;
        return {b_in_value, upper - 64 - c, 1};
    }
    if (state == b_after_value) {
        if (is_blank(c))
            return {b_after_value, 0, 0};
        if (c == '|')
            return {b_in_joiner, 0, 1};
        return c == '\n' ? byte_move{b_done, 0, 0} : byte_move{b_trailer, 0, 0};
    }
    if (state == b_in_joiner) {
        if (is_blank(c) || c == '|')
            return {b_in_joiner, 0, 0};
        return c == '\n' ? byte_move{b_done_in_joiner, 0, 0} : value_move(c);
    }
    return key_move(state - b_in_key, c);
}

// The classes of bytes: bytes of a class move alike in every state (each
// escape letter and each character of a key name is a class of its own).
enum : int {
    k_nul, k_newline, k_blank, k_bar, k_backslash, k_caret, k_less, k_greater, k_equals, k_underscore,
    k_bracket,      // "[" and "]": plain, and a control letter
    k_E,
    k_upper,        // the other capitals
    k_digit,        // + the digit
    k_lower = k_digit + 10,  // + the letter
    k_plain = k_lower + 26,  // every other character from 33 to 126
    k_control,      // the other characters below 32
    k_high,         // 127 and above
    k_class_count,
};

constexpr int byte_classes = k_class_count;

constexpr int byte_class_of(int c)
{
    switch (c) {
    case '\0': return k_nul;
    case '\n': return k_newline;
    case ' ': case '\t': return k_blank;
    case '|': return k_bar;
    case '\\': return k_backslash;
    case '^': return k_caret;
    case '<': return k_less;
    case '>': return k_greater;
    case '=': return k_equals;
    case '_': return k_underscore;
    case '[': case ']': return k_bracket;
    case 'E': return k_E;
    default: break;
    }
    if (c >= 'A' && c <= 'Z')
        return k_upper;
    if (c >= '0' && c <= '9')
        return k_digit + (c - '0');
    if (c >= 'a' && c <= 'z')
        return k_lower + (c - 'a');
    if (c > 32 && c < 127)
        return k_plain;
    return c < 32 ? k_control : k_high;
}

// The moves as the walk reads them, in two tables of the same layout: the
// next state, and the move's effect on the value (what the byte adds in the
// low 8 bits, 1 above them when it is stored). A state is kept as the
// offset in bytes of its row (with an index scaled by the entry's size the
// walk took half as long again).
constexpr int move_count = b_state_count * byte_classes;

struct byte_table {
    std::uint16_t next_row[move_count];
    std::uint16_t effect[move_count];
};

constexpr unsigned row_bytes = byte_classes * sizeof(std::uint16_t);
static_assert(b_state_count * row_bytes < 65536);

constexpr byte_table make_byte_table()
{
    byte_table t{};
    int first_of_class[byte_classes]{};
    for (int c = 255; c >= 0; --c)
        first_of_class[byte_class_of(c)] = c;
    for (int s = 0; s < b_state_count; ++s) {
        for (int k = 0; k < byte_classes; ++k) {
            byte_move m = move_of(s, first_of_class[k]);
            t.next_row[s * byte_classes + k] = static_cast<std::uint16_t>(m.next * row_bytes);
            t.effect[s * byte_classes + k] = static_cast<std::uint16_t>((m.add & 255) | m.value_step << 8);
        }
    }
    return t;
}

constexpr byte_table bytes = make_byte_table();

// Each byte's column in the first table, so that a look-up is its column
// plus the row: the walk's chain from byte to byte is then that one load,
// with nothing to compute before it. The effect's column lies at a fixed
// distance from it.
struct byte_columns {
    const std::uint16_t* of[256];
};

constexpr byte_columns make_byte_columns()
{
    byte_columns t{};
    for (int c = 0; c < 256; ++c)
        t.of[c] = &bytes.next_row[byte_class_of(c)];
    return t;
}

constexpr byte_columns columns = make_byte_columns();

constexpr std::size_t effect_table = offsetof(byte_table, effect) - offsetof(byte_table, next_row);

inline std::size_t move_entry(const unsigned char* column, std::size_t table, std::size_t row)
{
    return *reinterpret_cast<const std::uint16_t*>(column + table + row);
}

// Walks a line of n bytes that lies in place, its newline last: 1 when the
// walk ends in done within the limit of 90, else 0. The value is built in an
// area with room for a whole line, so that no store needs a bound; the name
// is taken after the walk. The loop's end is known before it starts, so the
// processor runs on into the next line while this one's look-ups finish.
[[gnu::noinline]] int walk_bytes(const unsigned char* line, std::size_t n, char* name, unsigned char* value,
                                 entry_lengths* lengths)
{
    unsigned char area[capability_line_limit + 1];
    std::size_t row = b_line_start * row_bytes;
    std::size_t value_length = 0;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = line[i];
        const auto* column = reinterpret_cast<const unsigned char*>(columns.of[c]);
        std::size_t effect = move_entry(column, effect_table, row);
        area[value_length] = static_cast<unsigned char>(c + effect);
        value_length += effect >> 8;
        row = move_entry(column, 0, row);
    }
    if (row == b_done_in_joiner * row_bytes) {
        row = b_done * row_bytes;
        --value_length;
    }
    note_value_by_bytes(value_length);
    if (row != b_done * row_bytes || value_length > capability_value_max) {
        name[0] = '\0';
        value[0] = 0;
        *lengths = {0, 0};
        return 0;
    }
    area[value_length] = 0;
    std::memcpy(value, area, capability_value_max + 1);
    // The walk has checked the name; the steps take it in blocks.
    parser p{line, name, name + capability_name_max, value, value, 0};
    if (step_line_start(p) == parse_state::in_name)
        (void)step_in_name<true>(p);
    *p.name_end = '\0';
    lengths->name = static_cast<int>(p.name_end - name);
    lengths->value = static_cast<int>(value_length);
    return 1;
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
    entry_lengths lengths{0, 0};
    return walk_steps<false>(reinterpret_cast<const unsigned char*>(line), name, value, &lengths);
}

// Both walks give the same results and differ in where they are fast. By
// steps a line costs a few nanoseconds while the processor foresees the
// steps' branches, as it does when the lines look alike and their values
// are short: capcheck checks the typical benchmark's terminal descriptions
// 2.5 times as fast by steps as by the table. Long values of items mixed at
// random make the steps miss a branch on nearly every item; there the
// table, with no branch but its loop's, is 2.5 times as fast. So the walk
// follows the values of the lines before: by bytes while their running mean
// is above 8 bytes (the typical benchmark's is 5, the dense lines' 12).
int check_line_in_place(const unsigned char* line, std::size_t length, char* name, unsigned char* value,
                        entry_lengths* lengths)
{
    if (values_run_long())
        return walk_bytes(line, length, name, value, lengths);
    return walk_steps_in_place(line, name, value, lengths);
}

int check_line_in_place_walking(line_walk walk, const unsigned char* line, std::size_t length, char* name,
                                unsigned char* value, entry_lengths* lengths)
{
    if (walk == line_walk::by_bytes)
        return walk_bytes(line, length, name, value, lengths);
    return walk_steps_in_place(line, name, value, lengths);
}
