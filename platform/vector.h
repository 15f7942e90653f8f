// The processor's 16-byte block instructions, where it has them (SSE2,
// unless the build sets SUITE_PORTABLE): the one place that asks. Callers
// choose with `if constexpr (platform::vector::present)` and keep a byte-at-
// a-time form beside each block form, with the same answers.
#pragma once

#include <bit>

#if defined(__SSE2__) && !defined(SUITE_PORTABLE)
#include <emmintrin.h>
#endif

namespace platform::vector {

#if defined(__SSE2__) && !defined(SUITE_PORTABLE)

inline constexpr bool present = true;

// 16 bytes; as a mask, each byte all ones or all zeros.
using block = __m128i;

inline block load(const void* at)
{
    return _mm_loadu_si128(static_cast<const block*>(at));
}

inline void store(void* at, block b)
{
    _mm_storeu_si128(static_cast<block*>(at), b);
}

inline block zeros()
{
    return _mm_setzero_si128();
}

inline block equal(block a, block b)
{
    return _mm_cmpeq_epi8(a, b);
}

// The bytes of b that are c.
inline block equal(block b, char c)
{
    return _mm_cmpeq_epi8(b, _mm_set1_epi8(c));
}

// The bytes of b that lie from low to high, both included, as unsigned
// numbers.
inline block in_range(block b, unsigned char low, unsigned char high)
{
    block above = _mm_sub_epi8(b, _mm_set1_epi8(static_cast<char>(low)));
    block past = _mm_subs_epu8(above, _mm_set1_epi8(static_cast<char>(high - low)));
    return _mm_cmpeq_epi8(past, _mm_setzero_si128());
}

inline block either(block a, block b)
{
    return _mm_or_si128(a, b);
}

// Each byte of b with the bits of c set.
inline block with_bits(block b, char c)
{
    return _mm_or_si128(b, _mm_set1_epi8(c));
}

// Each byte the lower of a's and b's, as unsigned numbers.
inline block lower(block a, block b)
{
    return _mm_min_epu8(a, b);
}

// The top bit of each byte, bit i for byte i.
inline unsigned top_bits(block b)
{
    return static_cast<unsigned>(_mm_movemask_epi8(b));
}

// How many bytes of the mask, from the first, are set.
inline unsigned leading_set(block mask)
{
    return static_cast<unsigned>(std::countr_zero(~top_bits(mask)));
}

#else

inline constexpr bool present = false;

// Declared only, so that the block forms beside the byte-at-a-time ones
// compile here too; using one outside a discarded `if constexpr` branch
// fails at the link.
struct block {
    unsigned char bytes[16];
};

block load(const void* at);
void store(void* at, block b);
block zeros();
block equal(block a, block b);
block equal(block b, char c);
block in_range(block b, unsigned char low, unsigned char high);
block either(block a, block b);
block with_bits(block b, char c);
block lower(block a, block b);
unsigned top_bits(block b);
unsigned leading_set(block mask);

#endif

}  // namespace platform::vector
