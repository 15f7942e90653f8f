// Fuzzes pattern_match: the input is a name, a zero byte and a pattern, each
// copied into a heap block of exactly its size so that any read past a
// terminator is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/support.h"

namespace {

// Each star multiplies the work by the name's length, so longer inputs or
// more stars only make the fuzzer time out on the known exponential case.
constexpr std::size_t input_max = 256;
constexpr int stars_max = 3;

char* exact_copy(const std::uint8_t* data, std::size_t size)
{
    char* copy = static_cast<char*>(std::malloc(size + 1));
    if (copy == nullptr)
        std::abort();
    if (size != 0)
        std::memcpy(copy, data, size);
    copy[size] = '\0';
    return copy;
}

// The length of the string starting at data: up to a zero byte or the end.
std::size_t string_length(const std::uint8_t* data, std::size_t size)
{
    std::size_t n = 0;
    while (n < size && data[n] != 0)
        ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > input_max)
        return -1;
    std::size_t name_size = string_length(data, size);
    std::size_t rest = name_size < size ? name_size + 1 : size;
    std::size_t pattern_size = string_length(data + rest, size - rest);
    int stars = 0;
    for (std::size_t i = 0; i < pattern_size; ++i)
        stars += data[rest + i] == '*';
    if (stars > stars_max)
        return -1;
    char* name = exact_copy(data, name_size);
    char* pattern = exact_copy(data + rest, pattern_size);
    int result = pattern_match(name, pattern);
    if (result != 0 && result != 1)
        std::abort();
    if (pattern_match(name, "*") != 1)
        std::abort();
    std::free(name);
    std::free(pattern);
    return 0;
}
