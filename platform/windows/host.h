// What the Windows host files share among themselves; nothing above the
// platform layer includes this.
#pragma once

#include <windows.h>

#include <cstddef>

#include "platform/dos_names.h"

namespace platform::host {

// The name to hand the host for a DOS name. Only a drive-relative name
// ("X:name", "X:") changes: it is made whole from the layer's own record of
// that drive's directory. 0, or -1 when that drive does not exist, its
// directory is unknown, or the result does not fit in size.
int host_path(const char* name, char* out, std::size_t size);

// The longest path the host holds, in UTF-16 units, terminator excluded.
constexpr std::size_t wide_max = 32767;

// A host path, in the process code page (UTF-8 under the programs'
// manifest), as the host's wide calls take it, into out (wide_max + 1
// units). A name too long for the plain form gets the extended-length form
// ("\\?\C:\...", "\\?\UNC\server\..."), which the host takes whatever
// its long-path setting. false when it does not convert or fit.
bool wide_name(const char* path, wchar_t* out);

// A variable's value in the process code page, into out (size bytes).
// Its length; 0 when it is unset or empty; size or more when it does not
// fit.
std::size_t variable(const char* name, char* out, std::size_t size);

// The full form of a host path, "." and ".." taken out, into out
// (path_max + 1 bytes). false when it does not fit.
bool full_host_path(const char* path, char* out);

// The full host path that a DOS name stands for, into out (path_max + 1
// bytes). false when it does not fit.
bool full_path(const char* name, char* out);

// Whether a full host path names the device space ("\\.\NUL", a pipe,
// what "NUL" or "CON" come to), not a file on a drive ("\\?\C:\x").
bool in_device_space(const char* full);

// Whether a host path names a directory.
bool is_directory(const char* path);

// Where the last name of a host path begins: after its last separator.
inline std::size_t base_start(const char* path)
{
    const char* separator = last_separator(path);
    return separator == nullptr ? 0 : static_cast<std::size_t>(separator - path) + 1;
}

// Finds name in library into call; false when the library lacks it.
template <typename F>
bool find_call(HMODULE library, const char* name, F* call)
{
    FARPROC found = ::GetProcAddress(library, name);
    // Through the one function type that every other converts from.
    *call = reinterpret_cast<F>(reinterpret_cast<void (*)()>(found));
    return found != nullptr;
}

// Text for a console, as the characters it means: the programs' texts
// (file names above all) are UTF-8, so each well-formed sequence is its
// character; any other byte is read in the console's code page page, as
// the console showed it before (U+FFFD where that page has none, or is
// UTF-8); LF is CR LF, as in a file. One step: the units for what begins
// at text (n bytes left) into out (room for 2), their count in *units; the
// bytes taken.
std::size_t console_step(const unsigned char* text, std::size_t n, unsigned page, wchar_t* out, std::size_t* units);

// Forgets what the stream calls knew of fd (its append mode), as it closes:
// the next file to get the number starts afresh.
void forget_descriptor(int fd);

}  // namespace platform::host
