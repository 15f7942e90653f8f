// What the stand-in programs ask of the host they run on.
#pragma once

#include <cstdio>
#include <string>

namespace standin_host {

// The working directory as the host names it, or "?" when it cannot be read.
std::string working_directory();

// Notes in f what a started program inherits that a test looks for: on
// POSIX, "SIGCHLD ignored" when it is; nothing on Windows.
void note_inherited_state(std::FILE* f);

// Ends the program by an access to no memory, as a faulty program would:
// SIGSEGV on POSIX (no core file), an access violation on Windows (no
// dialog).
[[noreturn]] void crash();

}  // namespace standin_host
