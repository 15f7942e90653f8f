// What the Windows replacement's files share: the replacement under way,
// the file calls they all make, and the calls one piece makes of another.
// Nothing outside them includes this.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/replacement.h"

namespace platform::replacing {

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

// The target as it was looked at.
struct looked_target {
    char full[path_max + 1];     // the name it was looked at by
    HANDLE folder;               // its folder, for the rename
    wchar_t base[name_max + 1];  // its name in folder
    bool existed;
    std::uint64_t volume;  // its identity when it existed
    std::uint64_t index;
};

struct staged_way {
    HANDLE target;  // the target, open to be written over
};

// Once a copy over the target has its turn, a console event waits for the
// outcome to be reported (event_held); the exit then ends the process as
// the event would have.
struct console_events {
    bool settling;
    bool event_held;
};

// The replacement under way. The console handler runs on a thread of its
// own, so everything here is read and changed under held_lock.
struct held_replacement {
    way how;
    HANDLE made;  // the new file, or the target on a direct write
    looked_target target;
    staged_way staged;
    console_events console;
};

extern held_replacement held;

// ---- replacement.cpp -------------------------------------------------------

void close_handle(HANDLE* h);

// Makes the new file named after base (new_name) in folder. Its handle,
// or INVALID_HANDLE_VALUE.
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

// Whether the name the target was looked at by (held.target.full) leads to it
// still, found as the look found it.
bool still_named();

// The lock over held, let go while a commit waits (for the disk, for its
// turn at the target) so that a console event meanwhile still removes what
// was made and ends the process; taken again after.
void let_go();
void take_again();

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

// commit_staged (platform/replacement.h) copies the staged result over
// held.staged.target, once the name the target was looked at by still
// leads to it; on failure the result stays, named by kept.

}  // namespace platform::replacing
