// The processor's 16-byte block instructions, where it has them (SSE2,
// unless the build sets SUITE_PORTABLE), and the 64-byte ones some have
// besides: the one place that asks. Callers choose with `if constexpr
// (platform::vector::present)` and keep a byte-at-a-time form beside each
// block form, with the same answers.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__) && !defined(SUITE_PORTABLE)
#include <cpuid.h>
#include <emmintrin.h>
#include <immintrin.h>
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

// The 64-byte blocks: AVX-512 with its byte forms (BW, VBMI, VBMI2), and
// the bit instructions that come with every processor that has them. As
// with the shuffle, a function that uses them is compiled for them
// (PLATFORM_VECTOR_WIDE_TARGET) and called only where has_wide() says so.
// Not on Windows, whose compilers do not keep a 64-byte block's place on
// the stack aligned.
#if defined(__x86_64__) && !defined(_WIN32)

inline constexpr bool wide_present = true;
#define PLATFORM_VECTOR_WIDE_TARGET [[gnu::target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,lzcnt,popcnt")]]

// The processor has the instructions, and the system saves the 64-byte
// registers and the masks when it switches tasks.
inline bool has_wide()
{
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_POPCNT) == 0)
        return false;
    unsigned saved, high;
    __asm__("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
    constexpr unsigned wide_state = 0xE6;  // SSE, AVX, the masks and both halves of the 32 registers
    if ((saved & wide_state) != wide_state)
        return false;
    if (__get_cpuid(0x80000001, &a, &b, &c, &d) == 0 || (c & bit_LZCNT) == 0)
        return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0)
        return false;
    constexpr unsigned needed_b = bit_AVX512F | bit_AVX512BW | bit_BMI | bit_BMI2;
    constexpr unsigned needed_c = bit_AVX512VBMI | bit_AVX512VBMI2;
    return (b & needed_b) == needed_b && (c & needed_c) == needed_c;
}

namespace wide {

// 64 bytes; where a mask is asked for, bit k stands for byte k.
using block = __m512i;
using mask = std::uint64_t;

PLATFORM_VECTOR_WIDE_TARGET [[gnu::always_inline]] inline block load(const void* at)
{
    return _mm512_loadu_si512(at);
}

PLATFORM_VECTOR_WIDE_TARGET [[gnu::always_inline]] inline void store(void* at, block b)
{
    _mm512_storeu_si512(at, b);
}

PLATFORM_VECTOR_WIDE_TARGET [[gnu::always_inline]] inline mask zero_bytes(block b)
{
    return _mm512_testn_epi8_mask(b, b);
}

// Byte k is k.
PLATFORM_VECTOR_WIDE_TARGET [[gnu::always_inline]] inline block indexes()
{
    return _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928, 0x2726252423222120,
                            0x1F1E1D1C1B1A1918, 0x1716151413121110, 0x0F0E0D0C0B0A0908, 0x0706050403020100);
}

// The bytes of b that m marks, in order from byte 0 on, then zeros.
PLATFORM_VECTOR_WIDE_TARGET [[gnu::always_inline]] inline block compress(mask m, block b)
{
    return _mm512_maskz_compress_epi8(m, b);
}

// The first bytes of b, in order, put in the bytes m marks; zeros elsewhere.
PLATFORM_VECTOR_WIDE_TARGET [[gnu::always_inline]] inline block expand(mask m, block b)
{
    return _mm512_maskz_expand_epi8(m, b);
}

// a - b in the bytes m marks (modulo 256); zeros elsewhere.
PLATFORM_VECTOR_WIDE_TARGET [[gnu::always_inline]] inline block subtract(mask m, block a, block b)
{
    return _mm512_maskz_sub_epi8(m, a, b);
}

// Bytes 2k and 2k + 1 are a's and b's byte 32 half + k, for k below 32.
PLATFORM_VECTOR_WIDE_TARGET [[gnu::always_inline]] inline block zip(block a, block b, unsigned half)
{
    block first = _mm512_set_epi64(0x5F1F5E1E5D1D5C1C, 0x5B1B5A1A59195818, 0x5717561655155414, 0x5313521251115010,
                                   0x4F0F4E0E4D0D4C0C, 0x4B0B4A0A49094808, 0x4707460645054404, 0x4303420241014000);
    return _mm512_permutex2var_epi8(a, _mm512_add_epi8(first, _mm512_set1_epi8(static_cast<char>(32 * half))), b);
}

// Bits 2k and 2k + 1 are a's and b's bit k, for k below 32.
PLATFORM_VECTOR_WIDE_TARGET [[gnu::always_inline]] inline mask zip_bits(mask a, mask b)
{
    constexpr mask even = 0x5555555555555555ull;
    return _pdep_u64(a, even) | _pdep_u64(b, even << 1);
}

}  // namespace wide

#endif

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

#if !defined(PLATFORM_VECTOR_WIDE_TARGET)

inline constexpr bool wide_present = false;
#define PLATFORM_VECTOR_WIDE_TARGET

inline bool has_wide()
{
    return false;
}

// Declared only, as the 16-byte block is where it is missing.
namespace wide {
struct block {
    unsigned char bytes[64];
};
using mask = std::uint64_t;
block load(const void* at);
void store(void* at, block b);
mask zero_bytes(block b);
block indexes();
block compress(mask m, block b);
block expand(mask m, block b);
block subtract(mask m, block a, block b);
block zip(block a, block b, unsigned half);
mask zip_bits(mask a, mask b);
}  // namespace wide

#endif

}  // namespace platform::vector
