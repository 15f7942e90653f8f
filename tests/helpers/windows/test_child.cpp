// Started by the host layer's tests. When TEST_CHILD_RECORD names a file, it
// appends how it was started: its program file, its working directory, then
// each argument, argument 0 first, one a line in brackets. TEST_CHILD_SAY is
// written to standard output. TEST_CHILD_END says how it ends: a number
// (decimal or 0x hex) is the exit code, "fault" an access violation.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    // No crash dialog on a desktop.
    (void)::SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
    if (const char* record = std::getenv("TEST_CHILD_RECORD")) {
        if (std::FILE* f = std::fopen(record, "ab")) {
            char text[MAX_PATH * 4];
            DWORD n = ::GetModuleFileNameA(nullptr, text, sizeof text);
            std::fprintf(f, "program %.*s\n", static_cast<int>(n), text);
            n = ::GetCurrentDirectoryA(sizeof text, text);
            std::fprintf(f, "cwd %.*s\n", static_cast<int>(n), text);
            for (int i = 0; i < argc; ++i)
                std::fprintf(f, "[%s]\n", argv[i]);
            std::fclose(f);
        }
    }
    if (const char* say = std::getenv("TEST_CHILD_SAY")) {
        std::fputs(say, stdout);
        std::fflush(stdout);
    }
    const char* end = std::getenv("TEST_CHILD_END");
    if (end != nullptr && std::strcmp(end, "fault") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    ::ExitProcess(end != nullptr ? static_cast<UINT>(std::strtoul(end, nullptr, 0)) : 0);
}
