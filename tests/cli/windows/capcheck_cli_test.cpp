// End-to-end cases of capcheck where Windows differs: text output ends its
// lines with CR LF, and a pipe whose reader has gone refuses the write with
// no signal to end the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/capcheck_cli.h"

namespace capcheck_cli {

TEST_F(CapcheckCli, TextOutputEndsLinesWithCrLf)
{
    // Read as DOS text whatever its line ends; written back with CR LF.
    write_file(dir + "/t.cap", "a = b\nbad\r\nkd = <down_arrow>\r\n");
    run_result result = run_in_dir({"capcheck", "-p", "t.cap"}, std::nullopt);
    EXPECT_EQ(result.out, "a = b\r\nkd = <down_arrow>\r\nTervix file t.cap is NOT ok.\r\n");
    EXPECT_EQ(result.err, "capcheck: Format error on line # 2.\r\n");
    EXPECT_EQ(result.status, 255);
}

TEST_F(CapcheckCli, ReaderGoneFails)
{
    const std::string db = dir + "/db";
    ASSERT_TRUE(std::filesystem::create_directory(db));
    write_file(db + "/errlog", "earlier entry\n");
    write_file(dir + "/big.cap", repeated("a = " + std::string(80, 'x') + "\n", 20000));
    const std::vector<std::string> runs[] = {{program, "-p", "big.cap"}, {program, "big.cap"}};
    for (const auto& argv : runs) {
        SCOPED_TRACE(argv.size() == 3 ? "listing" : "verdict alone");
        test_helpers::pipe_ends pipe = test_helpers::make_pipe();
        test_helpers::close_descriptor(pipe.read);
        run_result result = run_in_dir(argv, std::nullopt, db, test_helpers::descriptor_redirect(pipe.write));
        test_helpers::close_descriptor(pipe.write);
        EXPECT_EQ(result.err, text(program + ": cannot write standard output\n"));
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(read_file(db + "/errlog"), "earlier entry\n");
    }
}

}  // namespace capcheck_cli
