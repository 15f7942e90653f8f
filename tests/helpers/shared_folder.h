// For the host layer's tests: a temporary folder that a death test's child
// shares with its parent. Where the host cannot fork, the child is the test
// program run anew, SetUp and all, and would make a folder of its own.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/helpers/run_program.h"

namespace test_helpers {

constexpr const char* folder_variable = "SUITE_TEST_SHARED_FOLDER";

// For SetUp: the parent's folder in a death test's child, else a new one.
inline std::string shared_temp_dir()
{
    const char* given = std::getenv(folder_variable);
    if (given != nullptr && *given != '\0')
        return given;
    std::string dir = make_temp_dir();
    (void)set_env(folder_variable, dir);
    return dir;
}

// For TearDown, which a death test's child never reaches.
inline void remove_shared_temp_dir(const std::string& dir)
{
    (void)set_env(folder_variable, std::nullopt);
    remove_tree(dir);
}

}  // namespace test_helpers
