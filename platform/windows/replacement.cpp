// Replacing a file whole. The new file is made through a handle of the
// target's folder, given the target's security and attributes, and renamed
// over it once complete; where the target cannot be replaced so (held open
// without delete sharing, streams or access that cannot be kept) the result
// is staged in a file of its own and copied over the target once complete.
// A failed run or a console event leaves the target as it was.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/windows/host.h"
#include "platform/windows/replacement.h"

namespace platform::replacing {

held_replacement held{way::none,
                      INVALID_HANDLE_VALUE,
                      {{}, INVALID_HANDLE_VALUE, {}, false, 0, 0},
                      {INVALID_HANDLE_VALUE},
                      {false, false}};

namespace {

// The status the host gives a process that a console event ends.
constexpr UINT ended_by_console = 0xC000013Au;

constexpr NTSTATUS status_name_collision = static_cast<NTSTATUS>(0xC0000035u);
constexpr NTSTATUS status_access_denied = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS status_sharing_violation = static_cast<NTSTATUS>(0xC0000043u);

// Information classes of the file calls.
constexpr ULONG rename_information = 10;
constexpr ULONG rename_information_ex = 65;
constexpr ULONG rename_replace_if_exists = 0x1;
constexpr ULONG rename_posix_semantics = 0x2;  // open handles keep the old file

SRWLOCK lock = SRWLOCK_INIT;

// Whether on_console_event is on the host's list.
bool handler_on = false;

}  // namespace

held_lock::held_lock()
{
    ::AcquireSRWLockExclusive(&lock);
}

held_lock::~held_lock()
{
    ::ReleaseSRWLockExclusive(&lock);
}

const nt_calls* nt()
{
    static nt_calls calls;
    static int found = 0;  // 0 not yet looked for, 1 found, -1 missing
    if (found == 0) {
        HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        bool all = ntdll != nullptr && host::find_call(ntdll, "NtCreateFile", &calls.create_file) &&
                   host::find_call(ntdll, "NtSetInformationFile", &calls.set_information) &&
                   host::find_call(ntdll, "NtQueryInformationFile", &calls.query_information) &&
                   host::find_call(ntdll, "NtQuerySecurityObject", &calls.query_security) &&
                   host::find_call(ntdll, "NtSetSecurityObject", &calls.set_security);
        found = all ? 1 : -1;
    }
    return found == 1 ? &calls : nullptr;
}

void let_go()
{
    ::ReleaseSRWLockExclusive(&lock);
}

void take_again()
{
    ::AcquireSRWLockExclusive(&lock);
}

void close_handle(HANDLE* h)
{
    if (*h != INVALID_HANDLE_VALUE)
        (void)::CloseHandle(*h);
    *h = INVALID_HANDLE_VALUE;
}

namespace {

// Marks a file to go as its last handle closes: by handle, so that no name
// is looked up again, even from the console handler.
bool remove_by_handle(HANDLE h)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Opens name in folder with the access given; create makes it new.
NTSTATUS open_in(HANDLE folder, const wchar_t* name, ACCESS_MASK access, bool create, HANDLE* out)
{
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name);
    text.Length = static_cast<USHORT>(std::wcslen(name) * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io;
    *out = INVALID_HANDLE_VALUE;
    HANDLE h = nullptr;
    NTSTATUS status = nt()->create_file(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                        share_all, create ? FILE_CREATE : FILE_OPEN,
                                        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status == status_success)
        *out = h;
    return status;
}

}  // namespace

HANDLE make_new_file(HANDLE folder, const wchar_t* base)
{
    wchar_t name[new_name_max + 1];
    constexpr ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        new_name(base, name);
        HANDLE h;
        NTSTATUS status = open_in(folder, name, access, true, &h);
        if (status != status_name_collision)
            return h;
    }
    return INVALID_HANDLE_VALUE;
}

