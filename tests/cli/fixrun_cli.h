// What fixrun's end-to-end cases share across the files of the hosts: the
// fixture with a working folder, a folder for PATH and a recording
// interpreter, and what the KADRO stand-in records.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/helpers/run_program.h"

namespace fixrun_cli {

using test_helpers::read_file;
using test_helpers::run_options;
using test_helpers::run_program;
using test_helpers::run_result;
using test_helpers::write_file;

using environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// fixrun as the host names it; its argument 0 in most cases.
inline const std::string program = test_helpers::host_name(PROGRAM_PATH);
inline const std::string kadro_standin = test_helpers::host_name(KADRO_STANDIN_PATH);

inline const std::string usage_line = "usage: " + program + " w x arg3 arg4\n";
inline const std::string no_kadro = program + ": cannot start KADRO\n";

// Expected messages: written as text, with the host's line ends.
inline std::string text(const std::string& lines)
{
    return test_helpers::host_text(lines);
}

// Each host's file gives these. The name of KADRO's program file as the
// host finds it with no extension asked ("KADRO", "KADRO.exe").
extern const char* const kadro_file;
// Lays out in dir an interpreter that appends its first two arguments as
// "first|second" to dir/comspec-record and exits with 7; its path, for
// COMSPEC.
std::string place_recording_interpreter(const std::string& dir);
// Words, without a blank or tab, that each hold a character the host's
// interpreter acts on.
extern const std::vector<std::string> interpreter_words;

enum class kadro_at { nowhere, on_path, in_work_dir };
enum class interpreter { recorder, missing };

// What the KADRO stand-in records for one run in work with args.
inline std::string kadro_record(const std::string& work, const std::vector<std::string>& args)
{
    std::string out = "cwd " + work + "\nargc " + std::to_string(args.size() + 1) + "\n";
    for (const std::string& a : args)
        out += "[" + a + "]\n";
    return out;
}

class FixrunCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test_helpers::host_name(std::filesystem::canonical(test_helpers::make_temp_dir()).string());
        work_ = test_helpers::host_name(dir_ + "/work");
        bin_ = test_helpers::host_name(dir_ + "/bin");
        std::filesystem::create_directories(work_);
        std::filesystem::create_directories(bin_);
        comspec_ = place_recording_interpreter(dir_);
    }

    void TearDown() override { test_helpers::remove_tree(dir_); }

    void place_kadro(kadro_at where) const
    {
        std::filesystem::remove(bin_ + "/" + kadro_file);
        std::filesystem::remove(work_ + "/KADRO.exe");
        if (where == kadro_at::on_path)
            test_helpers::place_program(kadro_standin, bin_ + "/" + kadro_file);
        else if (where == kadro_at::in_work_dir)
            test_helpers::place_program(kadro_standin, work_ + "/KADRO.exe");
    }

    // The variables of a run: PATH of bin alone, the interpreter, and the
    // stand-in's record and exit code.
    environment variables(interpreter comspec, const char* kadro_exit) const
    {
        return {
            {"PATH", bin_},
            {"COMSPEC", comspec == interpreter::recorder ? comspec_ : dir_ + "/no-such-interpreter"},
            {"KADRO_RECORD", dir_ + "/kadro-record"},
            {"KADRO_EXIT", std::string(kadro_exit)},
            {"DOSDRIVE_C", std::nullopt},
        };
    }

    run_result run(const std::vector<std::string>& argv, const environment& vars) const
    {
        run_options options;
        options.argv = argv;
        options.directory = work_;
        options.environment = vars;
        return run_program(program, options);
    }

    run_result run(const std::vector<std::string>& argv, interpreter comspec, const char* kadro_exit) const
    {
        return run(argv, variables(comspec, kadro_exit));
    }

    // The record file's text, removed, or nullopt when nothing wrote one.
    std::optional<std::string> record(const char* name) const
    {
        std::string path = dir_ + "/" + name;
        if (!std::filesystem::exists(path))
            return std::nullopt;
        std::string text = read_file(path);
        std::filesystem::remove(path);
        return text;
    }

    std::string dir_;
    std::string work_;
    std::string bin_;
    std::string comspec_;
};

}  // namespace fixrun_cli
