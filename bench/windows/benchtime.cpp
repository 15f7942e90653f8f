// benchtime for Windows: times commands for bench/run_all.sh inside one
// Wine session, so that every run pays only the host's own process start
// and none of Wine's. The command line and the output are in
// bench/benchtime_rounds.h. The program is a file name as the host takes
// it (no search).
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchtime_rounds.h"
#include "tests/helpers/windows/start_process.h"

namespace {

using benchtime::command;
using benchtime::timing;

HANDLE open_for_child(const char* path, bool write)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileA(path != nullptr ? path : "NUL", write ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Our standard error, handed to a command that has no -e.
HANDLE inherited_error()
{
    static HANDLE copy = [] {
        HANDLE h = nullptr;
        (void)::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_ERROR_HANDLE), ::GetCurrentProcess(), &h, 0,
                                TRUE, DUPLICATE_SAME_ACCESS);
        return h;
    }();
    return copy;
}

bool run_once(const command& c, timing* t)
{
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Files are opened before the clock starts, as a shell's redirections
    // would be.
    startup.hStdInput = open_for_child(c.input, false);
    startup.hStdOutput = open_for_child(c.output, true);
    startup.hStdError = c.error_output != nullptr ? open_for_child(c.error_output, true) : inherited_error();
    std::string line = test_helpers::windows::command_line(c.argv);
    PROCESS_INFORMATION child;
    auto start = std::chrono::steady_clock::now();
    BOOL started = test_helpers::windows::create_process(c.argv[0].c_str(), line, nullptr, nullptr, &startup, &child);
    DWORD code = 0;
    if (started) {
        (void)::WaitForSingleObject(child.hProcess, INFINITE);
        t->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        (void)::GetExitCodeProcess(child.hProcess, &code);
        PROCESS_MEMORY_COUNTERS memory;
        t->peak_kib = ::GetProcessMemoryInfo(child.hProcess, &memory, sizeof memory)
                          ? static_cast<long>(memory.PeakWorkingSetSize / 1024)
                          : -1;
        (void)::CloseHandle(child.hThread);
        (void)::CloseHandle(child.hProcess);
    }
    (void)::CloseHandle(startup.hStdInput);
    (void)::CloseHandle(startup.hStdOutput);
    if (c.error_output != nullptr)
        (void)::CloseHandle(startup.hStdError);
    t->status_ok = c.expected_status < 0 || code == static_cast<DWORD>(c.expected_status);
    return started;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchtime::run(argc, argv, run_once);
}
