// End-to-end cases of echojoin that only a POSIX host has: a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/echojoin_cli.h"

namespace echojoin_cli {

TEST(EchojoinCli, FailedWriteEndsWithOneAndSaysNothing)
{
    struct row {
        const char* name;
        std::vector<std::string> args;
    };
    const row rows[] = {
        {"short output, refused when flushed", {"x", "y"}},
        {"long argument, refused as written", {std::string(100000, 'q'), "z"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto result = run_echojoin(r.args, test_helpers::file_redirect("/dev/full", O_WRONLY));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 1);
    }
}

}  // namespace echojoin_cli
