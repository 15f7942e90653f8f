// Tests of print spooling across drives that DOSDRIVE_X maps, and of
// spellings of one file. The cases for every host are in
// close_actions_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/directories.h"
#include "support/slots.h"
#include "tests/helpers/host_state.h"
#include "tests/helpers/managed_slots.h"
#include "tests/helpers/run_program.h"

namespace {

namespace fs = std::filesystem;
using test_helpers::managed_fd;
using test_helpers::write_script;

// Runs spool_file and deletion at close against real folders mapped as D: and E:, with shell
// scripts standing in for the spooler and the interpreter. A script appends what it saw to a log,
// and a test compares the result, the log and the current directories afterwards. The environment,
// the directories of both drives and exit_directory belong to the whole process, so the fixture
// sets them before a test and clears up after it. A variable that a test changes must be in this
// list to be restored.
const char* const touched_variables[] = {"DOSDRIVE_D", "DOSDRIVE_E", "DOSDRIVE_Q", "COMSPEC", "SPOOLER", "SPOOLDEV"};

// Drives D: and E: over folders of a temporary directory, with a stand-in
// spooler that logs the folder it ran in, its arguments and what it read
// from the file it was given.
class CloseActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saving comes before the first change, or the test's own values would be restored later.
        ASSERT_TRUE(saved_.save(touched_variables));
        dir_ = test_helpers::make_temp_dir();
        for (const char* sub : {"d/work/SUB", "d/work/A B", "e/DB", "e/REPORTS"})
            fs::create_directories(path(sub));
        // The text in a file names its folder, so the log shows which OUT.LST was opened, not just
        // that one was.
        const std::pair<const char*, const char*> files[] = {
            {"d/OUT.LST", "d-root"},       {"d/work/OUT.LST", "work"}, {"d/work/SUB/OUT.LST", "sub"},
            {"e/OUT.LST", "e-root"},       {"e/DB/OUT.LST", "db"},     {"e/REPORTS/OUT.LST", "reports"},
            {"d/work/A B/OUT.LST", "a-b"},
        };
        for (const auto& [name, text] : files)
            test_helpers::write_file(path(name), text);
        (void)test_helpers::set_env("DOSDRIVE_D", path("d"));
        (void)test_helpers::set_env("DOSDRIVE_E", path("e"));
        // The log line is folder, arguments and file text, parted by bars. A file that cannot be
        // read leaves the last field empty.
        write_script(path("spool.sh"), "printf '%s|%s|%s\\n' \"$(pwd -P)\" \"$*\" \"$(cat \"$1\" 2>/dev/null)\" >> " +
                                           path("log") + "\n");
        (void)test_helpers::set_env("SPOOLER", path("spool.sh"));
        // spool_file records the start in exit_directory only while it is unfilled, so a leftover
        // from an earlier test would change the path taken.
        exit_directory.filled = false;
        go_to_start();
    }

    void TearDown() override
    {
        // Closing may still print or delete, so it comes while the folders and variables are in
        // place.
        managed_close_all();
        saved_.restore();
        exit_directory.filled = false;
        test_helpers::remove_tree(dir_);
    }

    // D:\work current, E:\DB the current directory of E:.
    static void go_to_start()
    {
        // Sets E:'s own directory, which E: keeps while D: is current. A failed assertion here
        // leaves only this helper, not the test that called it.
        ASSERT_EQ(platform::set_current_directory("E:\\DB"), 0);
        ASSERT_EQ(platform::set_current_directory("D:\\work"), 0);
        (void)platform::select_disk(3);
        // Disks count from 0 here, so D: is 3.
        ASSERT_EQ(platform::current_disk(), 3);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Links are resolved because the script logs pwd -P. The folder must exist, or fs::canonical
    // throws.
    std::string real(const std::string& name) const { return fs::canonical(path(name)).string(); }

    // Takes the log away as it reads it, so the next row starts with none. When nothing ran there
    // is no file to remove, and fs::remove then just answers false.
    std::string take_log() const
    {
        std::string text = test_helpers::read_file(path("log"));
        fs::remove(path("log"));
        return text;
    }

    std::string dir_;
    test_helpers::host_state saved_;
};

using test_helpers::where;

