// Opens, closes, seeks and describes host files under DOS open flags,
// through the C runtime's descriptors, and tells by looking alone what a
// name is and whether an open could succeed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"
#include "platform/stream_host.h"
#include "platform/windows/host.h"

namespace platform {

namespace {

// The C runtime's flags are the DOS values.
static_assert(open_read_only == _O_RDONLY && open_write_only == _O_WRONLY && open_read_write == _O_RDWR);
static_assert(open_append == _O_APPEND && open_create == _O_CREAT && open_truncate == _O_TRUNC);
static_assert(open_text == _O_TEXT && open_binary == _O_BINARY);

// Marks what is not a disk file: no volume has it as serial number.
constexpr std::uint64_t no_volume = ~std::uint64_t{0};

// A disk file whose volume the host did not tell has volume 0; one whose
// id it did not tell has id 0, which no file of a volume has.
constexpr std::uint64_t volume_untold = 0;
constexpr std::uint64_t id_untold = 0;

// The shortest of the host's limits for a name in the plain form: a folder
// must leave room for an 8.3 name in it.
constexpr std::size_t plain_max = MAX_PATH - 12;

// The sharing of a plain open: as deny-none, and a file open here may
// still be removed or renamed, as on POSIX. That lets a new file that is
// being written be removed at once when the run is interrupted.
constexpr DWORD plain_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A pipe's kind: a socket is of the pipe type too, but no pipe, being one
// channel both ways.
int pipe_kind(HANDLE h)
{
    return ::GetNamedPipeInfo(h, nullptr, nullptr, nullptr, nullptr) ? kind_fifo : kind_other;
}

// Anything that is no disk file is known by a number no file has.
void describe_other(std::uint64_t identity, int kind, file_info* info)
{
    info->device = no_volume;
    info->inode = identity;
    info->size = -1;
    info->kind = kind;
}

// A disk file's volume serial number and file id, as the host's own tools
// tell two names for one file apart. FileIdInfo answers where the older
// call does not (the handles a POSIX parent passes under Wine, though it
// gives no volume there); only the low 32 bits of a serial are kept, which
// is what the older call gives, and a 128-bit id (ReFS) is folded into the
// 64 bits NTFS uses alone.
void identify(HANDLE h, file_info* info)
{
    FILE_ID_INFO id;
    if (::GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
        std::uint64_t low;
        std::uint64_t high;
        std::memcpy(&low, id.FileId.Identifier, sizeof low);
        std::memcpy(&high, id.FileId.Identifier + sizeof low, sizeof high);
        info->device = id.VolumeSerialNumber & 0xFFFFFFFFu;
        info->inode = low ^ (high * 0x9E3779B97F4A7C15u);
        return;
    }
    BY_HANDLE_FILE_INFORMATION about;
    if (::GetFileInformationByHandle(h, &about)) {
        info->device = about.dwVolumeSerialNumber;
        info->inode = (std::uint64_t{about.nFileIndexHigh} << 32) | about.nFileIndexLow;
        return;
    }
    info->device = volume_untold;
    info->inode = id_untold;
}

// A disk file is known by its volume and file id. Anything else (a
// console, a pipe, NUL) is known by its handle and never equals a file.
int describe_handle(HANDLE h, file_info* info)
{
    if (h == INVALID_HANDLE_VALUE || info == nullptr)
        return -1;
    ::SetLastError(NO_ERROR);
    DWORD type = ::GetFileType(h);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR)
        return -1;
    if (type != FILE_TYPE_DISK) {
        int kind = type == FILE_TYPE_CHAR ? kind_character : type == FILE_TYPE_PIPE ? pipe_kind(h) : kind_other;
        describe_other(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h)), kind, info);
        return 0;
    }
    identify(h, info);
    FILE_STANDARD_INFO standard;
    LARGE_INTEGER size;
    bool regular;
    if (::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
        regular = !standard.Directory;
        size = standard.EndOfFile;
    } else {
        // A disk file all the same, which must not pass for no file.
        regular = true;
        if (!::GetFileSizeEx(h, &size))
            size.QuadPart = -1;
    }
    info->size = regular ? static_cast<long long>(size.QuadPart) : -1;
    info->kind = regular ? kind_regular : kind_directory;
    return 0;
}

bool starts_with(const wchar_t* text, const wchar_t* start)
{
    return std::wcsncmp(text, start, std::wcslen(start)) == 0;
}

// The file calls take a name in the process code page, converted as the
// host's own narrow calls convert it; a name that does not convert is
// refused rather than opened as another.
bool to_wide(const char* path, wchar_t* out)
{
    return ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, out, static_cast<int>(host::wide_max + 1)) > 0;
}

