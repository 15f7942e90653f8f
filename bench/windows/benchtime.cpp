// benchtime for Windows: times commands for bench/run_all.sh inside one
// Wine session, so that every run pays only the host's own process start
// and none of Wine's. The arguments and the output are those of
// bench/benchtime.cpp:
//
//   benchtime [-n rounds] [-w warm-up-rounds] command [; command ...]
//   command: [-i input] [-o output] [-e error-output] [-x status] -- program [args...]
//
//   round command seconds peak-kib
//
// Each round runs every command once, the order rotating from round to
// round. The program is a file name as the host takes it (no search).
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct command {
    const char* input = nullptr;
    const char* output = nullptr;
    const char* error_output = nullptr;
    long long expected_status = -1;  // any
    std::vector<std::string> argv;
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

// Quoted so that the child's C runtime splits it back into the same words.
std::string command_line(const std::vector<std::string>& argv)
{
    std::string line;
    for (const std::string& word : argv) {
        if (!line.empty())
            line += ' ';
        if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += word;
            continue;
        }
        line += '"';
        std::size_t backslashes = 0;
        for (char c : word) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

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
        (void)::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_ERROR_HANDLE), ::GetCurrentProcess(), &h,
                                0, TRUE, DUPLICATE_SAME_ACCESS);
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
    std::string line = command_line(c.argv);
    PROCESS_INFORMATION child;
    auto start = std::chrono::steady_clock::now();
    BOOL started = ::CreateProcessA(c.argv[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                    &startup, &child);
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
    // Lines end as the POSIX benchtime's do.
    (void)::_setmode(::_fileno(stdout), _O_BINARY);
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
                c.expected_status = std::atoll(argv[i + 1]);
            else
                return usage(argv[0]);
        }
        for (++i; i < argc && std::strcmp(argv[i], ";") != 0; ++i)
            c.argv.push_back(argv[i]);
        ++i;
        if (c.argv.empty())
            return usage(argv[0]);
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
