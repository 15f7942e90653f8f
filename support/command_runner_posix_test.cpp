// Tests of the command runner with shell scripts for stand-in programs on
// a temporary PATH: what a started program is handed and where it runs.
// The cases for every host are in command_runner_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/directories.h"
#include "tests/helpers/command_runner_lines.h"
#include "tests/helpers/host_state.h"
#include "tests/helpers/run_program.h"

namespace {

namespace fs = std::filesystem;
using command_runner_lines::repeated_words;
using command_runner_lines::run;
using test_helpers::write_script;

const char* const touched_variables[] = {"PATH", "COMSPEC", "DOSDRIVE_D"};

// Stand-in programs in a temporary folder that is the whole PATH; each
// appends "name|argc|args...|working directory" to one log. The stand-in
// interpreter records "comspec|/c|line" and ends with status 9.
class CommandRunnerScripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(saved_.save(touched_variables));
        dir_ = fs::canonical(test_helpers::make_temp_dir()).string();
        log_ = dir_ + "/log";
        fs::create_directories(dir_ + "/bin");
        fs::create_directories(dir_ + "/d/sub");
        for (const char* name : {"prog", "run.bat", "RUN.BAT", "run.bAt", "run.batch", "run.bak"})
            write_recorder(name, 0);
        write_recorder("three", 3);
        write_recorder("setup.bat", 0);
        write_script(dir_ + "/bin/comspec.sh", "printf 'comspec|%s|%s\\n' \"$1\" \"$2\" >> " + log_ + "\nexit 9\n");
        (void)test_helpers::set_env("PATH", dir_ + "/bin");
        (void)test_helpers::set_env("COMSPEC", dir_ + "/bin/comspec.sh");
        exit_directory.filled = false;
    }

    void TearDown() override
    {
        saved_.restore();
        exit_directory.filled = false;
        test_helpers::remove_tree(dir_);
    }

    // Moves away itself, so that a caller whose place followed its child's
    // would be seen.
    void write_recorder(const std::string& name, int code) const
    {
        write_script(dir_ + "/bin/" + name, "here=$(pwd -P)\ncd /\nline='" + name +
                                                "|'$#\nfor a in \"$@\"; do line=\"$line|$a\"; done\n"
                                                "printf '%s|%s\\n' \"$line\" \"$here\" >> " +
                                                log_ + "\nexit " + std::to_string(code) + "\n");
    }

    std::string log() const { return test_helpers::read_file(log_); }

    std::string here() const { return fs::current_path().string(); }

    std::string dir_;
    std::string log_;
    test_helpers::host_state saved_;
};

TEST_F(CommandRunnerScripts, StartsTheProgramDirectlyWithTheOtherWords)
{
    struct row {
        const char* name;
        std::string line;
        int status;
        std::string record;  // before the working directory
    };
    const row rows[] = {
        {"blanks and tabs around", " \tprog  a\tb ", 0, "prog|2|a|b"},
        {"one word", "prog", 0, "prog|0"},
        {"exit code passed on", "three x", 3, "three|1|x"},
        {"longer name than batch", "run.batch", 0, "run.batch|0"},
        {"other extension", "run.bak -x", 0, "run.bak|1|-x"},
        {"127 characters", "prog " + std::string(122, 'a'), 0, "prog|1|" + std::string(122, 'a')},
        {"49 words", "prog " + repeated_words("a", 48), 0, "prog|48|" + repeated_words("a", 48, "|")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove(log_);
        EXPECT_EQ(run(r.line), r.status);
        EXPECT_EQ(log(), r.record + "|" + here() + "\n");
    }
}

TEST_F(CommandRunnerScripts, KeepsDriveAndDirectoryInTheCommandRecord)
{
    (void)test_helpers::set_env("DOSDRIVE_D", dir_ + "/d");
    ASSERT_EQ(change_directory_on_drive("D:\\sub"), 0);
    // A stale record must not be where the run returns to.
    command_directory.filled = true;
    command_directory.drive = 2;
    std::strcpy(command_directory.path, "\\");

    EXPECT_EQ(run("prog"), 0);
    EXPECT_EQ(log(), "prog|0|" + dir_ + "/d/sub\n");
    EXPECT_EQ(platform::current_disk(), 3);
    EXPECT_EQ(here(), dir_ + "/d/sub");
    ASSERT_TRUE(command_directory.filled);
    EXPECT_EQ(command_directory.drive, 3);
    EXPECT_STREQ(command_directory.path, "\\sub");
    EXPECT_FALSE(exit_directory.filled);

    fs::remove(log_);
    command_directory.filled = false;
    EXPECT_EQ(run("missing"), 9);
    EXPECT_EQ(log(), "comspec|/c|missing\n");
    EXPECT_EQ(platform::current_disk(), 3);
    EXPECT_EQ(here(), dir_ + "/d/sub");
    EXPECT_EQ(command_directory.drive, 3);
    EXPECT_FALSE(exit_directory.filled);
}

TEST_F(CommandRunnerScripts, SpawnPassesTheArgumentListAsItIs)
{
    char name[] = "prog";
    char one[] = "a b";
    char two[] = "";
    char* args[] = {name, one, two, nullptr};
    EXPECT_EQ(spawn_in_saved_directory(0, "prog", args), 0);
    EXPECT_EQ(log(), "prog|2|a b||" + here() + "\n");
    EXPECT_EQ(spawn_in_saved_directory(0, "missing", args), -1);
}

}  // namespace
