// Whether the tests run under qemu-user, which emulates another processor
// for one process at a time (POSIX only). The few cases that cannot hold
// there skip and say why; the rest run as on the processor itself.
#pragma once

#include <string>

namespace test_helpers {

// True when qemu-user runs this process. Asked of the kernel, not of a
// variable, so that it holds however the tests were started.
bool under_emulation();

// True when the programs this one starts go to qemu-user through a
// binfmt_misc entry that opens the program file for it (flag O): one started
// with descriptor 0 closed finds that file open there.
bool emulator_takes_closed_input();

// err as the program wrote it: under qemu-user, less the line the emulator
// itself writes ("qemu: uncaught target signal ...") when a signal that
// dumps core ends the program it runs. Unchanged otherwise.
std::string without_emulator_notes(const std::string& err);

}  // namespace test_helpers
