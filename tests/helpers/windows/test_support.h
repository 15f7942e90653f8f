// What the Windows host layer's tests share.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace windows_test {

// The directory of the running test program, "X:\..." without a trailing
// separator.
std::string program_directory();

// The test helper that records how it was started (test_child.exe).
std::string test_child();

std::string host_directory();

// True under Wine, whose answers differ from Windows' in a few places.
bool under_wine();

// A new empty directory in parent; removed by test_helpers::remove_tree,
// which with read_file and write_file the tests take from the test helpers.
std::string make_temp_dir(const std::string& parent);

void copy_file(const std::string& from, const std::string& to);
bool exists(const std::string& path);

// Sets, empties ("") or removes (nullopt) a variable of the process's
// environment, the one a started program gets; returns the old value.
std::optional<std::string> variable(const std::string& name);
std::optional<std::string> set_variable(const std::string& name, const std::optional<std::string>& value);

// The variables named, kept on construction and put back on destruction.
class kept_variables {
public:
    explicit kept_variables(std::vector<std::string> names);
    ~kept_variables();
    kept_variables(const kept_variables&) = delete;
    kept_variables& operator=(const kept_variables&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The current drive and its directory, kept on construction and put back
// through the layer on destruction.
class kept_place {
public:
    kept_place();
    ~kept_place();
    kept_place(const kept_place&) = delete;
    kept_place& operator=(const kept_place&) = delete;

private:
    int drive_;
    std::string path_;
};

}  // namespace windows_test
