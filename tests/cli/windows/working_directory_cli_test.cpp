// End-to-end cases of the drives a Windows program starts with: real drive
// letters, each with the current directory that the shell handed on
// ("=X:" in the environment), and the orderly exit's return to the drive
// and directory the program started on. A working directory here is always
// on a drive, so the POSIX cases of one on no drive have no counterpart.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/helpers/run_program.h"

namespace {

namespace fs = std::filesystem;

using test_helpers::read_file;
using test_helpers::run_options;
using test_helpers::run_program;
using test_helpers::run_result;
using test_helpers::write_file;

// A folder for the start on the temporary folder's drive, and one on the
// drive of the build (Z: under Wine), when that is another drive.
class WorkingDirectoryCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_drive_ = test_helpers::make_temp_dir();
        std::string build = test_helpers::host_name(ZPACK_PATH);
        other_drive_ =
            build.substr(0, build.find_last_of('\\')) + "\\wd-test-" + std::to_string(::GetCurrentProcessId());
        if (std::toupper(build[0]) == std::toupper(start_drive_[0]) || build[1] != ':')
            GTEST_SKIP() << "no second drive: the build and the temporary folder are both on " << build.substr(0, 2);
        fs::create_directories(other_drive_);
    }

    void TearDown() override
    {
        test_helpers::remove_tree(start_drive_);
        test_helpers::remove_tree(other_drive_);
    }

    // The drive's letter and its directory as a program's own drive record
    // shows it: "x:" and the rest from the separator on.
    static std::string letter(const std::string& path)
    {
        return std::string(1, static_cast<char>(std::tolower(path[0]))) + ":";
    }
    static std::string below_root(const std::string& path) { return path.substr(2); }

    run_result run(const char* program, const std::vector<std::string>& args, const std::string& directory,
                   const std::vector<std::pair<std::string, std::optional<std::string>>>& variables = {}) const
    {
        run_options options;
        options.argv = {program};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.directory = directory;
        options.environment = variables;
        options.environment.emplace_back("DBPATH", std::nullopt);
        return run_program(test_helpers::host_name(program), options);
    }

    std::string start_drive_;
    std::string other_drive_;
};

TEST_F(WorkingDirectoryCli, DriveRelativeNamesMeanTheDirectoryTheShellHandedOn)
{
    // The shell keeps the other drive's directory as "=X:"; without it the
    // drive's root would be meant.
    const std::string drive = other_drive_.substr(0, 2);
    const std::string hidden = "=" + std::string(1, static_cast<char>(std::toupper(drive[0]))) + ":";
    write_file(start_drive_ + "\\in", std::string("ab\0\0\0\0cd", 8));
    write_file(other_drive_ + "\\here.cap", "kl = \\E[D\n");
    write_file(start_drive_ + "\\here.cap", "not an entry\n");

    run_result packed = run(ZPACK_PATH, {"-s", "in", drive + "out"}, start_drive_, {{hidden, other_drive_}});
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(read_file(other_drive_ + "\\out"), std::string("ab\0\0\x03"
                                                             "cd",
                                                             7));
    EXPECT_FALSE(fs::exists(start_drive_ + "\\out"));

    run_result checked = run(CAPCHECK_PATH, {drive + "here.cap"}, start_drive_, {{hidden, other_drive_}});
    EXPECT_EQ(checked.err, "");
    EXPECT_EQ(checked.out, "Tervix file " + drive + "here.cap is ok.\r\n");
    EXPECT_EQ(checked.status, 0);
}

TEST_F(WorkingDirectoryCli, OrderlyExitReturnsToTheStartingDriveAndItsDirectory)
{
    // Started in start, the program changes that drive's directory to sub,
    // then goes to the other drive. Late output lands in start's errlog:
    // the drive and its directory are back, the other drive keeps its own.
    const std::string start = start_drive_ + "\\start";
    const std::string sub = start_drive_ + "\\sub";
    for (const std::string& dir : {start, sub, other_drive_}) {
        fs::create_directories(dir);
        write_file(dir + "\\errlog", "old\n");
    }
    run_result result = run(EXIT_PROBE_PATH, {sub, other_drive_}, start);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(start + "\\errlog"), "old\nat " + letter(start) + below_root(start) + "\r\n" + letter(start) +
                                                 " " + below_root(start) + "\r\n" + letter(other_drive_) + " " +
                                                 below_root(other_drive_) + "\r\n");
    EXPECT_EQ(read_file(sub + "\\errlog"), "old\n");
    EXPECT_EQ(read_file(other_drive_ + "\\errlog"), "old\n");
}

}  // namespace
