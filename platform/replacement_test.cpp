// Replacing a file whole, as every host does it: what a discard, a failed
// commit and the exit leave, and one replacement at a time. Each host's own
// cases are in <host>/replacement_test.cpp.
#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/helpers/run_program.h"
#include "tests/helpers/shared_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// A folder that cannot be opened gives an empty set, as the error is dropped. Being sorted, two
// listings compare equal whatever order the folder gives its names in.
std::set<std::string> entries(const std::string& dir)
{
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored))
        names.insert(entry.path().filename().string());
    return names;
}

// The result is nullopt for a missing path or a folder, which tells an absent file from an empty
// one, whose contents are "".
std::optional<std::string> contents(const std::string& path)
{
    std::error_code ignored;
    if (!fs::is_regular_file(path, ignored))
        return std::nullopt;
    return test_helpers::read_file(path);
}

// Writes text through the descriptor of a replacement and closes it. 0, or -1.
int write_through(int fd, const std::string& text)
{
    if (fd < 0)
        return -1;
    // The write's result is kept for later instead of returned at once, so the descriptor is
    // closed even after a failed write.
    bool ok = test_helpers::write_all(fd, text);
    return close_file(fd) == 0 && ok ? 0 : -1;
}

// A folder with an empty sub in it; a death test's child on a host that
// cannot fork finds the parent's.
class Replacement : public testing::Test {
protected:
    void SetUp() override
    {
        dir = test_helpers::shared_temp_dir();
        // Absolute host paths are DOS names while C: is the host root.
        saved_c = test_helpers::set_env("DOSDRIVE_C", std::nullopt);
        std::error_code ignored;
        fs::create_directory(path("sub"), ignored);
        ASSERT_TRUE(fs::is_directory(path("sub")));
    }
    void TearDown() override
    {
        // A replacement left under way by a test that stopped early would make the next test's
        // open_replacement fail with EBUSY, and its new file lies in the folder removed below.
        discard_replacement();
        (void)test_helpers::set_env("DOSDRIVE_C", saved_c);
        test_helpers::remove_shared_temp_dir(dir);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
    std::optional<std::string> saved_c;
};

TEST_F(Replacement, DiscardLeavesTheTargetAsItWas)
{
    struct row {
        const char* name;
        bool existing;
        bool open;  // the new file still open at the discard
    };
    const row rows[] = {
        {"existing", true, false},
        {"missing", false, false},
        {"existing, the new file open", true, true},
        {"missing, the new file open", false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::error_code ignored;
        fs::remove(path("out"), ignored);
        if (r.existing)
            test_helpers::write_file(path("out"), "old");
        std::set<std::string> before = entries(dir);
        int fd = open_replacement(path("out").c_str());
        ASSERT_GE(fd, 0);
        // The one entry more is the new file, made beside the target by the open itself; a missing
        // "out" is still missing at this point.
        EXPECT_EQ(entries(dir).size(), before.size() + 1);
        if (r.open) {
            ASSERT_TRUE(test_helpers::write_all(fd, "partial"));
            // The discard leaves the descriptor with the caller, who still has to close it, and
            // that close must succeed.
            discard_replacement();
            // Gone as the last open closes.
            EXPECT_EQ(close_file(fd), 0);
        } else {
            ASSERT_EQ(write_through(fd, "partial"), 0);
            discard_replacement();
        }
        EXPECT_EQ(entries(dir), before);
        EXPECT_EQ(contents(path("out")), r.existing ? std::optional<std::string>("old") : std::nullopt);
        // Nothing is held any more.
        EXPECT_EQ(commit_replacement(), -1);
    }
}

TEST_F(Replacement, CommitFailureRemovesTheNewFile)
{
    test_helpers::write_file(path("out"), "old");
    ASSERT_EQ(write_through(open_replacement(path("out").c_str()), "new"), 0);
    // The target turned into a folder meanwhile: a file cannot take its place.
    ASSERT_TRUE(fs::remove(path("out")));
    ASSERT_TRUE(fs::create_directory(path("out")));
    // This file keeps the folder from being empty, and shows afterwards that the failed commit
    // left the folder's contents alone.
    test_helpers::write_file(path("out/inside"), "");
    EXPECT_EQ(commit_replacement(), -1);
    // No whole result is kept under another name in this case, which the listing below confirms.
    EXPECT_EQ(kept_replacement(), nullptr);
    EXPECT_EQ(entries(dir), (std::set<std::string>{"out", "sub"}));
    EXPECT_EQ(entries(path("out")), (std::set<std::string>{"inside"}));
}

TEST_F(Replacement, WhatCannotBeOpenedIsRefusedWithNothingMade)
{
    struct row {
        const char* name;
        std::string output;
    };
    const row rows[] = {
        {"a folder", path("sub")},
        {"a file in a missing folder", path("none/out")},
    };
    std::set<std::string> before = entries(dir);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // An open that fails releases what it had begun, so the rows need no discard between them.
        EXPECT_EQ(open_replacement(r.output.c_str()), -1);
        EXPECT_EQ(entries(dir), before);
        EXPECT_TRUE(entries(path("sub")).empty());
    }
}

TEST_F(Replacement, OneAtATime)
{
    int fd = open_replacement(path("a").c_str());
    ASSERT_GE(fd, 0);
    // While the first replacement is held, held_way() is not none, so this open fails with EBUSY
    // before it makes anything, and the first stays in force.
    EXPECT_EQ(open_replacement(path("b").c_str()), -1);
    (void)close_file(fd);
    discard_replacement();
    EXPECT_EQ(entries(dir), (std::set<std::string>{"sub"}));
}

TEST_F(Replacement, TheNewFileIsHiddenBesideTheTargetNamedAfterIt)
{
    const std::string longest(255, 'n');
    struct row {
        const char* name;
        std::string target;
        std::string base;  // of the new file's name
    };
    const row rows[] = {
        {"a short name", "out", "out"},
        {"a name at the host's limit, cut to fit", longest, longest.substr(0, 200)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int fd = open_replacement(path(r.target).c_str());
        ASSERT_GE(fd, 0);
        std::set<std::string> made = entries(dir);
        made.erase("sub");
        ASSERT_EQ(made.size(), 1u);
        const std::string& name = *made.begin();
        // For "out" this is 1 + 3 + 1 + 6 = 11 characters. The name of 255 is cut to 200, as
        // base_max sets, which gives 1 + 200 + 1 + 6 = 208.
        ASSERT_EQ(name.size(), 1 + r.base.size() + 1 + 6) << name;
        EXPECT_EQ(name.substr(0, 1 + r.base.size() + 1), "." + r.base + ".");
        for (char c : name.substr(name.size() - 6))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) != 0) << name;
        ASSERT_EQ(write_through(fd, "new"), 0);
        EXPECT_EQ(commit_replacement(), 0);
        EXPECT_EQ(entries(dir), (std::set<std::string>{r.target, "sub"}));
        EXPECT_EQ(contents(path(r.target)), "new");
        std::error_code ignored;
        // The next row expects only its own new file and sub in the folder, so this row's target
        // has to go first.
        fs::remove(path(r.target), ignored);
    }
}

TEST_F(Replacement, ExitDiscardsAReplacementLeftOpen)
{
    test_helpers::write_file(path("out"), "old");
    std::set<std::string> before = entries(dir);
    // The block runs in a child process, so its exit does not end the tests. std::exit runs the
    // handler that open_replacement registered with atexit, which discards the new file; _Exit
    // would pass it by. Status 9 tells a failed setup from the expected 0.
    EXPECT_EXIT(
        {
            if (write_through(open_replacement(path("out").c_str()), "partial") != 0)
                std::_Exit(9);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(entries(dir), before);
    EXPECT_EQ(contents(path("out")), "old");
}

}  // namespace
