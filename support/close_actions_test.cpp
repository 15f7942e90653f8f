// Tests of deletion at close, the print it runs first and closing by name
// that hold on every host, in one folder of the test's own drive. Spooling
// across drives is in close_actions_posix_test.cpp, where DOSDRIVE_X maps
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/directories.h"
#include "support/slots.h"
#include "tests/helpers/host_state.h"
#include "tests/helpers/run_program.h"
#include "tests/helpers/stand_ins.h"

namespace {

namespace fs = std::filesystem;

const char* const touched_variables[] = {"COMSPEC", "SPOOLER", "SPOOLDEV"};

// d/work of a temporary folder current, with a stand-in spooler that logs
// the folder it ran in, its arguments and what it read from the file it
// was given; the host's own interpreter runs it.
class CloseActionsHere : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(saved_.save(touched_variables));
        dir_ = test_helpers::make_temp_dir();
        fs::create_directories(path("d/work/SUB"));
        test_helpers::write_file(path("d/work/OUT.LST"), "work");
        (void)test_helpers::set_env("SPOOLER", test_helpers::place_logging_spooler(dir_, log()));
        exit_directory.filled = false;
        ASSERT_EQ(change_directory_on_drive(path("d/work").c_str()), 0);
    }

    void TearDown() override
    {
        managed_close_all();
        saved_.restore();
        exit_directory.filled = false;
        test_helpers::remove_tree(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string log() const { return path("log"); }

    // What the spooler logs when it ran in d/work and read text there.
    std::string spooled(const std::string& text) const
    {
        std::string ran_in = fs::canonical(path("d/work")).string();
        return test_helpers::spooled_record(ran_in, "OUT.LST", text);
    }

    // Removes the log as it reads it, so the next check sees only later prints. An empty string
    // means that no spooler ran.
    std::string take_log() const
    {
        if (!fs::exists(log()))
            return "";
        std::string text = test_helpers::read_file(log());
        fs::remove(log());
        return text;
    }

    std::string dir_;
    test_helpers::host_state saved_;
};

TEST_F(CloseActionsHere, PrintOnCloseRunsBeforeDelete)
{
    // Opening with "w" drops the "work" from SetUp, so "fresh" in the log shows that the written
    // bytes reached the file before the spooler read it.
    platform::stream* s = managed_open("OUT.LST", "w", MF_PRINT_ON_CLOSE | MF_DELETE_ON_CLOSE | MF_TEXT);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(platform::write_bytes(s, "fresh", 5), 0);
    EXPECT_EQ(managed_close(platform::stream_descriptor(s)), 0);
    EXPECT_EQ(take_log(), spooled("fresh"));
    EXPECT_FALSE(fs::exists(path("d/work/OUT.LST")));
}

TEST_F(CloseActionsHere, DeleteClosesLowestOtherDescriptorOfTheName)
{
    struct row {
        const char* name;
        unsigned first, second;  // the two opened before the deleting one
        bool second_left_open;
        bool printed;
    };
    // close_by_name closes just the lowest match. In the first row that close prints; in the
    // second it leaves the second descriptor open; in the third delete_guard makes the nested
    // remove_file return 0 without deleting.
    static const row rows[] = {
        {"open twice, other one printed", MF_PRINT_ON_CLOSE, 0, false, true},
        {"open three times", 0, 0, true, false},
        {"nested delete held off", MF_DELETE_ON_CLOSE, 0, true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The row before deleted the file, so each row writes it again.
        test_helpers::write_file(path("d/work/OUT.LST"), "work");
        int first = managed_open_fd("OUT.LST", platform::open_read_only, r.first, 0);
        int second = r.second_left_open ? managed_open_fd("OUT.LST", platform::open_read_only, r.second, 0) : -1;
        int deleting = managed_open_fd("OUT.LST", platform::open_read_only, MF_DELETE_ON_CLOSE, 0);
        ASSERT_GE(first, 0);
        // The first descriptor must be lower than the deleting one to be the match that
        // close_by_name reaches first.
        ASSERT_GT(deleting, first);
        EXPECT_EQ(managed_close(deleting), 0);
        EXPECT_EQ(managed_files[first], nullptr);
        if (second >= 0) {
            ASSERT_NE(managed_files[second], nullptr);
            EXPECT_EQ(managed_close(second), 0);
        }
        EXPECT_EQ(take_log(), r.printed ? spooled("work") : "");
        EXPECT_FALSE(fs::exists(path("d/work/OUT.LST")));
        // A slot still in use would change which descriptor is lowest in the next row.
        for (int fd = 0; fd < managed_table_size; ++fd)
            EXPECT_EQ(managed_files[fd], nullptr);
    }
}

TEST_F(CloseActionsHere, RemoveAndCloseByNameReportFailure)
{
    EXPECT_EQ(close_by_name("OUT.LST"), -1);
    // remove_file ignores that nothing was open under the name; its -1 comes from the failed
    // delete alone.
    EXPECT_EQ(remove_file("MISSING.LST"), -1);
    EXPECT_EQ(remove_file("SUB"), -1);
    EXPECT_TRUE(fs::is_directory(path("d/work/SUB")));
    EXPECT_EQ(remove_file("OUT.LST"), 0);
    EXPECT_FALSE(fs::exists(path("d/work/OUT.LST")));

    test_helpers::write_file(path("d/work/A"), "a");
    int fd = managed_open_fd("A", platform::open_read_only, 0, 0);
    ASSERT_GE(fd, 0);
    // Returns the result of managed_close. Opened without flags, the file stays on disk.
    EXPECT_EQ(close_by_name("A"), 0);
    EXPECT_EQ(managed_files[fd], nullptr);
    EXPECT_TRUE(fs::exists(path("d/work/A")));
}

}  // namespace
