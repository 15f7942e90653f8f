// What both directions of the zero-run codec share: the words and blocks
// that bytes are taken in, the window into the output stream's buffer, and
// the walk over the input's blocks and holes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zpack/squeeze.h"

#if defined(__SSE2__) && !defined(SUITE_PORTABLE)
#define SQUEEZE_VECTOR 1
#include <emmintrin.h>
#include <tmmintrin.h>
// The byte shuffle is taken where the processor has it, told at run time.
#define SQUEEZE_SHUFFLE 1
#define SQUEEZE_SHUFFLE_TARGET [[gnu::target("ssse3")]]
#else
#define SQUEEZE_VECTOR 0
#define SQUEEZE_SHUFFLE 0
#endif

// Internal linkage: the compiler then inlines each piece where it is used
// once, which the hot loops rely on.
namespace {

inline constexpr unsigned max_count = 65535;
inline constexpr std::uint64_t progress_step = 4u << 20;
// Shorter zero runs are cheaper stored in the buffer than handed to write_zeros.
inline constexpr std::size_t short_zeros = 512;
// Restored zeros are handed on at least this often, so output keeps pace with input.
inline constexpr std::uint64_t max_pending = 64u << 20;

// ---- Words and blocks of bytes ------------------------------------------

using word = std::uint64_t;

inline constexpr word low_bits = 0x7F7F7F7F7F7F7F7Full;
inline constexpr word high_bits = 0x8080808080808080ull;

inline word load(const unsigned char* p)
{
    word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void store(unsigned char* p, word w)
{
    std::memcpy(p, &w, sizeof w);
}

// The top bit of each byte of w that is not zero; exact, with no carries
// between bytes.
inline word nonzero_bytes(word w)
{
    return (((w & low_bits) + low_bits) | w) & high_bits;
}

inline word zero_bytes(word w)
{
    return ~nonzero_bytes(w) & high_bits;
}

// Not 0 when w holds a zero byte (which bytes, it does not say exactly).
[[maybe_unused]] inline word has_zero(word w)
{
    return (w - 0x0101010101010101ull) & ~w & high_bits;
}

// How many bytes in memory come before the first one marked in mask (not 0).
inline std::size_t first_marked(word mask)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
}

// The count of literal (non-zero) bytes at the start of data, at most n,
// copied to out; out has room for the spill of a word written whole. Past
// the first word, which ends most literals, the C library finds the end
// with its widest loads.
inline std::size_t copy_long_literals(const unsigned char* data, std::size_t n, unsigned char* out)
{
    const void* zero = std::memchr(data, 0, n);
    std::size_t end = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - data) : n;
    std::memcpy(out, data, end);
    return end;
}

// Inlined wherever it is used: the call would cost more than a short literal.
[[gnu::always_inline]] inline std::size_t copy_literals(const unsigned char* data, std::size_t n, unsigned char* out)
{
    if (n < sizeof(word))
        return copy_long_literals(data, n, out);
    word w = load(data);
    store(out, w);
    if (word zeros = zero_bytes(w))
        return first_marked(zeros);
    return sizeof(word) + copy_long_literals(data + sizeof(word), n - sizeof(word), out + sizeof(word));
}

alignas(64) inline constexpr unsigned char zero_block[1024] = {};

// The count of zero bytes at the start of data, at most n; past the first
// word, which ends most runs. Out of line: taken into the loops that end
// most runs in their first word, it slows them.
[[gnu::noinline]] inline std::size_t long_zero_span(const unsigned char* data, std::size_t n)
{
    std::size_t i = 0;
    while (n - i >= sizeof zero_block && std::memcmp(data + i, zero_block, sizeof zero_block) == 0)
        i += sizeof zero_block;
    for (; n - i >= 4 * sizeof(word); i += 4 * sizeof(word)) {
        if ((load(data + i) | load(data + i + 8) | load(data + i + 16) | load(data + i + 24)) != 0)
            break;
    }
    for (; n - i >= sizeof(word); i += sizeof(word)) {
        if (word found = nonzero_bytes(load(data + i)))
            return i + first_marked(found);
    }
    while (i < n && data[i] == 0)
        ++i;
    return i;
}

[[gnu::always_inline]] inline std::size_t zero_span(const unsigned char* data, std::size_t n)
{
    if (n < sizeof(word))
        return long_zero_span(data, n);
    if (word found = nonzero_bytes(load(data)))
        return first_marked(found);
    return sizeof(word) + long_zero_span(data + sizeof(word), n - sizeof(word));
}

// The zero bytes of the 64 at data, bit k for byte k.
inline word zero_mask(const unsigned char* data)
{
#if SQUEEZE_VECTOR
    __m128i zero = _mm_setzero_si128();
    word mask = 0;
    for (unsigned k = 0; k < 4; ++k) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k));
        mask |= word{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero)))} << (16 * k);
    }
    return mask;
#else
    word mask = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The top bit of each zero byte, gathered into the top byte.
        for (unsigned k = 0; k < 8; ++k)
            mask |= ((zero_bytes(load(data + 8 * k)) >> 7) * 0x0102040810204080ull >> 56) << (8 * k);
    } else {
        for (unsigned k = 0; k < 64; ++k)
            mask |= word{data[k] == 0} << k;
    }
    return mask;
#endif
}

