// The parser: the state machine of a capability line, walked with one table
// look-up for each byte, but for the name, which is crossed a block at a
// time, and what follows the state that settles the line; and check_lines,
// which hands each line to the walk asked for.
#include "capcheck/parser.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "capcheck/key_tree.h"
#include "capcheck/parser_steps.h"
#include "capcheck/vector.h"

namespace {

// ---- Byte classes -----------------------------------------------------------
//
// Bytes of a class move alike in every state. The letters and digits that
// escapes, key names and octal codes spell are each a class of their own.

enum : int {
    k_nul,
    k_newline,
    k_blank,
    k_bar,
    k_backslash,
    k_caret,
    k_less,
    k_greater,
    k_equals,
    k_underscore,
    k_bracket,  // "[" and "]": plain, and a control letter
    k_E,
    k_upper,                 // the other capitals
    k_digit,                 // + the digit
    k_lower = k_digit + 10,  // + the letter
    k_plain = k_lower + 26,  // every other character from 33 to 126
    k_control,               // the other characters below 32
    k_high,                  // 127 and above
    class_count,
};

constexpr int class_of(int c)
{
    switch (c) {
    case '\0': return k_nul;
    case '\n': return k_newline;
    case ' ':
    case '\t': return k_blank;
    case '|': return k_bar;
    case '\\': return k_backslash;
    case '^': return k_caret;
    case '<': return k_less;
    case '>': return k_greater;
    case '=': return k_equals;
    case '_': return k_underscore;
    case '[':
    case ']': return k_bracket;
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

constexpr bool is_blank(int c)
{
    return c == ' ' || c == '\t';
}

constexpr bool is_letter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool is_name_char(int c)
{
    return is_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

// The byte of a backslash escape by the character after the backslash; 0
// where there is none (the octal digits are handled apart).
constexpr int escape_byte(int c)
{
    switch (c) {
    case 'E': return 27;
    case '\\': return '\\';
    case '^': return '^';
    case '<': return '<';
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    default: return 0;
    }
}

using capcheck_keys::child_of;
using capcheck_keys::keys;

// ---- The machine ------------------------------------------------------------
//
// A byte alone decides each move, so some states of the notation are several
// here: in_octal holds the digits read, in_key the part of a key name read,
// and after_name is split at its "=". A move may store one byte in the value
// (the byte read plus a constant, so that one move serves a class) or count
// one character of the name. A joiner's bar goes into the value at its first
// "|"; when the newline ends the joiner, the walk ends in a done state of its
// own and the bar comes out again. The limits of 20 and 90 are tested once,
// at the end.

enum : int {
    line_start,
    in_name,
    after_name,
    after_equals,
    in_value,
    in_escape,
    in_control,
    after_value,
    in_joiner,
    in_octal,                       // + the first digit
    in_octal_two = in_octal + 4,    // + first * 8 + second
    in_key = in_octal_two + 32,     // + the node of the key tree
    trailer = in_key + keys.count,  // the settled states, from here on
    failed,
    done,
    done_in_joiner,  // done, the joiner's bar to take back
    state_count,
};

struct move {
    int next;
    int add = 0;  // the byte stored is the byte read plus this
    bool stores = false;
    bool names = false;  // the byte read is a character of the name
};

constexpr move storing(int next, int byte, int c)
{
    return {next, byte - c, true};
}

// in_value at c; also where the value goes on after "=" or a joiner.
constexpr move value_move(int c)
{
    if (c == '\n')
        return {done};
    if (is_blank(c))
        return {after_value};
    if (c == '|')
        return storing(in_joiner, '|', c);
    if (c < 33 || c > 126)
        return {failed};
    if (c == '\\')
        return {in_escape};
    if (c == '^')
        return {in_control};
    if (c == '<')
        return {in_key};
    return storing(in_value, c, c);
}

constexpr move key_move(int node, int c)
{
    if (c == '>')
        return keys.code[node] == 0 ? move{failed} : storing(in_value, keys.code[node], c);
    int next = child_of(keys, node, c);
    return next == 0 ? move{failed} : move{in_key + next};
}

constexpr move octal_move(int state, int c)
{
    if (c < '0' || c > '7')
        return {failed};
    if (state < in_octal_two)
        return {in_octal_two + (state - in_octal) * 8 + (c - '0')};
    int byte = (state - in_octal_two) * 8 + (c - '0');
    return byte == 0 ? move{failed} : storing(in_value, byte, c);
}

constexpr move move_of(int state, int c)
{
    if (state >= failed)
        return {state};
    if (c == '\0')
        return {failed};
    switch (state) {
    case line_start:
        if (is_blank(c))
            return {line_start};
        if (c == '\n')
            return {done};
        return is_letter(c) ? move{in_name, 0, false, true} : move{failed};
    case in_name:
        if (is_name_char(c))
            return {in_name, 0, false, true};
        [[fallthrough]];
    case after_name:
        if (is_blank(c))
            return {after_name};
        return c == '=' ? move{after_equals} : move{failed};
    case after_equals:
        if (is_blank(c))
            return {after_equals};
        return c == '|' ? move{failed} : value_move(c);
    case in_value: return value_move(c);
    case in_escape:
        if (c >= '0' && c <= '3')
            return {in_octal + (c - '0')};
        return escape_byte(c) == 0 ? move{failed} : storing(in_value, escape_byte(c), c);
    case in_control: {
        int upper = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
        return upper < 65 || upper > 95 ? move{failed} : storing(in_value, upper - 64, c);
    }
    case after_value:
        if (is_blank(c))
            return {after_value};
        if (c == '|')
            return storing(in_joiner, '|', c);
        return c == '\n' ? move{done} : move{trailer};
    case in_joiner:
        if (is_blank(c) || c == '|')
            return {in_joiner};
        return c == '\n' ? move{done_in_joiner} : value_move(c);
    case trailer: return c == '\n' ? move{done} : move{trailer};
    default: break;
    }
    return state >= in_key ? key_move(state - in_key, c) : octal_move(state, c);
}

// ---- The table the walk reads -----------------------------------------------
//
// A state is kept as the offset in bytes of its row, and each byte gives the
// address of its class's column, so that the look-up that leads from one
// byte to the next is a single load with nothing to compute before it.
// Beside the next state an entry holds what the move adds to the byte it
// stores, and what it counts: 1 for a stored byte, 1 << 16 for a character
// of the name, so that one addition keeps both lengths.

struct entry {
    std::uint16_t next_row;
    std::uint8_t add;
    std::uint8_t unused;
    std::uint32_t counts;
};

struct move_table {
    entry moves[state_count][class_count];
};

constexpr unsigned row_bytes = class_count * sizeof(entry);
static_assert(state_count * row_bytes < 65536);

constexpr std::uint32_t stored_count = 1;
constexpr std::uint32_t name_count = 1u << 16;
// Neither count can reach the other's bits within a line.
static_assert(capability_line_limit < 65536);

constexpr move_table make_table()
{
    move_table t{};
    int first_of_class[class_count]{};
    for (int c = 255; c >= 0; --c)
        first_of_class[class_of(c)] = c;
    for (int s = 0; s < state_count; ++s) {
        for (int k = 0; k < class_count; ++k) {
            move m = move_of(s, first_of_class[k]);
            std::uint32_t counts = (m.stores ? stored_count : 0) | (m.names ? name_count : 0);
            t.moves[s][k] = {static_cast<std::uint16_t>(m.next * row_bytes), static_cast<std::uint8_t>(m.add & 255), 0,
                             counts};
        }
    }
    return t;
}

constexpr move_table table = make_table();

struct column_table {
    const entry* at[256];
};

constexpr column_table make_columns()
{
    column_table t{};
    for (int c = 0; c < 256; ++c)
        t.at[c] = &table.moves[0][class_of(c)];
    return t;
}

constexpr column_table columns = make_columns();

constexpr const entry& entry_of(int state, int c)
{
    return table.moves[state][class_of(c)];
}

constexpr unsigned row_of(int state)
{
    return static_cast<unsigned>(state) * row_bytes;
}

constexpr bool same_effect(const entry& a, const entry& b)
{
    return a.add == b.add && a.counts == b.counts;
}

// ---- What the table tells of its states -------------------------------------
//
// A state is settled when every byte but the newline (and the NUL, which no
// walked line holds) leaves it where it is and does nothing: the newline
// alone decides the line, and the walk may stop where it settles.

constexpr bool settled(int state)
{
    constexpr entry nothing{0, 0, 0, 0};
    for (int c = 1; c < 256; ++c)
        if (c != '\n' && (entry_of(state, c).next_row != row_of(state) || !same_effect(entry_of(state, c), nothing)))
            return false;
    return true;
}

constexpr bool settled_from_trailer()
{
    for (int s = 0; s < state_count; ++s)
        if (settled(s) != (s >= trailer))
            return false;
    return true;
}
static_assert(settled_from_trailer());

// The bytes that keep a state where it is, doing what sample does there, as
// ranges.
constexpr capcheck_vector::byte_ranges run_of(int state, int sample)
{
    capcheck_vector::byte_ranges r{};
    for (int c = 1; c < 256; ++c) {
        const entry& e = entry_of(state, c);
        if (e.next_row != row_of(state) || !same_effect(e, entry_of(state, sample)))
            continue;
        if (r.count > 0 && r.high[r.count - 1] == c - 1) {
            r.high[r.count - 1] = static_cast<unsigned char>(c);
        } else {
            r.low[r.count] = static_cast<unsigned char>(c);
            r.high[r.count] = static_cast<unsigned char>(c);
            ++r.count;
        }
    }
    return r;
}

// A line begins with a name, which stores nothing and counts each character.
constexpr capcheck_vector::byte_ranges name_run = run_of(in_name, 'a');
static_assert(name_run.count == 4 && entry_of(in_name, 'a').counts == name_count);

// The walk of one line: where it is, the state's row, and the counts.
struct line_walk {
    const unsigned char* at;
    std::size_t row;
    std::uint32_t counts;
    unsigned char* area;
};

[[gnu::always_inline]] inline void step(line_walk& w, unsigned char c)
{
    const auto* column = reinterpret_cast<const unsigned char*>(columns.at[c]);
    w.area[static_cast<std::uint8_t>(w.counts)] = static_cast<unsigned char>(c + column[w.row + offsetof(entry, add)]);
    std::uint32_t counts;
    std::memcpy(&counts, column + w.row + offsetof(entry, counts), sizeof counts);
    w.counts += counts;
    std::uint16_t row;
    std::memcpy(&row, column + w.row, sizeof row);
    w.row = row;
}

// The name's block, and the whole name area copied from where the name
// starts, lie within the line's room.
static_assert(capability_line_limit + 16 <= line_room && capability_line_limit + capability_name_max + 1 <= line_room);

// The first byte, then the rest of the name it begins, a block at a time
// and with no branch on the bytes (leading blanks are rare, and are walked).
// The newline is no name character, so the crossing stays within the line.
[[gnu::always_inline]] inline void begin_walk(line_walk& w, const unsigned char* line, unsigned char* area)
{
    w = {line, row_of(line_start), 0, area};
    step(w, *w.at++);
    std::uint32_t n = capcheck_vector::run_length<name_run>(w.at);
    n = w.row == row_of(in_name) ? n : 0;
    w.counts += n * name_count;
    w.at += n;
}

// The result, name and value from a walk that has taken the line's last
// byte.
[[gnu::always_inline]] inline void end_walk(line_walk& w, const line_text& line, checked_entry& e)
{
    std::size_t value_length = w.counts & (name_count - 1);
    std::size_t name_length = w.counts >> 16;
    if (w.row == row_of(done_in_joiner)) {
        w.row = row_of(done);
        --value_length;
    }
    if (w.row != row_of(done) || value_length > capability_value_max || name_length > capability_name_max) {
        e.result = 0;
        e.lengths = {0, 0};
        e.name[0] = '\0';
        e.value[0] = 0;
        return;
    }
    e.result = 1;
    e.value[value_length] = 0;
    const unsigned char* first = line.at;
    while (*first == ' ' || *first == '\t')
        ++first;
    // The whole name area at once, cheaper than a copy by the name's length;
    // the line's room holds it.
    std::memcpy(e.name, first, capability_name_max + 1);
    e.name[name_length] = '\0';
    e.lengths = {static_cast<int>(name_length), static_cast<int>(value_length)};
}

// Each byte's look-up waits on the one before, so one line alone leaves the
// processor idle between look-ups; walks taken in step fill that time.
// walk_in_step takes count walks on by steps bytes each, asking every few
// steps whether all have settled: the loop's end stays known beforehand, so
// the processor runs on into the next line, and most trailers are skipped.
constexpr std::size_t settle_steps = 2;

template <int count>
[[gnu::always_inline]] inline void walk_in_step(line_walk* w, std::size_t steps)
{
    std::size_t k = 0;
    while (steps - k > settle_steps) {
        for (std::size_t block_end = k + settle_steps; k < block_end; ++k)
            for (int l = 0; l < count; ++l)
                step(w[l], *w[l].at++);
        bool all_settled = true;
        for (int l = 0; l < count; ++l)
            all_settled &= w[l].row >= row_of(trailer);
        if (all_settled)
            return;
    }
    for (; k < steps; ++k)
        for (int l = 0; l < count; ++l)
            step(w[l], *w[l].at++);
}

// The bytes of the line after w's position and before its last one.
inline std::size_t left_before_last(const line_walk& w, const line_text& line)
{
    const unsigned char* last = line.at + line.length - 1;
    return w.at < last ? static_cast<std::size_t>(last - w.at) : 0;
}

// The rest of a walk, alone, then its line's last byte, which a settled walk
// takes without a change.
[[gnu::always_inline]] inline void finish_walk(line_walk& w, const line_text& line, checked_entry& e)
{
    walk_in_step<1>(&w, left_before_last(w, line));
    step(w, line.at[line.length - 1]);
    end_walk(w, line, e);
}

void check_one(const line_text& line, checked_entry& e)
{
    line_walk w[1];
    begin_walk(w[0], line.at, e.value);
    finish_walk(w[0], line, e);
}

// Two lines go together as far as the shorter reaches, then each alone.
void check_two(const line_text* lines, checked_entry* results)
{
    line_walk w[2];
    begin_walk(w[0], lines[0].at, results[0].value);
    begin_walk(w[1], lines[1].at, results[1].value);
    std::size_t a = left_before_last(w[0], lines[0]);
    std::size_t b = left_before_last(w[1], lines[1]);
    walk_in_step<2>(w, a < b ? a : b);
    finish_walk(w[0], lines[0], results[0]);
    finish_walk(w[1], lines[1], results[1]);
}

}  // namespace

void check_lines(walk how, const line_text* lines, int count, checked_entry* results)
{
    if (how == walk::steps) {
        // A line that ends with a NUL takes the table, which fails it there.
        for (int l = 0; l < count; ++l) {
            if (lines[l].at[lines[l].length - 1] == '\n')
                check_by_steps(lines[l], results[l]);
            else
                check_one(lines[l], results[l]);
        }
        return;
    }
    for (; count >= 2; count -= 2, lines += 2, results += 2)
        check_two(lines, results);
    if (count == 1)
        check_one(lines[0], results[0]);
}

int check_line(const char* line, char* name, unsigned char* value)
{
    // Nothing after the first newline counts; a text that ends before one
    // (a NUL inside the line included) is a format error.
    unsigned char copy[line_room]{};
    std::size_t length = 0;
    while (length < static_cast<std::size_t>(capability_line_limit) && line[length] != '\n' && line[length] != '\0')
        ++length;
    checked_entry e;
    if (length == static_cast<std::size_t>(capability_line_limit) || line[length] == '\0') {
        e.result = 0;
        e.lengths = {0, 0};
        e.name[0] = '\0';
        e.value[0] = 0;
    } else {
        std::memcpy(copy, line, length + 1);
        line_text text{copy, length + 1};
        check_lines(walk::table, &text, 1, &e);
    }
    std::memcpy(name, e.name, static_cast<std::size_t>(e.lengths.name) + 1);
    std::memcpy(value, e.value, static_cast<std::size_t>(e.lengths.value) + 1);
    return e.result;
}
