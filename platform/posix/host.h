// What the POSIX host files share among themselves; nothing above the
// platform layer includes this.
#pragma once

#include <cstddef>

#include "platform/dos_names.h"

namespace platform::host {

// The host path that a DOS name stands for, through the drive table. 0, or
// -1 when a drive prefix names no drive or the path does not fit in size.
int host_path(const char* name, char* out, std::size_t size);

// Whether path is root (root_length bytes, "/" or a path without a
// trailing "/") or lies below it. A test of the text: exact for real paths.
bool lies_within(const char* path, const char* root, std::size_t root_length);

}  // namespace platform::host
