// The stand-ins' host calls on POSIX.
#include "tests/helpers/standin_host.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace standin_host {

std::string working_directory()
{
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? cwd : "?";
}

void note_inherited_state(std::FILE* f)
{
    // A null new action only reads the current one. An ignored signal stays ignored across exec,
    // while a handler is reset to the default.
    struct sigaction chld;
    if (sigaction(SIGCHLD, nullptr, &chld) == 0 && (chld.sa_flags & SA_SIGINFO) == 0 && chld.sa_handler == SIG_IGN)
        std::fprintf(f, "SIGCHLD ignored\n");
}

void interrupt_console(bool, int)
{
}

void crash()
{
    // No core file is left behind by a crash the test asked for.
    rlimit none{0, 0};
    (void)setrlimit(RLIMIT_CORE, &none);
    (void)signal(SIGSEGV, SIG_DFL);
    (void)raise(SIGSEGV);
    // Reached only if the signal did not end the process, as when it is blocked.
    _exit(126);
}

}  // namespace standin_host