std::string directory_of_e()
{
    char directory[platform::path_max + 1];
    // Drives count from 1 in this call, with 0 for the current one, so E: is 5. The answer has no
    // drive and no leading separator: "DB".
    if (platform::get_current_directory(5, directory, sizeof directory) != 0)
        return "unreadable";
    return directory;
}

TEST_F(CloseActions, SpoolRunsFromTheFilesDirectoryAndComesBack)
{
    struct row {
        const char* name;
        const char* path;
        int result;
        const char* ran_in;  // below the temporary folder; nullptr: not run
        const char* read;    // what the spooler found under the bare name
    };
    // "E:OUT.LST" has no separator, so the spooler runs in E:'s own current directory, DB. A root
    // path keeps its single separator as the directory. The byte C5 is the letter E with its high
    // bit set, and must not pass for drive E:. Names with blanks or characters the interpreter
    // acts on are refused before any directory changes.
    static const row rows[] = {
        {"bare name", "OUT.LST", 1, "d/work", "work"},
        {"relative path", "SUB\\OUT.LST", 1, "d/work/SUB", "sub"},
        {"relative path, host separator", "SUB/OUT.LST", 1, "d/work/SUB", "sub"},
        {"drive without directory", "E:OUT.LST", 1, "e/DB", "db"},
        {"other drive and directory", "E:\\REPORTS\\OUT.LST", 1, "e/REPORTS", "reports"},
        {"lower-case drive", "e:\\REPORTS\\OUT.LST", 1, "e/REPORTS", "reports"},
        {"same drive", "D:\\work\\SUB\\OUT.LST", 1, "d/work/SUB", "sub"},
        {"root of current drive", "\\OUT.LST", 1, "d", "d-root"},
        {"root of other drive", "E:\\OUT.LST", 1, "e", "e-root"},
        {"no such drive", "Q:\\REPORTS\\OUT.LST", 0, nullptr, nullptr},
        {"high-bit drive byte", "\xC5:\\REPORTS\\OUT.LST", 0, nullptr, nullptr},
        {"no such directory", "MISSING\\OUT.LST", 0, nullptr, nullptr},
        {"no such directory on other drive", "E:\\MISSING\\OUT.LST", 0, nullptr, nullptr},
        {"name the interpreter acts on", "OUT.LST;touch x", 0, nullptr, nullptr},
        {"name with substitution", "SUB\\$(touch x).LST", 0, nullptr, nullptr},
        {"name with a blank", "A B.LST", 0, nullptr, nullptr},
        {"name with a tab", "SUB\\OUT.LST\tx", 0, nullptr, nullptr},
        {"a blank in the directory never reaches the spooler", "A B\\OUT.LST", 1, "d/work/A B", "a-b"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        go_to_start();
        // The first row fills exit_directory; the rows after it make spool_file use its own local
        // record.
        EXPECT_EQ(spool_file(r.path), r.result);
        std::string expected;
        if (r.ran_in != nullptr)
            expected = real(r.ran_in) + "|OUT.LST|" + r.read + "\n";
        EXPECT_EQ(take_log(), expected);
        EXPECT_EQ(where(), "d:\\work");
        EXPECT_EQ(directory_of_e(), "DB");
        // A file x would show that the interpreter had run the touch hidden in a name.
        EXPECT_FALSE(fs::exists(path("d/work/x")));
        EXPECT_FALSE(fs::exists(path("d/work/SUB/x")));
    }
}

TEST_F(CloseActions, SpoolLineIsBuiltFromSpoolerNameAndDevice)
{
    struct row {
        const char* name;
        std::optional<std::string> spooler;
        std::optional<std::string> device;
        std::optional<std::string> line;  // nullopt: refused
    };
    const std::string device_fits(127 - 14, 'L');  // "PRINT OUT.LST " and the device: 127
    // A set but empty SPOOLER is not replaced by PRINT, so that line starts with a blank. The
    // limit counts the terminator: 127 characters fit in the 128-byte buffer, and one more is
    // refused, not cut.
    const row rows[] = {
        {"defaults", std::nullopt, std::nullopt, "PRINT OUT.LST "},
        {"spooler and device", "lp", "LPT1", "lp OUT.LST LPT1"},
        {"empty spooler counts as set", "", std::nullopt, " OUT.LST "},
        {"empty device", std::nullopt, "", "PRINT OUT.LST "},
        {"longest line", std::nullopt, device_fits, "PRINT OUT.LST " + device_fits},
        {"line one too long", std::nullopt, device_fits + "L", std::nullopt},
    };
    // This interpreter runs nothing and logs its second argument, the whole command line, so
    // blanks at either end stay visible.
    write_script(path("comspec.sh"), "printf '%s\\n' \"$2\" >> " + path("log") + "\n");
    // A leading separator means the current drive's root: name C: itself.
    (void)test_helpers::set_env("COMSPEC", "C:" + path("comspec.sh"));
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        (void)test_helpers::set_env("SPOOLER", r.spooler);
        (void)test_helpers::set_env("SPOOLDEV", r.device);
        // The 1 says that the line was handed over; spool_file ignores what the command returned.
        EXPECT_EQ(spool_file("E:\\REPORTS\\OUT.LST"), r.line ? 1 : 0);
        EXPECT_EQ(take_log(), r.line ? *r.line + "\n" : "");
        EXPECT_EQ(where(), "d:\\work");
        EXPECT_EQ(directory_of_e(), "DB");
    }
}

