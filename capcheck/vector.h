// The block operations of the line reader and the parser: 16 bytes at a
// time where the processor has the instructions for it (SSE2, unless the
// build sets SUITE_PORTABLE), a byte at a time elsewhere, with the same
// answers. The one place that asks which.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__) && !defined(SUITE_PORTABLE)
#include <emmintrin.h>
#endif

namespace capcheck_vector {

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

#if defined(__SSE2__) && !defined(SUITE_PORTABLE)

inline __m128i load(const void* at)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

// How many of the 16 bytes at at, from the first, lie in the ranges.
template <const byte_ranges& set>
inline unsigned run_length(const unsigned char* at)
{
    __m128i b = load(at);
    __m128i in = _mm_setzero_si128();
    for (int k = 0; k < set.count; ++k) {
        __m128i above = _mm_sub_epi8(b, _mm_set1_epi8(static_cast<char>(set.low[k])));
        __m128i past = _mm_subs_epu8(above, _mm_set1_epi8(static_cast<char>(set.high[k] - set.low[k])));
        in = _mm_or_si128(in, _mm_cmpeq_epi8(past, _mm_setzero_si128()));
    }
    return static_cast<unsigned>(std::countr_zero(~static_cast<unsigned>(_mm_movemask_epi8(in))));
}

// How many of the 16 bytes at at, from the first, are letters, digits or
// "_", as a name's characters after its first are: the letters of both
// cases tested as one.
inline unsigned name_length(const unsigned char* at)
{
    auto in_range = [](__m128i b, char low, char high) {
        __m128i above = _mm_sub_epi8(b, _mm_set1_epi8(low));
        __m128i past = _mm_subs_epu8(above, _mm_set1_epi8(static_cast<char>(high - low)));
        return _mm_cmpeq_epi8(past, _mm_setzero_si128());
    };
    __m128i b = load(at);
    __m128i letter = in_range(_mm_or_si128(b, _mm_set1_epi8(0x20)), 'a', 'z');
    __m128i in = _mm_or_si128(_mm_or_si128(letter, in_range(b, '0', '9')), _mm_cmpeq_epi8(b, _mm_set1_epi8('_')));
    return static_cast<unsigned>(std::countr_zero(~static_cast<unsigned>(_mm_movemask_epi8(in))));
}

inline line_bits bits_of_128(const unsigned char* data)
{
    line_bits r{{0, 0}, {0, 0}};
    __m128i barred[8];
    __m128i any = _mm_setzero_si128();
    for (int k = 0; k < 8; ++k) {
        __m128i b = load(data + 16 * k);
        auto newlines = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8('\n'))));
        r.newlines[k / 4] |= std::uint64_t{newlines} << (16 * (k % 4));
        barred[k] = _mm_or_si128(b, _mm_cmpeq_epi8(b, _mm_setzero_si128()));
        any = _mm_or_si128(any, barred[k]);
    }
    // Barred bytes are rare: their bits are gathered only where there are some.
    if (_mm_movemask_epi8(any) != 0)
        for (int k = 0; k < 8; ++k)
            r.barred[k / 4] |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(barred[k]))} << (16 * (k % 4));
    return r;
}

#else

template <const byte_ranges& set>
inline unsigned run_length(const unsigned char* at)
{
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

inline unsigned name_length(const unsigned char* at)
{
    unsigned n = 0;
    for (; n < 16; ++n) {
        int lower = at[n] | 0x20;
        if (!((lower >= 'a' && lower <= 'z') || (at[n] >= '0' && at[n] <= '9') || at[n] == '_'))
            break;
    }
    return n;
}

inline line_bits bits_of_128(const unsigned char* data)
{
    line_bits r{{0, 0}, {0, 0}};
    for (int i = 0; i < 128; ++i) {
        r.newlines[i / 64] |= std::uint64_t{data[i] == '\n'} << (i % 64);
        r.barred[i / 64] |= std::uint64_t{data[i] == 0 || data[i] >= 0x80} << (i % 64);
    }
    return r;
}

#endif

}  // namespace capcheck_vector
