// What the Windows host layer's tests share.
#include "tests/helpers/windows/test_support.h"

#include <windows.h>

#include "platform/platform.h"
#include "tests/helpers/run_program.h"
#include "tests/helpers/windows/start_process.h"

namespace windows_test {

// Finds the directories and files the tests work with, and puts process-wide state back after a
// test. set_variable returns the old value it read through variable; kept_variables stores those
// returns and replays them when destroyed. kept_place does the same for drive and directory
// through the platform layer.
std::string program_directory()
{
    char path[MAX_PATH * 4];
    DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, n);
    return text.substr(0, text.find_last_of("\\/"));
}

std::string test_child()
{
    return test_helpers::host_name(TEST_CHILD_PATH);
}

std::string host_directory()
{
    char path[MAX_PATH * 4];
    DWORD n = ::GetCurrentDirectoryA(sizeof path, path);
    // When the buffer is too small the call returns the size it needs, so n must also be below the
    // buffer's size.
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

bool under_wine()
{
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string make_temp_dir(const std::string& parent)
{
    static unsigned counter = 0;
    for (;;) {
        std::string path =
            parent + "\\layer-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
        if (::CreateDirectoryA(path.c_str(), nullptr))
            return path;
        // A taken name moves on to the next number; another error gives an empty path.
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            return {};
    }
}

void copy_file(const std::string& from, const std::string& to)
{
    (void)::CopyFileA(from.c_str(), to.c_str(), FALSE);
}

bool exists(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> variable(const std::string& name)
{
    return test_helpers::windows::variable(name);
}

std::optional<std::string> set_variable(const std::string& name, const std::optional<std::string>& value)
{
    std::optional<std::string> old = variable(name);
    (void)::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
    return old;
}

// Also removes each variable, so the test starts without them. Names must differ: a second entry
// would save nullopt and, replayed last, remove the variable.
kept_variables::kept_variables(std::vector<std::string> names)
{
    for (const std::string& name : names)
        saved_.emplace_back(name, set_variable(name, std::nullopt));
}

kept_variables::~kept_variables()
{
    for (const auto& [name, value] : saved_)
        (void)set_variable(name, value);
}

kept_place::kept_place() : drive_(platform::current_disk())
{
    char path[platform::path_max + 1];
    // Drive 2 with the path WORK gives C:\WORK. On failure path_ stays empty and only the drive is
    // put back.
    if (platform::get_current_directory(0, path, sizeof path) == 0)
        path_ = std::string(1, static_cast<char>('A' + drive_)) + ":\\" + path;
}

kept_place::~kept_place()
{
    (void)platform::select_disk(drive_);
    if (!path_.empty())
        (void)platform::set_current_directory(path_.c_str());
}

}  // namespace windows_test
