// The stand-ins' host calls on Windows.
#include "tests/helpers/standin_host.h"

#include <windows.h>

namespace standin_host {

std::string working_directory()
{
    char cwd[MAX_PATH * 4];
    DWORD n = ::GetCurrentDirectoryA(sizeof cwd, cwd);
    return n > 0 && n < sizeof cwd ? std::string(cwd, n) : "?";
}

void note_inherited_state(std::FILE*) {}

void crash()
{
    (void)::SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    ::ExitProcess(126);
}

}  // namespace standin_host
