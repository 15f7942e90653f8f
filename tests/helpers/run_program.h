// Runs a built program for a test and captures what it did.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_helpers {

struct run_options {
    // argv as the program sees it, argument 0 first; empty for none at all.
    std::vector<std::string> argv;
    // Standard input: these bytes, or /dev/null when absent.
    std::optional<std::string> input;
    // Working directory; the test's own when empty.
    std::string directory;
    // Variables set (a value) or removed (nullopt) on top of the test's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

struct run_result {
    int status;        // exit code, or 128 + signal number
    std::string out;   // standard output
    std::string err;   // standard error
};

run_result run_program(const std::string& path, const run_options& options);

// A new empty directory under TMPDIR (or /tmp); removed by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Sets or removes a variable for the rest of the test process; restore
// with the value it returns.
std::optional<std::string> set_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace test_helpers
