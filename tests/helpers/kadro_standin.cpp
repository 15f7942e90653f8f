// Stand-in for KADRO in tests and benchmarks: appends its working directory
// and arguments, one a line, to the file named by KADRO_RECORD (when set)
// and exits with the code in KADRO_EXIT (0 when unset). A last line
// "SIGCHLD ignored" tells that it was started with SIGCHLD ignored.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (const char* record = std::getenv("KADRO_RECORD")) {
        if (std::FILE* f = std::fopen(record, "a")) {
            char cwd[4096];
            std::fprintf(f, "cwd %s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
            std::fprintf(f, "argc %d\n", argc);
            for (int i = 1; i < argc; ++i)
                std::fprintf(f, "[%s]\n", argv[i]);
            struct sigaction chld;
            if (sigaction(SIGCHLD, nullptr, &chld) == 0 && (chld.sa_flags & SA_SIGINFO) == 0 &&
                chld.sa_handler == SIG_IGN)
                std::fprintf(f, "SIGCHLD ignored\n");
            std::fclose(f);
        }
    }
    const char* code = std::getenv("KADRO_EXIT");
    return code ? std::atoi(code) : 0;
}
