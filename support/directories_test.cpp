// Tests of the saved-directory records, drive selection and directory
// changes that hold on every host, on the drive of the test's own temporary
// folder. The cases over drives that DOSDRIVE_X maps, and commands run with
// the place kept, are in directories_posix_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/directories.h"
#include "tests/helpers/host_state.h"
#include "tests/helpers/run_program.h"

namespace {

namespace fs = std::filesystem;
using test_helpers::where;

const char* const touched_variables[] = {"DOSDRIVE_Q"};

// sub and other in a temporary folder, which is current.
class DirectoriesHere : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(saved_.save(touched_variables));
        dir_ = fs::canonical(test_helpers::make_temp_dir()).string();
        fs::create_directories(dir_ + "/sub");
        fs::create_directories(dir_ + "/other");
        // Windows names the folder's drive; on POSIX it lies on C:, the root.
        bool named = dir_.size() > 1 && dir_[1] == ':';
        letter_ = named ? static_cast<char>(dir_[0] | 0x20) : 'c';
        dos_ = named ? dir_.substr(2) : dir_;
        for (char& c : dos_)
            if (c == '/')
                c = '\\';
        exit_directory.filled = false;
        go_home();
    }

    void TearDown() override
    {
        saved_.restore();
        exit_directory.filled = false;
        test_helpers::remove_tree(dir_);
    }

    void go_home() const { ASSERT_EQ(change_directory_on_drive(dir_.c_str()), 0); }

    // The folder, or below it, as where() tells it.
    std::string at(const std::string& below = "") const { return std::string(1, letter_) + ":" + dos_ + below; }

    std::string drive(char letter) const { return std::string(1, letter) + ":"; }

    std::string dir_;
    char letter_ = 'c';
    std::string dos_;  // the folder's path below its drive, DOS form
    test_helpers::host_state saved_;
};

TEST_F(DirectoriesHere, SavedDirectoryRecordsDriveAndPath)
{
    saved_directory record;
    record.filled = false;
    ASSERT_EQ(save_directory(&record), 0);
    EXPECT_TRUE(record.filled);
    EXPECT_EQ(record.drive, platform::current_disk());
    EXPECT_EQ(std::string(record.path), dos_);

    ASSERT_EQ(platform::set_current_directory("\\"), 0);
    restore_directory(&record);
    EXPECT_EQ(fs::current_path(), fs::path(dir_));
}

TEST_F(DirectoriesHere, SelectDriveFoldsCaseAndKeepsCurrentOnMissingDrive)
{
    struct row {
        const char* name;
        char letter;
        bool selects;
    };
    const row rows[] = {
        {"upper case", static_cast<char>(letter_ - 'a' + 'A'), true},
        {"lower case", letter_, true},
        {"no such drive", 'Q', false},
        {"not a letter", '1', false},
        {"high bit", static_cast<char>(0xC5), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        go_home();
        int before = platform::current_disk();
        EXPECT_EQ(select_drive(r.letter), r.selects ? letter_ : 'a' + before);
        EXPECT_EQ(platform::current_disk(), r.selects ? letter_ - 'a' : before);
        EXPECT_EQ(where(), at());
    }
}

TEST_F(DirectoriesHere, ChangeDirectoryOnDrive)
{
    const std::string upper = drive(static_cast<char>(letter_ - 'a' + 'A'));
    struct row {
        const char* name;
        std::string path;
        int result;
        const char* after;  // below the folder
    };
    const row rows[] = {
        {"drive and root path", upper + dos_ + "\\sub", 0, "\\sub"},
        {"lower-case drive", drive(letter_) + dos_ + "\\sub", 0, "\\sub"},
        {"drive and relative path", upper + "sub", 0, "\\sub"},
        {"host separators", upper + dir_.substr(dir_.size() - dos_.size()) + "/other", 0, "\\other"},
        {"drive kept when directory missing", upper + dos_ + "\\missing", -1, ""},
        {"missing drive: change on current one", "Q:sub", 0, "\\sub"},
        {"missing drive and directory", "Q:missing", -1, ""},
        {"no prefix, relative", "sub", 0, "\\sub"},
        {"no prefix, missing", "missing", -1, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        go_home();
        EXPECT_EQ(change_directory_on_drive(r.path.c_str()), r.result);
        EXPECT_EQ(where(), at(r.after));
        EXPECT_FALSE(exit_directory.filled);
    }
}

TEST_F(DirectoriesHere, FirstChangeFillsSavedDirectoryOnly)
{
    ASSERT_EQ(platform::set_current_directory("sub"), 0);
    EXPECT_EQ(change_directory((drive(letter_) + dos_ + "\\other").c_str()), 0);
    EXPECT_EQ(where(), at("\\other"));
    ASSERT_TRUE(exit_directory.filled);
    EXPECT_EQ(exit_directory.drive, letter_ - 'a');
    EXPECT_EQ(std::string(exit_directory.path), dos_ + "\\sub");

    EXPECT_EQ(change_directory("..\\sub"), 0);
    EXPECT_EQ(change_directory("missing"), -1);
    EXPECT_EQ(where(), at("\\sub"));
    EXPECT_EQ(std::string(exit_directory.path), dos_ + "\\sub");

    ASSERT_EQ(platform::set_current_directory("\\"), 0);
    restore_directory(&exit_directory);
    EXPECT_EQ(where(), at("\\sub"));
}

}  // namespace
