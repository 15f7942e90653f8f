// Tests of the command runner that hold on every host: word splitting and
// scanning, batch files and failed starts handed to the interpreter, and
// lines it cannot hold starting nothing, with stand-ins on a temporary
// PATH. What a started program is handed is in command_runner_posix_test.cpp
// and command_runner_windows_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/directories.h"
#include "tests/helpers/command_runner_lines.h"
#include "tests/helpers/host_state.h"
#include "tests/helpers/run_program.h"
#include "tests/helpers/stand_ins.h"

namespace {

namespace fs = std::filesystem;
using command_runner_lines::repeated_words;
using command_runner_lines::run;

// The words that split_words stored, in order.
std::vector<std::string> stored_words(char** list)
{
    std::vector<std::string> out;
    for (int i = 0; i < word_list_size && list[i] != nullptr; ++i)
        out.emplace_back(list[i]);
    return out;
}

TEST(CommandRunnerWords, SplitWords)
{
    struct row {
        const char* name;
        std::string text;
        int count;
        std::vector<std::string> words;
    };
    const std::vector<std::string> a49(49, "a");
    // clang-format off
    const row rows[] = {
        {"blanks and tabs around", " \tprog  a\tb ", 3, {"prog", "a", "b"}},
        {"one word", "prog", 1, {"prog"}},
        {"empty", "", 0, {}},
        {"blanks and tabs only", " \t \t", 0, {}},
        {"other controls belong to words", "a\x01" "b\nc\rd e", 2, {"a\x01" "b\nc\rd", "e"}},
        {"quotes are no grouping", "\"a b\"", 2, {"\"a", "b\""}},
        {"49 words", repeated_words("a", 49), 49, a49},
        {"50 words: 49 stored", repeated_words("a", 50), 50, a49},
        {"80 words: 49 stored", repeated_words("a", 80), 80, a49},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<char> text(r.text.begin(), r.text.end());
        text.push_back('\0');
        // Exactly sized on the heap, so a store past the list is caught.
        std::vector<char*> list(word_list_size, text.data());
        int count = -1;
        split_words(text.data(), &count, list.data());
        EXPECT_EQ(count, r.count);
        EXPECT_EQ(stored_words(list.data()), r.words);
        EXPECT_EQ(list[std::min<int>(count, word_list_size - 1)], nullptr);
        for (int i = 0; i < std::min<int>(count, word_list_size - 1); ++i) {
            EXPECT_GE(list[i], text.data());
            EXPECT_LT(list[i], text.data() + text.size());
        }
    }
}

TEST(CommandRunnerWords, SplitCutsTheCallersStringAfterTheFirstWord)
{
    char text[] = "  prog a\tb";
    int count = 0;
    char* list[word_list_size];
    split_words(text, &count, list);
    EXPECT_STREQ(text, "  prog");
    EXPECT_EQ(list[0], text + 2);
    EXPECT_EQ(std::memcmp(text, "  prog\0a\0b", sizeof text), 0);
}

TEST(CommandRunnerWords, NextWordScansOnAndStopsAtTheEnd)
{
    struct row {
        const char* name;
        const char* text;
        const char* delimiters;
        std::vector<std::string> words;
    };
    const row rows[] = {
        {"own delimiter set", ",a,,bc,", ",", {"a", "bc"}},
        {"several delimiters", "a:b;c", ":;", {"a", "b", "c"}},
        {"blank is no delimiter unless listed", "a b,c", ",", {"a b", "c"}},
        {"text ends on a word", "a b", " ", {"a", "b"}},
        {"delimiters only", ",,", ",", {}},
        {"empty text", "", ",", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string text = r.text;
        std::vector<std::string> found;
        for (char* w = next_word(text.data(), r.delimiters); w != nullptr; w = next_word(nullptr, r.delimiters))
            found.emplace_back(w);
        EXPECT_EQ(found, r.words);
        // Used up: it stays so.
        EXPECT_EQ(next_word(nullptr, r.delimiters), nullptr);
    }
}

TEST(CommandRunnerWords, NewTextStartsAFreshScan)
{
    char first[] = "a b c";
    char second[] = "x y";
    EXPECT_STREQ(next_word(first, " "), "a");
    EXPECT_STREQ(next_word(second, " "), "x");
    EXPECT_STREQ(next_word(nullptr, " "), "y");
    EXPECT_EQ(next_word(nullptr, " "), nullptr);
    EXPECT_STREQ(first, "a");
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
        test_helpers::place_recording_program(bin_, started());
        (void)test_helpers::set_env("COMSPEC", test_helpers::place_recording_interpreter(bin_));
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

    // Where the interpreter writes.
    std::string interpreted() const { return bin_ + "/comspec-record"; }

    std::string dir_;
    std::string bin_;
    test_helpers::host_state saved_;
};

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
