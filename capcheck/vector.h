// The block operations of the line reader and the parser, each in its block
// form and its byte-at-a-time form, with the same answers; the processor's
// blocks come from the host layer's shim.
#pragma once

#include <cstdint>

#include "platform/vector.h"

namespace capcheck_vector {

namespace vec = platform::vector;

// Bytes as ranges from low to high, both included.
struct byte_ranges {
    int count = 0;
    unsigned char low[8]{};
    unsigned char high[8]{};
};

// Bit i for each of the 128 bytes from data that is the newline, and for
// each that bars a line from being checked where it lies (NUL, above 127),
// in two words each; barred is left 0 when none does.
struct line_bits {
    std::uint64_t newlines[2];
    std::uint64_t barred[2];
};

// How many of the 16 bytes at at, from the first, lie in the ranges.
template <const byte_ranges& set>
inline unsigned run_length(const unsigned char* at)
{
    if constexpr (vec::present) {
        vec::block b = vec::load(at);
        vec::block in = vec::zeros();
        for (int k = 0; k < set.count; ++k)
            in = vec::either(in, vec::in_range(b, set.low[k], set.high[k]));
        return vec::leading_set(in);
    } else {
        unsigned n = 0;
        for (; n < 16; ++n) {
            bool in = false;
            for (int k = 0; k < set.count; ++k)
                in = in || (at[n] >= set.low[k] && at[n] <= set.high[k]);
            if (!in)
                break;
        }
        return n;
    }
}

// How many of the 16 bytes at at, from the first, are letters, digits or
// "_", as a name's characters after its first are: the letters of both
// cases tested as one.
inline unsigned name_length(const unsigned char* at)
{
    if constexpr (vec::present) {
        vec::block b = vec::load(at);
        vec::block letter = vec::in_range(vec::with_bits(b, 0x20), 'a', 'z');
        vec::block in = vec::either(vec::either(letter, vec::in_range(b, '0', '9')), vec::equal(b, '_'));
        return vec::leading_set(in);
    } else {
        unsigned n = 0;
        for (; n < 16; ++n) {
            int lower = at[n] | 0x20;
            if (!((lower >= 'a' && lower <= 'z') || (at[n] >= '0' && at[n] <= '9') || at[n] == '_'))
                break;
        }
        return n;
    }
}

inline line_bits bits_of_128(const unsigned char* data)
{
    line_bits r{{0, 0}, {0, 0}};
    if constexpr (vec::present) {
        vec::block barred[8];
        vec::block any = vec::zeros();
        for (int k = 0; k < 8; ++k) {
            vec::block b = vec::load(data + 16 * k);
            r.newlines[k / 4] |= std::uint64_t{vec::top_bits(vec::equal(b, '\n'))} << (16 * (k % 4));
            barred[k] = vec::either(b, vec::equal(b, vec::zeros()));
            any = vec::either(any, barred[k]);
        }
        // Barred bytes are rare: their bits are gathered only where there are some.
        if (vec::top_bits(any) != 0)
            for (int k = 0; k < 8; ++k)
                r.barred[k / 4] |= std::uint64_t{vec::top_bits(barred[k])} << (16 * (k % 4));
    } else {
        for (int i = 0; i < 128; ++i) {
            r.newlines[i / 64] |= std::uint64_t{data[i] == '\n'} << (i % 64);
            r.barred[i / 64] |= std::uint64_t{data[i] == 0 || data[i] >= 0x80} << (i % 64);
        }
    }
    return r;
}

}  // namespace capcheck_vector
