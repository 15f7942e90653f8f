// Times commands for bench/run_all.sh, interleaved, with the command line
// and output that bench/benchtime_rounds.h gives. Standard input and output
// can be redirected to files (and standard error too) so that no shell
// stands between the timer and the command.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchtime_rounds.h"

extern char** environ;

namespace {

using benchtime::command;
using benchtime::timing;

bool run_once(const command& c, timing* t)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (c.input)
        posix_spawn_file_actions_addopen(&actions, 0, c.input, O_RDONLY, 0);
    if (c.output)
        posix_spawn_file_actions_addopen(&actions, 1, c.output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (c.error_output)
        posix_spawn_file_actions_addopen(&actions, 2, c.error_output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> words;
    for (const std::string& word : c.argv)
        words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int spawned = posix_spawnp(&pid, words[0], &actions, nullptr, words.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    t->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t->peak_kib = usage.ru_maxrss;
    t->status_ok = c.expected_status < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == c.expected_status);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchtime::run(argc, argv, run_once);
}
