// What zpack's end-to-end cases share across the files of the hosts: the
// fixture with its scratch folder, and views of what a run left behind.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/helpers/run_program.h"

namespace zpack_cli {

using test_helpers::read_file;
using test_helpers::run_options;
using test_helpers::run_program;
using test_helpers::write_file;

inline const std::string usage_line = "usage: zpack  -r | -s file1 file2\n";

inline const std::string program = test_helpers::host_name(PROGRAM_PATH);

// Expected messages: written as text, with the host's line ends.
inline std::string text(const std::string& lines)
{
    return test_helpers::host_text(lines);
}

inline std::optional<std::string> file_state(const std::string& path)
{
    if (!std::filesystem::exists(path))
        return std::nullopt;
    return read_file(path);
}

// Everything under a folder: each name with its kind and its bytes or
// link text, so that one comparison shows a change, a lost link or a
// stray file.
inline std::map<std::string, std::string> tree(const std::string& dir, const std::string& prefix = "")
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        fs::file_status st = fs::symlink_status(e.path(), ec);
        if (fs::is_symlink(st)) {
            found[prefix + name] = "link to " + fs::read_symlink(e.path(), ec).string();
        } else if (fs::is_directory(st)) {
            found[prefix + name] = "folder";
            auto inner = tree(e.path().string(), prefix + name + "/");
            found.insert(inner.begin(), inner.end());
        } else if (fs::is_regular_file(st)) {
            found[prefix + name] = "file " + read_file(e.path().string());
        } else {
            found[prefix + name] = "other";
        }
    }
    return found;
}

// The states a named output can be in before a run, and the argument
// that names it. Each host's file gives its own list.
struct output_state {
    const char* name;
    const char* argument;
    std::function<void(const std::string& dir)> make;
};
extern const std::vector<output_state> output_states;

// Expects the file at path to hold no more than most bytes of data on
// disk: its long zero runs are holes. On Windows only where the file system
// keeps holes (the file is marked sparse); elsewhere the zeros are written.
void expect_holes(const std::string& path, long long most);

// What the child does before it becomes zpack: limits, dispositions, user.
// Standard input and output are a file or an inherited descriptor. POSIX.
struct child_setup {
    test_helpers::redirect in = test_helpers::file_redirect("/dev/null", O_RDONLY);
    test_helpers::redirect out = test_helpers::file_redirect("/dev/null", O_WRONLY);
    std::function<void()> before_exec;
};

// How a zpack started by fork ended. POSIX.
struct ending {
    int status = -1;  // exit code, or -1
    int signal = 0;   // the signal that ended it, or 0
    std::string err;
};

class ZpackCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test_helpers::make_temp_dir();
        err_dir_ = test_helpers::make_temp_dir();
        saved_dbpath_ = test_helpers::set_env("DBPATH", std::nullopt);
    }
    void TearDown() override
    {
        (void)test_helpers::set_env("DBPATH", saved_dbpath_);
        test_helpers::remove_tree(dir_);
        test_helpers::remove_tree(err_dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // A run of zpack with args in the folder, its standard streams captured.
    run_options options_for(const std::vector<std::string>& args) const
    {
        run_options options;
        options.argv = {"zpack"};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.directory = dir_;
        return options;
    }

    test_helpers::run_result zpack(const std::vector<std::string>& args,
                                   std::optional<std::string> input = std::nullopt)
    {
        run_options options = options_for(args);
        options.input = std::move(input);
        return run_program(program, options);
    }

    // zpack with its standard streams set up as given; standard error is
    // captured unless err says otherwise. started runs once zpack runs.
    test_helpers::run_result zpack_redirected(const std::vector<std::string>& args, const test_helpers::redirect& in,
                                              const test_helpers::redirect& out, const test_helpers::redirect& err = {},
                                              std::function<void()> started = nullptr)
    {
        run_options options = options_for(args);
        options.in = in;
        options.out = out;
        options.err = err;
        options.on_started = std::move(started);
        return run_program(program, options);
    }

    // POSIX only, in posix/zpack_cli_test.cpp. zpack started by fork, set up
    // in the child first (what posix_spawn, and so run_program, cannot do:
    // limits, user, namespaces), and waited for with a deadline, as a FIFO
    // could hold it for good. Standard error goes to a file outside the
    // folder, whose every entry a test may check.
    int start_zpack(std::vector<std::string> args, const child_setup& setup);
    // Waits for a zpack from start_zpack, but not for ever.
    ending finish_zpack(int pid);
    ending run_zpack(std::vector<std::string> args, const child_setup& setup = {});
    // A file holding "old" with the permission bits mode.
    void make_file(const std::string& name, int mode);

    std::string dir_;
    std::string err_dir_;
    std::optional<std::string> saved_dbpath_;
};

// Feeds 10 MiB into zpack's standard input with a pause in the middle,
// long enough for the progress line to be due.
class SlowInput {
public:
    SlowInput() : pipe_(test_helpers::make_pipe()) {}
    int read_end() const { return pipe_.read; }
    // Called once zpack holds the read end: the test's copy is closed, so
    // that zpack alone keeps it open.
    void feed()
    {
        test_helpers::close_descriptor(pipe_.read);
        std::string chunk(5u << 20, 'x');
        EXPECT_TRUE(test_helpers::write_all(pipe_.write, chunk));
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        EXPECT_TRUE(test_helpers::write_all(pipe_.write, chunk));
        test_helpers::close_descriptor(pipe_.write);
    }

private:
    test_helpers::pipe_ends pipe_;
};

}  // namespace zpack_cli