TEST_F(CloseActions, SpoolFillsSavedDirectoryOnlyWhenEmpty)
{
    EXPECT_EQ(spool_file("E:\\REPORTS\\OUT.LST"), 1);
    ASSERT_TRUE(exit_directory.filled);
    EXPECT_EQ(exit_directory.drive, 3);
    EXPECT_STREQ(exit_directory.path, "\\work");

    // Moves away from the recorded directory, so the next spool shows both that the old record
    // stays and that the return goes to SUB.
    ASSERT_EQ(platform::set_current_directory("SUB"), 0);
    EXPECT_EQ(spool_file("OUT.LST"), 1);
    EXPECT_EQ(exit_directory.drive, 3);
    EXPECT_STREQ(exit_directory.path, "\\work");
    EXPECT_EQ(where(), "d:\\work\\SUB");
}

TEST_F(CloseActions, SpoolPutsBackLongDirectoryOfNamedDrive)
{
    std::string deep = "e/DB";
    std::string dos = "DB";
    // Four names of 60 letters make a directory of 246 characters, 2 for "DB" and 61 for each part
    // with its separator, which has to survive being saved and put back.
    for (int i = 0; i < 4; ++i) {
        std::string part(60, static_cast<char>('a' + i));
        deep += "/" + part;
        dos += "\\" + part;
    }
    fs::create_directories(path(deep));
    ASSERT_EQ(platform::set_current_directory(("E:\\" + dos).c_str()), 0);
    EXPECT_EQ(spool_file("E:\\REPORTS\\OUT.LST"), 1);
    EXPECT_EQ(take_log(), real("e/REPORTS") + "|OUT.LST|reports\n");
    // Restoring the starting drive alone would leave E: in REPORTS.
    EXPECT_EQ(directory_of_e(), dos);
    EXPECT_EQ(where(), "d:\\work");
}

TEST_F(CloseActions, OtherSpellingOfTheFileIsLeftOpen)
{
    const char* absolute = "D:\\work\\OUT.LST";
    int other = managed_open_fd(absolute, platform::open_read_only, 0, 0);
    // open_create lets this succeed even where the host takes the lower-case name for a different
    // file.
    int lower =
        managed_open_fd("out.lst", platform::open_read_write | platform::open_create, 0, platform::perm_writable);
    int deleting = managed_open_fd("OUT.LST", platform::open_read_only, MF_DELETE_ON_CLOSE, 0);
    ASSERT_GE(other, 0);
    ASSERT_GE(lower, 0);
    ASSERT_GE(deleting, 0);
    // Deleting first closes another descriptor opened under the same name. Names are matched as
    // they were given, so neither the full path nor the lower-case one counts.
    EXPECT_EQ(managed_close(deleting), 0);
    EXPECT_NE(managed_fd(absolute), -1);
    EXPECT_NE(managed_fd("out.lst"), -1);
    // The file goes although the absolute spelling still has it open, which a POSIX host allows.
    // TearDown closes the two descriptors left.
    EXPECT_FALSE(fs::exists(path("d/work/OUT.LST")));
}

}  // namespace
