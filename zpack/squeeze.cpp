// The zero-run codec: squeeze and restore, block by block through the streams' buffers.
//
// The contract is the byte-at-a-time algorithm; these loops write exactly its
// bytes, but take bytes where zeros and literals mix 64 at a time, leave long
// literals and long runs to the C library's memchr and memcmp, write straight
// into the output stream's buffer, and pass over the holes of a sparse input
// without reading them.
#include "zpack/squeeze.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && !defined(SUITE_PORTABLE)
#define SQUEEZE_VECTOR 1
#include <emmintrin.h>
#else
#define SQUEEZE_VECTOR 0
#endif

namespace {

constexpr unsigned max_count = 65535;
constexpr std::uint64_t progress_step = 4u << 20;
// Shorter zero runs are cheaper stored in the buffer than handed to write_zeros.
constexpr std::size_t short_zeros = 512;
// Restored zeros are handed on at least this often, so output keeps pace with input.
constexpr std::uint64_t max_pending = 64u << 20;

// ---- Words and blocks of bytes ------------------------------------------

using word = std::uint64_t;

constexpr word low_bits = 0x7F7F7F7F7F7F7F7Full;
constexpr word high_bits = 0x8080808080808080ull;

word load(const unsigned char* p)
{
    word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void store(unsigned char* p, word w)
{
    std::memcpy(p, &w, sizeof w);
}

// The top bit of each byte of w that is not zero; exact, with no carries
// between bytes.
word nonzero_bytes(word w)
{
    return (((w & low_bits) + low_bits) | w) & high_bits;
}

word zero_bytes(word w)
{
    return ~nonzero_bytes(w) & high_bits;
}

// Not 0 when w holds a zero byte (which bytes, it does not say exactly).
[[maybe_unused]] word has_zero(word w)
{
    return (w - 0x0101010101010101ull) & ~w & high_bits;
}

// How many bytes in memory come before the first one marked in mask (not 0).
std::size_t first_marked(word mask)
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
std::size_t copy_long_literals(const unsigned char* data, std::size_t n, unsigned char* out)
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

alignas(64) const unsigned char zero_block[1024] = {};

// The count of zero bytes at the start of data, at most n; past the first
// word, which ends most runs.
std::size_t long_zero_span(const unsigned char* data, std::size_t n)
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
word zero_mask(const unsigned char* data)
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

// Literal bytes are copied 64 at a time this far; a literal longer than
// that is likely long, and memchr and memcpy pass over it faster.
constexpr std::size_t block_literal_limit = 512;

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
// buffer's size, which this kernel's page cache takes in large pieces, and
// takes much faster than writes that begin anywhere on a page boundary.
void open_window(output_window* w, std::size_t n)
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

void close_window(output_window* w)
{
    std::size_t n = static_cast<std::size_t>(w->at - w->start);
    if (w->own)
        (void)platform::write_bytes(w->stream, w->block, n);
    else
        platform::commit_output(w->stream, n);
    w->start = w->at;
}

unsigned char* put_group(unsigned char* at, unsigned count)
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

// ---- Squeeze ------------------------------------------------------------

// Squeeze state: inside a group or not, and the zeros after its opening zero.
struct squeezer {
    bool in_group;
    unsigned count;
};

// A squeezed chunk of n input bytes takes at most 3 n bytes, a group left
// open by the chunk before, and the spill of literal bytes copied 64 at a
// time.
constexpr std::size_t squeeze_spill = 3 + 64;
constexpr std::size_t squeeze_room = 12 * 1024;

// Squeezes the 64 bytes at data, whose zero bytes `zeros` marks, to out;
// where the output ends. Each literal span is copied 64 bytes at once (the
// copy reads and writes past it), and the output moves on by its length.
// An open group has room for 64 more zeros and ends in these bytes.
//
// The runs are taken from two masks, their first bytes and the bytes just
// after them, each used up a bit at a time: no item waits for the one
// before it to be measured, and the only hard-to-guess exit is the last.
unsigned char* squeeze_64(squeezer* sq, const unsigned char* data, word zeros, unsigned char* out)
{
    unsigned at = 0;
    if (sq->in_group) {
        at = static_cast<unsigned>(std::countr_one(zeros));
        sq->count += at;
        sq->in_group = false;
        out = put_group(out, sq->count);
        zeros &= ~word{0} << at;
    }
    word starts = zeros & ~(zeros << 1);
    word ends = ~zeros & (zeros << 1);
    // One run that ends in these bytes, the commonest case where zeros are
    // rare: the bytes around it in two copies.
    if (ends != 0 && (starts & (starts - 1)) == 0) {
        unsigned s = static_cast<unsigned>(std::countr_zero(starts));
        unsigned e = static_cast<unsigned>(std::countr_zero(ends));
        std::memcpy(out, data + at, 64);
        out = put_group(out + (s - at), e - s - 1);
        std::memcpy(out, data + e, 64);
        return out + (64 - e);
    }
    while (ends != 0) {
        unsigned s = static_cast<unsigned>(std::countr_zero(starts));
        unsigned e = static_cast<unsigned>(std::countr_zero(ends));
        starts &= starts - 1;
        ends &= ends - 1;
        std::memcpy(out, data + at, 64);
        out = put_group(out + (s - at), e - s - 1);
        at = e;
    }
    std::memcpy(out, data + at, 64);
    if (starts == 0)
        return out + (64 - at);
    // The last run goes on into the next bytes.
    unsigned s = static_cast<unsigned>(std::countr_zero(starts));
    sq->in_group = true;
    sq->count = 63 - s;
    return out + (s - at);
}

// Zeros from data on that join the open group, as far as its count goes:
// *used says how many. The group ends once full, or where the run ends
// before n; where the output ends.
unsigned char* continue_run(squeezer* sq, const unsigned char* data, std::size_t n, std::size_t* used,
                            unsigned char* out)
{
    std::size_t room = max_count - sq->count;
    std::size_t zeros = zero_span(data, n < room ? n : room);
    sq->count += static_cast<unsigned>(zeros);
    *used = zeros;
    if (sq->count == max_count || zeros < n) {
        sq->in_group = false;
        out = put_group(out, sq->count);
    }
    return out;
}

// Squeezes data[0, n) to out, which has room for 3 n + squeeze_spill bytes;
// where the output ends. A run that reaches the end of data stays open.
unsigned char* squeeze_into(squeezer* sq, const unsigned char* data, std::size_t n, unsigned char* out)
{
    std::size_t i = 0;
    for (;;) {
        // Mixed bytes 64 at a time, while their copies may read 64 bytes
        // further; a literal past block_literal_limit, or what looks like a
        // long run from its first 16 bytes, leaves for the loops that pass
        // over them fastest.
        while (n - i >= 128) {
            if (!sq->in_group) {
                std::size_t literals = copy_literal_blocks(data + i, n - i, block_literal_limit, out);
                i += literals;
                out += literals;
                if (literals == block_literal_limit || n - i < 128)
                    break;
            } else if ((load(data + i) | load(data + i + 8)) == 0 || sq->count > max_count - 64) {
                break;
            }
            word zeros = zero_mask(data + i);
            out = squeeze_64(sq, data + i, zeros, out);
            i += 64;
        }
        std::size_t used;
        if (!sq->in_group) {
            std::size_t literals = copy_literals(data + i, n - i, out);
            i += literals;
            out += literals;
            if (i == n)
                return out;
            // data[i] is zero and opens a group.
            sq->in_group = true;
            sq->count = 0;
            ++i;
        }
        out = continue_run(sq, data + i, n - i, &used, out);
        i += used;
        // Still open only at the end of data.
        if (sq->in_group)
            return out;
    }
}

void squeeze_block(squeezer* sq, const unsigned char* data, std::size_t n, output_window* out)
{
    while (n > 0) {
        open_window(out, squeeze_room);
        std::size_t room = static_cast<std::size_t>(out->end - out->at) - squeeze_spill;
        std::size_t take = n < room / 3 ? n : room / 3;
        out->at = squeeze_into(sq, data, take, out->at);
        close_window(out);
        data += take;
        n -= take;
    }
}

// n zeros that were not read, joined to the run before and after them as
// if they had been.
void squeeze_zeros(squeezer* sq, std::uint64_t n, output_window* out)
{
    if (n == 0)
        return;
    if (!sq->in_group) {
        sq->in_group = true;
        sq->count = 0;
        n -= 1;
    }
    std::uint64_t room = max_count - sq->count;
    if (n < room) {
        sq->count += static_cast<unsigned>(n);
        return;
    }
    n -= room;
    // The open group fills up, then every 65536 zeros make a full group.
    std::uint64_t groups = 1 + n / (max_count + 1);
    while (groups > 0) {
        open_window(out, squeeze_room);
        std::uint64_t fit = static_cast<std::size_t>(out->end - out->at) / 3;
        for (std::uint64_t g = groups < fit ? groups : fit; g > 0; --g, --groups)
            out->at = put_group(out->at, max_count);
        close_window(out);
    }
    std::uint64_t rest = n % (max_count + 1);
    sq->in_group = rest > 0;
    sq->count = rest > 0 ? static_cast<unsigned>(rest - 1) : 0;
}

// ---- Restore ------------------------------------------------------------

// Restore state: what the next input byte is, the high count byte while the
// low one is awaited, and zeros owed to the output.
enum class expect { item, count_high, count_low };

struct restorer {
    expect next;
    unsigned high;
    std::uint64_t pending;
};

// Room the fast loop keeps: the owed zeros it stores itself, and a word.
constexpr std::size_t restore_margin = short_zeros + 2 * sizeof(word);
constexpr std::size_t restore_room = 4 * restore_margin;

// Stores the zeros owed before a literal, when they are few.
unsigned char* put_pending(restorer* rs, unsigned char* out)
{
    if (rs->pending <= 32)
        std::memset(out, 0, 32);
    else
        std::memset(out, 0, static_cast<std::size_t>(rs->pending));
    out += rs->pending;
    rs->pending = 0;
    return out;
}

// The count bytes of a group that began in an earlier block.
std::size_t finish_group(restorer* rs, const unsigned char* data, std::size_t n)
{
    std::size_t i = 0;
    if (rs->next == expect::count_high && i < n) {
        rs->high = data[i++];
        rs->next = expect::count_low;
    }
    if (rs->next == expect::count_low && i < n) {
        rs->pending += rs->high * 256u + data[i++];
        rs->next = expect::item;
    }
    return i;
}

// Room for the items of 64 bytes: their literal bytes, 32 zeros owed
// before each, and the spill of copies 64 bytes long.
constexpr std::size_t restore_64_room = 1024;

// Restores the items that begin in the 64 bytes at data (their count bytes
// and the copies of their literal bytes read up to 66 bytes further) to
// *out; the count of bytes they take. Literal spans are copied 64 bytes at
// once, and the zeros owed before one stored 32 at once; where more are
// owed, it stops, at that literal.
std::size_t restore_64(restorer* rs, const unsigned char* data, unsigned char** out)
{
    word zeros = zero_mask(data);
    unsigned char* o = *out;
    unsigned at = 0;
    while (at < 64) {
        word rest = zeros >> at;
        unsigned literals = rest != 0 ? static_cast<unsigned>(std::countr_zero(rest)) : 64 - at;
        if (literals > 0) {
            if (rs->pending > 32)
                break;
            std::memset(o, 0, 32);
            o += rs->pending;
            rs->pending = 0;
            std::memcpy(o, data + at, 64);
            o += literals;
            at += literals;
            if (at == 64)
                break;
        }
        rs->pending += 1 + data[at + 1] * 256u + data[at + 2];
        at += 3;
    }
    *out = o;
    return at;
}

// Restores from data[0, n) into out->at while the window keeps its margin;
// stops early where a literal follows many owed zeros, which the caller
// hands on first. The count of input bytes used.
std::size_t restore_into(restorer* rs, const unsigned char* data, std::size_t n, output_window* out)
{
    unsigned char* o = out->at;
    std::size_t i = 0;
    while (i < n) {
        std::size_t room = static_cast<std::size_t>(out->end - o);
        if (room < restore_margin)
            break;
        // Mixed items 64 bytes at a time, as for squeezing; literal bytes
        // first, as long as no zero is owed before them.
        if (n - i >= 128 && room >= restore_64_room && rs->pending <= 32) {
            if (rs->pending == 0) {
                std::size_t most = room - restore_64_room < block_literal_limit ? room - restore_64_room
                                                                                 : block_literal_limit;
                std::size_t literals = copy_literal_blocks(data + i, n - i, most, o);
                i += literals;
                o += literals;
                if (literals == block_literal_limit)
                    continue;
                if (n - i < 128 || static_cast<std::size_t>(out->end - o) < restore_64_room)
                    continue;
            }
            i += restore_64(rs, data + i, &o);
            continue;
        }
        if (data[i] != 0) {
            if (rs->pending > 0) {
                if (rs->pending >= short_zeros)
                    break;
                o = put_pending(rs, o);
                room = static_cast<std::size_t>(out->end - o);
            }
            std::size_t most = room - sizeof(word);
            std::size_t literals = copy_literals(data + i, n - i < most ? n - i : most, o);
            i += literals;
            o += literals;
            // The group after the literal goes with it: the next look by
            // 64 bytes starts with a literal.
            if (i == n || data[i] != 0)
                continue;
        }
        if (n - i >= 3) {
            rs->pending += 1 + data[i + 1] * 256u + data[i + 2];
            i += 3;
            continue;
        }
        // A group cut by the end of the block. Its own zero counts from
        // here: a cut-short group still gives it.
        rs->pending += 1;
        rs->next = expect::count_high;
        i += 1 + finish_group(rs, data + i + 1, n - i - 1);
    }
    out->at = o;
    return i;
}

void restore_block(restorer* rs, const unsigned char* data, std::size_t n, output_window* out)
{
    std::size_t i = finish_group(rs, data, n);
    while (i < n) {
        open_window(out, restore_room);
        i += restore_into(rs, data + i, n - i, out);
        close_window(out);
        if (rs->pending >= short_zeros && i < n) {
            (void)platform::write_zeros(out->stream, rs->pending);
            rs->pending = 0;
        }
    }
    if (rs->pending >= max_pending) {
        (void)platform::write_zeros(out->stream, rs->pending);
        rs->pending = 0;
    }
}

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

void squeeze_zero_runs(platform::stream* input, platform::stream* output)
{
    squeeze_zero_runs(input, output, nullptr);
}

void squeeze_zero_runs(platform::stream* input, platform::stream* output, progress_hook progress)
{
    squeezer sq{false, 0};
    output_window out;
    out.stream = output;
    for_each_block(
        input, output, progress, [&](const unsigned char* data, std::size_t n) { squeeze_block(&sq, data, n, &out); },
        [&](std::uint64_t n) { squeeze_zeros(&sq, n, &out); });
    if (sq.in_group) {
        open_window(&out, 3);
        out.at = put_group(out.at, sq.count);
        close_window(&out);
    }
}

int restore_zero_runs(platform::stream* input, platform::stream* output)
{
    return restore_zero_runs(input, output, nullptr);
}

int restore_zero_runs(platform::stream* input, platform::stream* output, progress_hook progress)
{
    restorer rs{expect::item, 0, 0};
    output_window out;
    out.stream = output;
    for_each_block(
        input, output, progress, [&](const unsigned char* data, std::size_t n) { restore_block(&rs, data, n, &out); },
        nullptr);
    (void)platform::write_zeros(output, rs.pending);
    return rs.next == expect::item ? 0 : -1;
}
