// Search lists: the candidates a walk yields, and the open of the first
// that opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/slots.h"
#include "tests/helpers/host_state.h"
#include "tests/helpers/run_program.h"

namespace {

namespace fs = std::filesystem;

const char* const touched_variables[] = {"DBPATH"};

class SearchList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(saved_.save(touched_variables));
        dir_ = test_helpers::make_temp_dir();
    }

    void TearDown() override
    {
        managed_close_all();
        saved_.restore();
        test_helpers::remove_tree(dir_);
    }

    std::string dir_;
    test_helpers::host_state saved_;
};

struct search_row {
    std::string name;
    std::optional<std::string> dbpath;
    std::string list;
    std::vector<std::string> candidates;  // then nullptr
};

std::vector<search_row> search_rows()
{
    std::string fits(225 - 7, 'v');  // value, separator and "errlog": 225 characters
    std::string long_name(226, 'N');
    std::vector<search_row> rows = {
        {"unset", std::nullopt, "$DBPATH:", {"", "errlog"}},
        {"no trailing separator", "/var/db", "$DBPATH:", {"/var/db\\errlog", "errlog"}},
        {"trailing separator", "/var/db\\", "$DBPATH:", {"/var/db\\errlog", "errlog"}},
        {"bare drive", "C:", "$DBPATH:", {"C:\\errlog", "errlog"}},
        {"value with colons", "a:b", "$DBPATH", {"a:b\\errlog"}},
        {"text after name", "/d", "$DBPATH\\sub:", {"/d\\sub\\errlog", "errlog"}},
        {"text before name", "/d", "x$DBPATH", {"x/d\\errlog"}},
        {"empty list", std::nullopt, "", {"errlog"}},
        {"plain entries", std::nullopt, "a::b\\", {"a\\errlog", "errlog", "b\\errlog"}},
        {"unset then set", "/d", "$NO_SUCH_VARIABLE_HERE:$DBPATH", {"", "/d\\errlog"}},
        {"longest candidate", fits, "$DBPATH:", {fits + "\\errlog", "errlog"}},
        {"candidate one too long", fits + "v", "$DBPATH:", {"", "errlog"}},
        {"long literal", std::nullopt, std::string(300, 'x') + ":y", {"", "y\\errlog"}},
        {"variable name too long", "/d", "$" + long_name + ":$DBPATH", {"", "/d\\errlog"}},
    };
    if (test_helpers::empty_variables_kept)
        rows.insert(rows.begin() + 1, {"empty value", "", "$DBPATH:", {"errlog", "errlog"}});
    return rows;
}

TEST_F(SearchList, YieldsCandidatesInOrder)
{
    for (const search_row& r : search_rows()) {
        SCOPED_TRACE(r.name);
        (void)test_helpers::set_env("DBPATH", r.dbpath);
        const char* list = r.list.c_str();
        for (const std::string& expected : r.candidates) {
            const char* got = search_list_next(list, "errlog");
            list = nullptr;
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got, expected);
        }
        EXPECT_EQ(search_list_next(nullptr, "errlog"), nullptr);
        EXPECT_EQ(search_list_next(nullptr, "errlog"), nullptr);
    }
}

TEST_F(SearchList, VariableNameOfLongestLengthIsLookedUp)
{
    std::string name(225, 'N');
    auto previous = test_helpers::set_env(name, "/n");
    std::string list = "$" + name;
    const char* got = search_list_next(list.c_str(), "f");
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "/n\\f");
    (void)test_helpers::set_env(name, previous);
}

TEST_F(SearchList, NewListAbandonsUnfinishedWalk)
{
    ASSERT_NE(search_list_next("a:b:c", "f"), nullptr);
    EXPECT_STREQ(search_list_next("z", "f"), "z\\f");
    EXPECT_EQ(search_list_next(nullptr, "f"), nullptr);
}

TEST_F(SearchList, OpenRegistersTheCandidateThatOpened)
{
    test_helpers::write_file(dir_ + "/errlog", "log");
    // On the folder's drive, so that a list can name it without one.
    ASSERT_EQ(change_directory_on_drive(dir_.c_str()), 0);
    // Without the drive that Windows names first: a list cannot hold its colon.
    const std::string dir = dir_.size() > 1 && dir_[1] == ':' ? dir_.substr(2) : dir_;
    std::string list = "$DBPATH:" + dir + "/missing:" + dir;
    int fd = open_on_search_list(list.c_str(), "errlog", platform::open_read_write, MF_TEXT);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::string(managed_files[fd]->name), dir + "\\errlog");
    EXPECT_EQ(managed_files[fd]->flags, 0);
    EXPECT_EQ(managed_close(fd), 0);

    std::string none = "$DBPATH:" + dir + "/missing";
    EXPECT_EQ(open_on_search_list(none.c_str(), "errlog", platform::open_read_write, MF_TEXT), -1);
    EXPECT_EQ(open_on_search_list("$DBPATH", "errlog", platform::open_read_write, MF_TEXT), -1);
    EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

}  // namespace
