// End-to-end cases of capcheck that only a POSIX host has: a directory as
// standard input, a full disk, a reader that went away.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/cli/capcheck_cli.h"

namespace capcheck_cli {

TEST_F(CapcheckCli, FailedReadReportedOnceThenStops)
{
    // A directory as standard input opens but every read of it fails.
    run_options options;
    options.argv = {"sh", "-c", "exec \"$0\" < \"$1\"", PROGRAM_PATH, dir};
    options.environment = {{"DBPATH", std::nullopt}};
    options.directory = dir;
    run_result result = run_program("/bin/sh", options);
    EXPECT_EQ(result.out, bad_verdict(""));
    EXPECT_EQ(result.err, std::string(PROGRAM_PATH) + ": Error reading line # 1.\n");
    EXPECT_EQ(result.status, 255);
}

// As for a closed standard output: a failure on the real standard error,
// nothing of it in errlog.
TEST_F(CapcheckCli, UnwritableOutputFails)
{
    const std::string db = dir + "/db";
    ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
    write_file(db + "/errlog", "earlier entry\n");
    write_file(dir + "/t.cap", "a = b\nc = d\n");
    write_file(dir + "/big.cap", repeated("a = " + std::string(80, 'x') + "\n", 20000));
    struct row {
        const char* name;
        const char* script;  // $0 is capcheck
    };
    const row rows[] = {
        {"full disk, listing", "exec \"$0\" -p t.cap > /dev/full"},
        {"full disk, verdict alone", "exec \"$0\" t.cap > /dev/full"},
        {"full disk, version line", "exec \"$0\" -version > /dev/full"},
        {"reader gone, SIGPIPE ignored",
         "trap '' PIPE; { \"$0\" -p big.cap; echo $? > status; } | true; exit $(cat status)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        run_options options;
        options.argv = {"sh", "-c", r.script, PROGRAM_PATH};
        options.environment = {{"DBPATH", db}};
        options.directory = dir;
        run_result result = run_program("/bin/sh", options);
        EXPECT_EQ(result.err, std::string(PROGRAM_PATH) + ": cannot write standard output\n");
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(read_file(db + "/errlog"), "earlier entry\n");
    }
}

}  // namespace capcheck_cli
