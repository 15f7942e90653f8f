// The staged way, for a target that cannot be renamed over: the result,
// made in a new file beside the target or in the temporary folder, is
// copied over the target only once complete; where the copy fails the
// complete result is kept under its own name.
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "platform/windows/replacement.h"

namespace platform::replacing {

namespace {

// Copies the whole of from over to, in place. A longer result takes its
// room first, so a disk that cannot hold it is found before any byte of to
// changes.
bool copy_over(HANDLE from, HANDLE to)
{
    LARGE_INTEGER size;
    LARGE_INTEGER old_size;
    if (!::GetFileSizeEx(from, &size) || !::GetFileSizeEx(to, &old_size))
        return false;
    if (size.QuadPart > old_size.QuadPart && !set_size(to, size.QuadPart))
        return false;
    constexpr DWORD chunk = 1u << 20;
    void* buffer = std::malloc(chunk);
    bool copied = buffer != nullptr;
    for (LONGLONG at = 0; copied && at < size.QuadPart;) {
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        DWORD put = 0;
        copied = ::ReadFile(from, buffer, chunk, &got, &place) && got > 0 &&
                 ::WriteFile(to, buffer, got, &put, &place) && put == got;
        at += got;
    }
    std::free(buffer);
    return copied && (size.QuadPart >= old_size.QuadPart || set_size(to, size.QuadPart));
}

// The host name of the new file, kept after a failed copy, into kept_name.
void keep_name(HANDLE made)
{
    static wchar_t path[path_max + 1];
    kept_name[0] = '\0';
    if (final_path(made, path, path_max + 1) == 0)
        return;
    const wchar_t* shown = path;
    // "\\?\C:\x" reads as "C:\x".
    if (std::wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] != L'\0' && path[5] == L':')
        shown = path + 4;
    if (::WideCharToMultiByte(CP_ACP, 0, shown, -1, kept_name, sizeof kept_name, nullptr, nullptr) == 0)
        kept_name[0] = '\0';
}

}  // namespace

HANDLE make_in_temporary_folder()
{
    static wchar_t temp[path_max + 1];
    DWORD n = ::GetTempPathW(path_max + 1, temp);
    HANDLE folder = n > 0 && n <= path_max ? open_folder(temp) : INVALID_HANDLE_VALUE;
    HANDLE made = INVALID_HANDLE_VALUE;
    if (folder != INVALID_HANDLE_VALUE) {
        made = make_new_file(folder, held.base[0] != L'\0' ? held.base : L"zpack");
        (void)::CloseHandle(folder);
    }
    return made;
}

bool commit_staged()
{
    if (copy_over(held.made, held.target)) {
        release(false);
        return true;
    }
    keep_name(held.made);
    release(true);
    return false;
}

}  // namespace platform::replacing
