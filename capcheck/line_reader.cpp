// The line reader: the lines that lie whole in the stream's buffer found a
// block at a time and checked there; the others copied a byte at a time and
// checked alone; and the walk that checks them chosen.
#include "capcheck/line_reader.h"

#include <bit>
#include <cstdint>

#include "capcheck/parser_steps.h"
#include "capcheck/vector.h"

namespace {

// Marks n bytes of the buffer as read: the one place that moves the input on.
void take(line_reader* r, std::size_t n)
{
    platform::consume_input(r->input, n);
}

// The walk by steps is the faster while values are short, the table where
// they are long and mixed, and the lines before tell which the next are
// likely to be. The reader keeps sixteen times the running mean of the
// values' lengths; the steps, there for short values, add in only the long
// values, as updating the mean on every line costs them.
constexpr unsigned mean_weight = 16;
constexpr unsigned long_mean = 8;

walk walk_for(const line_reader* r)
{
    return r->recent_values > long_mean * mean_weight ? walk::table : walk::steps;
}

void note_values(line_reader* r, walk how, int count)
{
    for (int l = 0; l < count; ++l) {
        auto length = static_cast<unsigned>(r->lines[l].lengths.value);
        if (how == walk::table)
            r->recent_values += length - r->recent_values / mean_weight;
        else if (length > 2 * long_mean)
            r->recent_values += length;
    }
}

enum copy_result { copied, not_read, at_end };

// Copies the line at the read position to r->copy by the low 7 bits of its
// bytes (so that a byte may end the line or stand for a NUL), as far as its
// newline, or its first NUL, which makes it a format error. A line longer
// than the limit is dropped up to a byte whose low 7 bits are the newline.
copy_result copy_line(line_reader* r, std::size_t* length)
{
    std::size_t stored = 0;
    std::size_t nul = 0;  // 1 + where the first NUL is
    bool dropping = false;
    for (;;) {
        const unsigned char* data;
        std::size_t ready = platform::buffered_input(r->input, &data);
        if (ready == 0) {
            // Reading on would only meet the end (or the failure) again, and
            // on a terminal would wait for a second end of input.
            return platform::stream_error(r->input) || !platform::stream_eof(r->input) ? not_read : at_end;
        }
        std::size_t i = 0;
        while (i < ready) {
            auto c = static_cast<unsigned char>(data[i++] & 127);
            if (dropping) {
                if (c == '\n') {
                    take(r, i);
                    return not_read;
                }
                continue;
            }
            r->copy[stored++] = c;
            if (c == 0 && nul == 0)
                nul = stored;
            if (c == '\n') {
                take(r, i);
                *length = nul != 0 ? nul : stored;
                return copied;
            }
            dropping = stored == static_cast<std::size_t>(capability_line_limit);
        }
        take(r, i);
    }
}

// The first index from from (at most 128) whose bit is set in the 128 bits;
// 128 when none is. Without a branch on the bits: where a line
// ends in a scan is anyone's guess.
std::size_t first_set(const std::uint64_t (&bits)[2], std::size_t from)
{
    std::uint64_t low = bits[0];
    std::uint64_t high = bits[1];
    std::uint64_t shifted = ~std::uint64_t{0} << (from & 63);
    std::uint64_t low_part = from < 64 ? low & shifted : 0;
    std::uint64_t high_part = from < 64 ? high : from < 128 ? high & shifted : 0;
    return low_part != 0 ? static_cast<std::size_t>(std::countr_zero(low_part))
                         : 64 + static_cast<std::size_t>(std::countr_zero(high_part));
}

// One scan of 128 bytes, whose loads wait on nothing, serves every line that
// ends within them; a line that ends further on takes a scan from its start.
// Each line goes to found(index, text) as soon as it is found.
template <typename on_line>
[[gnu::always_inline]] inline int each_plain_line(const unsigned char* data, std::size_t ready, int most, on_line found)
{
    static_assert(capability_line_limit <= 128 && line_room >= 128);
    constexpr auto limit = static_cast<std::size_t>(capability_line_limit);
    int n = 0;
    std::size_t base = 0;
    capcheck_vector::line_bits bits{{0, 0}, {0, 0}};
    for (std::size_t start = 0; n < most && ready - start >= line_room;) {
        std::size_t from = start - base;
        std::size_t end = n == 0 ? 128 : first_set(bits.newlines, from);
        if (end == 128) {
            if (n != 0 && from == 0)
                break;
            base = start;
            from = 0;
            bits = capcheck_vector::bits_of_128(data + base);
            end = first_set(bits.newlines, 0);
        }
        bool barred = (bits.barred[0] | bits.barred[1]) != 0 && first_set(bits.barred, from) < end;
        if (end == 128 || barred || end - from >= limit)
            break;
        found(n++, line_text{data + start, end + 1 - from});
        start = base + end + 1;
    }
    return n;
}

}  // namespace

int plain_lines(const unsigned char* data, std::size_t ready, int most, line_text* lines)
{
    return each_plain_line(data, ready, most, [lines](int l, line_text text) { lines[l] = text; });
}

// The lines that lie whole in the buffer are checked there, as many as are
// ready; where the first cannot be checked there, it is copied and goes
// alone. Their bytes are taken once checked: they stay where they are until
// the stream's next call.
const checked_entry* read_ahead(line_reader* r)
{
    walk how = walk_for(r);
    const unsigned char* data;
    std::size_t ready = platform::ready_input(r->input, &data);
    const unsigned char* end = data;
    int n;
    if (how == walk::steps) {
        // Each line walked as soon as it is found: the scan's work then
        // fills the time the walk's look-ups wait on one another.
        n = each_plain_line(data, ready, lines_at_once, [r, &end](int l, line_text text) {
            check_by_steps(text, r->lines[l]);
            end = text.at + text.length;
        });
    } else {
        // The table walks two lines in step, so it takes them all at once.
        line_text texts[lines_at_once];
        n = plain_lines(data, ready, lines_at_once, texts);
        if (n != 0) {
            check_lines(how, texts, n, r->lines);
            end = texts[n - 1].at + texts[n - 1].length;
        }
    }
    if (n == 0) {
        std::size_t length = 0;
        switch (copy_line(r, &length)) {
        case at_end: r->count = 0; return nullptr;
        case not_read:
            r->lines[0].result = -1;
            r->count = 1;
            r->next = 1;
            return &r->lines[0];
        case copied: break;
        }
        line_text text{r->copy, length};
        n = 1;
        check_lines(how, &text, 1, r->lines);
    }
    note_values(r, how, n);
    take(r, static_cast<std::size_t>(end - data));
    r->count = n;
    r->next = 1;
    return &r->lines[0];
}
