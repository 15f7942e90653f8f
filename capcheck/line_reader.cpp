// The line reader: whole lines copied from the stream's buffer in blocks,
// the rest a byte at a time; and the test for the lines that can be checked
// where they lie.
#include "capcheck/line_reader.h"

#include <bit>
#include <cstdint>

#include "capcheck/vector.h"

namespace {

// The length of the line at the start of data, its newline included, when
// the newline lies within the first n bytes and no byte before it has its
// high bit set; else 0. The line is copied to area on the way: area has room
// for n + 1 characters.
std::size_t copy_plain_line(const unsigned char* data, std::size_t n, char* area)
{
    std::size_t i = 0;
#if CAPCHECK_VECTOR
    using namespace capcheck_vector;
    for (; i + 16 <= n; i += 16) {
        block b = load_block(data + i);
        store_block(area + i, b);
        unsigned newlines = bits_of(equal_to(b, '\n'));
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

// A line, its newline included, fits in the first two blocks of 64.
static_assert(capability_line_limit <= 128);

constexpr std::size_t in_place_reach = 128;

#if CAPCHECK_VECTOR
// Bit i for each of the 64 bytes from data: newlines, and bytes that bar a
// line from being checked in place (NUL, above 127).
struct line_bits {
    std::uint64_t newlines;
    std::uint64_t barred;
};

line_bits bits_of_64(const unsigned char* data)
{
    using namespace capcheck_vector;
    line_bits r{0, 0};
    for (int k = 0; k < 4; ++k) {
        block b = load_block(data + 16 * k);
        r.newlines |= std::uint64_t{bits_of(equal_to(b, '\n'))} << (16 * k);
        r.barred |= std::uint64_t{bits_of(barred(b))} << (16 * k);
    }
    return r;
}
#endif

}  // namespace

// Most lines lie whole in the stream's buffer and are plain 7-bit text: they
// are copied at once. A line that crosses the buffer's end, runs past the
// limit or holds a high-bit byte (read by its low 7 bits, such a byte may end
// the line or stand for a NUL) takes the byte-at-a-time way.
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

// Near the end of the bytes ready the caller takes the copying reader: the
// scan reads whole blocks, as far as the reach.
std::size_t in_place_line_length(const unsigned char* data, std::size_t ready)
{
    if (ready < in_place_reach)
        return 0;
#if CAPCHECK_VECTOR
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

#if CAPCHECK_VECTOR
namespace {

// The first index from from (below 128) whose bit is set in the 128 bits
// low, high; 128 when none is.
std::size_t first_set(std::uint64_t low, std::uint64_t high, std::size_t from)
{
    if (from >= 128)
        return 128;
    if (from < 64) {
        if (std::uint64_t m = low & (~std::uint64_t{0} << from); m != 0)
            return static_cast<std::size_t>(std::countr_zero(m));
        from = 64;
    }
    std::uint64_t m = high & (~std::uint64_t{0} << (from - 64));
    return m != 0 ? 64 + static_cast<std::size_t>(std::countr_zero(m)) : 128;
}

}  // namespace
#endif

// One scan of the reach serves both lines, its second half read only when
// the first does not hold them; a second line that ends past the reach is
// looked for as the first of the rest.
std::size_t in_place_line_pair(const unsigned char* data, std::size_t ready, std::size_t* second)
{
    *second = 0;
#if CAPCHECK_VECTOR
    if (ready < in_place_reach)
        return 0;
    line_bits low = bits_of_64(data);
    line_bits high{0, 0};
    // Fewer than two newlines: at most one bit set.
    if ((low.newlines & (low.newlines - 1)) == 0)
        high = bits_of_64(data + 64);
    std::size_t end = first_set(low.newlines, high.newlines, 0);
    if (end == 128 || first_set(low.barred, high.barred, 0) < end ||
        end >= static_cast<std::size_t>(capability_line_limit))
        return 0;
    std::size_t first = end + 1;
    std::size_t next = first_set(low.newlines, high.newlines, first);
    if (next < 128) {
        if (first_set(low.barred, high.barred, first) > next &&
            next - end <= static_cast<std::size_t>(capability_line_limit))
            *second = next - end;
        return first;
    }
    *second = in_place_line_length(data + first, ready - first);
    return first;
#else
    std::size_t first = in_place_line_length(data, ready);
    if (first != 0)
        *second = in_place_line_length(data + first, ready - first);
    return first;
#endif
}
