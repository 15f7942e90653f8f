// The 16-byte block operations of the line reader and the parser. Where they
// are missing (no SSE2, or a build with SUITE_PORTABLE), CAPCHECK_VECTOR is 0
// and the callers take their byte-at-a-time loops.
#pragma once

#if defined(__SSE2__) && !defined(SUITE_PORTABLE)
#define CAPCHECK_VECTOR 1
#else
#define CAPCHECK_VECTOR 0
#endif

#if CAPCHECK_VECTOR
#include <emmintrin.h>

#include <bit>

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

inline block in_range(block b, char low, char high)
{
    // Signed compares: bytes above 127 count as negative and fall outside.
    return _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(b, _mm_set1_epi8(static_cast<char>(high + 1))));
}

// Bytes that bar a line from being checked where it lies: NUL, above 127.
inline block barred(block b)
{
    return _mm_or_si128(b, _mm_cmpeq_epi8(b, _mm_setzero_si128()));
}

// The length of the run of members at the start of the block; 16 when the
// run fills it.
inline unsigned run_of(block members)
{
    return static_cast<unsigned>(std::countr_zero(~bits_of(members)));
}

// The run of letters, digits and "_" at the start of the block.
inline unsigned name_run(block b)
{
    block letter = in_range(_mm_or_si128(b, _mm_set1_epi8(0x20)), 'a', 'z');
    return run_of(_mm_or_si128(_mm_or_si128(letter, in_range(b, '0', '9')), equal_to(b, '_')));
}

}  // namespace capcheck_vector

#endif
