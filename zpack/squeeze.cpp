// The zero-run codec: squeeze and restore, block by block through the streams' buffers.
//
// The contract is the byte-at-a-time algorithm; these loops write exactly its
// bytes but find run ends with memchr and word scans and move runs whole.
#include "zpack/squeeze.h"

#include <cstring>

namespace {

constexpr unsigned max_count = 65535;
constexpr std::uint64_t progress_step = 4u << 20;
// Shorter zero runs are cheaper stored in the buffer than handed to write_zeros.
constexpr std::uint64_t short_zeros = 512;
// Restored zeros are handed on at least this often, so output keeps pace with input.
constexpr std::uint64_t max_pending = 64u << 20;

// Longer blocks are left to write_bytes, which hands them to the host
// without copying them into the buffer.
constexpr std::size_t long_block = 32 * 1024;

// put_byte's inline path, n bytes at once.
void put_block(platform::stream* s, const unsigned char* data, std::size_t n)
{
    if (n == 0)
        return;
    if (unsigned char* at = n < long_block ? platform::output_room(s, n) : nullptr) {
        std::memcpy(at, data, n);
        platform::commit_output(s, n);
        return;
    }
    (void)platform::write_bytes(s, data, n);
}

// n bytes and the group of a lone zero after them, when the buffer has
// room: random data holds a lone zero every few hundred bytes.
bool put_with_lone_zero(platform::stream* s, const unsigned char* data, std::size_t n)
{
    unsigned char* at = n < long_block ? platform::output_room(s, n + 3) : nullptr;
    if (at == nullptr)
        return false;
    std::memcpy(at, data, n);
    std::memset(at + n, 0, 3);
    platform::commit_output(s, n + 3);
    return true;
}

void put_zeros(platform::stream* s, std::uint64_t n)
{
    if (n == 0)
        return;
    if (unsigned char* at = n < short_zeros ? platform::output_room(s, static_cast<std::size_t>(n)) : nullptr) {
        std::memset(at, 0, static_cast<std::size_t>(n));
        platform::commit_output(s, static_cast<std::size_t>(n));
        return;
    }
    (void)platform::write_zeros(s, n);
}

alignas(64) const unsigned char zero_block[1024] = {};

// The count of zero bytes at the start of data, at most n. Long runs are
// compared a block at a time, which the C library does with its widest loads.
std::size_t zero_span(const unsigned char* data, std::size_t n)
{
    std::size_t i = 0;
    if (n >= sizeof zero_block && data[0] == 0 && data[sizeof zero_block - 1] == 0) {
        while (i + sizeof zero_block <= n && std::memcmp(data + i, zero_block, sizeof zero_block) == 0)
            i += sizeof zero_block;
    }
    for (; i + 32 <= n; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, data + i, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3]) != 0)
            break;
    }
    while (i < n && data[i] == 0)
        ++i;
    return i;
}

// Where the next zero byte is, or n.
std::size_t next_zero(const unsigned char* data, std::size_t n)
{
    const void* z = std::memchr(data, 0, n);
    return z ? static_cast<std::size_t>(static_cast<const unsigned char*>(z) - data) : n;
}

// Counts input and calls the hook each time another step has been read.
struct progress_meter {
    progress_hook hook;
    std::uint64_t done;
    std::uint64_t next_call;

    void add(std::size_t n)
    {
        done += n;
        if (hook && done >= next_call) {
            next_call = done + progress_step;
            hook(done);
        }
    }
};

// Squeeze state: inside a group or not, and the zeros after its opening zero.
struct squeezer {
    bool in_group;
    unsigned count;
};

void end_group(squeezer* sq, platform::stream* output)
{
    const unsigned char group[3] = {0, static_cast<unsigned char>(sq->count >> 8),
                                    static_cast<unsigned char>(sq->count & 0xFF)};
    put_block(output, group, sizeof group);
    sq->in_group = false;
}

void squeeze_block(squeezer* sq, const unsigned char* data, std::size_t n, platform::stream* output)
{
    std::size_t i = 0;
    while (i < n) {
        if (!sq->in_group) {
            std::size_t z = i + next_zero(data + i, n - i);
            if (z + 1 < n && data[z + 1] != 0 && put_with_lone_zero(output, data + i, z - i)) {
                i = z + 1;
                continue;
            }
            put_block(output, data + i, z - i);
            if (z == n)
                return;
            sq->in_group = true;
            sq->count = 0;
            i = z + 1;
            continue;
        }
        std::size_t left = n - i;
        std::size_t room = max_count - sq->count;
        std::size_t zeros = zero_span(data + i, left < room ? left : room);
        sq->count += static_cast<unsigned>(zeros);
        i += zeros;
        // A full group ends at once; the next zero, if any, opens a fresh one.
        if (sq->count == max_count || i < n)
            end_group(sq, output);
    }
}

// Restore state: what the next input byte is, the high count byte while the
// low one is awaited, and zeros owed to the output.
enum class expect { item, count_high, count_low };

struct restorer {
    expect next;
    unsigned high;
    std::uint64_t pending;
};

// Groups whose three bytes lie in one block take the short way; only a
// group split between two blocks goes through the state.
void restore_block(restorer* rs, const unsigned char* data, std::size_t n, platform::stream* output)
{
    std::size_t i = 0;
    while (i < n) {
        if (rs->next == expect::count_high) {
            rs->high = data[i++];
            rs->next = expect::count_low;
            continue;
        }
        if (rs->next == expect::count_low) {
            rs->pending += rs->high * 256u + data[i++];
            rs->next = expect::item;
            continue;
        }
        std::size_t z = i + next_zero(data + i, n - i);
        if (z > i) {
            put_zeros(output, rs->pending);
            rs->pending = 0;
            put_block(output, data + i, z - i);
        }
        if (z == n)
            break;
        if (z + 2 < n) {
            rs->pending += 1 + data[z + 1] * 256u + data[z + 2];
            i = z + 3;
            continue;
        }
        // The group's own zero counts from here: a cut-short group still gives it.
        rs->pending += 1;
        rs->next = expect::count_high;
        i = z + 1;
    }
    if (rs->pending >= max_pending) {
        put_zeros(output, rs->pending);
        rs->pending = 0;
    }
}

// Hands every block of the input to work, in order, through the stream's
// own buffer. Once the output has failed, reading on would only be wasted work.
template <typename block_work>
void for_each_block(platform::stream* input, platform::stream* output, progress_hook progress, block_work work)
{
    progress_meter meter{progress, 0, progress_step};
    const unsigned char* data;
    while (!platform::stream_error(output)) {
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
    for_each_block(input, output, progress,
                   [&](const unsigned char* data, std::size_t n) { squeeze_block(&sq, data, n, output); });
    if (sq.in_group)
        end_group(&sq, output);
}

int restore_zero_runs(platform::stream* input, platform::stream* output)
{
    return restore_zero_runs(input, output, nullptr);
}

int restore_zero_runs(platform::stream* input, platform::stream* output, progress_hook progress)
{
    restorer rs{expect::item, 0, 0};
    for_each_block(input, output, progress,
                   [&](const unsigned char* data, std::size_t n) { restore_block(&rs, data, n, output); });
    put_zeros(output, rs.pending);
    return rs.next == expect::item ? 0 : -1;
}
