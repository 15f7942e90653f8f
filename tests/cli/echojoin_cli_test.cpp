// End-to-end cases of echojoin.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/helpers/run_program.h"

namespace {

using test_helpers::run_options;
using test_helpers::run_program;

struct echo_case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
};

const echo_case echo_cases[] = {
    {"no arguments", {}, "\n"},
    {"joined", {"x", "y", "z"}, "xyz\n"},
    {"empty argument adds nothing", {"x", "", "y"}, "xy\n"},
    {"blanks kept", {"x y", "z"}, "x yz\n"},
    {"options are text", {"-n", "--", "-e"}, "-n---e\n"},
    {"newline inside kept", {"a\nb"}, "a\nb\n"},
    {"bytes kept", {"\x01\x7f\xff", "%s%n"}, "\x01\x7f\xff%s%n\n"},
};

TEST(EchojoinCli, WritesArgumentsJoined)
{
    for (const auto& row : echo_cases) {
        SCOPED_TRACE(row.name);
        run_options options;
        options.argv = {"echojoin"};
        options.argv.insert(options.argv.end(), row.args.begin(), row.args.end());
        auto result = run_program(PROGRAM_PATH, options);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

TEST(EchojoinCli, LongArgumentWhole)
{
    std::string big(100000, 'q');
    run_options options;
    options.argv = {"echojoin", big, "!"};
    auto result = run_program(PROGRAM_PATH, options);
    EXPECT_EQ(result.out, big + "!\n");
    EXPECT_EQ(result.status, 0);
}

TEST(EchojoinCli, FailedWriteEndsWithOneAndSaysNothing)
{
    struct row {
        const char* name;
        std::vector<std::string> args;
        test_helpers::redirect out;
    };
    const row rows[] = {
        {"short output, refused when flushed", {"x", "y"}, test_helpers::file_redirect("/dev/full", O_WRONLY)},
        {"long argument, refused as written", {std::string(100000, 'q'), "z"},
         test_helpers::file_redirect("/dev/full", O_WRONLY)},
        {"standard output closed", {"x"}, test_helpers::closed_redirect()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        run_options options;
        options.argv = {"echojoin"};
        options.argv.insert(options.argv.end(), r.args.begin(), r.args.end());
        options.out = r.out;
        auto result = run_program(PROGRAM_PATH, options);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 1);
    }
}

}  // namespace