// Copies the 64 bytes at data to out and tells whether they hold a zero:
// one pass for the literal bytes of data where zeros are rare, which
// memchr and memcpy would each take, at a call's cost for every zero.
[[gnu::always_inline]] inline bool copy_64_has_zero(const unsigned char* data, unsigned char* out)
{
#if SQUEEZE_VECTOR
    auto from = reinterpret_cast<const __m128i*>(data);
    auto to = reinterpret_cast<__m128i*>(out);
    __m128i a = _mm_loadu_si128(from);
    __m128i b = _mm_loadu_si128(from + 1);
    __m128i c = _mm_loadu_si128(from + 2);
    __m128i d = _mm_loadu_si128(from + 3);
    _mm_storeu_si128(to, a);
    _mm_storeu_si128(to + 1, b);
    _mm_storeu_si128(to + 2, c);
    _mm_storeu_si128(to + 3, d);
    __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0;
#else
    word found = 0;
    for (unsigned k = 0; k < 8; ++k) {
        word w = load(data + 8 * k);
        store(out + 8 * k, w);
        found |= has_zero(w);
    }
    return found != 0;
#endif
}

#if SQUEEZE_SHUFFLE
inline bool shuffle_supported()
{
    return __builtin_cpu_supports("ssse3");
}

// Writes 16 bytes at out: the 8 at data, each put in the lane that order
// names (or 0 where its top bit is set), ORed with fill.
SQUEEZE_SHUFFLE_TARGET [[gnu::always_inline]] inline void
shuffle_8(const unsigned char* data, const unsigned char* order, const unsigned char* fill, unsigned char* out)
{
    __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data));
    __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(order));
    __m128i with = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fill));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(bytes, lanes), with));
}
#endif

// Literal bytes are copied 64 at a time this far; a literal longer than
// that is likely long, and memchr and memcpy pass over it faster.
inline constexpr std::size_t block_literal_limit = 512;

// The count of bytes at the start of data, a multiple of 64, that lie in
// blocks of 64 without a zero, at most `most` (and no further than 64
// bytes before n, for the block after them); copied to out.
[[gnu::always_inline]] inline std::size_t copy_literal_blocks(const unsigned char* data, std::size_t n,
                                                              std::size_t most, unsigned char* out)
{
    std::size_t i = 0;
    while (i < most && n - i >= 128 && !copy_64_has_zero(data + i, out + i))
        i += 64;
    return i;
}

// ---- Output -------------------------------------------------------------

// Where the codec writes: straight into the output stream's buffer while it
// gives room, else into a block of its own handed to write_bytes (a
// terminal's line-buffered stream, a stream on a small memory file).
struct output_window {
    platform::stream* stream;
    unsigned char* start;
    unsigned char* at;
    unsigned char* end;
    bool own;
    unsigned char block[16 * 1024];
};

// Room for at least n bytes (n no more than the window's own block). Where
// the stream's buffer has less left, the window is the block, which
// write_bytes then takes into the buffer up to its very end before writing
// the buffer out: so every write of a file starts at a multiple of the
// buffer's size, which the page cache takes in large pieces; a write that
// begins anywhere else on a page boundary costs it more.
inline void open_window(output_window* w, std::size_t n)
{
    std::size_t size = 0;
    unsigned char* room = nullptr;
    if (platform::output_room(w->stream, n) != nullptr)
        room = platform::reserve_output(w->stream, n, &size);
    w->own = room == nullptr;
    if (w->own) {
        room = w->block;
        size = sizeof w->block;
    }
    w->start = w->at = room;
    w->end = room + size;
}

inline void close_window(output_window* w)
{
    std::size_t n = static_cast<std::size_t>(w->at - w->start);
    if (w->own)
        (void)platform::write_bytes(w->stream, w->block, n);
    else
        platform::commit_output(w->stream, n);
    w->start = w->at;
}

inline unsigned char* put_group(unsigned char* at, unsigned count)
{
    at[0] = 0;
    at[1] = static_cast<unsigned char>(count >> 8);
    at[2] = static_cast<unsigned char>(count & 0xFF);
    return at + 3;
}

// Counts input and calls the hook each time another step has been read.
struct progress_meter {
    progress_hook hook;
    std::uint64_t done;
    std::uint64_t next_call;

    void add(std::uint64_t n)
    {
        done += n;
        if (hook && done >= next_call) {
            next_call = done + progress_step;
            hook(done);
        }
    }
};

// Hands every block of the input to work, in order, through the stream's
// own buffer, and the count of every hole passed over to zeros. Once the
// output has failed, reading on would only be wasted work.
template <typename block_work, typename zeros_work>
void for_each_block(platform::stream* input, platform::stream* output, progress_hook progress, block_work work,
                    zeros_work zeros)
{
    progress_meter meter{progress, 0, progress_step};
    const unsigned char* data;
    while (!platform::stream_error(output)) {
        if constexpr (!std::is_same_v<zeros_work, std::nullptr_t>) {
            if (std::uint64_t skipped = platform::skip_input_zeros(input)) {
                zeros(skipped);
                meter.add(skipped);
            }
        }
        std::size_t n = platform::buffered_input(input, &data);
        if (n == 0)
            break;
        work(data, n);
        platform::consume_input(input, n);
        meter.add(n);
    }
}

}  // namespace
