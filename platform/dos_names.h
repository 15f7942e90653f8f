// The rules of DOS names and command tails that every host shares, and the
// small name helpers that go with them. Nothing above the platform layer
// includes this.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/platform.h"

namespace platform::host {

using platform::is_separator;
using platform::last_separator;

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

// The last part of name: what follows its last separator, or its drive
// prefix when it has none.
inline const char* last_part(const char* name)
{
    const char* separator = last_separator(name);
    if (separator != nullptr)
        return separator + 1;
    return drive_prefix(name) >= 0 ? name + 2 : name;
}

// dir (dir_length bytes), one host separator unless dir is empty, already
// ends in one (on Windows also a drive prefix's ':') or nothing follows,
// then name (on POSIX every "\\" in it turned into "/"), then suffix.
// false when out (size bytes) cannot hold it all. Each host defines it.
bool join_path(const char* dir, std::size_t dir_length, const char* name, const char* suffix, char* out,
               std::size_t size);

// base (never empty), one separator, then rest without its leading
// separators. A doubled leading "/" would mean something else to some
// hosts, so none is made.
inline bool join(const char* base, const char* rest, char* out, std::size_t size)
{
    while (is_separator(*rest))
        ++rest;
    return join_path(base, std::strlen(base), rest, "", out, size);
}

// Copies text with its terminator into out; false, and nothing copied, when
// out (size bytes) cannot hold it.
inline bool copy_text(char* out, std::size_t size, const char* text)
{
    std::size_t n = std::strlen(text);
    if (n + 1 > size)
        return false;
    std::memcpy(out, text, n + 1);
    return true;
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
