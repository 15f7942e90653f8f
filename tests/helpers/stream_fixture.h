// For the stream tests of every host: a fixture with a temporary folder and
// streams on files in it.
#pragma once

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/helpers/run_program.h"
#include "tests/helpers/shared_folder.h"

namespace test_helpers {

constexpr std::size_t block = 512 * 1024;  // a file stream's buffer

class StreamTest : public testing::Test {
protected:
    void SetUp() override { dir = test_helpers::shared_temp_dir(); }
    void TearDown() override { test_helpers::remove_shared_temp_dir(dir); }
    std::string path(const char* name) const { return dir + "/" + name; }

    platform::stream* open(const char* name, int flags, const char* mode)
    {
        int fd = platform::open_file(path(name).c_str(), flags, platform::perm_writable);
        return fd < 0 ? nullptr : platform::open_stream(fd, mode);
    }
    platform::stream* reader(const std::string& content, const char* mode)
    {
        test_helpers::write_file(path("in"), content);
        return open("in", platform::open_read_only, mode);
    }
    platform::stream* writer(const char* mode = "wb")
    {
        return open("out", platform::open_write_only | platform::open_create | platform::open_truncate, mode);
    }
    std::string out() const { return test_helpers::read_file(path("out")); }

    std::string dir;
};

}  // namespace test_helpers