// Opened as the C runtime's _sopen would (its access, creation and
// attribute rules), but with the plain open's sharing, which _sopen cannot
// give. Every descriptor is binary: text is the streams' business, and
// translated twice it would be wrong. None is inherited as such: a child
// gets our standard streams, no more.
int open_shared(const char* name, int flags, int permission)
{
    char path[path_max + 1];
    wchar_t wide[host::wide_max + 1];
    if ((flags & 3) == 3 || host::host_path(name, path, sizeof path) != 0 || !host::wide_name(path, wide))
        return -1;
    DWORD access = (flags & 3) == open_read_only    ? GENERIC_READ
                   : (flags & 3) == open_write_only ? GENERIC_WRITE
                                                    : GENERIC_READ | GENERIC_WRITE;
    DWORD disposition;
    if (flags & open_create)
        disposition = (flags & open_truncate) ? CREATE_ALWAYS : OPEN_ALWAYS;
    else
        disposition = (flags & open_truncate) ? TRUNCATE_EXISTING : OPEN_EXISTING;
    DWORD attributes = (flags & open_create) != 0 && (permission & perm_writable) == 0 ? FILE_ATTRIBUTE_READONLY
                                                                                       : FILE_ATTRIBUTE_NORMAL;
    HANDLE h = ::CreateFileW(wide, access, plain_sharing, nullptr, disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    // The host refuses a directory already; a check costs one call.
    file_info info;
    if (describe_handle(h, &info) != 0 || (info.kind != kind_regular && info.device != no_volume)) {
        (void)::CloseHandle(h);
        return -1;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_BINARY | (flags & open_append));
    if (fd < 0) {
        (void)::CloseHandle(h);
        return -1;
    }
    if (flags & open_append)
        host::append_always(fd);
    return fd;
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
    wchar_t wide[host::wide_max + 1];
    if (!host::wide_name(full, wide)) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    *attributes = ::GetFileAttributesW(wide);
    if (*attributes == INVALID_FILE_ATTRIBUTES) {
        *error = ::GetLastError();
        return false;
    }
    if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return true;
    // Reading attributes opens nothing of the file's data.
    HANDLE h = ::CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILE_BASIC_INFO about;
    bool found = h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandleEx(h, FileBasicInfo, &about, sizeof about);
    *error = found ? NO_ERROR : ::GetLastError();
    if (h != INVALID_HANDLE_VALUE)
        (void)::CloseHandle(h);
    if (found)
        *attributes = about.FileAttributes;
    return found;
}

// The security calls live in ADVAPI32, which a program need not load to
// start (a batch file running us in a loop pays for every DLL): only the
// rare look of could_open asks them, so they are found then.
struct security_calls {
    decltype(&::GetFileSecurityW) get_file_security;
    decltype(&::OpenThreadToken) open_thread_token;
    decltype(&::OpenProcessToken) open_process_token;
    decltype(&::DuplicateToken) duplicate_token;
    decltype(&::MapGenericMask) map_generic_mask;
    decltype(&::AccessCheck) access_check;
};

// The calls, or nullptr when the system has none of them to give.
const security_calls* security()
{
    static security_calls calls;
    static int found = 0;  // 0 not yet looked for, 1 found, -1 missing
    if (found == 0) {
        HMODULE library = ::LoadLibraryExA("advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        bool all = library != nullptr && host::find_call(library, "GetFileSecurityW", &calls.get_file_security) &&
                   host::find_call(library, "OpenThreadToken", &calls.open_thread_token) &&
                   host::find_call(library, "OpenProcessToken", &calls.open_process_token) &&
                   host::find_call(library, "DuplicateToken", &calls.duplicate_token) &&
                   host::find_call(library, "MapGenericMask", &calls.map_generic_mask) &&
                   host::find_call(library, "AccessCheck", &calls.access_check);
        found = all ? 1 : -1;
    }
    return found == 1 ? &calls : nullptr;
}

// Whether the file's security lets this process have rights, as an open
// would find; true when it cannot be told, and the open decides.
bool security_allows(const char* full, DWORD rights)
{
    const security_calls* api = security();
    wchar_t wide[host::wide_max + 1];
    if (api == nullptr || !host::wide_name(full, wide))
        return true;
    const SECURITY_INFORMATION parts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    alignas(8) unsigned char local[2048];
    void* descriptor = local;
    DWORD needed = 0;
    bool read = api->get_file_security(wide, parts, descriptor, sizeof local, &needed) != 0;
    if (!read && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > sizeof local) {
        descriptor = std::malloc(needed);
        read = descriptor != nullptr && api->get_file_security(wide, parts, descriptor, needed, &needed) != 0;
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

}  // namespace

namespace host {

bool wide_name(const char* path, wchar_t* out)
{
    if (!to_wide(path, out))
        return false;
    if (starts_with(out, L"\\\\?\\") || starts_with(out, L"\\\\.\\"))
        return true;
    // A relative name is as long as the folder it is in makes it.
    bool absolute = drive_prefix(path) >= 0 && is_separator(path[2]);
    if (absolute && std::wcslen(out) < plain_max)
        return true;
    wchar_t full[wide_max + 1];
    DWORD n = ::GetFullPathNameW(out, wide_max + 1, full, nullptr);
    if (n == 0 || n > wide_max)
        return false;
    if (n < plain_max)
        return true;
    const wchar_t* prefix = L"";
    const wchar_t* rest = full;
    if (full[1] == L':' && full[2] == L'\\') {
        prefix = L"\\\\?\\";
    } else if (full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' && full[2] != L'.') {
        prefix = L"\\\\?\\UNC\\";
        rest = full + 2;
    }
    std::size_t m = std::wcslen(prefix);
    if (m + std::wcslen(rest) > wide_max)
        return false;
    std::wmemcpy(out, prefix, m);
    std::wcscpy(out + m, rest);
    return true;
}

// Read wide and converted here: Wine's narrow call cuts a value that is
// longer in UTF-8 than in UTF-16.
std::size_t variable(const char* name, char* out, std::size_t size)
{
    wchar_t wide[256];
    static wchar_t value[wide_max + 1];
    if (size == 0 || ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide, 256) == 0)
        return size;
    DWORD n = ::GetEnvironmentVariableW(wide, value, wide_max + 1);
    if (n == 0)
        return 0;
    if (n > wide_max)
        return size;
    int m =
        ::WideCharToMultiByte(CP_ACP, 0, value, static_cast<int>(n), out, static_cast<int>(size - 1), nullptr, nullptr);
    if (m <= 0)
        return size;
    out[m] = '\0';
    return static_cast<std::size_t>(m);
}

bool full_host_path(const char* path, char* out)
{
    wchar_t wide[wide_max + 1];
    wchar_t full[wide_max + 1];
    if (!to_wide(path, wide))
        return false;
    DWORD n = ::GetFullPathNameW(wide, wide_max + 1, full, nullptr);
    if (n == 0 || n > wide_max)
        return false;
    int m = ::WideCharToMultiByte(CP_ACP, 0, full, -1, out, static_cast<int>(path_max + 1), nullptr, nullptr);
    return m > 0;
}

bool full_path(const char* name, char* out)
{
    char path[path_max + 1];
    return host_path(name, path, sizeof path) == 0 && full_host_path(path, out);
}

bool in_device_space(const char* full)
{
    if (!(is_separator(full[0]) && is_separator(full[1]) && (full[2] == '.' || full[2] == '?') &&
          is_separator(full[3])))
        return false;
    return drive_prefix(full + 4) < 0 || !is_separator(full[6]);
}

}  // namespace host

int open_file(const char* name, int flags, int permission)
{
    return open_shared(name, flags, permission);
}

int close_file(int fd)
{
    host::forget_descriptor(fd);
    return ::_close(fd) == 0 ? 0 : -1;
}

long long seek_file(int fd, long long offset, int whence)
{
    int host;
    switch (whence) {
    case 0: host = SEEK_SET; break;
    case 1: host = SEEK_CUR; break;
    case 2: host = SEEK_END; break;
    default: return -1;
    }
    long long at = ::_lseeki64(fd, offset, host);
    return at < 0 ? -1 : at;
}

int delete_file(const char* name)
{
    char path[path_max + 1];
    wchar_t wide[host::wide_max + 1];
    if (host::host_path(name, path, sizeof path) != 0 || !host::wide_name(path, wide))
        return -1;
    DWORD attributes = ::GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return -1;
    return ::DeleteFileW(wide) ? 0 : -1;
}

int describe_descriptor(int fd, file_info* info)
{
    return describe_handle(handle_of(fd), info);
}

bool is_same_file(const file_info& a, const file_info& b)
{
    if (a.device == no_volume || b.device == no_volume)
        return a.device == b.device && a.inode == b.inode;
    // A disk file the host told nothing of may be the other one; one whose
    // volume it did not tell is known by its id alone.
    if (a.inode == id_untold || b.inode == id_untold)
        return true;
    return a.inode == b.inode && (a.device == b.device || a.device == volume_untold || b.device == volume_untold);
}

int describe_path(const char* name, file_info* info)
{
    char full[path_max + 1];
    if (info == nullptr || !host::full_path(name, full))
        return -1;
    // A device is told by its name alone: an open could connect a pipe or
    // take a serial port. Each look gives it a number of its own.
    if (host::in_device_space(full)) {
        static std::uint64_t devices_described = 0;
        int kind = device_kind(full);
        if (kind == kind_missing)
            return -1;
        describe_other((std::uint64_t{1} << 63) | ++devices_described, kind, info);
        return 0;
    }
    // Backup semantics let a directory be opened to be described.
    wchar_t wide[host::wide_max + 1];
    if (!host::wide_name(full, wide))
        return -1;
    HANDLE h = ::CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    int result = describe_handle(h, info);
    (void)::CloseHandle(h);
    return result;
}

// _isatty answers true for every character device, NUL among them; only a
// console is a terminal.
bool is_terminal(int fd)
{
    HANDLE h = handle_of(fd);
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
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
    if (!host::full_path(name, full))
        return false;
    if (host::in_device_space(full))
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
    std::size_t base = host::base_start(full);
    char folder[path_max + 1];
    std::memcpy(folder, full, base);
    folder[base] = '\0';
    DWORD folder_attributes;
    return final_attributes(folder, &folder_attributes, &error) &&
           (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && security_allows(folder, FILE_ADD_FILE);
}

}  // namespace platform
