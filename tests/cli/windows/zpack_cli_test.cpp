// End-to-end cases of zpack where Windows differs: names that differ in
// case or separators still name the one file, and holes are left only
// where the file system keeps them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/cli/zpack_cli.h"

namespace zpack_cli {

// No links here: what a named output can be is a file or nothing.
const std::vector<output_state> output_states = {
    {"no output", "out", [](const std::string&) {}},
    {"an existing output", "out", [](const std::string& d) { write_file(d + "/out", "old"); }},
};

void expect_holes(const std::string& path, long long most)
{
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    if ((attributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0) {
        EXPECT_LT(test_helpers::allocated_bytes(path), most);
    }
}

TEST_F(ZpackCli, SameFileUnderAnotherSpellingIsRefused)
{
    const std::string content("data\0\0\0more", 11);
    write_file(path("f"), content);
    const std::string full = test_helpers::host_name(path("f"));
    struct row {
        const char* name;
        std::vector<std::string> args;
    };
    const row rows[] = {
        {"other case", {"-s", "f", "F"}},
        {"backslash and point", {"-r", "f", ".\\f"}},
        {"full name with drive", {"-s", full, "f"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto result = zpack(r.args);
        EXPECT_EQ(result.err, text("zpack: " + r.args[1] + " and " + r.args[2] + " are the same file\n"));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(path("f")), content);
    }
}

}  // namespace zpack_cli
