// What the Windows host files share among themselves; nothing above the
// platform layer includes this.
#pragma once

#include <cstddef>

#include "platform/dos_names.h"

namespace platform::host {

// The name to hand the host for a DOS name. Only a drive-relative name
// ("X:name", "X:") changes: it is made whole from the layer's own record of
// that drive's directory. 0, or -1 when that drive does not exist, its
// directory is unknown, or the result does not fit in size.
int host_path(const char* name, char* out, std::size_t size);

// Forgets what the stream calls knew of fd (its append mode), as it closes:
// the next file to get the number starts afresh.
void forget_descriptor(int fd);

}  // namespace platform::host
