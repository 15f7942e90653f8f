// Tests of the host's drives, the directory the layer keeps for each, and
// the host names that drive-relative names stand for.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/windows/host.h"
#include "tests/helpers/run_program.h"
#include "tests/helpers/windows/test_support.h"

namespace {

using windows_test::host_directory;

std::string upper_drive(std::string path)
{
    if (path.size() >= 2 && path[1] == ':' && path[0] >= 'a' && path[0] <= 'z')
        path[0] = static_cast<char>(path[0] - 'a' + 'A');
    return path;
}

// 0 for A:, 25 for Z:, and negative where the path starts with no drive, which the tests use to
// tell that case.
int drive_of(const std::string& path)
{
    return platform::host::drive_prefix(path.c_str());
}

// The layer's text for a drive's directory ("" for its root), or "-1".
std::string directory_of(int drive_code, std::size_t size = platform::path_max + 1)
{
    // The fill of question marks shows whether a refused call wrote its empty text: a buffer left
    // alone gives "-1 but not emptied", which matches no expected value.
    std::string out(size, '?');
    if (platform::get_current_directory(drive_code, out.data(), size) != 0)
        return out.c_str()[0] == '\0' ? "-1" : "-1 but not emptied";
    return out.c_str();
}

// The DOS form of a full host directory.
std::string dos_form(const std::string& full)
{
    // Drops the three characters of "X:\", so "C:\tmp\a" gives "tmp\a" and the root "C:\" gives
    // "". The path must be full, as substr throws on anything shorter than three characters.
    return full.substr(3);
}

// Looks from Z: down to A: for a letter whose bit is clear in the host's drive mask; -1 when all
// 26 are taken.
int missing_drive()
{
    DWORD drives = ::GetLogicalDrives();
    for (int d = 25; d >= 0; --d) {
        if ((drives & (1u << d)) == 0)
            return d;
    }
    return -1;
}

// Two directories of ours on two different drives: the temporary folder
// (C: under Wine) and the working directory (Z: under Wine).
class Drives : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH + 1];
        DWORD n = ::GetTempPathA(sizeof temp, temp);
        ASSERT_GT(n, 0u);
        std::string temp_dir(temp, n);
        // The host ends the temporary path with a backslash, which is taken off here. Stopping at
        // three characters keeps a root whole: "C:" without its backslash would mean the drive's
        // current directory.
        while (temp_dir.size() > 3 && (temp_dir.back() == '\\' || temp_dir.back() == '/'))
            temp_dir.pop_back();
        // Both names are kept with an upper-case letter, so that they can be compared directly
        // with what the layer answers and records.
        other_ = upper_drive(windows_test::make_temp_dir(temp_dir));
        here_ = upper_drive(windows_test::make_temp_dir(host_directory()));
        ASSERT_FALSE(other_.empty());
        ASSERT_FALSE(here_.empty());
        ASSERT_TRUE(::CreateDirectoryA((other_ + "\\sub").c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryA((here_ + "\\sub").c_str(), nullptr));
    }

    // Also called by hand at the end of a fresh process, which leaves through std::exit and so
    // never gets here by itself.
    void TearDown() override
    {
        test_helpers::remove_tree(other_);
        test_helpers::remove_tree(here_);
    }

    // False where the temporary folder and the working directory share a drive; the cases that
    // need two then skip themselves.
    bool two_drives() const { return drive_of(other_) != drive_of(here_); }

    // The drive table is filled at first use, so a case about the start
    // runs in a fresh process that touches the layer only in body. A death
    // test shows only the child's standard error: failures are printed there.
    template <typename Body>
    void in_fresh_process(Body body)
    {
        // On Windows a death test starts the program again and runs the test from its beginning up
        // to this statement. The child therefore goes through SetUp too and has directories of its
        // own to remove. A failed ASSERT in body returns from body alone, so the clean-up and the
        // report below still run, and the exit code carries the verdict to the parent.
        EXPECT_EXIT(
            {
                body();
                TearDown();
                const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
                for (int i = 0; i < result->total_part_count(); ++i) {
                    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
                    // Successes can be recorded as parts as well; only failures are printed. The
                    // file name is null where the place of a failure is not known.
                    if (part.failed())
                        std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                                     part.line_number(), part.message());
                }
                std::exit(::testing::Test::HasFailure() ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }

    std::string other_;
    std::string here_;
};

TEST_F(Drives, StartOnTheWorkingDirectorysDrive)
{
    windows_test::kept_variables kept({"=C:", "=D:"});
    in_fresh_process([] {
        std::string start = upper_drive(host_directory());
        int drive = drive_of(start);
        ASSERT_GE(drive, 0);
        // The first call into the layer in this process: it reads the working directory and
        // settles the current drive.
        EXPECT_EQ(platform::current_disk(), drive);
        // Code 0 asks for the current drive and code d + 1 for drive d (1 is A:), so both
        // questions must get the same answer.
        EXPECT_EQ(directory_of(0), dos_form(start));
        EXPECT_EQ(directory_of(drive + 1), dos_form(start));
        EXPECT_EQ(upper_drive(host_directory()), start) << "the working directory never moves by itself";
    });
}

// The layer reads "=X:" once, at the first question about a drive, and keeps the result, so each
// row needs a process of its own.
TEST_F(Drives, AnotherDriveStartsWhereTheShellLeftItOrAtItsRoot)
{
    if (!two_drives())
        GTEST_SKIP() << "needs a second drive";
    int drive = drive_of(other_);
    std::string variable = std::string("=") + static_cast<char>('A' + drive) + ":";
    windows_test::kept_variables kept({variable});
    struct row {
        const char* name;
        std::optional<std::string> value;
        std::string directory;
    };
    // A value counts only if its full form lies on the asked drive and is an existing directory.
    // "X:\t\sub\..\sub\" is first reduced to "X:\t\sub"; the last two rows fail one of these
    // checks and fall back to the root, whose text is "".
    const row rows[] = {
        {"no variable: the root", std::nullopt, ""},
        {"the shell's directory", other_ + "\\sub", dos_form(other_) + "\\sub"},
        {"in the shell's form", other_ + "\\sub\\..\\sub\\", dos_form(other_) + "\\sub"},
        {"a directory that is gone: the root", other_ + "\\gone", ""},
        {"a directory on another drive: the root", here_, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        (void)windows_test::set_variable(variable, r.value);
        in_fresh_process([&] { EXPECT_EQ(directory_of(drive + 1), r.directory); });
    }
}

TEST_F(Drives, AWorkingDirectoryOnNoDriveStaysUntilTheProgramMoves)
{
    // Windows has this on a network share; Wine, more simply, in \\?\unix\.
    if (!windows_test::under_wine())
        GTEST_SKIP() << "needs a working directory on no drive";
    for (bool select_current : {false, true}) {
        SCOPED_TRACE(select_current ? "selecting the current drive" : "selecting another drive");
        in_fresh_process([&] {
            // This must come before the first call into the layer, which looks at the working
            // directory once and remembers that it lies on no drive.
            ASSERT_TRUE(::SetCurrentDirectoryA("\\\\?\\unix\\tmp"));
            std::string start = host_directory();
            ASSERT_LT(drive_of(start), 0);
            int current = platform::current_disk();
            EXPECT_EQ(directory_of(0), "-1");
            EXPECT_EQ(directory_of(current + 1), "-1");
            char out[platform::path_max + 1];
            // A name without a drive is passed on as it is, since the host resolves it against the
            // working directory, wherever that is.
            EXPECT_EQ(platform::host::host_path("name", out, sizeof out), 0);
            EXPECT_STREQ(out, "name");
            std::string here_relative = std::string(1, static_cast<char>('A' + current)) + ":name";
            // A drive-relative name needs the drive's directory, and the current drive has none
            // while the working directory is detached.
            EXPECT_EQ(platform::host::host_path(here_relative.c_str(), out, sizeof out), -1);
            EXPECT_EQ(host_directory(), start) << "nothing moves by itself";
            if (select_current) {
                // Selecting a drive answers with the number of drives. Even selecting the one
                // already current ends the detached state and moves the host, here to the root.
                EXPECT_EQ(platform::select_disk(current), platform::drive_count);
                EXPECT_EQ(directory_of(0), "");
                EXPECT_EQ(upper_drive(host_directory()), std::string(1, static_cast<char>('A' + current)) + ":\\");
            } else {
                // Were here_ on the current drive, the change below would move the host at once,
                // and the case would show nothing.
                ASSERT_NE(drive_of(here_), current);
                EXPECT_EQ(platform::set_current_directory(here_.c_str()), 0);
                // The new directory is only recorded for its drive; the host moves there when that
                // drive is selected.
                EXPECT_EQ(host_directory(), start) << "a change on another drive";
                EXPECT_EQ(platform::select_disk(drive_of(here_)), platform::drive_count);
                EXPECT_EQ(directory_of(0), dos_form(here_));
                EXPECT_EQ(upper_drive(host_directory()), here_);
            }
        });
    }
}

TEST_F(Drives, KeepEachDrivesDirectoryAcrossChanges)
{
    if (!two_drives())
        GTEST_SKIP() << "needs a second drive";
    windows_test::kept_place kept;
    int c = drive_of(other_);
    int z = drive_of(here_);
    std::string c_variable = std::string("=") + static_cast<char>('A' + c) + ":";
    // Z's drive is made current first, so that setting its directory also moves the host.
    ASSERT_EQ(platform::select_disk(z), platform::drive_count);
    ASSERT_EQ(platform::set_current_directory(here_.c_str()), 0);
    EXPECT_EQ(upper_drive(host_directory()), here_);

    // A change on another drive moves nothing here.
    ASSERT_EQ(platform::set_current_directory(other_.c_str()), 0);
    EXPECT_EQ(directory_of(c + 1), dos_form(other_));
    EXPECT_EQ(upper_drive(host_directory()), here_);
    EXPECT_EQ(platform::current_disk(), z);

    ASSERT_EQ(platform::select_disk(c), platform::drive_count);
    EXPECT_EQ(platform::current_disk(), c);
    EXPECT_EQ(upper_drive(host_directory()), other_);
    ASSERT_EQ(platform::set_current_directory("sub"), 0);
    EXPECT_EQ(upper_drive(host_directory()), other_ + "\\sub");

    // Back and forth: each drive is where we left it, for us, for the
    // host and, through "=X:", for the programs we start.
    ASSERT_EQ(platform::select_disk(z), platform::drive_count);
    EXPECT_EQ(upper_drive(host_directory()), here_);
    EXPECT_EQ(directory_of(c + 1), dos_form(other_) + "\\sub");
    EXPECT_EQ(windows_test::variable(c_variable), other_ + "\\sub");
    // With c at "X:\t\sub", "X:.." is joined to that directory and gives "X:\t", although the
    // other drive is current.
    std::string relative = std::string(1, static_cast<char>('A' + c)) + ":..";
    ASSERT_EQ(platform::set_current_directory(relative.c_str()), 0);
    EXPECT_EQ(directory_of(c + 1), dos_form(other_));
    ASSERT_EQ(platform::select_disk(c), platform::drive_count);
    EXPECT_EQ(upper_drive(host_directory()), other_);
    EXPECT_EQ(directory_of(z + 1), dos_form(here_));

    // A drive whose directory went away meanwhile is entered at its root.
    ASSERT_EQ(platform::set_current_directory("sub"), 0);
    // Leaving the drive comes before the removal, because Windows does not remove a directory that
    // is a process's working directory.
    ASSERT_EQ(platform::select_disk(z), platform::drive_count);
    ASSERT_TRUE(::RemoveDirectoryA((other_ + "\\sub").c_str()));
    // The layer still holds the removed directory. The host refuses to enter it, so the root is
    // entered and recorded in its place.
    ASSERT_EQ(platform::select_disk(c), platform::drive_count);
    EXPECT_EQ(platform::current_disk(), c);
    EXPECT_EQ(directory_of(0), "");
    EXPECT_EQ(upper_drive(host_directory()), other_.substr(0, 3));
}

TEST_F(Drives, ADriveThatDoesNotExistChangesNothing)
{
    int missing = missing_drive();
    ASSERT_GE(missing, 0);
    windows_test::kept_place kept;
    ASSERT_EQ(platform::set_current_directory(here_.c_str()), 0);
    int current = platform::current_disk();
    std::string before = directory_of(0);
    // The answer is the number of drives even for a bad drive, so a refusal shows only in the
    // current drive staying put. The numbers outside 0 to 25 must be turned away before they are
    // used as a shift count.
    for (int drive : {missing, -1, 26, 1000}) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(platform::select_disk(drive), platform::drive_count);
        EXPECT_EQ(platform::current_disk(), current);
    }
    EXPECT_EQ(directory_of(missing + 1), "-1");
    EXPECT_EQ(directory_of(-5), "-1");
    // Code 27 is drive 26, one past Z:.
    EXPECT_EQ(directory_of(27), "-1");
    std::string root = std::string(1, static_cast<char>('A' + missing)) + ":\\";
    EXPECT_EQ(platform::set_current_directory(root.c_str()), -1);
    EXPECT_EQ(directory_of(0), before);
    EXPECT_EQ(upper_drive(host_directory()), here_);
}

TEST_F(Drives, SetCurrentDirectoryRefusesWhatIsNoDirectoryOfThatDrive)
{
    windows_test::kept_place kept;
    ASSERT_EQ(platform::set_current_directory(here_.c_str()), 0);
    test_helpers::write_file(here_ + "\\file", "x");
    std::string letter(1, here_[0]);
    std::string parent = here_.substr(0, here_.rfind('\\'));
    struct row {
        std::string path;
        int result;
        std::string directory;  // afterwards, in full
    };
    // A bare "X:" leaves nothing after the colon and is refused like an empty path. A leading
    // separator starts from the root, and ".." stops there, so "\..\.." ends at "X:\". "NUL" has a
    // full form that is a device name on no drive.
    const row rows[] = {
        {"missing", -1, here_},
        {"file", -1, here_},
        {"", -1, here_},
        {letter + ":", -1, here_},
        {"sub\\", 0, here_ + "\\sub"},
        {"sub\\..\\sub\\.\\..", 0, here_},
        {"..", 0, parent},
        {"/" + here_.substr(3) + "/sub", 0, here_ + "\\sub"},
        {letter + ":..", 0, parent},
        {"\\..\\..", 0, letter + ":\\"},
        {here_, 0, here_},
        {"NUL", -1, here_},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("\"" + r.path + "\"");
        // Rows that succeed move the working directory, and the relative paths of the next row
        // count from here_.
        ASSERT_EQ(platform::set_current_directory(here_.c_str()), 0);
        EXPECT_EQ(platform::set_current_directory(r.path.c_str()), r.result);
        EXPECT_EQ(upper_drive(host_directory()), r.directory);
        // Puts the layer's drive and text together as a full path, to check that the layer and the
        // host agree on the place.
        EXPECT_EQ(std::string(1, static_cast<char>('A' + platform::current_disk())) + ":\\" + directory_of(0),
                  r.directory);
    }
    EXPECT_EQ(platform::set_current_directory(nullptr), -1);
}

TEST_F(Drives, ADirectoryTextThatDoesNotFitIsRefusedNotCut)
{
    windows_test::kept_place kept;
    ASSERT_EQ(platform::set_current_directory(here_.c_str()), 0);
    std::string text = dos_form(here_);
    // The size counts the ending zero: a text of n characters fits in n + 1 bytes and is refused
    // at n, with the buffer emptied.
    EXPECT_EQ(directory_of(0, text.size() + 1), text);
    EXPECT_EQ(directory_of(0, text.size()), "-1");
    EXPECT_EQ(platform::get_current_directory(0, nullptr, 10), -1);
    ASSERT_EQ(platform::set_current_directory("\\"), 0);
    // A root's text is empty, so one byte for the ending zero is enough.
    EXPECT_EQ(directory_of(0, 1), "");
}

TEST_F(Drives, DriveRelativeNamesAreMadeWholeOthersGoAsTheyAre)
{
    if (!two_drives())
        GTEST_SKIP() << "needs a second drive";
    windows_test::kept_place kept;
    ASSERT_EQ(platform::set_current_directory(here_.c_str()), 0);
    // Sets the other drive's directory without leaving here_, so the rows can tell the two drives'
    // directories apart.
    ASSERT_EQ(platform::set_current_directory((other_ + "\\sub").c_str()), 0);
    std::string c(1, other_[0]);
    std::string z(1, here_[0]);
    std::string q(1, static_cast<char>('A' + missing_drive()));
    struct row {
        std::string name;
        int result;
        std::string path;
    };
    // Joining only puts the drive's directory in front: "..", "." and "/" stay as written, and a
    // bare "X:" gets no trailing backslash. Names with a separator after the colon, or with no
    // drive, are copied unchanged, and a letter without a drive is refused.
    const row rows[] = {
        {c + ":name", 0, other_ + "\\sub\\name"},
        {c + ":", 0, other_ + "\\sub"},
        {c + ":..\\x/y", 0, other_ + "\\sub\\..\\x/y"},
        {z + ":name", 0, here_ + "\\name"},
        {c + ":\\name", 0, c + ":\\name"},
        {c + ":/name", 0, c + ":/name"},
        {"\\name", 0, "\\name"},
        {"a\\b/c", 0, "a\\b/c"},
        {"NUL", 0, "NUL"},
        {q + ":name", -1, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        char out[platform::path_max + 1] = "";
        EXPECT_EQ(platform::host::host_path(r.name.c_str(), out, sizeof out), r.result);
        // After a refusal the contents of out are not part of what is checked.
        if (r.result == 0) {
            EXPECT_EQ(out, r.path);
        }
    }
    // Room for seven characters and the ending zero: "1234567" just fits, "12345678" would need
    // nine bytes, and the joined name is longer still.
    char small[8];
    EXPECT_EQ(platform::host::host_path((c + ":name").c_str(), small, sizeof small), -1);
    EXPECT_EQ(platform::host::host_path("12345678", small, sizeof small), -1);
    EXPECT_EQ(platform::host::host_path("1234567", small, sizeof small), 0);
}

}  // namespace
