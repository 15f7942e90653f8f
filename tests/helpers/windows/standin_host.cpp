// The stand-ins' host calls on Windows.
#include "tests/helpers/standin_host.h"

#include <windows.h>

namespace standin_host {

namespace {

// Ends the process with the exception's code, as the host does for an
// exception no one handles, but without the crash report (Wine's debugger
// writes one to standard error).
LONG WINAPI end_quietly(EXCEPTION_POINTERS*)
{
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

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
    (void)::SetUnhandledExceptionFilter(end_quietly);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    ::ExitProcess(126);
}

}  // namespace standin_host
