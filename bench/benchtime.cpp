// Times a command for the benchmark scripts: runs it N times and prints the
// best wall-clock time in seconds and the largest peak resident size in KiB,
// as "seconds kib". Standard input and output can be redirected to files so
// that no shell stands between the timer and the command.
//
//   benchtime [-n runs] [-i input] [-o output] [-e] -- command [args...]
//
// -e fails (status 1) unless every run exits 0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

int main(int argc, char** argv)
{
    int runs = 5;
    const char* input = nullptr;
    const char* output = nullptr;
    bool need_success = false;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "-i") == 0 && i + 1 < argc)
            input = argv[++i];
        else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            output = argv[++i];
        else if (std::strcmp(argv[i], "-e") == 0)
            need_success = true;
        else {
            std::fprintf(stderr, "usage: %s [-n runs] [-i input] [-o output] [-e] -- command [args...]\n", argv[0]);
            return 2;
        }
    }
    if (i + 1 >= argc || runs < 1) {
        std::fprintf(stderr, "usage: %s [-n runs] [-i input] [-o output] [-e] -- command [args...]\n", argv[0]);
        return 2;
    }
    char** command = argv + i + 1;

    double best = 1e300;
    long peak_kib = 0;
    for (int r = 0; r < runs; ++r) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input)
            posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
        if (output)
            posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        auto start = std::chrono::steady_clock::now();
        pid_t pid;
        if (posix_spawnp(&pid, command[0], &actions, nullptr, command, environ) != 0) {
            std::fprintf(stderr, "%s: cannot start %s\n", argv[0], command[0]);
            return 2;
        }
        int status = 0;
        struct rusage usage {};
        while (wait4(pid, &status, 0, &usage) < 0) {
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        posix_spawn_file_actions_destroy(&actions);
        if (need_success && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            std::fprintf(stderr, "%s: %s failed\n", argv[0], command[0]);
            return 1;
        }
        if (seconds < best)
            best = seconds;
        if (usage.ru_maxrss > peak_kib)
            peak_kib = usage.ru_maxrss;
    }
    std::printf("%.6f %ld\n", best, peak_kib);
    return 0;
}
