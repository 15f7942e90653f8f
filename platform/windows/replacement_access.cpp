// Keeping the target's access: its owner, group and access list, the
// attributes it keeps and its creation time, given to the file that
// replaces it; and whether it has streams that a rename would lose.
#include <windows.h>
#include <winternl.h>

#include <cstdlib>
#include <cstring>

#include "platform/windows/replacement.h"

namespace platform::replacing {

namespace {

// The attributes a new file takes over from the one it replaces. It is
// new, so it is marked for the next backup whatever the old one was.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What the file system gives a file by its folder and a copy of the bytes
// cannot give it: a target that has one and a new file that lacks it differ.
constexpr DWORD made_attributes = FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED;

constexpr NTSTATUS status_buffer_overflow = static_cast<NTSTATUS>(0x80000005u);

// The information class of a file's streams.
constexpr ULONG stream_information = 22;

constexpr SECURITY_INFORMATION owner_and_group = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;

// Gives to one security part of from, unless it reads alike there already:
// the host may rewrite a descriptor it is handed. buffers holds two of size
// bytes. false when it cannot be read or given.
bool copy_security(HANDLE from, HANDLE to, HANDLE to_write, SECURITY_INFORMATION parts, char* buffers, ULONG size)
{
    ULONG n = 0;
    ULONG m = 0;
    if (nt()->query_security(from, parts, buffers, size, &n) != status_success)
        return false;
    if (nt()->query_security(to, parts, buffers + size, size, &m) == status_success && m == n &&
        std::memcmp(buffers, buffers + size, n) == 0)
        return true;
    return to_write != INVALID_HANDLE_VALUE && nt()->set_security(to_write, parts, buffers) == status_success;
}

// Whether the file has data streams beside its main one, which a rename
// would lose. A file system without them says so by refusing the question.
bool has_named_streams(HANDLE h)
{
    alignas(8) unsigned char buffer[1024];
    IO_STATUS_BLOCK io;
    NTSTATUS status = nt()->query_information(h, &io, buffer, sizeof buffer, stream_information);
    if (status == status_buffer_overflow)
        return true;
    ULONG next_entry;
    std::memcpy(&next_entry, buffer, sizeof next_entry);
    return status == status_success && io.Information > 0 && next_entry != 0;
}

}  // namespace

bool keep_security(HANDLE target, HANDLE made)
{
    constexpr ULONG size = 16384;
    char* buffers = static_cast<char*>(std::malloc(2 * size));
    HANDLE reader = ::ReOpenFile(target, READ_CONTROL, share_all, 0);
    // Another owner takes a right the new file was not opened with.
    HANDLE owner = ::ReOpenFile(made, WRITE_OWNER, share_all, 0);
    bool given = buffers != nullptr && reader != INVALID_HANDLE_VALUE &&
                 copy_security(reader, made, owner, owner_and_group, buffers, size) &&
                 copy_security(reader, made, made, DACL_SECURITY_INFORMATION, buffers, size);
    close_handle(&owner);
    close_handle(&reader);
    std::free(buffers);
    return given;
}

bool keep_attributes(HANDLE target, HANDLE made, const BY_HANDLE_FILE_INFORMATION& about)
{
    BY_HANDLE_FILE_INFORMATION now;
    if (!::GetFileInformationByHandle(made, &now) ||
        ((now.dwFileAttributes ^ about.dwFileAttributes) & made_attributes) != 0 || has_named_streams(target))
        return false;
    FILE_BASIC_INFO basic{};
    basic.CreationTime.LowPart = about.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(about.ftCreationTime.dwHighDateTime);
    basic.FileAttributes = (about.dwFileAttributes & kept_attributes) | FILE_ATTRIBUTE_ARCHIVE;
    return ::SetFileInformationByHandle(made, FileBasicInfo, &basic, sizeof basic) != 0;
}

}  // namespace platform::replacing
