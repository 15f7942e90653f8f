// End-to-end cases of echojoin where Windows differs: a pipe whose reader
// has gone refuses the write, and no signal ends the program for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/echojoin_cli.h"

namespace echojoin_cli {

TEST(EchojoinCli, ReaderGoneEndsWithOneAndSaysNothing)
{
    const std::vector<std::string> rows[] = {{"x", "y"}, {std::string(test_helpers::long_argument_room, 'q'), "z"}};
    for (const auto& args : rows) {
        SCOPED_TRACE(args[0].size());
        test_helpers::pipe_ends pipe = test_helpers::make_pipe();
        test_helpers::close_descriptor(pipe.read);
        auto result = run_echojoin(args, test_helpers::descriptor_redirect(pipe.write));
        test_helpers::close_descriptor(pipe.write);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 1);
    }
}

}  // namespace echojoin_cli
