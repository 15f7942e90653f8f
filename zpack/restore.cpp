// The zero-run codec's restore: each group put back as its zeros, block by
// block through the streams' buffers, and long runs handed on as holes or
// zeros the stream writes itself.
#include "zpack/squeeze.h"

#include "zpack/codec_blocks.h"

namespace {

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
                std::size_t most =
                    room - restore_64_room < block_literal_limit ? room - restore_64_room : block_literal_limit;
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

}  // namespace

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
