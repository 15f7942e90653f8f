// The staged way, for a target that cannot be renamed over: the result,
// made in a new file beside the target or in the temporary folder, is
// copied over the target only once complete, through the target as it was
// looked at; where the copy fails the complete result is kept under its
// own name.
#include <windows.h>
#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/windows/replacement.h"

namespace platform::replacing {

namespace {

// The longest host path, in UTF-16 units, with its terminator.
constexpr DWORD long_path_room = 32768;

// The bytes of a file, below any file's end, locked for the copy; and the
// byte past them, which the copies over one target take in turn.
constexpr DWORD locked_high = 0x40000000;  // 2^62, as the high half
constexpr DWORD turn_high = locked_high;

// The least zero run left as a hole: a unit the file system can leave
// unallocated (64 KiB on NTFS).
constexpr DWORD hole_unit = 1u << 16;
constexpr DWORD chunk = 1u << 20;

// Where the file system takes no locks the copy goes on without them.
bool locks_unsupported()
{
    DWORD error = ::GetLastError();
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED;
}

// Waits until no other run's copy is over the target.
bool take_turn(HANDLE target)
{
    OVERLAPPED at{};
    at.OffsetHigh = turn_high;
    return ::LockFileEx(target, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) || locks_unsupported();
}

void end_turn(HANDLE target)
{
    OVERLAPPED at{};
    at.OffsetHigh = turn_high;
    (void)::UnlockFileEx(target, 0, 1, 0, &at);
}

// The target's bytes, locked for the copy, so that no other program reads
// a mix; a range another program holds locked is found here, before any
// byte changes.
bool lock_bytes(HANDLE target)
{
    OVERLAPPED at{};
    return ::LockFileEx(target, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0, locked_high, &at) ||
           locks_unsupported();
}

void unlock_bytes(HANDLE target)
{
    OVERLAPPED at{};
    (void)::UnlockFileEx(target, 0, 0, locked_high, &at);
}

bool read_only(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION about;
    return !::GetFileInformationByHandle(h, &about) || (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Whether the file leaves some of its bytes unallocated: a result with
// holes, which the copy keeps.
bool has_holes(HANDLE h, LONGLONG size)
{
    FILE_STANDARD_INFO standard;
    return size >= hole_unit && ::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
           standard.AllocationSize.QuadPart < size;
}

bool mark_sparse(HANDLE h)
{
    DWORD returned = 0;
    return ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
}

bool all_zero(const unsigned char* p, DWORD n)
{
    return p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
}

bool write_at(HANDLE to, const unsigned char* data, DWORD n, LONGLONG at)
{
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(at);
    place.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD put = 0;
    return ::WriteFile(to, data, n, &put, &place) && put == n;
}

// Writes n bytes read from at, skipping the units of zeros (holes). The
// units are counted from at, which is a multiple of one.
bool write_data(HANDLE to, const unsigned char* data, DWORD n, LONGLONG at)
{
    DWORD start = 0;  // of the data not yet written
    for (DWORD unit = 0; unit < n; unit += hole_unit) {
        DWORD length = n - unit < hole_unit ? n - unit : hole_unit;
        if (!all_zero(data + unit, length))
            continue;
        if (unit > start && !write_at(to, data + start, unit - start, at + start))
            return false;
        start = unit + length;
    }
    return start >= n || write_at(to, data + start, n - start, at + start);
}

// Copies the whole of from over to, in place. The size is set first, so
// that a target that cannot be made shorter (mapped) or a disk that cannot
// hold a longer one is found before any byte changes. A result with holes
// goes over an emptied, sparse target and its zeros stay holes.
bool copy_over(HANDLE from, HANDLE to)
{
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(from, &size))
        return false;
    bool holes = has_holes(from, size.QuadPart) && mark_sparse(to) && set_size(to, 0);
    if (!set_size(to, size.QuadPart))
        return false;
    auto* buffer = static_cast<unsigned char*>(std::malloc(chunk));
    bool copied = buffer != nullptr;
    for (LONGLONG at = 0; copied && at < size.QuadPart;) {
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        copied = ::ReadFile(from, buffer, chunk, &got, &place) && got > 0 &&
                 (holes ? write_data(to, buffer, got, at) : write_at(to, buffer, got, at));
        at += got;
    }
    std::free(buffer);
    return copied;
}

// The name to show for the host path of a file: the plain form where it
// fits the host's usual limit, else relative to the working directory
// where that fits, else the extended form ("\\?\C:\..."), which every
// program of the host can open whatever its length.
const wchar_t* usable_name(const wchar_t* path)
{
    static wchar_t shown[long_path_room];
    static wchar_t here[long_path_room];
    const wchar_t* plain = path;
    if (std::wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        shown[0] = L'\\';
        std::wcscpy(shown + 1, path + 7);
        plain = shown;
    } else if (std::wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] != L'\0' && path[5] == L':') {
        plain = path + 4;
    }
    if (std::wcslen(plain) < MAX_PATH)
        return plain;
    DWORD n = ::GetCurrentDirectoryW(long_path_room, here);
    while (n > 0 && n < long_path_room && here[n - 1] == L'\\')
        here[--n] = L'\0';
    if (n > 0 && n < long_path_room && ::_wcsnicmp(plain, here, n) == 0 && plain[n] == L'\\' &&
        std::wcslen(plain + n + 1) < MAX_PATH)
        return plain + n + 1;
    return path;
}

// The host name of the new file, kept after a failed copy, into kept.
void keep_name(HANDLE made)
{
    static wchar_t path[long_path_room];
    kept[0] = '\0';
    // A volume without a drive letter is named by its own name
    // ("\\?\Volume{...}\..."), which every program of the host can open.
    DWORD n = final_path(made, path, long_path_room);
    if (n == 0)
        n = ::GetFinalPathNameByHandleW(made, path, long_path_room, FILE_NAME_NORMALIZED | VOLUME_NAME_GUID);
    if (n == 0 || n >= long_path_room)
        return;
    if (::WideCharToMultiByte(CP_ACP, 0, usable_name(path), -1, kept, sizeof kept, nullptr, nullptr) == 0)
        kept[0] = '\0';
}

}  // namespace

HANDLE make_in_temporary_folder()
{
    static wchar_t temp[path_max + 1];
    DWORD n = ::GetTempPathW(path_max + 1, temp);
    HANDLE folder = n > 0 && n <= path_max ? open_folder(temp) : INVALID_HANDLE_VALUE;
    HANDLE made = INVALID_HANDLE_VALUE;
    if (folder != INVALID_HANDLE_VALUE) {
        made = make_new_file(folder, held.target.base[0] != L'\0' ? held.target.base : L"zpack");
        (void)::CloseHandle(folder);
    }
    return made;
}

bool commit_staged()
{
    // The result on disk before the target changes, so that a copy cut
    // short by a power cut leaves it whole; then the turn. Both may take
    // long: an event meanwhile still removes the result, the target as it
    // was.
    let_go();
    bool flushed = ::FlushFileBuffers(held.made) != 0;
    bool turn = take_turn(held.staged.target);
    take_again();
    held.console.settling = true;
    bool locked = turn && lock_bytes(held.staged.target);
    // A target made read-only meanwhile is no longer the run's to write.
    bool copied = flushed && locked && still_named() && !read_only(held.staged.target) &&
                  copy_over(held.made, held.staged.target) && ::FlushFileBuffers(held.staged.target) != 0;
    if (locked)
        unlock_bytes(held.staged.target);
    if (turn)
        end_turn(held.staged.target);
    if (copied) {
        release(false);
        return true;
    }
    // Kept with the target's access as it is now.
    (void)keep_security(held.staged.target, held.made);
    keep_name(held.made);
    release(true);
    return false;
}

}  // namespace platform::replacing
