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

int handled_exit = 0;

BOOL WINAPI end_as_told(DWORD)
{
    ::ExitProcess(static_cast<UINT>(handled_exit));
    return TRUE;
}

}  // namespace

void interrupt_console(bool handle, int code)
{
    if (handle) {
        handled_exit = code;
        (void)::SetConsoleCtrlHandler(end_as_told, TRUE);
    }
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        ::ExitProcess(98);
    ::Sleep(10000);
    ::ExitProcess(99);
}

std::string working_directory()
{
    char cwd[MAX_PATH * 4];
    DWORD n = ::GetCurrentDirectoryA(sizeof cwd, cwd);
    return n > 0 && n < sizeof cwd ? std::string(cwd, n) : "?";
}

void note_inherited_state(std::FILE*)
{
}

void crash()
{
    (void)::SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
    (void)::SetUnhandledExceptionFilter(end_quietly);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    ::ExitProcess(126);
}

}  // namespace standin_host
