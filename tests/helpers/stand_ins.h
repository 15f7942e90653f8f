// Stand-ins for the programs the support library starts (the command
// interpreter, a program on PATH, the print spooler), made in a test's
// folder in the form the host can start.
#pragma once

#include <string>

namespace test_helpers {

// An interpreter in dir for COMSPEC: each run appends its arguments, joined
// by '|', as one line to dir/comspec-record and ends with status 7. A shell
// script on POSIX; on Windows, which takes no batch file for one, the
// interpreter stand-in. The value to give COMSPEC.
std::string place_recording_interpreter(const std::string& dir);

// A program dir/prog (prog.exe on Windows, the KADRO stand-in with
// KADRO_RECORD set) that appends to record each time it runs.
void place_recording_program(const std::string& dir, const std::string& record);

// A spooler in dir: each run appends to log the folder it ran in, its
// argument and the text of the file that names. The value to give SPOOLER.
std::string place_logging_spooler(const std::string& dir, const std::string& log);

// What one run of that spooler in ran_in, given argument, leaves in its log
// for a file that held text.
std::string spooled_record(const std::string& ran_in, const std::string& argument, const std::string& text);

}  // namespace test_helpers
