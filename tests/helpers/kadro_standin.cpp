// Stand-in for KADRO in tests and benchmarks: appends its working directory
// and arguments, one a line, to the file named by KADRO_RECORD (when set)
// and exits with the code in KADRO_EXIT (0 when unset; decimal, or 0x hex
// for a Windows exit code), or crashes when it says "fault". KADRO_INTERRUPT
// ("handled", "unhandled") has it send Ctrl-C to its console first. On POSIX a
// last line "SIGCHLD ignored" tells that it was started with SIGCHLD
// ignored.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/helpers/standin_host.h"

int main(int argc, char** argv)
{
    if (const char* record = std::getenv("KADRO_RECORD")) {
        // Binary: the record reads the same on every host.
        if (std::FILE* f = std::fopen(record, "ab")) {
            std::fprintf(f, "cwd %s\n", standin_host::working_directory().c_str());
            std::fprintf(f, "argc %d\n", argc);
            for (int i = 1; i < argc; ++i)
                std::fprintf(f, "[%s]\n", argv[i]);
            standin_host::note_inherited_state(f);
            std::fclose(f);
        }
    }
    const char* code = std::getenv("KADRO_EXIT");
    if (code != nullptr && std::string(code) == "fault")
        standin_host::crash();
    if (const char* interrupt = std::getenv("KADRO_INTERRUPT"))
        standin_host::interrupt_console(std::string(interrupt) == "handled",
                                        code ? static_cast<int>(std::strtoul(code, nullptr, 0)) : 0);
    return code ? static_cast<int>(std::strtoul(code, nullptr, 0)) : 0;
}
