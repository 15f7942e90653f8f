// Runs a built program for a test and captures what it did.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_helpers {

// Where one standard stream of the program goes.
struct redirect {
    enum class kind {
        captured,    // input: run_options::input, or /dev/null; output: into run_result
        file,        // path opened with flags (a created file gets mode 0644)
        descriptor,  // the test's own descriptor fd, which stays the test's to close
        closed,      // not open in the program
    };
    kind how = kind::captured;
    std::string path;
    int flags = 0;
    int fd = -1;
};

// path opened with open flags (O_RDONLY, O_WRONLY | O_APPEND, ...).
redirect file_redirect(const std::string& path, int flags);
redirect descriptor_redirect(int fd);
redirect closed_redirect();

struct run_options {
    // argv as the program sees it, argument 0 first; empty for none at all.
    std::vector<std::string> argv;
    // Standard input when in is captured: these bytes, or /dev/null when absent.
    std::optional<std::string> input;
    // Working directory; the test's own when empty.
    std::string directory;
    // Variables set (a value) or removed (nullopt) on top of the test's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // Standard input, output and error.
    redirect in;
    redirect out;
    redirect err;
    // Called once the program has started, before it is waited for: to feed
    // a pipe it reads, or to close the test's end of one.
    std::function<void()> on_started;
};

struct run_result {
    int status;        // exit code, or 128 + signal number
    std::string out;   // standard output, when captured
    std::string err;   // standard error, when captured
};

run_result run_program(const std::string& path, const run_options& options);

// A new empty directory under TMPDIR (or /tmp); removed by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// A /bin/sh script at path with body after its first line, executable by
// its owner.
void write_script(const std::string& path, const std::string& body);

// Sets or removes a variable for the rest of the test process; restore
// with the value it returns.
std::optional<std::string> set_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace test_helpers
