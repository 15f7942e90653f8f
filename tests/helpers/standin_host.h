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

// Windows: sends Ctrl-C to every program on this console (the one waiting
// for this one too), and ends with code when handle is set, as a program
// that handles Ctrl-C itself; else as the host ends a program on Ctrl-C.
// One that ignores Ctrl-C ends with 99 after 10 s. Nothing on POSIX, where
// the tests send their signals from outside.
void interrupt_console(bool handle, int code);

// Ends the program by an access to no memory, as a faulty program would:
// SIGSEGV on POSIX (no core file), an access violation on Windows (no
// dialog).
[[noreturn]] void crash();

}  // namespace standin_host
