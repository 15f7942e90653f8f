// Fuzzer for the zero-run codec: restore takes any bytes, the two directions
// undo each other, and squeezing writes what the byte-at-a-time algorithm
// writes, on the input as it is and on many short runs drawn from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/helpers/memory_stream.h"
#include "tests/reference/squeeze_reference.h"
#include "zpack/squeeze.h"

namespace {

using bytes = std::string_view;

// Where one run writes, kept from input to input: fresh memory for every
// run (up to 256 KiB for a restore) would cost more than the run itself.
struct output_area {
    std::vector<char> room;
};

// One direction of the codec from data into out, through streams on
// memory, with room for capacity bytes. A stream that fails is a fault:
// nothing here can fail. The bytes written, valid until out's next run.
bytes run(bool squeeze, bytes data, std::size_t capacity, output_area* out, int* result)
{
    if (out->room.size() < capacity)
        out->room.resize(capacity);
    std::size_t in_size = data.size();
    std::size_t out_size = 0;
    // Read only: a stream that only reads never writes its memory.
    platform::stream* in = platform::open_memory_stream(const_cast<char*>(data.data()), &in_size, in_size, "rb");
    platform::stream* output = platform::open_memory_stream(out->room.data(), &out_size, capacity, "wb");
    if (in == nullptr || output == nullptr)
        std::abort();
    *result = 0;
    if (squeeze)
        squeeze_zero_runs(in, output);
    else
        *result = restore_zero_runs(in, output);
    if (platform::stream_error(in) || platform::close_stream(in) != 0 || platform::close_stream(output) != 0)
        std::abort();
    return bytes(out->room.data(), out_size);
}

// Room for what squeezing n bytes can give: three bytes for a lone zero.
std::size_t squeezed_most(std::size_t n)
{
    return 3 * n + 3;
}

// Short runs as file systems write them, drawn from the input: after as many
// leading literals as the first byte says (up to 63, for every alignment),
// each byte gives 1 to 8 zeros and 1 to 8 literals.
std::string short_runs(bytes in)
{
    std::string out;
    if (in.empty())
        return out;
    out.append(static_cast<unsigned char>(in[0]) % 64, '\x5A');
    for (std::size_t i = 1; i < in.size(); ++i) {
        auto b = static_cast<unsigned char>(in[i]);
        out.append(1 + b % 8, '\0');
        for (unsigned n = 1 + b / 8 % 8; n > 0; --n)
            out.push_back(static_cast<char>(b | 1));
    }
    return out;
}

// Squeezes plain, checks the result against the plain algorithm and
// restores it again.
void check_squeeze(bytes plain, output_area* squeezed_area, output_area* back_area)
{
    int result = 0;
    bytes squeezed = run(true, plain, squeezed_most(plain.size()), squeezed_area, &result);
    if (squeezed != reference::squeeze(plain))
        std::abort();
    if (run(false, squeezed, plain.size(), back_area, &result) != plain || result != 0)
        std::abort();
}

struct parse {
    std::uint64_t plain_size;
    bool whole;      // ends on an item boundary
    bool canonical;  // as squeezing writes it
};

parse read_items(bytes s)
{
    parse p{0, true, true};
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] != 0) {
            ++p.plain_size;
            ++i;
            continue;
        }
        if (i + 3 > s.size()) {
            p.whole = p.canonical = false;
            p.plain_size += 1;
            break;
        }
        unsigned count = static_cast<unsigned char>(s[i + 1]) * 256u + static_cast<unsigned char>(s[i + 2]);
        p.plain_size += 1 + count;
        i += 3;
        if (count < 65535 && i < s.size() && s[i] == 0)
            p.canonical = false;
    }
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static output_area squeezed_area, back_area, restored_area;
    bytes input(reinterpret_cast<const char*>(data), size);
    int result = 0;

    check_squeeze(input, &squeezed_area, &back_area);
    check_squeeze(short_runs(input), &squeezed_area, &back_area);

    // Expansion reaches 21845 times the input; very large ones only cost time.
    parse p = read_items(input);
    if (p.plain_size > (256u << 10))
        return 0;
    bytes restored = run(false, input, p.plain_size, &restored_area, &result);
    if (restored.size() != p.plain_size || result != (p.whole ? 0 : -1))
        std::abort();
    if (p.canonical && run(true, restored, squeezed_most(restored.size()), &back_area, &result) != input)
        std::abort();
    return 0;
}
