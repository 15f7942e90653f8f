// Stand-in for the command interpreter (COMSPEC) in the Windows tests: a
// batch file cannot be one there. Appends its arguments joined by '|' as
// one line to "comspec-record" beside its own program file, as the POSIX
// tests' shell script does, and exits with 7.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    char self[MAX_PATH * 4];
    DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
    std::string record(self, n);
    record = record.substr(0, record.find_last_of("\\/") + 1) + "comspec-record";
    if (std::FILE* f = std::fopen(record.c_str(), "ab")) {
        for (int i = 1; i < argc; ++i)
            std::fprintf(f, "%s%s", i > 1 ? "|" : "", argv[i]);
        std::fprintf(f, "\n");
        std::fclose(f);
    }
    return 7;
}
