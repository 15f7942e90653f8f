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

// The full host path that a DOS name stands for, into out (path_max + 1
// bytes). false when it does not fit.
bool full_path(const char* name, char* out);

// Whether a full host path names the device space ("\\.\NUL", a pipe,
// what "NUL" or "CON" come to), not a file on a drive ("\\?\C:\x").
bool in_device_space(const char* full);

// Where the last name of a host path begins.
std::size_t base_start(const char* path);

// Writes out every stream's buffered output; a started program then sees
// all that we wrote before it, on its standard output and in files alike.
void flush_output_streams();

// Forgets what the stream calls knew of fd (its append mode), as it closes:
// the next file to get the number starts afresh.
void forget_descriptor(int fd);

}  // namespace platform::host
