// Another program's hold on a file, for the tests of what a replaced output
// does while someone else has it open.
#pragma once

#include <windows.h>

#include <string>

namespace test_helpers::windows {

// Opens path as another program does that shares reading and writing but
// not deletion: no rename can replace the file while this is open.
inline HANDLE hold_open(const std::string& path)
{
    return ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
}

// A held file that is also mapped, so it cannot be made shorter. Each step
// is taken only once the one before it worked; release undoes those taken.
struct held_mapping {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE section = nullptr;
    void* view = nullptr;
};

inline held_mapping hold_mapped(const std::string& path)
{
    held_mapping held;
    held.file = hold_open(path);
    if (held.file != INVALID_HANDLE_VALUE)
        held.section = ::CreateFileMappingA(held.file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (held.section != nullptr)
        held.view = ::MapViewOfFile(held.section, FILE_MAP_READ, 0, 0, 0);
    return held;
}

inline void release(held_mapping& held)
{
    if (held.view != nullptr)
        (void)::UnmapViewOfFile(held.view);
    if (held.section != nullptr)
        (void)::CloseHandle(held.section);
    if (held.file != INVALID_HANDLE_VALUE)
        (void)::CloseHandle(held.file);
    held = held_mapping{};
}

}  // namespace test_helpers::windows
