// What both hosts' benchtime share: their command line, and the rounds
// that run every command once each, the order rotating from round to round
// so that a busy spell of the host falls on all of them alike and no
// command always follows the same one. Each host gives run_once.
//
//   benchtime [-n rounds] [-w warm-up-rounds] command [; command ...]
//   command: [-i input] [-o output] [-e error-output] [-x status] [-u file] -- program [args...]
//
// -u removes file before each run of the command, outside the timing, so
// that the command writes a new file each time. Prints every timed run as
// "round command seconds peak-kib" (command counts from 0 in the order
// given). A lone ";" ends a command's arguments; -x fails the whole run
// (status 1) unless every run of that command exits with the given status.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace benchtime {

struct command {
    const char* input = nullptr;
    const char* output = nullptr;
    const char* error_output = nullptr;
    long long expected_status = -1;  // any
    const char* fresh = nullptr;     // removed before each run
    std::vector<std::string> argv;
};

struct timing {
    double seconds;
    long peak_kib;
    bool status_ok;
};

// Starts c, waits for it and fills t; false when it could not be started.
using run_once_call = bool (*)(const command& c, timing* t);

inline int usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s [-n rounds] [-w warm-up-rounds] command [; command ...]\n"
                 "  command: [-i input] [-o output] [-e error-output] [-x status] [-u file] -- program [args...]\n",
                 self);
    return 2;
}

// The commands of argv from i on, or an empty list on a usage error.
inline std::vector<command> parse_commands(int argc, char** argv, int i)
{
    std::vector<command> commands;
    while (i < argc) {
        command c;
        for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
            if (i + 1 >= argc)
                return {};
            if (std::strcmp(argv[i], "-i") == 0)
                c.input = argv[i + 1];
            else if (std::strcmp(argv[i], "-o") == 0)
                c.output = argv[i + 1];
            else if (std::strcmp(argv[i], "-e") == 0)
                c.error_output = argv[i + 1];
            else if (std::strcmp(argv[i], "-x") == 0)
                c.expected_status = std::atoll(argv[i + 1]);
            else if (std::strcmp(argv[i], "-u") == 0)
                c.fresh = argv[i + 1];
            else
                return {};
        }
        for (++i; i < argc && std::strcmp(argv[i], ";") != 0; ++i)
            c.argv.push_back(argv[i]);
        ++i;
        if (c.argv.empty())
            return {};
        commands.push_back(c);
    }
    return commands;
}

inline int run(int argc, char** argv, run_once_call run_once)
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
    std::vector<command> commands = parse_commands(argc, argv, i);
    if (commands.empty() || rounds < 1 || warm_up < 0)
        return usage(argv[0]);

    int k = static_cast<int>(commands.size());
    for (int r = -warm_up; r < rounds; ++r) {
        for (int j = 0; j < k; ++j) {
            int which = ((r % k + k) % k + j) % k;
            const command& c = commands[static_cast<std::size_t>(which)];
            timing t{};
            if (c.fresh)
                (void)std::remove(c.fresh);
            if (!run_once(c, &t)) {
                std::fprintf(stderr, "%s: cannot start %s\n", argv[0], c.argv[0].c_str());
                return 2;
            }
            if (!t.status_ok) {
                std::fprintf(stderr, "%s: %s did not exit with status %lld\n", argv[0], c.argv[0].c_str(),
                             c.expected_status);
                return 1;
            }
            if (r >= 0)
                std::printf("%d %d %.6f %ld\n", r, which, t.seconds, t.peak_kib);
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace benchtime