HANDLE open_folder(const wchar_t* path)
{
    return ::CreateFileW(path, FILE_ADD_FILE | FILE_TRAVERSE | SYNCHRONIZE, share_all, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

DWORD final_path(HANDLE h, wchar_t* out, DWORD size)
{
    DWORD n = ::GetFinalPathNameByHandleW(h, out, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return n < size ? n : 0;
}

namespace {

// Opens the target by its full name, as the look does and as a check that
// the name leads to it still does, so that both find the same file.
HANDLE open_by_name(const char* full, DWORD access)
{
    static wchar_t wide[host::wide_max + 1];
    if (!host::wide_name(full, wide)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(wide, access | SYNCHRONIZE, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool still_named()
{
    HANDLE now = open_by_name(held.target.full, FILE_READ_ATTRIBUTES);
    bool same = now != INVALID_HANDLE_VALUE && same_file(now, held.target.volume, held.target.index);
    close_handle(&now);
    return same;
}

namespace {

// Splits a full path into its folder (in place, separator kept for a root)
// and its last name. false when that name is empty or too long.
bool split_path(wchar_t* path, wchar_t* base)
{
    wchar_t* last = std::wcsrchr(path, L'\\');
    wchar_t* other = std::wcsrchr(path, L'/');
    if (other != nullptr && (last == nullptr || other > last))
        last = other;
    if (last == nullptr || last[1] == L'\0' || std::wcslen(last + 1) > name_max)
        return false;
    std::wcscpy(base, last + 1);
    // "C:\x" keeps "C:\"; "\\?\C:\x" keeps "\\?\C:\".
    last[last > path && last[-1] == L':' ? 1 : 0] = L'\0';
    return true;
}

std::uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& about)
{
    return (std::uint64_t{about.nFileIndexHigh} << 32) | about.nFileIndexLow;
}

}  // namespace

// A folder is never the target, though it may take a removed target's id.
bool same_file(HANDLE h, std::uint64_t volume, std::uint64_t index)
{
    BY_HANDLE_FILE_INFORMATION about;
    return ::GetFileInformationByHandle(h, &about) && about.dwVolumeSerialNumber == volume &&
           file_index(about) == index && (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

// The target's final folder and name, into held.target's folder and base,
// for a target open as file. A name that cannot be found again through its
// folder as the same file leaves the folder closed.
void find_final_folder(HANDLE file)
{
    static wchar_t path[path_max + 1];
    if (final_path(file, path, path_max + 1) == 0 || !split_path(path, held.target.base))
        return;
    held.target.folder = open_folder(path);
    if (held.target.folder == INVALID_HANDLE_VALUE)
        return;
    HANDLE again;
    bool same = open_in(held.target.folder, held.target.base, FILE_READ_ATTRIBUTES, false, &again) == status_success &&
                same_file(again, held.target.volume, held.target.index);
    close_handle(&again);
    if (!same)
        close_handle(&held.target.folder);
}

// The folder of a target that does not exist yet, from its full path, into
// held.target.folder and held.target.base. false when it has none.
bool find_lexical_folder(const char* full)
{
    static wchar_t path[host::wide_max + 1];
    if (!host::wide_name(full, path) || !split_path(path, held.target.base))
        return false;
    held.target.folder = open_folder(path);
    return held.target.folder != INVALID_HANDLE_VALUE;
}

// Removes what was made: the new file, or on a direct write the partial
// result from the target (emptied where it cannot go).
void remove_made()
{
    if (held.how != way::direct) {
        (void)remove_by_handle(held.made);
        return;
    }
    HANDLE deleter = ::ReOpenFile(held.made, DELETE, share_all, 0);
    if (deleter == INVALID_HANDLE_VALUE || !remove_by_handle(deleter)) {
        FILE_END_OF_FILE_INFO end{};
        (void)::SetFileInformationByHandle(held.made, FileEndOfFileInfo, &end, sizeof end);
    }
    close_handle(&deleter);
}

// Ctrl-C, Ctrl-Break, the console closed, log-off and shut-down each end
// the process by default. While a replacement is under way what it made
// is removed first, and the process ends as the host ends it, with the
// same status; at once, as the main thread is still running, and under
// the lock, so that it goes no further. Once a copy over the target has
// its turn the event waits instead: the copy ends, its outcome is
// reported, and the exit ends the process. A Ctrl-C the program inherited
// as ignored never comes here.
BOOL WINAPI on_console_event(DWORD)
{
    {
        held_lock hold;
        if (!held.console.settling) {
            if (held.how == way::none || held.how == way::device)
                return FALSE;
            // Every open of the new file shares deletion: it goes as they
            // close.
            remove_made();
            (void)::TerminateProcess(::GetCurrentProcess(), ended_by_console);
            return TRUE;
        }
        held.console.event_held = true;
    }
    // The host ends the process itself some seconds after a close,
    // log-off or shut-down event, whatever its handlers do.
    for (;;)
        ::Sleep(INFINITE);
}

// Holds what was made, under the lock, and hands back a descriptor of its
// own for it. -1, with it removed, when none can be had.
int hand_out(way how, HANDLE made)
{
    held.how = how;
    held.made = made;
    HANDLE written;
    HANDLE self = ::GetCurrentProcess();
    int fd = -1;
    if (::DuplicateHandle(self, made, self, &written, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(written), _O_BINARY);
        if (fd < 0)
            (void)::CloseHandle(written);
    }
    return fd;
}

}  // namespace

void release(bool keep_made)
{
    if (!keep_made && held.how != way::device && held.made != INVALID_HANDLE_VALUE)
        remove_made();
    close_handle(&held.made);
    close_handle(&held.target.folder);
    close_handle(&held.staged.target);
    held.how = way::none;
}

bool set_size(HANDLE h, LONGLONG size)
{
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = size;
    return ::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) != 0;
}

namespace {

// Renames the new file over the target, with the semantics that let an
// open target go on reading the old file where the host has them.
NTSTATUS rename_over()
{
    std::size_t length = std::wcslen(held.target.base) * sizeof(wchar_t);
    struct {
        ULONG flags;  // the replace flag alone, in the older form
        HANDLE root;
        ULONG name_length;
        wchar_t name[name_max + 1];
    } rename{rename_replace_if_exists | rename_posix_semantics, held.target.folder, static_cast<ULONG>(length), {}};
    std::memcpy(rename.name, held.target.base, length);
    IO_STATUS_BLOCK io;
    NTSTATUS status = nt()->set_information(held.made, &io, &rename, sizeof rename, rename_information_ex);
    if (status == status_success || status == status_access_denied || status == status_sharing_violation)
        return status;
    // Without the newer form: its first field, read as a BOOLEAN, still
    // asks for the target to be replaced.
    rename.flags = TRUE;
    return nt()->set_information(held.made, &io, &rename, sizeof rename, rename_information);
}

// The target as it was looked at, found again by its file id rather than
// by a name, whatever lies at the name now; by its name where the file
// system has no ids (FAT), then only if that leads to the same file.
// INVALID_HANDLE_VALUE when it is gone or cannot be opened so.
HANDLE open_looked_at(ACCESS_MASK access)
{
    FILE_ID_DESCRIPTOR id{};
    id.dwSize = sizeof id;
    id.Type = FileIdType;
    id.FileId.QuadPart = static_cast<LONGLONG>(held.target.index);
    HANDLE h = ::OpenFileById(held.target.folder, &id, access | SYNCHRONIZE, share_all, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_INVALID_PARAMETER)
        (void)open_in(held.target.folder, held.target.base, access, false, &h);
    if (h != INVALID_HANDLE_VALUE && !same_file(h, held.target.volume, held.target.index))
        close_handle(&h);
    return h;
}

}  // namespace

// The new file in the target's place, with the target's access as it is
// now: a change made to it during the run stands. Where the target cannot
// be renamed over (held open, or its access cannot be given to a new file),
// the result is copied over it as a staged one.
bool commit_rename()
{
    bool renamable = true;
    // Where the name leads elsewhere now, the rename replaces what is
    // there, with the access the target had at the start.
    bool named = held.target.existed && still_named();
    if (held.target.existed) {
        HANDLE now = named ? open_looked_at(READ_CONTROL | FILE_READ_ATTRIBUTES) : INVALID_HANDLE_VALUE;
        BY_HANDLE_FILE_INFORMATION about;
        bool seen = now != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(now, &about);
        // Made read-only meanwhile, it is no longer the run's to replace.
        bool refused = seen && (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        if (seen && !refused)
            renamable = keep_security(now, held.made) && keep_attributes(now, held.made, about);
        close_handle(&now);
        // On disk before it takes the name, so that a power cut leaves the
        // old file or the new one, never an empty one. A new target is
        // left to the host's write-back.
        let_go();
        bool flushed = ::FlushFileBuffers(held.made) != 0;
        take_again();
        if (refused || !flushed) {
            release(false);
            return false;
        }
    }
    NTSTATUS status = renamable ? rename_over() : status_access_denied;
    if (status == status_success) {
        // What was made is the target now.
        release(true);
        return true;
    }
    if (named && (status == status_access_denied || status == status_sharing_violation)) {
        held.staged.target = open_looked_at(FILE_WRITE_DATA | FILE_READ_ATTRIBUTES);
        if (held.staged.target != INVALID_HANDLE_VALUE)
            return commit_staged();
    }
    release(false);
    return false;
}

namespace {

// The target of an open through a name in the device space: written as it
// is, nothing to remove.
int open_device(const char* name)
{
    int fd = open_file(name, open_write_only | open_create | open_truncate | open_binary, perm_writable);
    if (fd >= 0)
        held.how = way::device;
    return fd;
}

// Looks at an existing target open as file, into held, and makes its new
// file: beside it where it can be renamed over the target, else beside it
// or in the temporary folder to be copied over it. way::none when no new
// file could be made anywhere.
way make_for_existing(const char* full, HANDLE file, const BY_HANDLE_FILE_INFORMATION& about, HANDLE* made)
{
    held.target.existed = true;
    held.target.volume = about.dwVolumeSerialNumber;
    held.target.index = file_index(about);
    find_final_folder(file);
    bool whole = held.target.folder != INVALID_HANDLE_VALUE;
    // A name that does not lead back to its file is staged beside it.
    if (!whole)
        (void)find_lexical_folder(full);
    // A file open elsewhere without sharing its deletion, or that this
    // process may not delete, can be written but not renamed over.
    HANDLE probe = ::ReOpenFile(file, DELETE, share_all, 0);
    whole = whole && probe != INVALID_HANDLE_VALUE;
    close_handle(&probe);
    *made = held.target.folder != INVALID_HANDLE_VALUE ? make_new_file(held.target.folder, held.target.base)
                                                       : INVALID_HANDLE_VALUE;
    if (*made == INVALID_HANDLE_VALUE) {
        whole = false;
        *made = make_in_temporary_folder();
        if (*made == INVALID_HANDLE_VALUE)
            return way::none;
    }
    // Staged, the copy keeps the target's own security; the new file gets
    // it too where it can, as it holds the same bytes.
    bool secured = keep_security(file, *made);
    return whole && secured && keep_attributes(file, *made, about) ? way::rename : way::staged;
}

// Opens the replacement of a target that exists, under the lock. file is
// the target, open for writing. The descriptor, or -1.
int open_existing(const char* full, HANDLE file, const BY_HANDLE_FILE_INFORMATION& about)
{
    HANDLE made;
    way how = make_for_existing(full, file, about, &made);
    if (how == way::rename) {
        // Its own open would keep the target from being renamed over.
        (void)::CloseHandle(file);
    } else {
        held.staged.target = file;
    }
    if (how != way::none)
        return hand_out(how, made);
    // No new file anywhere: the target itself is written, emptied only once
    // it has a descriptor, so that a start that fails leaves it whole.
    held.staged.target = INVALID_HANDLE_VALUE;
    int fd = hand_out(way::direct, file);
    if (fd >= 0 && !set_size(file, 0)) {
        (void)::_close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int open_held(const char* name)
{
    char full[path_max + 1];
    if (!host::full_path(name, full))
        return -1;
    if (host::in_device_space(full))
        return open_device(name);
    if (nt() == nullptr)
        return -1;
    std::strcpy(held.target.full, full);
    HANDLE file = open_by_name(full, FILE_WRITE_DATA | FILE_READ_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE) {
        // Only a missing file in an existing folder is made anew.
        if (::GetLastError() != ERROR_FILE_NOT_FOUND || !find_lexical_folder(full))
            return -1;
        held.target.existed = false;
        HANDLE made = make_new_file(held.target.folder, held.target.base);
        if (made == INVALID_HANDLE_VALUE)
            return -1;
        return hand_out(way::rename, made);
    }
    BY_HANDLE_FILE_INFORMATION about;
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        (void)::CloseHandle(file);
        return open_device(name);
    }
    // A read-only file is refused as the DOS open refuses it, whoever runs
    // this (Wine as root would let it be written).
    constexpr DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
    if (!::GetFileInformationByHandle(file, &about) || (about.dwFileAttributes & refused) != 0) {
        (void)::CloseHandle(file);
        return -1;
    }
    return open_existing(full, file, about);
}

way held_way()
{
    return held.how;
}

std::uint64_t name_seed()
{
    return (::GetTickCount64() << 20) ^ (std::uint64_t{::GetCurrentProcessId()} << 8);
}

void end_held_back()
{
    held_lock hold;
    if (held.console.event_held)
        (void)::TerminateProcess(::GetCurrentProcess(), ended_by_console);
    held.console.settling = false;
}

// Outside the lock: the host may hold its own while it calls the handler,
// which waits for ours.
void arm()
{
    // Until a file is held the handler lets every event take its course.
    if (!handler_on)
        handler_on = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

void disarm_if_idle()
{
    bool idle;
    {
        held_lock hold;
        // After a copy over the target the handler stays, to hold an event
        // until the outcome is reported.
        idle = (held.how == way::none || held.how == way::device) && !held.console.settling;
    }
    if (idle && handler_on)
        handler_on = ::SetConsoleCtrlHandler(on_console_event, FALSE) == 0;
}

// The lock holds the console handler off; a commit's waits let go of it.
bool begin_commit(way)
{
    return true;
}

// The target itself, on disk before success is reported.
bool commit_direct()
{
    return ::FlushFileBuffers(held.made) != 0;
}

void end_commit()
{
}

}  // namespace platform::replacing
