// Starting a program on Windows, for the tests' runner and the benchmarks'
// timer alike: the command line the child's C runtime splits back into the
// same words, and a CreateProcess that rides out Wine's failed starts.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace test_helpers::windows {

// Argument 0 as the child's C runtime reads it: up to a blank, or inside
// quotes, with no escapes.
inline void put_program_name(std::string& line, const std::string& name)
{
    bool quoted = name.empty() || name.find_first_of(" \t") != std::string::npos;
    if (quoted)
        line += '"';
    line += name;
    if (quoted)
        line += '"';
}

// Any other argument, quoted so that the child's C runtime splits it back
// out exactly (a '"' escaped by a backslash, backslashes doubled only
// before a '"').
inline void put_argument(std::string& line, const std::string& word)
{
    line += ' ';
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += word;
        return;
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

inline std::string command_line(const std::vector<std::string>& argv)
{
    std::string line;
    if (argv.empty())
        return line;
    put_program_name(line, argv[0]);
    for (std::size_t i = 1; i < argv.size(); ++i)
        put_argument(line, argv[i]);
    return line;
}

// CreateProcessA with inherited handles. Wine reports ERROR_INTERNAL_ERROR
// when the new process died before its first instruction (as one does when
// its heap took the shared user data page, which the test wrapper's fixed
// layout prevents): nothing of the program ran, so it is started again.
// Windows itself never gives that error for a start.
inline BOOL create_process(const char* path, std::string& line, void* environment, const char* directory,
                           STARTUPINFOA* startup, PROCESS_INFORMATION* child)
{
    for (int attempt = 0;; ++attempt) {
        std::string copy = line;  // CreateProcessA may write into it
        if (::CreateProcessA(path, copy.data(), nullptr, nullptr, TRUE, 0, environment, directory, startup, child))
            return TRUE;
        if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 4)
            return FALSE;
        ::Sleep(10 << attempt);
    }
}

// A variable of the process, read wide: Wine's narrow call cuts a value
// that is longer in UTF-8 than in UTF-16. nullopt when it is unset.
inline std::optional<std::string> variable(const std::string& name)
{
    static wchar_t wide_name[32768];
    static wchar_t value[32768];
    static char narrow[3 * 32768];
    if (::MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide_name, 32768) == 0)
        return std::nullopt;
    ::SetLastError(NO_ERROR);
    DWORD n = ::GetEnvironmentVariableW(wide_name, value, 32768);
    if (n >= 32768 || (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND))
        return std::nullopt;
    int m = n == 0
                ? 0
                : ::WideCharToMultiByte(CP_ACP, 0, value, static_cast<int>(n), narrow, sizeof narrow, nullptr, nullptr);
    return std::string(narrow, static_cast<std::size_t>(m > 0 ? m : 0));
}

// Waits up to limit milliseconds for child, ending it (0xDEAD) when it has
// not ended by then, so a stuck child fails its test instead of hanging it.
// Closes the child's handles; returns its exit code.
inline DWORD wait_for(PROCESS_INFORMATION child, DWORD limit)
{
    DWORD code = 0xFFFFFFFFu;
    if (::WaitForSingleObject(child.hProcess, limit) != WAIT_OBJECT_0)
        (void)::TerminateProcess(child.hProcess, 0xDEAD);
    (void)::GetExitCodeProcess(child.hProcess, &code);
    (void)::CloseHandle(child.hProcess);
    (void)::CloseHandle(child.hThread);
    return code;
}

}  // namespace test_helpers::windows
