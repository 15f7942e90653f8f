// For tests of the host layer and the support library: the drive, the
// directory and the variables a test touches, kept and put back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/helpers/run_program.h"

namespace test_helpers {

struct host_state {
    int drive = 0;
    char path[platform::path_max + 2] = "\\";
    std::vector<std::pair<std::string, std::optional<std::string>>> variables;

    // Keeps the current drive and directory, and removes the variables after
    // keeping their values. False when the directory cannot be read.
    template <std::size_t N>
    bool save(const char* const (&names)[N])
    {
        drive = platform::current_disk();
        path[0] = '\\';
        if (platform::get_current_directory(0, path + 1, sizeof path - 1) != 0)
            return false;
        for (const char* name : names)
            variables.emplace_back(name, set_env(name, std::nullopt));
        return true;
    }

    void restore()
    {
        (void)platform::select_disk(drive);
        (void)platform::set_current_directory(path);
        for (const auto& [name, value] : variables)
            (void)set_env(name, value);
        variables.clear();
    }
};

// The current drive and directory as "x:\dir".
inline std::string where()
{
    char directory[platform::path_max + 1];
    if (platform::get_current_directory(0, directory, sizeof directory) != 0)
        return "unreadable";
    return std::string(1, static_cast<char>('a' + platform::current_disk())) + ":\\" + directory;
}

}  // namespace test_helpers
