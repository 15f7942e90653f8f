// What the Windows replacement's files share: the replacement under way,
// the file calls they all make, and the calls one piece makes of another.
// Nothing outside them includes this.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform::replacing {

// The longest name in a folder.
constexpr std::size_t name_max = 255;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

constexpr NTSTATUS status_success = 0;

// The handle-relative file calls have no Win32 form. ntdll is in every
// process, so finding them loads nothing.
struct nt_calls {
    NTSTATUS(NTAPI* create_file)
    (HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*,
     ULONG);
    NTSTATUS(NTAPI* set_information)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
    NTSTATUS(NTAPI* query_information)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
    NTSTATUS(NTAPI* query_security)(HANDLE, SECURITY_INFORMATION, void*, ULONG, ULONG*);
    NTSTATUS(NTAPI* set_security)(HANDLE, SECURITY_INFORMATION, void*);
};

// The calls, or nullptr when the system lacks one.
const nt_calls* nt();

// How the output reaches its target.
enum class way {
    none,    // no replacement under way
    device,  // a device written as it is: nothing to remove
    whole,   // a new file, renamed over the target
    staged,  // a new file, copied over the target
    direct,  // the target itself, as no new file could be made
};

// The replacement under way. The console handler runs on a thread of its
// own, so everything here is read and changed under the lock.
struct held_replacement {
    way how;
    HANDLE made;    // the new file, or the target on a direct write
    HANDLE folder;  // the target's folder, for the rename
    HANDLE target;  // the target, open to be written over (staged)
    bool existed;
    std::uint64_t volume;  // the target's identity when it existed
    std::uint64_t index;
    wchar_t base[name_max + 1];  // the target's name in folder
    char full[path_max + 1];     // the name the target was looked at by
    // Once a copy over the target has its turn, a console event waits for
    // the outcome to be reported (event_held); the exit then ends the
    // process as the event would have.
    bool settling;
    bool event_held;
};

extern held_replacement held;

// The longest host name of a file, in UTF-8.
constexpr std::size_t kept_max = 3 * 32767;

// The staged result kept after a failed copy over the target, or "".
extern char kept_name[kept_max + 1];

// ---- replacement.cpp -------------------------------------------------------

void close_handle(HANDLE* h);

// Makes the new file "." base "." tail in folder. Its handle, or
// INVALID_HANDLE_VALUE.
HANDLE make_new_file(HANDLE folder, const wchar_t* base);

// A folder, opened to have files made in it. INVALID_HANDLE_VALUE when it
// cannot be, or takes no new file.
HANDLE open_folder(const wchar_t* path);

// The final path of what h is open on, as the host gives it ("\\?\C:\...").
// Its length, or 0 when there is none or it does not fit in size.
DWORD final_path(HANDLE h, wchar_t* out, DWORD size);

bool set_size(HANDLE h, LONGLONG size);

// Whether h is open on the file of that identity.
bool same_file(HANDLE h, std::uint64_t volume, std::uint64_t index);

// Whether the name the target was looked at by (held.full) leads to it
// still, found as the look found it.
bool still_named();

// The lock over held, let go while a commit waits (for the disk, for its
// turn at the target) so that a console event meanwhile still removes what
// was made and ends the process; taken again after.
void let_go();
void take_again();

// Ends the replacement under way, under the lock: what it made is removed
// unless keep_made.
void release(bool keep_made);

// ---- replacement_access.cpp: the target's security and attributes ----------

// Gives made the target's owner, group and access list, as the host's own
// replacement keeps them. false when one cannot be given.
bool keep_security(HANDLE target, HANDLE made);

// Gives made what the target shows of itself beside its security: the
// attributes it keeps and its creation time. false when the file system
// would not keep them.
bool keep_attributes(HANDLE target, HANDLE made, const BY_HANDLE_FILE_INFORMATION& about);

// ---- replacement_in_place.cpp: the staged way ------------------------------

// A new file in the temporary folder, for a target whose own folder takes
// none. INVALID_HANDLE_VALUE when none can be made there either.
HANDLE make_in_temporary_folder();

// Copies the staged result over held.target, once the name the target was
// looked at by still leads to it. On failure the result stays, named by
// kept_name.
bool commit_staged();

}  // namespace platform::replacing
