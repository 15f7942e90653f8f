// Tests of the command runner that read what a started program was handed
// on Windows, with the KADRO stand-in as the program on a temporary PATH.
// The cases for every host are in command_runner_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/directories.h"
#include "tests/helpers/command_runner_lines.h"
#include "tests/helpers/host_state.h"
#include "tests/helpers/run_program.h"

namespace {

namespace fs = std::filesystem;
using command_runner_lines::repeated_words;
using command_runner_lines::run;

const char* const touched_variables[] = {"PATH", "COMSPEC", "KADRO_RECORD", "KADRO_EXIT"};

// prog.exe in a folder that is the whole PATH, recording to record().
class CommandRunnerStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(saved_.save(touched_variables));
        dir_ = fs::canonical(test_helpers::make_temp_dir()).string();
        fs::create_directories(dir_ + "/bin");
        fs::create_directories(dir_ + "/sub");
        test_helpers::place_program(test_helpers::host_name(KADRO_STANDIN_PATH), dir_ + "/bin/prog.exe");
        test_helpers::place_program(test_helpers::host_name(INTERPRETER_STANDIN_PATH), dir_ + "/bin/comspec.exe");
        (void)test_helpers::set_env("PATH", test_helpers::host_name(dir_ + "/bin"));
        (void)test_helpers::set_env("COMSPEC", test_helpers::host_name(dir_ + "/bin/comspec.exe"));
        (void)test_helpers::set_env("KADRO_RECORD", test_helpers::host_name(record()));
        exit_directory.filled = false;
    }

    void TearDown() override
    {
        saved_.restore();
        exit_directory.filled = false;
        test_helpers::remove_tree(dir_);
    }

    std::string record() const { return dir_ + "/record"; }

    // What the stand-in records when started in folder with args.
    static std::string recorded(const std::string& folder, const std::vector<std::string>& args)
    {
        std::string text =
            "cwd " + test_helpers::host_name(folder) + "\nargc " + std::to_string(args.size() + 1) + "\n";
        for (const std::string& a : args)
            text += "[" + a + "]\n";
        return text;
    }

    std::string take_record() const
    {
        if (!fs::exists(record()))
            return "";
        std::string text = test_helpers::read_file(record());
        fs::remove(record());
        return text;
    }

    std::string here() const { return fs::current_path().string(); }

    std::string dir_;
    test_helpers::host_state saved_;
};

TEST_F(CommandRunnerStandin, StartsTheProgramDirectlyWithTheOtherWords)
{
    struct row {
        const char* name;
        std::string line;
        const char* exit;  // KADRO_EXIT, nullptr for none
        int status;
        std::vector<std::string> args;
    };
    const row rows[] = {
        {"blanks and tabs around", " \tprog  a\tb ", nullptr, 0, {"a", "b"}},
        {"one word", "prog", nullptr, 0, {}},
        {"exit code passed on", "prog x", "3", 3, {"x"}},
        {"with its extension", "prog.exe -x", nullptr, 0, {"-x"}},
        {"127 characters", "prog " + std::string(122, 'a'), nullptr, 0, {std::string(122, 'a')}},
        {"49 words", "prog " + repeated_words("a", 48), nullptr, 0, std::vector<std::string>(48, "a")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        (void)test_helpers::set_env("KADRO_EXIT",
                                    r.exit != nullptr ? std::optional<std::string>(r.exit) : std::nullopt);
        EXPECT_EQ(run(r.line), r.status);
        EXPECT_EQ(take_record(), recorded(here(), r.args));
    }
}

TEST_F(CommandRunnerStandin, KeepsDriveAndDirectoryInTheCommandRecord)
{
    ASSERT_EQ(change_directory_on_drive((dir_ + "/sub").c_str()), 0);
    int drive = platform::current_disk();
    // A stale record must not be where the run returns to.
    command_directory.filled = true;
    command_directory.drive = drive == 2 ? 3 : 2;
    std::strcpy(command_directory.path, "\\");

    EXPECT_EQ(run("prog"), 0);
    EXPECT_EQ(take_record(), recorded(dir_ + "/sub", {}));
    EXPECT_EQ(platform::current_disk(), drive);
    EXPECT_EQ(fs::path(here()), fs::path(dir_ + "/sub"));
    ASSERT_TRUE(command_directory.filled);
    EXPECT_EQ(command_directory.drive, drive);
    EXPECT_FALSE(exit_directory.filled);
}

TEST_F(CommandRunnerStandin, SpawnPassesTheArgumentListAsItIs)
{
    char name[] = "prog";
    char one[] = "a b";
    char two[] = "";
    char three[] = "say \"hi\"\\";
    char* args[] = {name, one, two, three, nullptr};
    EXPECT_EQ(spawn_in_saved_directory(0, "prog", args), 0);
    EXPECT_EQ(take_record(), recorded(here(), {"a b", "", "say \"hi\"\\"}));
    EXPECT_EQ(spawn_in_saved_directory(0, "missing", args), -1);
}

}  // namespace
