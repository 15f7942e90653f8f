// The byte-at-a-time squeeze and restore, as plain as they can be written:
// what the codec's tests and its fuzzer hold the codec against.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reference {

inline std::string squeeze(std::string_view in)
{
    std::string out;
    out.reserve(in.size() + in.size() / 2);
    std::size_t i = 0;
    while (i < in.size()) {
        char c = in[i++];
        out.push_back(c);
        if (c != 0)
            continue;
        unsigned count = 0;
        while (i < in.size() && in[i] == 0 && count < 65535) {
            ++count;
            ++i;
        }
        out.push_back(static_cast<char>(count >> 8));
        out.push_back(static_cast<char>(count & 0xFF));
    }
    return out;
}

// *result is 0, or -1 when the input ends inside a zero group.
inline std::string restore(std::string_view in, int* result)
{
    std::string out;
    *result = 0;
    std::size_t i = 0;
    while (i < in.size()) {
        char c = in[i++];
        out.push_back(c);
        if (c != 0)
            continue;
        if (i + 2 > in.size()) {
            *result = -1;
            break;
        }
        unsigned count = static_cast<unsigned char>(in[i]) * 256u + static_cast<unsigned char>(in[i + 1]);
        i += 2;
        out.append(count, '\0');
    }
    return out;
}

}  // namespace reference
