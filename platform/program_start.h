// What a program start does the same on every host: the checks before it,
// the record of one try, and the walk along the search list. Each host
// brings its suffixes, its test of a file and its spawn. Only the host
// files include this.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/dos_names.h"

namespace platform::host {

enum class outcome { missing, started, failed };

// One try at a start. Only missing lets the search go on: a program that
// was found but failed to start ends it, so nothing else runs in its place.
struct attempt {
    outcome how;
    int status;  // of a started program; else -1
};

// The words that a start of name goes ahead with: argv, or name alone (kept
// in bare) when argv has none. nullptr when the start is refused: a mode
// other than 0 (run and wait), no name, or a tail too long for DOS.
inline const char* const* start_words(int mode, const char* name, const char* const* argv, const char* (&bare)[2])
{
    if (mode != 0 || name == nullptr || *name == '\0')
        return nullptr;
    if (argv == nullptr || argv[0] == nullptr) {
        bare[0] = name;
        bare[1] = nullptr;
        argv = bare;
    }
    return command_tail_fits(argv) ? argv : nullptr;
}

// The status of the first try that did not come back missing: first where
// name points, try_in("", 0, false), then, unless name starts at a root or
// a drive, try_in(entry, length, true) for each entry of the list that
// search() gives (nullptr for none), split at the host's separator. An
// empty entry is handed on as it is. -1 when nothing was started.
template <class Search, class TryIn>
int search_and_start(const char* name, char separator, Search search, TryIn try_in)
{
    attempt a = try_in("", std::size_t{0}, false);
    if (a.how != outcome::missing)
        return a.status;
    if (is_separator(name[0]) || drive_prefix(name) >= 0)
        return -1;
    const char* list = search();
    if (list == nullptr)
        return -1;
    for (const char* entry = list;;) {
        const char* end = std::strchr(entry, separator);
        if (end == nullptr)
            end = entry + std::strlen(entry);
        a = try_in(entry, static_cast<std::size_t>(end - entry), true);
        if (a.how != outcome::missing)
            return a.status;
        if (*end == '\0')
            return -1;
        entry = end + 1;
    }
}

}  // namespace platform::host
