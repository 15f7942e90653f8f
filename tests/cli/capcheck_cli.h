// What capcheck's end-to-end cases share across the files of the hosts.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/helpers/run_program.h"

namespace capcheck_cli {

using test_helpers::read_file;
using test_helpers::run_options;
using test_helpers::run_program;
using test_helpers::run_result;
using test_helpers::write_file;

// Builds the texts capcheck is expected to print and runs it in a temporary directory of the
// test's own. The builders end their lines with a plain newline so that they can be joined freely;
// text() converts the whole to the host's form when it is compared. Tests derive from CapcheckCli
// and start the program through run_in_dir.
inline const std::string version_line = "3.2-860623 DRAVOLK   MULTI-USR 01\n";
inline const std::string usage_line = "usage: capcheck [-p] [file]\n";

// capcheck as the host names it; also its argument 0 where a case shows it.
inline const std::string program = test_helpers::host_name(PROGRAM_PATH);

// Expected output: the programs write text, with the host's line ends.
inline std::string text(const std::string& lines)
{
    return test_helpers::host_text(lines);
}

// Standard input has an empty name, which leaves two blanks: "Tervix file  is ok."
inline std::string ok_verdict(const std::string& name)
{
    return "Tervix file " + name + " is ok.\n";
}

inline std::string bad_verdict(const std::string& name)
{
    return "Tervix file " + name + " is NOT ok.\n";
}

// Lines count from 1, and empty lines count too.
inline std::string format_error(int line)
{
    return "capcheck: Format error on line # " + std::to_string(line) + ".\n";
}

inline std::string read_error(int line)
{
    return "capcheck: Error reading line # " + std::to_string(line) + ".\n";
}

// Zero or fewer times gives an empty string.
inline std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

class CapcheckCli : public ::testing::Test {
protected:
    void SetUp() override { dir = test_helpers::make_temp_dir(); }
    void TearDown() override { test_helpers::remove_tree(dir); }

    // argv includes argument 0 and is separate from the path that is started, so a case can pass
    // an empty argument 0 or no arguments at all.
    run_result run_in_dir(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                          const std::optional<std::string>& dbpath = std::nullopt,
                          const test_helpers::redirect& out = {})
    {
        run_options options;
        options.argv = argv;
        options.input = input;
        options.directory = dir;
        // DBPATH is named even when it has no value, so the caller's own setting does not decide
        // where errlog is looked for.
        options.environment = {{"DBPATH", dbpath}};
        options.out = out;
        return run_program(program, options);
    }

    std::string dir;
};

}  // namespace capcheck_cli
