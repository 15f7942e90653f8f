// The processor's 16-byte block instructions, where it has them (SSE2,
// unless the build sets SUITE_PORTABLE): the one place that asks. Callers
// choose with `if constexpr (platform::vector::present)` and keep a byte-at-
// a-time form beside each block form, with the same answers.
#pragma once

#include <bit>

#if defined(__SSE2__) && !defined(SUITE_PORTABLE)
#include <cpuid.h>
#include <emmintrin.h>
#include <tmmintrin.h>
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

// The byte shuffle is not in every processor with SSE2: a function that
// uses it is compiled for it (PLATFORM_VECTOR_SHUFFLE_TARGET) and called
// only where has_shuffle() says the processor runs it.
inline constexpr bool shuffle_present = true;
#define PLATFORM_VECTOR_SHUFFLE_TARGET [[gnu::target("ssse3")]]

// Asked of the processor itself, when first needed: the compiler's own
// check brings in a start-up routine that every run pays for.
inline bool has_shuffle()
{
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0;
}

// Writes 16 bytes at out: the 8 at data, each put in the lane that order
// names (0 where its top bit is set), ORed with fill.
PLATFORM_VECTOR_SHUFFLE_TARGET [[gnu::always_inline]] inline void
shuffle_8(const unsigned char* data, const unsigned char* order, const unsigned char* fill, unsigned char* out)
{
    __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data));
    __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(order));
    __m128i with = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fill));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(bytes, lanes), with));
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

// The shuffle is defined here as well, byte by byte: a function compiled
// for it is whole code even where nothing calls it.
inline constexpr bool shuffle_present = false;
#define PLATFORM_VECTOR_SHUFFLE_TARGET

inline bool has_shuffle()
{
    return false;
}

inline void shuffle_8(const unsigned char* data, const unsigned char* order, const unsigned char* fill,
                      unsigned char* out)
{
    for (unsigned k = 0; k < 16; ++k) {
        unsigned lane = order[k] & 0x0F;
        unsigned char byte = (order[k] & 0x80) != 0 || lane >= 8 ? 0 : data[lane];
        out[k] = static_cast<unsigned char>(byte | fill[k]);
    }
}

#endif

}  // namespace platform::vector
