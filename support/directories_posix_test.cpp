// Tests of drive selection and directory changes over drives that
// DOSDRIVE_X maps, commands run with the drive and directory kept, and a
// start that is no place on any drive. The cases for every host are in
// directories_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/directories.h"
#include "tests/helpers/host_state.h"
#include "tests/helpers/run_program.h"

namespace {

namespace fs = std::filesystem;
using test_helpers::write_script;

const char* const touched_variables[] = {"DOSDRIVE_A", "DOSDRIVE_D", "DOSDRIVE_E", "DOSDRIVE_Q", "COMSPEC"};

// An interpreter at path that appends "its switch|the line|where it ran"
// to log and ends with status 7.
void write_recording_interpreter(const std::string& path, const std::string& log)
{
    write_script(path, "printf '%s|%s|%s\\n' \"$1\" \"$2\" \"$(pwd -P)\" >> " + log + "\nexit 7\n");
}

// Drives A:, D: and E: over folders of a temporary directory, D:\ current.
class Directories : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(saved_.save(touched_variables));
        dir_ = test_helpers::make_temp_dir();
        for (const char* sub : {"a/sub", "d/sub", "d/1:/X", "e/sub", "e/other"})
            fs::create_directories(dir_ + "/" + sub);
        (void)test_helpers::set_env("DOSDRIVE_A", dir_ + "/a");
        (void)test_helpers::set_env("DOSDRIVE_D", dir_ + "/d");
        (void)test_helpers::set_env("DOSDRIVE_E", dir_ + "/e");
        exit_directory.filled = false;
        go_to_d_root();
    }

    void TearDown() override
    {
        saved_.restore();
        exit_directory.filled = false;
        test_helpers::remove_tree(dir_);
    }

    // D:\ current, and every other mapped drive at its root.
    static void go_to_d_root()
    {
        for (const char* root : {"A:\\", "D:\\", "E:\\"})
            ASSERT_EQ(platform::set_current_directory(root), 0);
        (void)platform::select_disk(3);
        ASSERT_EQ(platform::current_disk(), 3);
    }

    std::string dir_;
    test_helpers::host_state saved_;
};

using test_helpers::where;

// The current directory of drive (1 = A:), DOS form.
std::string directory_of(int drive_code)
{
    char directory[platform::path_max + 1];
    if (platform::get_current_directory(drive_code, directory, sizeof directory) != 0)
        return "unreadable";
    return directory;
}

TEST_F(Directories, SelectDriveFoldsCaseAndKeepsCurrentOnMissingDrive)
{
    struct row {
        const char* name;
        char letter;
        int result;
    };
    // clang-format off
    static const row rows[] = {
        {"upper case", 'E', 'e'},
        {"lower case", 'e', 'e'},
        {"drive C", 'C', 'c'},
        {"drive c", 'c', 'c'},
        {"drive A", 'A', 'a'},
        {"no such drive", 'Q', 'd'},
        {"not a letter", '1', 'd'},
        {"high bit", static_cast<char>(0xC5), 'd'},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        go_to_d_root();
        EXPECT_EQ(select_drive(r.letter), r.result);
        EXPECT_EQ(platform::current_disk(), r.result - 'a');
    }
}

