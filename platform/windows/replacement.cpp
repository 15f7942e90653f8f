// Looking at files without opening them, and replacing a file whole: a new
// file beside the target, put in its place once complete, removed instead
// if the run fails or the console's Ctrl-C, Ctrl-Break or closing ends it.
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/host.h"

namespace platform {

namespace {

// Room in a file name for the target's name: the host's limit is 255.
constexpr std::size_t base_max = 200;

constexpr std::size_t tail_length = 6;  // the unique part of a new file's name

// The attributes a new file takes over from the one it replaces. It is
// new, so it is marked for the next backup whatever the old one was; the
// rest are the file system's to give (sparse, compressed) or rule a file
// out.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
constexpr DWORD disk_quota_exceeded = 1295;

// The status the host gives a process that Ctrl-C or Ctrl-Break ends.
constexpr UINT ended_by_console = 0xC000013Au;

// The replacement under way. The console handler runs on a thread of its
// own, so everything here is read and changed under the lock.
struct held_replacement {
    char temp[path_max + 1];    // full host path of the new file
    char target[path_max + 1];  // full host path of the file it replaces
    bool existed;
    DWORD attributes;           // the target's
};

held_replacement held;
bool holding;
SRWLOCK lock = SRWLOCK_INIT;

struct locked {
    locked() { ::AcquireSRWLockExclusive(&lock); }
    ~locked() { ::ReleaseSRWLockExclusive(&lock); }
    locked(const locked&) = delete;
    locked& operator=(const locked&) = delete;
};

// Where the last name of a full host path begins.
std::size_t base_start(const char* path)
{
    std::size_t start = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (host::is_separator(path[i]))
            start = i + 1;
    }
    return start;
}

// The full host path that a DOS name stands for. false when it does not fit.
bool full_path(const char* name, char* out)
{
    char path[path_max + 1];
    if (host::host_path(name, path, sizeof path) != 0)
        return false;
    DWORD n = ::GetFullPathNameA(path, path_max + 1, out, nullptr);
    return n > 0 && n <= path_max;
}

// A name in the device space ("\\.\NUL", "\\.\pipe\x", what "NUL" or
// "CON" come to), not a file on a drive ("\\?\C:\x").
bool in_device_space(const char* full)
{
    if (!(host::is_separator(full[0]) && host::is_separator(full[1]) && (full[2] == '.' || full[2] == '?') &&
          host::is_separator(full[3])))
        return false;
    return host::drive_prefix(full + 4) < 0 || !host::is_separator(full[6]);
}

bool starts_with_folded(const char* text, const char* start)
{
    return ::_strnicmp(text, start, std::strlen(start)) == 0;
}

// A device's kind, found without opening it: an open could connect a pipe
// or take a serial port.
int device_kind(const char* full)
{
    const char* name = full + 4;
    if (starts_with_folded(name, "pipe\\")) {
        // Waits for a free instance, no more; ERROR_SEM_TIMEOUT: all are busy.
        if (::WaitNamedPipeA(full, 1) || ::GetLastError() == ERROR_SEM_TIMEOUT)
            return kind_fifo;
        return kind_missing;
    }
    if (host::drive_prefix(name) >= 0 && name[2] == '\0')
        return (::GetLogicalDrives() & (1u << host::drive_prefix(name))) != 0 ? kind_block : kind_missing;
    if (::_stricmp(name, "CON") == 0 || ::_stricmp(name, "CONIN$") == 0 || ::_stricmp(name, "CONOUT$") == 0)
        return kind_character;
    char target[path_max + 1];
    return ::QueryDosDeviceA(name, target, sizeof target) != 0 ? kind_character : kind_missing;
}

// The attributes of what full ends at, links followed. false when it is
// missing; error then holds why.
bool final_attributes(const char* full, DWORD* attributes, DWORD* error)
{
    *attributes = ::GetFileAttributesA(full);
    if (*attributes == INVALID_FILE_ATTRIBUTES) {
        *error = ::GetLastError();
        return false;
    }
    if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return true;
    // Reading attributes opens nothing of the file's data.
    HANDLE h = ::CreateFileA(full, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION about;
    bool found = h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &about);
    *error = found ? NO_ERROR : ::GetLastError();
    if (h != INVALID_HANDLE_VALUE)
        (void)::CloseHandle(h);
    if (found)
        *attributes = about.dwFileAttributes;
    return found;
}

// The security calls live in ADVAPI32, which a program need not load to
// start (a batch file running us in a loop pays for every DLL): only the
// rare look of could_open asks them, so they are found then.
struct security_calls {
    decltype(&::GetFileSecurityA) get_file_security;
    decltype(&::OpenThreadToken) open_thread_token;
    decltype(&::OpenProcessToken) open_process_token;
    decltype(&::DuplicateToken) duplicate_token;
    decltype(&::MapGenericMask) map_generic_mask;
    decltype(&::AccessCheck) access_check;
};

template <typename F>
bool find_call(HMODULE library, const char* name, F* call)
{
    FARPROC found = ::GetProcAddress(library, name);
    // Through the one function type that every other converts from.
    *call = reinterpret_cast<F>(reinterpret_cast<void (*)()>(found));
    return found != nullptr;
}

// The calls, or nullptr when the system has none of them to give.
const security_calls* security()
{
    static security_calls calls;
    static int found = 0;  // 0 not yet looked for, 1 found, -1 missing
    if (found == 0) {
        HMODULE library = ::LoadLibraryExA("advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        bool all = library != nullptr && find_call(library, "GetFileSecurityA", &calls.get_file_security) &&
                   find_call(library, "OpenThreadToken", &calls.open_thread_token) &&
                   find_call(library, "OpenProcessToken", &calls.open_process_token) &&
                   find_call(library, "DuplicateToken", &calls.duplicate_token) &&
                   find_call(library, "MapGenericMask", &calls.map_generic_mask) &&
                   find_call(library, "AccessCheck", &calls.access_check);
        found = all ? 1 : -1;
    }
    return found == 1 ? &calls : nullptr;
}

// Whether the file's security lets this process have rights, as an open
// would find; true when it cannot be told, and the open decides.
bool security_allows(const char* full, DWORD rights)
{
    const security_calls* api = security();
    if (api == nullptr)
        return true;
    const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                       DACL_SECURITY_INFORMATION;
    alignas(8) unsigned char local[2048];
    void* descriptor = local;
    DWORD needed = 0;
    bool read = api->get_file_security(full, parts, descriptor, sizeof local, &needed) != 0;
    if (!read && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > sizeof local) {
        descriptor = std::malloc(needed);
        read = descriptor != nullptr && api->get_file_security(full, parts, descriptor, needed, &needed) != 0;
    }
    bool allowed = true;
    HANDLE token = nullptr;
    HANDLE process_token = nullptr;
    if (read && !api->open_thread_token(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        api->open_process_token(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process_token) &&
        !api->duplicate_token(process_token, SecurityImpersonation, &token))
        token = nullptr;
    if (read && token != nullptr) {
        GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
        api->map_generic_mask(&rights, &mapping);
        PRIVILEGE_SET privileges;
        DWORD privileges_size = sizeof privileges;
        DWORD granted = 0;
        BOOL status = FALSE;
        if (api->access_check(descriptor, token, rights, &mapping, &privileges, &privileges_size, &granted, &status))
            allowed = status != FALSE;
    }
    if (token != nullptr)
        (void)::CloseHandle(token);
    if (process_token != nullptr)
        (void)::CloseHandle(process_token);
    if (descriptor != local)
        std::free(descriptor);
    return allowed;
}

// Ctrl-C, Ctrl-Break, the console closed, log-off and shut-down each end
// the process by default. While a new file is held it is removed first,
// and the process ends as the host ends it, with the same status; at once,
// as the main thread is still running. A Ctrl-C the program inherited as
// ignored never comes here.
BOOL WINAPI on_console_event(DWORD)
{
    bool removed = false;
    {
        locked hold;
        if (holding) {
            // The new file's opens share deletion: it goes as they close.
            (void)::DeleteFileA(held.temp);
            holding = false;
            removed = true;
        }
    }
    if (!removed)
        return FALSE;
    (void)::TerminateProcess(::GetCurrentProcess(), ended_by_console);
    return TRUE;
}

// Puts the new file in the target's place, under the lock. false when it
// could not; *only_copy then tells that the target is gone and the new
// file is the one copy left.
bool put_in_place(bool* only_copy)
{
    *only_copy = false;
    if (!held.existed)
        return ::MoveFileExA(held.temp, held.target, MOVEFILE_REPLACE_EXISTING) != 0;
    // Only a file takes a file's place (Wine's replacement would move a
    // folder aside).
    DWORD now = ::GetFileAttributesA(held.target);
    if (now != INVALID_FILE_ATTRIBUTES && (now & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return false;
    // The host's replacement keeps the target's security and creation time;
    // its attributes are given here, as not every host merges them.
    if (!::SetFileAttributesA(held.temp, (held.attributes & kept_attributes) | FILE_ATTRIBUTE_ARCHIVE))
        return false;
    if (::ReplaceFileA(held.target, held.temp, nullptr, 0, nullptr, nullptr))
        return true;
    if (::GetLastError() != ERROR_UNABLE_TO_MOVE_REPLACEMENT || ::GetFileAttributesA(held.target) != INVALID_FILE_ATTRIBUTES)
        return false;
    // The old file was removed, and the new one not renamed after it.
    if (::MoveFileExA(held.temp, held.target, MOVEFILE_REPLACE_EXISTING))
        return true;
    *only_copy = true;
    return false;
}

// Ends the replacement under way; keep decides between putting the new
// file in the target's place and removing it.
int finish(bool keep)
{
    bool kept = false;
    {
        locked hold;
        if (!holding)
            return -1;
        bool only_copy = false;
        kept = keep && put_in_place(&only_copy);
        // A new file that is all that is left of the data stays.
        if (!kept && !only_copy)
            (void)::DeleteFileA(held.temp);
        holding = false;
    }
    // Outside the lock: the host may hold its own while it calls the
    // handler, which waits for ours.
    (void)::SetConsoleCtrlHandler(on_console_event, FALSE);
    return kept ? 0 : -1;
}

void discard_at_exit()
{
    discard_replacement();
}

// Finds name's target and whether it can be replaced, into held. A folder,
// a device, a link (written through, as it is), a read-only file or one
// that cannot be renamed over (no right to, or open elsewhere without
// sharing its deletion) is written in place, where the open decides.
bool look_at_target(const char* name)
{
    if (!full_path(name, held.target) || in_device_space(held.target))
        return false;
    DWORD attributes = ::GetFileAttributesA(held.target);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Only a missing file in an existing folder is made anew.
        held.existed = false;
        held.attributes = FILE_ATTRIBUTE_NORMAL;
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    constexpr DWORD in_place = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY |
                               FILE_ATTRIBUTE_DEVICE;
    if ((attributes & in_place) != 0)
        return false;
    HANDLE probe = ::CreateFileA(held.target, GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    bool disk = ::GetFileType(probe) == FILE_TYPE_DISK;
    (void)::CloseHandle(probe);
    held.existed = true;
    held.attributes = attributes;
    return disk;
}

// Six letters and digits, different on every call in this process and
// most likely from every other process's.
void unique_tail(char* out)
{
    static std::uint64_t counter = 0;
    std::uint64_t value = (::GetTickCount64() << 20) ^ (std::uint64_t{::GetCurrentProcessId()} << 8) ^
                          (++counter * 0x9E3779B97F4A7C15ull);
    const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::size_t i = 0; i < tail_length; ++i) {
        out[i] = digits[value % 36];
        value /= 36;
    }
}

// Makes the new file "." name "." tail beside the target, its full path in
// held.temp, and holds it. 0, or the host's error.
DWORD create_held()
{
    std::size_t base = base_start(held.target);
    std::size_t base_length = std::strlen(held.target + base);
    if (base_length > base_max)
        base_length = base_max;
    if (base + 1 + base_length + 1 + tail_length + 1 > sizeof held.temp)
        return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(held.temp, held.target, base);
    char* at = held.temp + base;
    *at++ = '.';
    std::memcpy(at, held.target + base, base_length);
    at += base_length;
    *at++ = '.';
    at[tail_length] = '\0';
    // The handler first, outside the lock (see finish): until the file is
    // held it lets every event take its course.
    (void)::SetConsoleCtrlHandler(on_console_event, TRUE);
    DWORD error = ERROR_FILE_EXISTS;
    {
        locked hold;
        for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
            unique_tail(at);
            HANDLE h = ::CreateFileA(held.temp, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                (void)::CloseHandle(h);
                holding = true;
                return NO_ERROR;
            }
            error = ::GetLastError();
            if (error == ERROR_ALREADY_EXISTS)
                error = ERROR_FILE_EXISTS;
        }
    }
    (void)::SetConsoleCtrlHandler(on_console_event, FALSE);
    return error;
}

}  // namespace

int path_kind(const char* name)
{
    char full[path_max + 1];
    if (!full_path(name, full))
        return kind_missing;
    if (in_device_space(full))
        return device_kind(full);
    DWORD attributes;
    DWORD error;
    if (!final_attributes(full, &attributes, &error))
        return kind_missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kind_directory : kind_regular;
}

int descriptor_kind(int fd)
{
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE)
        return kind_missing;
    ::SetLastError(NO_ERROR);
    switch (::GetFileType(h)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION about;
        if (!::GetFileInformationByHandle(h, &about))
            return kind_block;
        return (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kind_directory : kind_regular;
    }
    case FILE_TYPE_CHAR: return kind_character;
    // A socket is of this type too, but no pipe: one channel both ways.
    case FILE_TYPE_PIPE: return ::GetNamedPipeInfo(h, nullptr, nullptr, nullptr, nullptr) ? kind_fifo : kind_other;
    default: return ::GetLastError() == NO_ERROR ? kind_other : kind_missing;
    }
}

bool could_open(const char* name, int flags)
{
    DWORD rights;
    switch (flags & 3) {
    case open_read_only: rights = FILE_GENERIC_READ; break;
    case open_write_only: rights = FILE_GENERIC_WRITE; break;
    case open_read_write: rights = FILE_GENERIC_READ | FILE_GENERIC_WRITE; break;
    default: return false;
    }
    char full[path_max + 1];
    if (!full_path(name, full))
        return false;
    if (in_device_space(full))
        return device_kind(full) != kind_missing;
    DWORD attributes;
    DWORD error;
    if (final_attributes(full, &attributes, &error)) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return false;
        if ((flags & 3) != open_read_only && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
            return false;
        return security_allows(full, rights);
    }
    if (error != ERROR_FILE_NOT_FOUND || (flags & open_create) == 0)
        return false;
    // Missing: it would be made in its folder.
    std::size_t base = base_start(full);
    char folder[path_max + 1];
    std::memcpy(folder, full, base);
    folder[base] = '\0';
    DWORD folder_attributes;
    return final_attributes(folder, &folder_attributes, &error) &&
           (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && security_allows(folder, FILE_ADD_FILE);
}

int make_replacement(const char* name, char* temp, std::size_t size)
{
    {
        locked hold;
        if (holding)
            return replacement_failed;
    }
    if (!look_at_target(name))
        return replacement_in_place;
    DWORD error = create_held();
    if (error != NO_ERROR) {
        bool full = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == disk_quota_exceeded;
        return full ? replacement_failed : replacement_in_place;
    }
    std::size_t n = std::strlen(held.temp);
    if (n + 1 > size) {
        discard_replacement();
        return replacement_in_place;
    }
    // The host's full path is a DOS name here.
    std::memcpy(temp, held.temp, n + 1);
    static bool hooked = false;
    if (!hooked)
        hooked = std::atexit(discard_at_exit) == 0;
    return replacement_made;
}

int commit_replacement()
{
    return finish(true);
}

void discard_replacement()
{
    (void)finish(false);
}

}  // namespace platform
