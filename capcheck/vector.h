// The 16-byte block operations of the line reader and the parser. Where
// they are missing (no SSE2, or a build with SUITE_PORTABLE),
// CAPCHECK_VECTOR is 0 and the callers take their byte-at-a-time loops.
#pragma once

#if defined(__SSE2__) && !defined(SUITE_PORTABLE)
#define CAPCHECK_VECTOR 1
#else
#define CAPCHECK_VECTOR 0
#endif

#if CAPCHECK_VECTOR
#include <emmintrin.h>

namespace capcheck_vector {

using block = __m128i;

inline block load_block(const void* at)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

inline void store_block(void* at, block b)
{
    _mm_storeu_si128(static_cast<__m128i*>(at), b);
}

// Bit i set for each byte i whose top bit is set (for compare results: each
// byte that matched).
inline unsigned bits_of(block b)
{
    return static_cast<unsigned>(_mm_movemask_epi8(b));
}

inline block equal_to(block b, char c)
{
    return _mm_cmpeq_epi8(b, _mm_set1_epi8(c));
}

// Each byte from low to high, as a compare result.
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

// Bytes that bar a line from being checked where it lies: NUL, above 127.
inline block barred(block b)
{
    return _mm_or_si128(b, _mm_cmpeq_epi8(b, _mm_setzero_si128()));
}

}  // namespace capcheck_vector

#endif
