// Tests of the drive table, per-drive current directories and host paths.
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/host.h"
#include "tests/helpers/run_program.h"

namespace {

namespace fs = std::filesystem;

// The drive table is process-wide and filled at first use, so every case
// runs in a fresh process (re-executed, not forked from a used one) that
// sets its variables and working directory before touching the layer.
class Drives : public ::testing::Test {
protected:
    // With "threadsafe", gtest starts the test binary again for each death test, and the child
    // runs the test body from its top until it reaches the chosen one. Code placed before
    // in_fresh_process therefore runs in the child too, and must not call the layer.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Adds nothing but a suite name; SetUp, and with it the re-executed child, comes from Drives.
class DrivesPathNames : public Drives {};

// Drives that the caller's environment happens to map would change which root holds the working
// directory. With no variable set, drive_value leaves C: alone, standing for "/".
void clear_drive_variables()
{
    // Goes over the letters themselves, so that drives a test does not mention are unset as well.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        (void)test_helpers::set_env(std::string("DOSDRIVE_") + letter, std::nullopt);
}

// The layer reads the variable at each lookup, so calling this in the middle of a test remaps the
// drive at the next call. An empty directory counts as unset, and a relative one is joined to the
// directory the process started in.
void set_drive(char letter, const std::string& directory)
{
    (void)test_helpers::set_env(std::string("DOSDRIVE_") + letter, directory);
}

// A death test shows only the child's standard error, where gtest does not
// print failures: print them there ourselves.
[[noreturn]] void report_failures_and_exit()
{
    // Still inside the running test here, so the result holds the checks recorded so far in this
    // child.
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result->GetTestPartResult(i);
        // Covers both EXPECT and ASSERT failures. A part may carry no file name, hence the "?".
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                         part.message());
    }
    // Leaves from within the death test's statement; in_fresh_process takes exit code 0 as success
    // and anything else as failure.
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

// Runs body(tmp) in a fresh process with no drive variables, tmp a new real
// directory; the process fails when any check in body failed.
template <typename Body>
void in_fresh_process(Body body)
{
    // The block runs in the child, while the parent looks at the exit code; the empty pattern
    // accepts whatever was printed. An ASSERT that fails in body returns from body alone, so the
    // clean-up and the report still follow. The path is made canonical because the layer keeps
    // realpath results: under a temporary directory reached through a symlink, comparisons with
    // tmp would otherwise fail. In a loop over rows, the child passes over the death tests before
    // its own.
    EXPECT_EXIT(
        {
            clear_drive_variables();
            std::string made = test_helpers::make_temp_dir();
            std::string tmp = fs::canonical(made).string();
            body(tmp);
            test_helpers::remove_tree(made);
            report_failures_and_exit();
        },
        ::testing::ExitedWithCode(0), "");
}

// "" when the directory has no readable name, which equals none of the absolute paths it is
// compared with.
std::string host_cwd()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// drive_code 0 is the current drive, 1 A:; "<none>" when the call fails.
std::string dos_directory(int drive_code)
{
    // The layer's own directory buffers have this size, so any directory it holds fits.
    char buffer[platform::path_max + 1];
    if (platform::get_current_directory(drive_code, buffer, sizeof buffer) != 0)
        return "<none>";
    return buffer;
}

// tmp/rest in DOS form on C: at "/".
std::string on_c(const std::string& host)
{
    // A DOS directory is told without its leading separator: "/tmp/a" becomes "tmp\a". This
    // matches drive_directory, which skips root_length characters, 1 for the root "/".
    std::string out = host.substr(1);
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

// A failure needs a text of its own, since host_path succeeds on an empty name and gives "".
std::string resolved(const char* name)
{
    char buffer[platform::path_max + 1];
    if (platform::host::host_path(name, buffer, sizeof buffer) != 0)
        return "<none>";
    return buffer;
}

// Counted from A: as 0, as select_disk and current_disk do. get_current_directory counts from 1,
// so the tests pass drive_d + 1 to ask about D:.
constexpr int drive_c = 2, drive_d = 3, drive_e = 4;

// Exercises the choice in ensure_place: among the drives whose root holds the start, the one with
// the longest root wins. With D: at tmp, E: at tmp/a and a start in tmp/a/b, all three drives hold
// it, E:'s root is the longest, and the rest is "b".
TEST_F(Drives, StartsOnTheDriveThatHoldsTheWorkingDirectoryMostClosely)
{
    struct row {
        const char* name;
        const char* d_root;  // relative to tmp; nullptr: unset
        const char* e_root;
        const char* cwd;
        int drive;
        const char* directory;  // nullptr: the working directory on C:
    };
    // The symlink row works because realpath turns tmp/link into tmp/a, which is how getcwd names
    // the start. In the last row tmp/a/b is a textual prefix of tmp/a/bc, but the next character
    // is 'c' rather than '/' or the end, so lies_within refuses it.
    static const row rows[] = {
        {"C: alone holds everything", nullptr, nullptr, "a/b", drive_c, nullptr},
        {"a mapped drive beats C:", ".", nullptr, "a/b", drive_d, "a\\b"},
        {"the longest match wins", ".", "a", "a/b", drive_e, "b"},
        {"a root through a symlink", nullptr, "link", "a/b", drive_e, "b"},
        {"the root itself", "a/b", nullptr, "a/b", drive_d, ""},
        {"a name that merely starts like a root", "a/b", nullptr, "a/bc", drive_c, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        in_fresh_process([&](const std::string& tmp) {
            fs::create_directories(tmp + "/a/b");
            fs::create_directories(tmp + "/a/bc");
            fs::create_directory_symlink(tmp + "/a", tmp + "/link");
            if (r.d_root != nullptr)
                set_drive('D', tmp + "/" + r.d_root);
            if (r.e_root != nullptr)
                set_drive('E', tmp + "/" + r.e_root);
            // Has to come before the first call into the layer, which records the start and
            // settles the current drive once for the process.
            ASSERT_EQ(::chdir((tmp + "/" + r.cwd).c_str()), 0);
            EXPECT_EQ(platform::current_disk(), r.drive);
            EXPECT_EQ(dos_directory(0), r.directory ? r.directory : on_c(tmp + "/" + r.cwd));
            // Every other drive starts at its root.
            if (r.drive != drive_c) {
                EXPECT_EQ(dos_directory(drive_c + 1), "");
            }
            if (r.d_root != nullptr && r.drive != drive_d) {
                EXPECT_EQ(dos_directory(drive_d + 1), "");
            }
            // Finding the place must leave the host where it is: the chdir in map_drive waits for
            // place.ready, which ensure_place sets after looking at the drives.
            EXPECT_EQ(host_cwd(), tmp + "/" + r.cwd);
        });
    }
}

// Where the host working directory is, told by identity: a deleted or
// too deep directory has no name to compare.
struct place {
    dev_t device;
    ino_t inode;
};

// stat on "." reaches the directory the process holds, even after its last name is gone or when
// its path is too long to write down.
place here()
{
    struct stat st;
    if (::stat(".", &st) != 0)
        return {0, 0};
    return {st.st_dev, st.st_ino};
}

// Inode numbers are unique within one device, so both members are needed.
bool operator==(const place& a, const place& b)
{
    return a.device == b.device && a.inode == b.inode;
}

// Long enough to pass PATH_MAX in a few levels, yet short enough for the usual limit of 255 bytes
// on a single name.
const std::string long_component(200, 'n');

// Goes down from the working directory until it is deeper than the longest
// host path. The number of levels made.
int go_too_deep()
{
    int depth = 0;
    // Each level adds the name and a separator, 201 bytes. With a PATH_MAX of 4096, 20 levels make
    // 4020 and the loop goes on; 21 make 4221 and it stops.
    while (static_cast<std::size_t>(depth) * (long_component.size() + 1) <= PATH_MAX) {
        // Goes one relative step at a time, as no single path could name the deepest level.
        if (::mkdir(long_component.c_str(), 0700) != 0 || ::chdir(long_component.c_str()) != 0)
            break;
        ++depth;
    }
    return depth;
}

// Climbs back out of go_too_deep's levels, removing them and what the
// deepest one holds.
void climb_out(int depth, const char* file)
{
    (void)::unlink(file);
    // Needs the working directory to be the deepest level still, with nothing left in it: each
    // turn steps up first and then removes the level just left, by its relative name. A failure
    // ends the climb.
    for (; depth > 0; --depth)
        if (::chdir("..") != 0 || ::rmdir(long_component.c_str()) != 0)
            break;
}

// The first two are meant to leave ensure_place without a readable start. The third has a readable
// one that no drive's root holds.
enum class start_in { deleted, too_deep, outside };

// A working directory that is no place on any drive: the process stays
// where it was started, relative names mean what they meant to the shell,
// and C:, though current, tells no directory.
TEST_F(Drives, WorkingDirectoryThatIsNoPlaceOnADriveIsLeftAlone)
{
    struct row {
        const char* name;
        start_in start;
        bool c_elsewhere;  // DOSDRIVE_C names tmp/c
    };
    // The "outside" row has to move C:, because at its default "/" it would hold any readable
    // start. For the same reason the rows that leave C: alone depend on the start being
    // unreadable.
    static const row rows[] = {
        {"deleted", start_in::deleted, false},
        {"deleted, C: elsewhere", start_in::deleted, true},
        {"deeper than the longest path", start_in::too_deep, false},
        {"outside every drive", start_in::outside, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        in_fresh_process([&](const std::string& tmp) {
            fs::create_directories(tmp + "/c");
            fs::create_directories(tmp + "/d/x");
            fs::create_directories(tmp + "/w");
            set_drive('D', tmp + "/d");
            if (r.c_elsewhere)
                set_drive('C', tmp + "/c");
            // Empty for the default root, so that adding "/x" gives "/x" and not "//x".
            std::string c_root = r.c_elsewhere ? tmp + "/c" : "";
            // Unique, as C: may be the real "/".
            std::string made = "made-by-drives-test-" + std::to_string(::getpid());
            ASSERT_EQ(::chdir((tmp + "/w").c_str()), 0);
            int depth = 0;
            // An empty directory can be removed while a process stands in it; the process keeps it
            // as its working directory, without a name.
            if (r.start == start_in::deleted)
                ASSERT_EQ(::rmdir((tmp + "/w").c_str()), 0);
            else if (r.start == start_in::too_deep)
                depth = go_too_deep();
            // Taken before the first call into the layer, so that any move the layer makes shows
            // up as a difference.
            const place start = here();

            EXPECT_EQ(platform::current_disk(), drive_c);
            // C: is current but detached, so asking for the current drive and asking for C: by
            // number must both fail. D: is unaffected and stands at its root.
            EXPECT_EQ(dos_directory(0), "<none>");
            EXPECT_EQ(dos_directory(drive_c + 1), "<none>");
            EXPECT_EQ(dos_directory(drive_d + 1), "");
            // Stops the body here on failure, because the steps below create a file by relative
            // name and would do so in the wrong directory.
            ASSERT_TRUE(here() == start) << "the layer moved the working directory";

            EXPECT_EQ(resolved("name"), "name");
            EXPECT_EQ(resolved("sub\\name"), "sub/name");
            // On a detached current drive host_path drops the prefix and leaves the rest to the
            // host. With nothing left it gives ".", as an empty path names no directory.
            EXPECT_EQ(resolved("C:name"), "name");
            EXPECT_EQ(resolved("C:"), ".");
            // Rooted names need the drive's root and not its directory, so they resolve even while
            // C: is detached.
            EXPECT_EQ(resolved("\\x"), c_root + "/x");
            EXPECT_EQ(resolved("C:\\x"), c_root + "/x");
            EXPECT_EQ(resolved("D:x"), tmp + "/d/x");

            // A relative name is made where the shell means it, or nowhere.
            int fd = platform::open_file(made.c_str(), platform::open_write_only | platform::open_create,
                                         platform::perm_writable);
            struct stat st;
            // Nothing can be created in a removed directory, so the open has to fail instead of
            // falling back to some other place.
            if (r.start == start_in::deleted) {
                EXPECT_EQ(fd, -1);
            } else {
                EXPECT_GE(fd, 0);
                EXPECT_EQ(::stat(made.c_str(), &st), 0);
            }
            if (fd >= 0)
                (void)platform::close_file(fd);
            // Looks where the file would have landed had C:'s root been taken for the current
            // directory. If it is there, it is removed, since it may lie in the host's real root.
            bool in_root = ::stat((c_root + "/" + made).c_str(), &st) == 0;
            EXPECT_FALSE(in_root);
            if (in_root)
                (void)::unlink((c_root + "/" + made).c_str());

            // Changes that fail, or that name another drive, leave it so.
            const char* kept[] = {"missing", "C:missing", "", "D:\\x"};
            // The first two are looked up from the host's directory and not found, and "" is
            // refused for being empty. "D:\x" succeeds, but as D: is not the current drive it
            // updates D:'s slot alone, with no chdir. The select_disk call after each names a
            // drive out of range.
            for (const char* path : kept) {
                SCOPED_TRACE(path);
                EXPECT_EQ(platform::set_current_directory(path), path[0] == 'D' ? 0 : -1);
                (void)platform::select_disk(platform::drive_count);
                EXPECT_EQ(platform::current_disk(), drive_c);
                EXPECT_EQ(dos_directory(0), "<none>");
                EXPECT_TRUE(here() == start);
            }
            // The change made in the loop above was kept in D:'s slot although D: was never
            // selected.
            EXPECT_EQ(dos_directory(drive_d + 1), "x");
            // Nor does C: mapped anew.
            fs::create_directory(tmp + "/c2");
            // The new root counts from the next lookup on, as "\x" shows. The directory stays
            // unknown and the host stays put, because map_drive skips its chdir while the place is
            // detached.
            set_drive('C', tmp + "/c2");
            EXPECT_EQ(dos_directory(0), "<none>");
            EXPECT_EQ(resolved("\\x"), tmp + "/c2/x");
            EXPECT_TRUE(here() == start);

            // climb_out starts from the deepest level and unlinks the file by its relative name,
            // so it must run while the process is still there. A deleted start has nothing to
            // clean up.
            if (r.start == start_in::too_deep)
                climb_out(depth, made.c_str());
            else if (r.start == start_in::outside)
                (void)::unlink(made.c_str());
        });
    }
}

// Once the program selects a drive or changes directory on C:, the usual
// rules hold again.
TEST_F(Drives, OwnMoveFromNoPlaceRestoresTheUsualRules)
{
    struct row {
        const char* name;
        start_in start;
        // A single capital letter is read as a drive to select, so a directory used as a step
        // needs another kind of name.
        const char* first;   // a drive letter to select, or a directory to change to
        const char* second;  // then, on the usual rules; nullptr for none
        int drive;
        const char* directory;  // below the drive's root
    };
    // "into" is a symlink in tmp/w to tmp/c/sub. Taken from where the host is, its real path lies
    // within C:'s root, so the change is accepted and C: stands in "sub". After that "inner" is
    // joined to C:'s own directory, giving "sub\inner".
    static const row rows[] = {
        {"select C:", start_in::outside, "C", nullptr, drive_c, ""},
        {"select D:, then C:", start_in::outside, "D", "C", drive_c, ""},
        {"select D:", start_in::deleted, "D", nullptr, drive_d, ""},
        {"change to C:'s root", start_in::outside, "\\", nullptr, drive_c, ""},
        {"change to C:'s root from a deleted directory", start_in::deleted, "\\", nullptr, drive_c, ""},
        {"change from the root", start_in::outside, "\\sub", "..", drive_c, ""},
        {"change with the drive named", start_in::outside, "C:\\sub", nullptr, drive_c, "sub"},
        {"relative change, from where the host is", start_in::outside, "into", "inner", drive_c, "sub\\inner"},
        {"relative change with the drive named", start_in::outside, "C:into", nullptr, drive_c, "sub"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        in_fresh_process([&](const std::string& tmp) {
            fs::create_directories(tmp + "/c/sub/inner");
            fs::create_directories(tmp + "/d");
            fs::create_directories(tmp + "/w");
            fs::create_directory_symlink(tmp + "/c/sub", tmp + "/w/into");
            set_drive('C', tmp + "/c");
            set_drive('D', tmp + "/d");
            ASSERT_EQ(::chdir((tmp + "/w").c_str()), 0);
            if (r.start == start_in::deleted) {
                // Removes the link and not what it points to; rmdir needs tmp/w empty.
                fs::remove(tmp + "/w/into");
                ASSERT_EQ(::rmdir((tmp + "/w").c_str()), 0);
            }
            // The first call into the layer: it settles the place and makes sure that the row
            // really starts detached.
            ASSERT_EQ(dos_directory(0), "<none>");
            for (const char* step : {r.first, r.second}) {
                if (step == nullptr)
                    continue;
                // A lone backslash has length 1 too, but falls outside 'A' to 'Z' and so counts as
                // a directory.
                if (std::strlen(step) == 1 && step[0] >= 'A' && step[0] <= 'Z')
                    (void)platform::select_disk(step[0] - 'A');
                else
                    EXPECT_EQ(platform::set_current_directory(step), 0) << step;
            }
            std::string root = tmp + (r.drive == drive_c ? "/c" : "/d");
            std::string host = root;
            if (r.directory[0] != '\0') {
                // Added only when something follows, because at a drive's root the host path has
                // no trailing separator.
                host += "/";
                for (const char* c = r.directory; *c != '\0'; ++c)
                    host += *c == '\\' ? '/' : *c;
            }
            EXPECT_EQ(platform::current_disk(), r.drive);
            EXPECT_EQ(dos_directory(0), r.directory);
            EXPECT_EQ(host_cwd(), host);
            std::string letter(1, static_cast<char>('C' + r.drive - drive_c));
            // The full path shows that the drive is attached again: while detached, the prefix
            // would just be dropped and the result be "name".
            EXPECT_EQ(resolved((letter + ":name").c_str()), host + "/name");
            EXPECT_EQ(resolved("name"), "name");
        });
    }
}

// Without a readable start, a relative root would move with every change
// of directory the program makes.
TEST_F(Drives, RelativeRootNeedsAReadableStart)
{
    in_fresh_process([](const std::string& tmp) {
        // tmp/c/e is there to be found by mistake: once the program has moved to tmp/c, the root
        // "e" would name a real directory if it were looked up from the current one.
        fs::create_directories(tmp + "/c/e");
        fs::create_directories(tmp + "/w");
        set_drive('C', tmp + "/c");
        set_drive('E', "e");
        ASSERT_EQ(::chdir((tmp + "/w").c_str()), 0);
        // Removing the start before the first call leaves table.start empty, so resolve_root
        // refuses E:'s relative value from then on.
        ASSERT_EQ(::rmdir((tmp + "/w").c_str()), 0);
        ASSERT_EQ(platform::set_current_directory("\\"), 0);
        ASSERT_EQ(host_cwd(), tmp + "/c");
        EXPECT_EQ(dos_directory(drive_e + 1), "<none>");
        EXPECT_EQ(resolved("E:x"), "<none>");
    });
}

TEST_F(Drives, RelativeRootIsTakenFromTheStartingDirectory)
{
    in_fresh_process([](const std::string& tmp) {
        // The inner "data" is a trap: from tmp/data/sub, the value "data" would lead to
        // tmp/data/sub/data if it were taken from the current directory.
        fs::create_directories(tmp + "/data/sub/data");
        ASSERT_EQ(::chdir(tmp.c_str()), 0);
        set_drive('D', "data");
        // select_disk returns the number of drives whether or not the selection worked, so
        // current_disk has to tell the outcome.
        EXPECT_EQ(platform::select_disk(drive_d), platform::drive_count);
        ASSERT_EQ(platform::current_disk(), drive_d);
        EXPECT_EQ(host_cwd(), tmp + "/data");
        ASSERT_EQ(platform::set_current_directory("sub"), 0);
        // Our own change of directory must not move the drive's root.
        ASSERT_EQ(platform::set_current_directory("\\"), 0);
        EXPECT_EQ(host_cwd(), tmp + "/data");
        EXPECT_EQ(dos_directory(0), "");
    });
}

TEST_F(Drives, SelectDiskOfAMissingDriveChangesNothing)
{
    in_fresh_process([](const std::string& tmp) {
        test_helpers::write_file(tmp + "/file", "x");
        set_drive('E', tmp + "/file");
        set_drive('F', tmp + "/missing");
        set_drive('G', "");
        ASSERT_EQ(::chdir(tmp.c_str()), 0);
        // D: and Z: (25) are unset, E: names a file, F: (5) a missing path and G: (6) has an empty
        // variable. 26, -1 and 200 lie outside A to Z.
        const int drives[] = {drive_d, drive_e, 5, 6, 25, 26, -1, 200};
        for (int drive : drives) {
            SCOPED_TRACE(drive);
            EXPECT_EQ(platform::select_disk(drive), platform::drive_count);
            EXPECT_EQ(platform::current_disk(), drive_c);
            EXPECT_EQ(host_cwd(), tmp);
            // -1 would become code 0, which asks for the current drive, and that one does have a
            // directory.
            if (drive >= 0) {
                EXPECT_EQ(dos_directory(drive + 1), "<none>");
            }
        }
    });
}

TEST_F(Drives, ExistsOnlyWhileItsVariableNamesADirectory)
{
    in_fresh_process([](const std::string& tmp) {
        fs::create_directories(tmp + "/one/sub");
        fs::create_directory(tmp + "/two");
        ASSERT_EQ(::chdir(tmp.c_str()), 0);
        // A failed lookup is not remembered: the variable set next brings the drive into being.
        EXPECT_EQ(dos_directory(drive_d + 1), "<none>");
        set_drive('D', tmp + "/one");
        ASSERT_EQ(platform::set_current_directory("D:\\sub"), 0);
        EXPECT_EQ(dos_directory(drive_d + 1), "sub");
        (void)test_helpers::set_env("DOSDRIVE_D", std::nullopt);
        // find_drive clears the drive's bit once the variable is gone, so a later mapping counts
        // as new and does not return to "sub".
        EXPECT_EQ(dos_directory(drive_d + 1), "<none>");
        EXPECT_EQ(resolved("D:x"), "<none>");
        (void)platform::select_disk(drive_d);
        EXPECT_EQ(platform::current_disk(), drive_c);
        // Mapped anew, the drive starts at its new root.
        set_drive('D', tmp + "/two");
        EXPECT_EQ(dos_directory(drive_d + 1), "");
        (void)platform::select_disk(drive_d);
        EXPECT_EQ(platform::current_disk(), drive_d);
        EXPECT_EQ(host_cwd(), tmp + "/two");
    });
}

TEST_F(Drives, EachDriveKeepsItsOwnDirectory)
{
    in_fresh_process([](const std::string& tmp) {
        fs::create_directories(tmp + "/d/x/y");
        fs::create_directories(tmp + "/e/sub");
        set_drive('D', tmp + "/d");
        set_drive('E', tmp + "/e");
        ASSERT_EQ(::chdir(tmp.c_str()), 0);

        // A change on another drive leaves the current one and the host alone.
        ASSERT_EQ(platform::set_current_directory("D:\\x"), 0);
        // For a drive that is not current, change_drive_directory checks the target with access
        // and stores it in the slot; the chdir waits until the drive is selected.
        EXPECT_EQ(platform::current_disk(), drive_c);
        EXPECT_EQ(host_cwd(), tmp);
        EXPECT_EQ(dos_directory(drive_d + 1), "x");

        (void)platform::select_disk(drive_d);
        EXPECT_EQ(host_cwd(), tmp + "/d/x");
        ASSERT_EQ(platform::set_current_directory("y"), 0);
        EXPECT_EQ(dos_directory(0), "x\\y");
        EXPECT_EQ(host_cwd(), tmp + "/d/x/y");
        ASSERT_EQ(platform::set_current_directory(".."), 0);
        EXPECT_EQ(dos_directory(0), "x");

        // A drive prefix may be in lower case, and without a separator after it the path starts
        // from E:'s own directory, here its root.
        ASSERT_EQ(platform::set_current_directory("e:sub"), 0);
        (void)platform::select_disk(drive_e);
        EXPECT_EQ(host_cwd(), tmp + "/e/sub");
        (void)platform::select_disk(drive_d);
        EXPECT_EQ(host_cwd(), tmp + "/d/x");
        (void)platform::select_disk(drive_c);
        // C: was left at tmp and kept that place through the changes of drive in between.
        EXPECT_EQ(host_cwd(), tmp);
        EXPECT_EQ(dos_directory(drive_e + 1), "sub");
    });
}

TEST_F(Drives, FailedChangeLeavesEverythingAsItWas)
{
    in_fresh_process([](const std::string& tmp) {
        fs::create_directories(tmp + "/d/x");
        fs::create_directory(tmp + "/outside");
        // By name "out" lies inside D:, but its real path is tmp/outside. The check against the
        // root is made on the real path.
        fs::create_directory_symlink(tmp + "/outside", tmp + "/d/x/out");
        test_helpers::write_file(tmp + "/d/x/file", "x");
        set_drive('D', tmp + "/d");
        ASSERT_EQ(::chdir((tmp + "/d/x").c_str()), 0);
        ASSERT_EQ(platform::current_disk(), drive_d);
        // Q: is not mapped, and "D:" leaves an empty path. "file\.." fails since realpath must
        // pass through a directory; folding the text alone would have given x. "\.." and "..\.."
        // both come to tmp, above D:'s root.
        static const char* const paths[] = {
            "missing", "D:\\missing", "C:\\no-such-directory-here", "Q:\\", "", "D:", "file", "file\\..", "\\..",
            "..\\..",  "out",
        };
        for (const char* path : paths) {
            SCOPED_TRACE(path);
            EXPECT_EQ(platform::set_current_directory(path), -1);
            EXPECT_EQ(platform::current_disk(), drive_d);
            EXPECT_EQ(dos_directory(0), "x");
            // The start lay on D:, so C: has stood at its root since first use.
            EXPECT_EQ(dos_directory(drive_c + 1), "");
            EXPECT_EQ(host_cwd(), tmp + "/d/x");
        }
    });
}

TEST_F(Drives, CurrentDirectoryThatDoesNotFitIsRefusedWhole)
{
    in_fresh_process([](const std::string& tmp) {
        fs::create_directories(tmp + "/d/ab/cd");
        set_drive('D', tmp + "/d");
        ASSERT_EQ(::chdir((tmp + "/d").c_str()), 0);
        ASSERT_EQ(platform::set_current_directory("D:\\ab\\cd"), 0);
        struct row {
            std::size_t size;
            int result;
            const char* text;
        };
        // "ab\cd" has 5 characters and needs 6 bytes with its terminator. One byte less gives an
        // empty string and no shortened path, which would name another directory.
        static const row rows[] = {{6, 0, "ab\\cd"}, {5, -1, ""}, {1, -1, ""}};
        for (const row& r : rows) {
            SCOPED_TRACE(r.size);
            char buffer[8];
            std::memset(buffer, '#', sizeof buffer);
            EXPECT_EQ(platform::get_current_directory(drive_d + 1, buffer, r.size), r.result);
            EXPECT_STREQ(buffer, r.text);
            // The buffer is larger than each size passed, so the '#' just past the end shows any
            // write beyond it.
            EXPECT_EQ(buffer[r.size], '#');
        }
        char one[1];
        // The root is told as "", which takes just the terminator.
        EXPECT_EQ(platform::get_current_directory(drive_c + 1, one, sizeof one), 0) << "C:'s root";
        EXPECT_EQ(platform::get_current_directory(drive_d + 1, nullptr, 0), -1);
    });
}

TEST_F(DrivesPathNames, ResolveThroughTheDriveTable)
{
    in_fresh_process([](const std::string& tmp) {
        fs::create_directories(tmp + "/d/x");
        set_drive('D', tmp + "/d");
        ASSERT_EQ(::chdir(tmp.c_str()), 0);
        ASSERT_EQ(platform::set_current_directory("D:x"), 0);
        struct row {
            const char* name;
            std::string host;
        };
        // Relative names pass through with their separators swapped, and ".." is kept as it is. A
        // prefix brings in the drive's own directory: "D:a" starts from x, set above, while
        // "D:\a\b" starts from D:'s root. A digit makes no drive, so "1:\a" is an ordinary
        // relative name.
        const row rows[] = {
            {"/var/db\\errlog", "/var/db/errlog"},
            {"\\etc\\x", "/etc/x"},
            {"//double", "/double"},
            {"name", "name"},
            {"sub\\name", "sub/name"},
            {"..\\up", "../up"},
            {"C:\\etc", "/etc"},
            {"C:\\", "/"},
            {"c:name", tmp + "/name"},
            {"C:", tmp},
            {"D:\\a\\b", tmp + "/d/a/b"},
            {"d:/a", tmp + "/d/a"},
            {"D:a", tmp + "/d/x/a"},
            {"D:", tmp + "/d/x"},
            {"D:\\", tmp + "/d"},
            {"Q:\\a", "<none>"},
            {"1:\\a", "1:/a"},
            {"", ""},
        };
        for (const row& r : rows) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(resolved(r.name), r.host);
        }
        // A leading separator starts at the current drive's root.
        (void)platform::select_disk(drive_d);
        // The same kind of name led to "/" while C: was current. The relative "a" needs no such
        // change, as the host's directory moved with the selection.
        EXPECT_EQ(resolved("\\a"), tmp + "/d/a");
        EXPECT_EQ(resolved("a"), "a");
    });
}

TEST_F(DrivesPathNames, ResultThatDoesNotFitIsRefused)
{
    in_fresh_process([](const std::string&) {
        char buffer[8];
        // "/abcdef" is 7 characters and fills the 8 bytes with its terminator; one more letter is
        // refused. The relative names below take the other branch of host_path and keep the same
        // limit.
        EXPECT_EQ(platform::host::host_path("\\abcdef", buffer, 8), 0);
        EXPECT_STREQ(buffer, "/abcdef");
        EXPECT_EQ(platform::host::host_path("\\abcdefg", buffer, 8), -1);
        EXPECT_EQ(platform::host::host_path("abcdefg", buffer, 8), 0);
        EXPECT_EQ(platform::host::host_path("abcdefgh", buffer, 8), -1);
        // With its terminator this name needs path_max + 2 bytes, one more than big holds.
        std::string long_name(platform::path_max + 1, 'a');
        char big[platform::path_max + 1];
        EXPECT_EQ(platform::host::host_path(long_name.c_str(), big, sizeof big), -1);
    });
}

// The one rule for putting a host path together, whatever the caller.
TEST(JoinPath, OneSeparatorHostSeparatorsAndTheSize)
{
    struct row {
        const char* name;
        const char* dir;
        const char* file;
        const char* suffix;
        std::size_t size;
        const char* joined;  // nullptr: refused
    };
    // The exact fit counts 3 for "/ab", 1 for the separator, 2 for "cd", 2 for ".x" and 1 for the
    // terminator: 9. No separator is put in when dir is empty, when it already ends in one, or
    // when name and suffix are both empty.
    const row rows[] = {
        {"separator put in", "/bin", "prog", ".com", 64, "/bin/prog.com"},
        {"dir ending in one", "/", "etc\\x", "", 64, "/etc/x"},
        {"no dir", "", "sub\\name", ".exe", 64, "sub/name.exe"},
        {"nothing follows", "/root", "", "", 64, "/root"},
        {"host separators kept", "a/", "b/c\\d", "", 64, "a/b/c/d"},
        {"exact fit", "/ab", "cd", ".x", 9, "/ab/cd.x"},
        {"one short", "/ab", "cd", ".x", 8, nullptr},
        {"no dir, exact fit", "", "abc", "", 4, "abc"},
        {"no dir, one short", "", "abc", "", 3, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        char out[64];
        std::memset(out, '#', sizeof out);
        bool made = platform::host::join_path(r.dir, std::strlen(r.dir), r.file, r.suffix, out, r.size);
        ASSERT_EQ(made, r.joined != nullptr);
        if (made) {
            EXPECT_STREQ(out, r.joined);
        }
        // Checked for refused rows too: whatever the result, the bytes from size on must still be
        // '#'. With a size of 64 both strings are empty.
        EXPECT_EQ(std::string(out + r.size, sizeof out - r.size), std::string(sizeof out - r.size, '#'))
            << "written past the size";
    }
}

}  // namespace
