// What the POSIX host files share among themselves; nothing above the
// platform layer includes this.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstring>

#include "platform/dos_names.h"

namespace platform::host {

// The host path that a DOS name stands for, through the drive table. 0, or
// -1 when a drive prefix names no drive or the path does not fit in size.
int host_path(const char* name, char* out, std::size_t size);

// Whether a host path (links followed) or a descriptor is a directory.
inline bool is_directory(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
inline bool is_directory(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Where the last name of a host path begins: after its last "/", the only
// separator a host path has (a "\\" there is part of a name).
inline std::size_t base_start(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

// Whether path is root (root_length bytes, "/" or a path without a
// trailing "/") or lies below it. A test of the text: exact for real paths.
bool lies_within(const char* path, const char* root, std::size_t root_length);

}  // namespace platform::host
