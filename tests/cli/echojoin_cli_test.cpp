// End-to-end cases of echojoin on every host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/echojoin_cli.h"

namespace echojoin_cli {

namespace {

// One row of the table below: args follow the argument 0 that run_echojoin supplies, and
// WritesArgumentsJoined expects empty standard error and status 0 for each row, so neither is a
// field.
struct echo_case {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // as written to a text stream
};

const echo_case echo_cases[] = {
    {"no arguments", {}, "\n"},
    {"joined", {"x", "y", "z"}, "xyz\n"},
    {"empty argument adds nothing", {"x", "", "y"}, "xy\n"},
    {"blanks kept", {"x y", "z"}, "x yz\n"},
    {"options are text", {"-n", "--", "-e"}, "-n---e\n"},
    {"newline inside kept", {"a\nb"}, "a\nb\n"},
    {"bytes kept",
     {std::string("\x01\x7f") + test_helpers::high_bytes, "%s%n"},
     std::string("\x01\x7f") + test_helpers::high_bytes + "%s%n\n"},
    // What a Windows command line must quote, and what its C runtime could expand.
    {"quotes and backslashes kept", {"a\"b", "c:\\d\\", "\\\\\"", "\"\"", "e\\ f\\"}, "a\"bc:\\d\\\\\\\"\"\"e\\ f\\\n"},
    {"wildcards are text", {"*", "?.c", "[a]"}, "*?.c[a]\n"},
};

}  // namespace

TEST(EchojoinCli, WritesArgumentsJoined)
{
    for (const auto& row : echo_cases) {
        SCOPED_TRACE(row.name);
        auto result = run_echojoin(row.args);
        // The expected text holds a plain "\n"; host_text gives it the host's line end before the
        // comparison.
        EXPECT_EQ(result.out, test_helpers::host_text(row.out));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

TEST(EchojoinCli, LongArgumentWhole)
{
    // The helper sets the length, so the argument follows the host's limit. The "!" after it shows
    // that the next argument still arrives, and a cut anywhere in big would shorten the output.
    std::string big(test_helpers::long_argument_room, 'q');
    auto result = run_echojoin({big, "!"});
    EXPECT_EQ(result.out, test_helpers::host_text(big + "!\n"));
    EXPECT_EQ(result.status, 0);
}

TEST(EchojoinCli, ClosedOutputEndsWithOneAndSaysNothing)
{
    auto result = run_echojoin({"x"}, test_helpers::closed_redirect());
    // The failure shows in the status alone: no message may reach standard error.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
}

}  // namespace echojoin_cli
