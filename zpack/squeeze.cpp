// The zero-run codec's squeeze, block by block through the streams' buffers;
// its restore is restore.cpp, and what the two share codec_blocks.h.
//
// The contract is the byte-at-a-time algorithm; these loops write exactly its
// bytes, but take bytes 64 at a time, in the widest blocks the processor
// has, leave long runs to the C library's memcmp, write straight into the
// output stream's buffer, and pass over the holes of a sparse input without
// reading them.
#include "zpack/squeeze.h"

#include "zpack/codec_blocks.h"

namespace {

// Squeeze state: inside a group or not, and the zeros after its opening zero.
struct squeezer {
    bool in_group;
    unsigned count;
};

// A squeezed chunk of n input bytes takes at most 3 n bytes, a group left
// open by the chunk before, and the spill of 64 bytes written at once.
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
[[gnu::always_inline]] inline unsigned char* squeeze_runs_64(squeezer* sq, const unsigned char* data, word zeros,
                                                             unsigned char* out)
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

// How 8 bytes squeeze, by which of them are zero (bits 1 to 8) and whether
// the byte before them is (bit 0): the lane each byte goes to, and the
// count of each run that begins in them, as far as it goes in them.
struct chunk_form {
    unsigned char order[16];
    unsigned char fill[16];
};

// The forms, and beside each: how many bytes the 8 give (bits 0-7), where
// the count of a run that goes on past them lies (bits 8-15; 16, past what
// they give, when none does), and that count so far (bits 16-23).
struct chunk_forms {
    chunk_form form[512];
    std::uint32_t size[512];
};

constexpr chunk_forms make_chunk_forms()
{
    chunk_forms forms{};
    for (unsigned key = 0; key < 512; ++key) {
        chunk_form& f = forms.form[key];
        for (unsigned k = 0; k < 16; ++k) {
            f.order[k] = 0x80;
            f.fill[k] = 0;
        }
        auto zero = [key](unsigned k) { return (key >> k & 1) != 0; };
        unsigned out = 0, last_at = 16, last_count = 0;
        for (unsigned k = 0; k < 8; ++k) {
            if (!zero(k + 1)) {
                f.order[out++] = static_cast<unsigned char>(k);
            } else if (!zero(k)) {
                unsigned length = 1;
                while (k + length < 8 && zero(k + length + 1))
                    ++length;
                f.fill[out + 2] = static_cast<unsigned char>(length - 1);
                if (k + length == 8) {
                    last_at = out + 2;
                    last_count = length - 1;
                }
                out += 3;
            }
        }
        forms.size[key] = out | last_at << 8 | last_count << 16;
    }
    return forms;
}

alignas(64) constexpr chunk_forms chunk_table = make_chunk_forms();

// Squeezes the 64 bytes at data as squeeze_64 does; where they hold more
// than two runs, 8 at a time by their forms, with no branch on the data. A count is at most 63 here, so a group's
// high byte is 0. Each piece writes 16 bytes and a count, which the next
// piece, or whatever comes after these bytes, overwrites where they lie
// past what the piece gives. A run still open at the end is written as if
// closed and then taken back, to be written when it ends.
PLATFORM_VECTOR_SHUFFLE_TARGET inline unsigned char* squeeze_shuffled_64(squeezer* sq, const unsigned char* data,
                                                                         word zeros, unsigned char* out)
{
    // Blocks of few runs, where zeros are rare, go faster run by run.
    word ends = ~zeros & (zeros << 1);
    word more = ends & (ends - 1);
    if ((more & (more - 1)) == 0)
        return squeeze_runs_64(sq, data, zeros, out);
    unsigned open = sq->in_group;
    unsigned lead = static_cast<unsigned>(std::countr_one(zeros)) & (0u - open);
    put_group(out, sq->count + lead);
    out += 3 * open;
    word before = zeros << 1 | open;
    for (unsigned k = 0; k < 8; ++k) {
        unsigned key = k < 7 ? static_cast<unsigned>(before >> (8 * k)) & 0x1FF
                             : static_cast<unsigned>(before >> 56 | (zeros >> 63) << 8);
        const chunk_form& form = chunk_table.form[key];
        std::uint32_t size = chunk_table.size[key];
        platform::vector::shuffle_8(data + 8 * k, form.order, form.fill, out);
        unsigned next = k < 7 ? static_cast<unsigned>(std::countr_one(zeros >> (8 * k + 8))) : 0;
        out[size >> 8 & 0xFF] = static_cast<unsigned char>((size >> 16) + next);
        out += size & 0xFF;
    }
    unsigned last = static_cast<unsigned>(std::countl_one(zeros));
    unsigned still_open = last != 0;
    out -= 3 * still_open;
    sq->in_group = still_open != 0;
    sq->count = (last - 1) & (0u - still_open);
    return out;
}

// Squeezes the 64 bytes at data as squeeze_runs_64 does, with no branch
// on the data, in the processor's 64-byte blocks. Each byte has two bytes
// of room: a literal takes its second; a run's first zero takes both and
// the first of the byte after it (a zero of the run, or a literal, which
// takes its second) for the run's group, so that the output is what the
// rooms keep, packed in order. A group left open before takes its zeros
// here first; a run still open at the end is left out, to be written when
// it ends.
PLATFORM_VECTOR_WIDE_TARGET inline unsigned char* squeeze_wide_64(squeezer* sq, const unsigned char* data, word zeros,
                                                                  unsigned char* out)
{
    namespace wide = platform::vector::wide;
    unsigned open = sq->in_group;
    unsigned lead = static_cast<unsigned>(std::countr_one(zeros)) & (0u - open);
    put_group(out, sq->count + lead);
    out += 3 * open;
    word own = zeros & (~word{0} << lead);
    unsigned last = static_cast<unsigned>(std::countl_one(zeros));
    word starts = own & ~(own << 1) & (~word{0} >> last);
    word ends = ~own & (own << 1);
    word after = starts << 1;
    // A run's count, where it ends less where it starts and one, goes in
    // the byte after its start.
    wide::block at = wide::indexes();
    wide::block counts = wide::subtract(after, wide::expand(after, wide::compress(ends, at)), at);
    wide::block bytes = wide::load(data);
    word first = starts | after;
    word second = ~zeros | starts;
    for (unsigned half = 0; half < 2; ++half) {
        word kept = wide::zip_bits(first >> (32 * half), second >> (32 * half));
        wide::store(out, wide::compress(kept, wide::zip(counts, bytes, half)));
        out += std::popcount(kept);
    }
    sq->in_group = last != 0;
    sq->count = (last - 1) & (0u - (last != 0));
    return out;
}

PLATFORM_VECTOR_WIDE_TARGET inline word wide_zero_mask(const unsigned char* data)
{
    namespace wide = platform::vector::wide;
    return wide::zero_bytes(wide::load(data));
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

using zero_finder = word (*)(const unsigned char*);
using block_squeeze = unsigned char* (*)(squeezer*, const unsigned char*, word, unsigned char*);

// Squeezes data[0, n) to out, which has room for 3 n + squeeze_spill bytes;
// where the output ends. A run that reaches the end of data stays open.
template <zero_finder zeros_of, block_squeeze squeeze_block_64>
[[gnu::always_inline]] inline unsigned char* squeeze_into(squeezer* sq, const unsigned char* data, std::size_t n,
                                                          unsigned char* out)
{
    std::size_t i = 0;
    for (;;) {
        // Bytes 64 at a time, while a copy may read 64 bytes further. The
        // state stays in registers, and the only branches are on what kind
        // a block is (literal, mixed, or zeros), which comes in stretches;
        // none on how a block's bytes mix. A block of zeros, or a group
        // that the next 64 could fill, leaves for the loops over long runs.
        squeezer st = *sq;
        while (n - i >= 128) {
            if constexpr (!platform::vector::present) {
                // Without block compares, a block's zeros cost more to find
                // than its copy: literals go first, while a cheaper test
                // finds no zero, and a long one is left to memchr.
                if (!st.in_group) {
                    std::size_t literals = copy_literal_blocks(data + i, n - i, block_literal_limit, out);
                    i += literals;
                    out += literals;
                    if (literals == block_literal_limit || n - i < 128)
                        break;
                }
            }
            word zeros = zeros_of(data + i);
            if (zeros == 0 && !st.in_group) {
                std::memcpy(out, data + i, 64);
                out += 64;
            } else if ((zeros == ~word{0}) | (st.in_group & (st.count > max_count - 64))) {
                break;
            } else {
                out = squeeze_block_64(&st, data + i, zeros, out);
            }
            i += 64;
        }
        *sq = st;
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

unsigned char* squeeze_plain(squeezer* sq, const unsigned char* data, std::size_t n, unsigned char* out)
{
    return squeeze_into<zero_mask, squeeze_runs_64>(sq, data, n, out);
}

PLATFORM_VECTOR_SHUFFLE_TARGET unsigned char* squeeze_shuffled(squeezer* sq, const unsigned char* data, std::size_t n,
                                                               unsigned char* out)
{
    return squeeze_into<zero_mask, squeeze_shuffled_64>(sq, data, n, out);
}

// Inline, so that a build without the 64-byte blocks, where only a
// discarded branch names it, does not make it (its blocks are declared
// only).
PLATFORM_VECTOR_WIDE_TARGET inline unsigned char* squeeze_wide(squeezer* sq, const unsigned char* data, std::size_t n,
                                                               unsigned char* out)
{
    return squeeze_into<wide_zero_mask, squeeze_wide_64>(sq, data, n, out);
}

using chunk_squeeze = unsigned char* (*)(squeezer*, const unsigned char*, std::size_t, unsigned char*);

// The fastest way this processor runs.
chunk_squeeze best_squeeze()
{
    if constexpr (platform::vector::wide_present) {
        if (platform::vector::has_wide())
            return squeeze_wide;
    }
    if constexpr (platform::vector::shuffle_present) {
        if (platform::vector::has_shuffle())
            return squeeze_shuffled;
    }
    return squeeze_plain;
}

void squeeze_block(squeezer* sq, const unsigned char* data, std::size_t n, output_window* out)
{
    static const chunk_squeeze squeeze = best_squeeze();
    while (n > 0) {
        open_window(out, squeeze_room);
        std::size_t room = static_cast<std::size_t>(out->end - out->at) - squeeze_spill;
        std::size_t take = n < room / 3 ? n : room / 3;
        out->at = squeeze(sq, data, take, out->at);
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

}  // namespace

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
