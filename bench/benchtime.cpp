// Times commands for bench/run_all.sh, interleaved: each round runs every
// command once, so a busy spell of the host falls on all of them alike. The
// order rotates from round to round, so that no command always follows the
// same one. Every timed run is printed as
//
//   round command seconds peak-kib
//
// (command counts from 0 in the order given). Standard input and output can
// be redirected to files (and standard error too) so that no shell stands
// between the timer and the command.
//
//   benchtime [-n rounds] [-w warm-up-rounds] command [; command ...]
//   command: [-i input] [-o output] [-e error-output] [-x status] -- program [args...]
//
// A lone ";" ends a command's arguments. -x fails the whole run (status 1)
// unless every run of that command exits with the given status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

struct command {
    const char* input = nullptr;
    const char* output = nullptr;
    const char* error_output = nullptr;
    int expected_status = -1;  // any
    std::vector<char*> argv;   // ends with a null pointer
};

struct timing {
    double seconds;
    long peak_kib;
    bool status_ok;
};

int usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s [-n rounds] [-w warm-up-rounds] command [; command ...]\n"
                 "  command: [-i input] [-o output] [-e error-output] [-x status] -- program [args...]\n",
                 self);
    return 2;
}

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
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int spawned = posix_spawnp(&pid, c.argv[0], &actions, nullptr, c.argv.data(), environ);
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
    int rounds = 5;
    int warm_up = 1;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && std::strcmp(argv[i], "--") != 0; i += 2) {
        if (i + 1 >= argc)
            return usage(argv[0]);
        if (std::strcmp(argv[i], "-n") == 0)
            rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "-w") == 0)
            warm_up = std::atoi(argv[i + 1]);
        else
            break;
    }
    std::vector<command> commands;
    while (i < argc) {
        command c;
        for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
            if (i + 1 >= argc)
                return usage(argv[0]);
            if (std::strcmp(argv[i], "-i") == 0)
                c.input = argv[i + 1];
            else if (std::strcmp(argv[i], "-o") == 0)
                c.output = argv[i + 1];
            else if (std::strcmp(argv[i], "-e") == 0)
                c.error_output = argv[i + 1];
            else if (std::strcmp(argv[i], "-x") == 0)
                c.expected_status = std::atoi(argv[i + 1]);
            else
                return usage(argv[0]);
        }
        for (++i; i < argc && std::strcmp(argv[i], ";") != 0; ++i)
            c.argv.push_back(argv[i]);
        ++i;
        if (c.argv.empty())
            return usage(argv[0]);
        c.argv.push_back(nullptr);
        commands.push_back(c);
    }
    if (commands.empty() || rounds < 1 || warm_up < 0)
        return usage(argv[0]);

    int k = static_cast<int>(commands.size());
    for (int r = -warm_up; r < rounds; ++r) {
        for (int j = 0; j < k; ++j) {
            int which = ((r % k + k) % k + j) % k;
            const command& c = commands[static_cast<std::size_t>(which)];
            timing t{};
            if (!run_once(c, &t)) {
                std::fprintf(stderr, "%s: cannot start %s\n", argv[0], c.argv[0]);
                return 2;
            }
            if (!t.status_ok) {
                std::fprintf(stderr, "%s: %s did not exit with status %d\n", argv[0], c.argv[0], c.expected_status);
                return 1;
            }
            if (r >= 0)
                std::printf("%d %d %.6f %ld\n", r, which, t.seconds, t.peak_kib);
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
