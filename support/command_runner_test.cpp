// Tests of the command runner that hold on every host: batch files and
// failed starts go to the interpreter, and lines it cannot hold start
// nothing. Stand-ins on a temporary PATH; the recording stand-in programs
// of the POSIX host are in posix/command_runner_test.cpp, word splitting is
// in command_words_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/directories.h"
#include "tests/helpers/host_state.h"
#include "tests/helpers/run_program.h"

namespace {

namespace fs = std::filesystem;

// count copies of word, separator between them.
std::string repeated_words(const char* word, int count)
{
    std::string line;
    for (int i = 0; i < count; ++i)
        line += (i == 0 ? "" : " ") + std::string(word);
    return line;
}

const char* const touched_variables[] = {"PATH", "COMSPEC", "KADRO_RECORD", "KADRO_EXIT"};

// A folder that is the whole PATH, with batch files and a program prog
// that append to started() when run directly, and an interpreter that
// appends "its switch|the line" to interpreted() and ends with status 7.
class CommandRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(saved_.save(touched_variables));
        dir_ = fs::canonical(test_helpers::make_temp_dir()).string();
        bin_ = dir_ + "/bin";
        fs::create_directories(bin_);
        for (const char* name : {"run.bat", "RUN.BAT", "run.bAt", "setup.bat"})
            test_helpers::write_script(bin_ + "/" + name,
                                       std::string("echo ") + name + ">>" + test_helpers::host_name(started()) + "\n");
#ifdef _WIN32
        // Windows takes no batch file for an interpreter, nor a script for a program.
        test_helpers::place_program(test_helpers::host_name(INTERPRETER_STANDIN_PATH), bin_ + "/comspec.exe");
        test_helpers::place_program(test_helpers::host_name(KADRO_STANDIN_PATH), bin_ + "/prog.exe");
        (void)test_helpers::set_env("KADRO_RECORD", started());
        (void)test_helpers::set_env("COMSPEC", test_helpers::host_name(bin_ + "/comspec.exe"));
#else
        test_helpers::write_script(bin_ + "/prog", "echo prog >> " + started() + "\n");
        test_helpers::write_script(bin_ + "/comspec.sh",
                                   "printf '%s|%s\\n' \"$1\" \"$2\" >> " + interpreted() + "\nexit 7\n");
        (void)test_helpers::set_env("COMSPEC", bin_ + "/comspec.sh");
#endif
        (void)test_helpers::set_env("PATH", test_helpers::host_name(bin_));
        exit_directory.filled = false;
    }

    void TearDown() override
    {
        saved_.restore();
        exit_directory.filled = false;
        test_helpers::remove_tree(dir_);
    }

    std::string started() const { return dir_ + "/started"; }

    // Where the Windows stand-in writes: beside its program file.
    std::string interpreted() const { return bin_ + "/comspec-record"; }

    std::string dir_;
    std::string bin_;
    test_helpers::host_state saved_;
};

int run(const std::string& text)
{
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    return run_command(line.data());
}

TEST_F(CommandRunner, HandsBatchFilesAndFailedStartsToTheInterpreter)
{
    struct row {
        const char* name;
        const char* line;
    };
    const row rows[] = {
        {"lower case batch", "run.bat a"},
        {"upper case batch", "RUN.BAT"},
        {"mixed case batch", "run.bAt x\ty"},
        {"bare name of a batch file", "setup"},
        {"not found, blanks and tabs kept", " \tmissing  a\tb "},
        {"path that names nothing", "/no/such/prog a"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove(interpreted());
        EXPECT_EQ(run(r.line), 7);
        EXPECT_EQ(test_helpers::read_file(interpreted()), "/c|" + std::string(r.line) + "\n");
        EXPECT_FALSE(fs::exists(started()));
    }
}

TEST_F(CommandRunner, NeitherWayStartedGivesMinusOne)
{
    (void)test_helpers::set_env("COMSPEC", test_helpers::host_name(bin_ + "/no-such-interpreter"));
    EXPECT_EQ(run("missing a b"), -1);
    EXPECT_EQ(run("run.bat"), -1);
    EXPECT_FALSE(fs::exists(started()));
    EXPECT_FALSE(fs::exists(interpreted()));
}

TEST_F(CommandRunner, LinesItCannotHoldStartNothing)
{
    struct row {
        const char* name;
        std::string line;
    };
    const row rows[] = {
        {"empty", ""},
        {"blanks and tabs only", " \t  "},
        {"128 characters", "prog " + std::string(123, 'a')},
        {"50 words", "prog " + repeated_words("a", 49)},
        {"50 words naming a batch file", "run.bat " + repeated_words("a", 49)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(run(r.line), -1);
        EXPECT_FALSE(fs::exists(started()));
        EXPECT_FALSE(fs::exists(interpreted()));
    }
}

TEST_F(CommandRunner, TooLongLineIsLeftUncut)
{
    std::string text = "prog " + std::string(123, 'a');
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    EXPECT_EQ(run_command(line.data()), -1);
    EXPECT_EQ(std::string(line.data()), text);
}

TEST_F(CommandRunner, CutsTheCallersLineAfterTheFirstWord)
{
    char line[] = "prog a b";
    EXPECT_EQ(run_command(line), 0);
    EXPECT_STREQ(line, "prog");
    EXPECT_TRUE(fs::exists(started()));
}

}  // namespace