TEST_F(Directories, ChangeDirectoryOnDrive)
{
    struct row {
        const char* name;
        const char* path;
        int result;
        const char* after;
    };
    static const row rows[] = {
        {"drive and root path", "E:\\sub", 0, "e:\\sub"},
        {"drive and relative path", "e:sub", 0, "e:\\sub"},
        {"drive A", "A:\\sub", 0, "a:\\sub"},
        {"drive kept when directory missing", "E:\\missing", -1, "e:\\"},
        {"missing drive: change on current one", "Q:\\sub", 0, "d:\\sub"},
        {"missing drive and directory", "Q:\\other", -1, "d:\\"},
        {"high-bit drive byte", "\xC5:\\sub", 0, "d:\\sub"},
        {"no prefix, relative", "sub", 0, "d:\\sub"},
        {"no prefix, from root", "\\sub", 0, "d:\\sub"},
        {"no prefix, missing", "other", -1, "d:\\"},
        {"digit before colon is a plain name", "1:\\X", 0, "d:\\1:\\X"},
        {"letter without colon is a plain name", "E\\sub", -1, "d:\\"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        go_to_d_root();
        EXPECT_EQ(change_directory_on_drive(r.path), r.result);
        EXPECT_EQ(where(), r.after);
        EXPECT_FALSE(exit_directory.filled);
    }
}

TEST_F(Directories, FirstChangeFillsSavedDirectoryOnly)
{
    ASSERT_EQ(platform::set_current_directory("sub"), 0);
    EXPECT_EQ(change_directory("E:\\other"), 0);
    EXPECT_EQ(where(), "e:\\other");
    ASSERT_TRUE(exit_directory.filled);
    EXPECT_EQ(exit_directory.drive, 3);
    EXPECT_STREQ(exit_directory.path, "\\sub");

    EXPECT_EQ(change_directory("A:\\sub"), 0);
    EXPECT_EQ(change_directory("missing"), -1);
    EXPECT_EQ(where(), "a:\\sub");
    EXPECT_EQ(exit_directory.drive, 3);
    EXPECT_STREQ(exit_directory.path, "\\sub");

    restore_directory(&exit_directory);
    EXPECT_EQ(where(), "d:\\sub");
}

TEST_F(Directories, SavedDirectoryOfDriveAIsFilled)
{
    ASSERT_EQ(change_directory_on_drive("A:\\sub"), 0);
    EXPECT_EQ(change_directory("D:\\"), 0);
    ASSERT_TRUE(exit_directory.filled);
    EXPECT_EQ(exit_directory.drive, 0);
    EXPECT_STREQ(exit_directory.path, "\\sub");
}

TEST_F(Directories, RunInSavedDirectoryPassesStatusAndKeepsPlace)
{
    std::string log = dir_ + "/log";
    write_recording_interpreter(dir_ + "/comspec.sh", log);
    // A leading separator means the current drive's root: name C: itself.
    (void)test_helpers::set_env("COMSPEC", "C:" + dir_ + "/comspec.sh");
    ASSERT_EQ(change_directory_on_drive("E:\\sub"), 0);
    EXPECT_EQ(run_in_saved_directory("cd / && echo moved"), 7);
    EXPECT_EQ(test_helpers::read_file(log), "/c|cd / && echo moved|" + fs::canonical(dir_ + "/e/sub").string() + "\n");
    EXPECT_EQ(where(), "e:\\sub");
    EXPECT_EQ(directory_of(4), "");
    EXPECT_FALSE(exit_directory.filled);

    (void)test_helpers::set_env("COMSPEC", "C:" + dir_ + "/missing.sh");
    EXPECT_EQ(run_in_saved_directory("echo never"), -1);
    EXPECT_EQ(where(), "e:\\sub");
}

// The drive table is filled at first use, so a start that is no place on
// any drive needs a fresh process (re-executed, not forked from a used one)
// whose fixture touches nothing of the layer.
class DirectoriesFromNoPlace : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void write_late()
{
    (void)platform::print(platform::standard_error(), "late\n");
}

// Started outside C:, the program runs a command and changes directory,
// then ends through the orderly exit. The start cannot be recorded, so
// neither record is filled and the exit leaves the process where it went.
[[noreturn]] void run_from_outside(const std::string& dir)
{
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        (void)test_helpers::set_env(std::string("DOSDRIVE_") + letter, std::nullopt);
    (void)test_helpers::set_env("DOSDRIVE_C", dir + "/c");
    (void)test_helpers::set_env("COMSPEC", dir + "/comspec.sh");
    (void)test_helpers::set_env("DBPATH", std::nullopt);
    if (::chdir((dir + "/w").c_str()) != 0)
        platform::exit_process(80);
    if (run_in_saved_directory("x") != 7 || command_directory.filled)
        platform::exit_process(81);
    (void)std::atexit(write_late);
    if (change_directory("\\sub") != 0 || exit_directory.filled)
        platform::exit_process(82);
    orderly_exit(6);
}

TEST_F(DirectoriesFromNoPlace, NothingIsSavedSoNothingIsRestored)
{
    // The re-executed child runs this body again: it takes the parent's
    // directory from the environment instead of making its own.
    const char* const shared = "SUITE_TEST_NO_PLACE_DIR";
    const char* given = std::getenv(shared);
    std::string dir = given != nullptr ? given : fs::canonical(test_helpers::make_temp_dir()).string();
    if (given == nullptr) {
        (void)test_helpers::set_env(shared, dir);
        fs::create_directories(dir + "/c/sub");
        fs::create_directories(dir + "/w");
        for (const char* log : {"/c/errlog", "/c/sub/errlog", "/w/errlog"})
            test_helpers::write_file(dir + log, "old\n");
        write_recording_interpreter(dir + "/comspec.sh", dir + "/log");
    }

    EXPECT_EXIT(run_from_outside(dir), ::testing::ExitedWithCode(6), "");
    (void)test_helpers::set_env(shared, std::nullopt);
    // The command ran where the user was, not at the root of C:.
    EXPECT_EQ(test_helpers::read_file(dir + "/log"), "/c|x|" + dir + "/w\n");
    EXPECT_EQ(test_helpers::read_file(dir + "/c/sub/errlog"), "old\nlate\n");
    EXPECT_EQ(test_helpers::read_file(dir + "/c/errlog"), "old\n");
    EXPECT_EQ(test_helpers::read_file(dir + "/w/errlog"), "old\n");
    test_helpers::remove_tree(dir);
}

}  // namespace
