// What the POSIX host files share among themselves; nothing above the
// platform layer includes this.
#pragma once

#include <cstddef>

namespace platform::host {

// The host path that a DOS name stands for, through the drive table. 0, or
// -1 when a drive prefix names no drive or the path does not fit in size.
int host_path(const char* name, char* out, std::size_t size);

}  // namespace platform::host
