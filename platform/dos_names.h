// The rules of DOS names and command tails that every host shares; nothing
// above the platform layer includes this.
#pragma once

#include <cstddef>
#include <cstring>

namespace platform::host {

inline bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// The drive number (0 = A:) of a leading "X:" in either case, or -1 when
// name has no drive prefix. Says nothing about whether the drive exists.
inline int drive_prefix(const char* name)
{
    unsigned char c = static_cast<unsigned char>(name[0]);
    if (c == '\0' || name[1] != ':')
        return -1;
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    return -1;
}

// Whether the words after argv[0] fit a DOS command tail: a blank before
// each, 125 characters in all.
inline bool command_tail_fits(const char* const* argv)
{
    constexpr std::size_t tail_max = 125;
    std::size_t tail = 0;
    for (const char* const* word = argv + 1; *word != nullptr; ++word) {
        tail += 1 + std::strlen(*word);
        if (tail > tail_max)
            return false;
    }
    return true;
}

}  // namespace platform::host
