// Tests of file opens under DOS flags with the host's share modes, seeks,
// descriptions by volume and file index and kind, deletion, and looking
// at a name without opening it.
#include <gtest/gtest.h>

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/host.h"
#include "tests/helpers/run_program.h"
#include "tests/helpers/windows/test_support.h"

namespace {

using test_helpers::read_file;
using test_helpers::write_file;

// Gives each test a temporary folder of its own and keeps the descriptors opened through open(),
// so that a test cut short by a failed ASSERT still leaves nothing behind. What a test opens
// through platform::open_file directly is not tracked, and it must close that itself.
class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = windows_test::make_temp_dir(windows_test::host_directory());
        // Stops the test body: with an empty folder name path() would give names in the root of
        // the current drive.
        ASSERT_FALSE(dir_.empty());
    }

    void TearDown() override
    {
        // Descriptors go before the folder: a file still open can hold its name until the last
        // handle closes, and the folder could then not be removed.
        for (int fd : open_)
            (void)platform::close_file(fd);
        test_helpers::remove_tree(dir_);
    }

    // The name may hold separators itself, as "none\\new" does to reach into a folder that is
    // missing.
    std::string path(const char* name) const { return dir_ + "\\" + name; }

    // The default permission matters only with the create flag; without perm_writable a new file
    // would get the read-only attribute.
    int open(const std::string& name, int flags, int permission = platform::perm_writable)
    {
        int fd = platform::open_file(name.c_str(), flags, permission);
        // A refused open is not kept, so a test may expect -1 and has nothing to clean up.
        if (fd >= 0)
            open_.push_back(fd);
        return fd;
    }

    void close(int fd)
    {
        // Forgotten before it is closed, because the runtime hands the number out again: a stale
        // entry would make TearDown close one number twice.
        std::erase(open_, fd);
        EXPECT_EQ(platform::close_file(fd), 0);
    }

    std::string dir_;
    std::vector<int> open_;
};

// The access codes are numbers from 0 to 2, not bits. Read-only is 0, so it can be recognised only
// by comparing flags & 3, never by testing for a set bit.
constexpr int read_only = platform::open_read_only;
constexpr int write_only = platform::open_write_only;
constexpr int read_write = platform::open_read_write;
constexpr int create = platform::open_create;
constexpr int truncate = platform::open_truncate;
constexpr int append = platform::open_append;
constexpr int text = platform::open_text;

// Runs each row on a file of its own (f0, f1 and so on), so that no row depends on what an earlier
// one left.
TEST_F(Files, OpenFlagsDoWhatDosDid)
{
    struct row {
        const char* name;
        const char* before;  // nullptr: no file
        int flags;
        int result;         // 0 opened, -1 refused
        const char* after;  // after writing "new\n" when opened for writing
    };
    // Where nothing is truncated, the four bytes of "new\n" replace "old " and the rest stays,
    // giving "new\ntext". In the text row a translating descriptor would put a carriage return
    // before the newline. Code 3 is refused before the host is asked for the file, so "old" must
    // survive.
    const row rows[] = {
        {"create a missing file", nullptr, write_only | create, 0, "new\n"},
        {"open a missing file", nullptr, read_only, -1, nullptr},
        {"write over the start", "old text", write_only, 0, "new\ntext"},
        {"truncate", "old text", write_only | truncate, 0, "new\n"},
        {"append", "old ", write_only | append, 0, "old new\n"},
        {"read and write", "old text", read_write, 0, "new\ntext"},
        {"text flag: the descriptor stays binary", nullptr, write_only | create | text, 0, "new\n"},
        {"access code 3 does not exist", "old", 3, -1, "old"},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string name = path(("f" + std::to_string(n++)).c_str());
        if (r.before != nullptr)
            write_file(name, r.before);
        int fd = open(name, r.flags);
        EXPECT_EQ(fd >= 0 ? 0 : -1, r.result);
        // Only the access bits decide whether to write; create, truncate and text may be set
        // beside them.
        if (fd >= 0 && (r.flags & 3) != read_only) {
            EXPECT_EQ(::_write(fd, "new\n", 4), 4);
        }
        if (fd >= 0)
            close(fd);
        if (r.after != nullptr) {
            EXPECT_EQ(read_file(name), r.after);
        } else {
            // A refused open must not have created the file on its way to failing.
            EXPECT_FALSE(windows_test::exists(name));
        }
    }
}

TEST_F(Files, ACreatedFileWithoutWritablePermissionIsReadOnly)
{
    std::string name = path("ro");
    int fd = open(name, write_only | create, 0);
    ASSERT_GE(fd, 0);
    // The attribute is checked when a file is opened, and this handle got its write access in the
    // call that created the file.
    EXPECT_EQ(::_write(fd, "x", 1), 1) << "the open that made it may still write";
    close(fd);
    EXPECT_NE(::GetFileAttributesA(name.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // Wine keeps the attribute as the file's mode bits, which do not stop
    // root, whom CI runs as.
    if (!windows_test::under_wine()) {
        EXPECT_EQ(open(name, write_only), -1);
    }
    // The attribute bars writing only.
    EXPECT_GE(open(name, read_only), 0);
    std::string plain = path("rw");
    close(open(plain, write_only | create, platform::perm_writable));
    // A failed call would return a value with all bits set, so a file that was never made fails
    // here too.
    EXPECT_EQ(::GetFileAttributesA(plain.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(Files, ADirectoryNeverOpensAsAFile)
{
    // Between them these flags reach three dispositions: the first two give OPEN_EXISTING, create
    // alone OPEN_ALWAYS, and create with truncate CREATE_ALWAYS. None of them may open or replace
    // a folder.
    for (int flags : {read_only, read_write, write_only | create, write_only | create | truncate}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(open(dir_, flags), -1);
    }
}

TEST_F(Files, DescriptorsAreTheLowestFree)
{
    int a = open(path("a"), write_only | create);
    int b = open(path("b"), write_only | create);
    ASSERT_GE(a, 0);
    ASSERT_GT(b, a);
    close(a);
    // The number freed by closing a is below b, so the next open must take it rather than one
    // above b.
    EXPECT_EQ(open(path("c"), write_only | create), a);
}

TEST_F(Files, APlainOpenSharesBothWays)
{
    // As deny-none: a second reader and a second writer open beside it, and
    // all of them see one file.
    std::string name = path("shared");
    write_file(name, "0123456789");
    int first = open(name, read_write);
    ASSERT_GE(first, 0);
    int reader = open(name, read_only);
    EXPECT_GE(reader, 0);
    int writer = open(name, write_only);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(::_write(writer, "ab", 2), 2);
    char got[2] = {};
    // This descriptor has not moved from offset 0, so it reads the two bytes just written through
    // the other one; "01" would mean it saw older contents.
    EXPECT_EQ(::_read(first, got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "ab");
    close(writer);
    close(reader);
    close(first);
    // Sharing is checked in both directions: the second open's access must be allowed by the first
    // one's sharing, and the first one's access by the second's. Two read-write opens need read
    // and write sharing on both sides.
    int a = open(name, read_write);
    int b = open(name, read_write);
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
}

TEST_F(Files, SeeksFromEachOrigin)
{
    std::string name = path("seek");
    write_file(name, "0123456789");
    int fd = open(name, read_write);
    ASSERT_GE(fd, 0);
    // This is 5368709123. Cut to 32 bits it would become 1073741827, so a seek that loses the high
    // half is noticed.
    const long long beyond_4_gib = (5ll << 30) + 3;
    struct row {
        long long offset;
        int whence;
        long long result;
    };
    // clang-format off
    const row rows[] = {
        {4, 0, 4}, {2, 1, 6}, {-1, 1, 5}, {0, 2, 10}, {-10, 2, 0},
        {-1, 0, -1}, {0, 3, -1}, {beyond_4_gib, 0, beyond_4_gib}, {0, 1, beyond_4_gib},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.offset) + " from " + std::to_string(r.whence));
        // The rows run in order on one descriptor and build on its position: 4, then 2 further is
        // 6, then 1 back is 5. The two refused rows must leave it alone, and the last row reads
        // the large offset back from the current position. Seeking past the end does not make the
        // file longer.
        EXPECT_EQ(platform::seek_file(fd, r.offset, r.whence), r.result);
    }
    EXPECT_EQ(platform::seek_file(-1, 0, 0), -1);
}

TEST_F(Files, TheSameFileIsKnownByVolumeAndFileIndex)
{
    std::string name = path("one");
    write_file(name, "12345");
    // Same size and contents as the first file, so only the volume and id can tell the two apart.
    write_file(path("other"), "12345");
    int a = open(name, read_only);
    // Opened with another access than the first, which must not change the identity.
    int b = open(name, read_write);
    int c = open(path("other"), read_only);
    platform::file_info ia{}, ib{}, ic{}, by_name{}, folder{};
    ASSERT_EQ(platform::describe_descriptor(a, &ia), 0);
    ASSERT_EQ(platform::describe_descriptor(b, &ib), 0);
    ASSERT_EQ(platform::describe_descriptor(c, &ic), 0);
    ASSERT_EQ(platform::describe_path(name.c_str(), &by_name), 0);
    EXPECT_EQ(ia.kind, platform::kind_regular);
    EXPECT_EQ(ia.size, 5);
    EXPECT_EQ(ia.device, ib.device);
    EXPECT_EQ(ia.inode, ib.inode);
    EXPECT_EQ(ia.device, by_name.device);
    EXPECT_EQ(ia.inode, by_name.inode);
    EXPECT_FALSE(ia.device == ic.device && ia.inode == ic.inode);

    // A second name for the file, however it is spelt, is the same file.
    platform::file_info linked{}, spelt{};
    // A hard link is a second folder entry for one file, so both names lead to the same file id.
    ASSERT_TRUE(::CreateHardLinkA(path("second name").c_str(), name.c_str(), nullptr));
    ASSERT_EQ(platform::describe_path(path("second name").c_str(), &linked), 0);
    EXPECT_EQ(linked.device, ia.device);
    EXPECT_EQ(linked.inode, ia.inode);
    // Differs by a "." step and by letter case, neither of which leads to another file.
    std::string other_spelling = dir_ + "\\.\\ONE";
    ASSERT_EQ(platform::describe_path(other_spelling.c_str(), &spelt), 0);
    EXPECT_EQ(spelt.device, ia.device);
    EXPECT_EQ(spelt.inode, ia.inode);

    // Needs the backup semantics in describe_path, without which the host opens no folder. A
    // folder's size is given as -1.
    ASSERT_EQ(platform::describe_path(dir_.c_str(), &folder), 0);
    EXPECT_NE(folder.kind, platform::kind_regular);
    EXPECT_EQ(folder.size, -1);

    platform::file_info nul{}, nul_fd{};
    // By name, NUL is resolved to a device path and described without being opened; by descriptor,
    // below, its kind comes from the handle's type. Both ways must agree that it is no regular
    // file.
    ASSERT_EQ(platform::describe_path("NUL", &nul), 0);
    EXPECT_NE(nul.kind, platform::kind_regular);
    int device = open("NUL", read_write);
    ASSERT_GE(device, 0) << "device names are real here, as on DOS";
    ASSERT_EQ(platform::describe_descriptor(device, &nul_fd), 0);
    EXPECT_NE(nul_fd.kind, platform::kind_regular);
    EXPECT_FALSE(nul_fd.device == ia.device && nul_fd.inode == ia.inode);
    EXPECT_FALSE(platform::is_terminal(device)) << "NUL is a character device, not a console";
    EXPECT_FALSE(platform::is_terminal(a));

    EXPECT_EQ(platform::describe_path(path("missing").c_str(), &nul), -1);
    close(c);
    // A closed descriptor has no host handle, and describe_handle turns the invalid one away.
    EXPECT_EQ(platform::describe_descriptor(c, &ic), -1);
}

TEST(SameFile, WhatTheHostDidNotTellRefusesRatherThanLetsThrough)
{
    // Repeats the constant that files.cpp keeps to itself; the two must stay equal, or the handle
    // rows would be compared as disk files.
    constexpr std::uint64_t no_volume = ~std::uint64_t{0};  // a console, a pipe: known by its handle
    // Size and kind are fixed because is_same_file looks only at the device and the inode.
    auto disk = [](std::uint64_t volume, std::uint64_t id) {
        return platform::file_info{volume, id, 5, platform::kind_regular};
    };
    struct row {
        const char* name;
        platform::file_info a;
        platform::file_info b;
        bool same;
    };
    // Volume 0 matches any disk volume, but the ids must still agree; id 0 matches any disk file.
    // Neither reaches across to handles: no_volume is compared exactly, so 42 on a pipe is not 42
    // on an untold volume.
    const row rows[] = {
        {"one volume, one id", disk(0x5A000000, 42), disk(0x5A000000, 42), true},
        {"one volume, two ids", disk(0x5A000000, 42), disk(0x5A000000, 43), false},
        {"two volumes, one id", disk(0x5A000000, 42), disk(0x12345678, 42), false},
        // What FileIdInfo gives for a handle a POSIX parent passed (Wine).
        {"a volume untold, one id", disk(0, 42), disk(0x5A000000, 42), true},
        {"a volume untold, two ids", disk(0x5A000000, 42), disk(0, 43), false},
        {"nothing told of one", disk(0x5A000000, 42), disk(0, 0), true},
        {"a handle and a file", platform::file_info{no_volume, 42, -1, platform::kind_fifo}, disk(0, 42), false},
        {"one handle", platform::file_info{no_volume, 42, -1, platform::kind_fifo},
         platform::file_info{no_volume, 42, -1, platform::kind_fifo}, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(platform::is_same_file(r.a, r.b), r.same);
        // The answer must not depend on which file comes first, though the untold part may be on
        // either side.
        EXPECT_EQ(platform::is_same_file(r.b, r.a), r.same);
    }
}

// The expected names are converted as UTF-8, while wide_name uses the process code page, so the
// tests below need that page to be UTF-8.
std::wstring wide_of(const std::string& utf8)
{
    // UTF-16 never needs more units than UTF-8 has bytes, so this is room enough. The length is
    // passed explicitly, so no terminator is counted.
    std::wstring out(utf8.size(), L'\0');
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                                  static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Wine takes a long name in either form, so only this shows which form the
// host is given: the extended-length one, which Windows needs past 260
// characters when its long-path setting is off.
TEST(WideNames, ANameTooLongForThePlainFormGetsTheExtendedOne)
{
    const std::string part = "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5-" + std::string(40, 'x');  // 47 units
    std::string deep;
    // Each pass adds a separator and 47 units, 288 in all, which is past plain_max (248) even
    // before a drive or folder is put in front.
    for (int i = 0; i < 6; ++i)
        deep += "\\" + part;
    // Must be the process's current folder, against which the host completes relative names. The
    // short relative row also needs it to be short: with 197 units the full name has 197 + 1 + 49
    // = 247, just under plain_max.
    const std::string cwd = windows_test::host_directory();
    struct row {
        const char* name;
        std::string given;
        std::wstring expected;
    };
    // The short rows and the extended one keep their spelling, slashes included, because wide_name
    // returns the converted name untouched. The long ones are first made full by the host, since
    // the extended form is taken literally: "C:/x/../y/." has to become "C:\\y" before the prefix
    // goes on. For a share, the prefix with UNC replaces the two leading backslashes.
    const row rows[] = {
        {"short absolute: as given", "C:\\a/b", L"C:\\a/b"},
        {"short relative: as given", "a\\" + part, wide_of("a\\" + part)},
        {"long absolute", "C:" + deep, L"\\\\?\\C:" + wide_of(deep)},
        {"long, its points and separators made plain", "C:/x/../y/." + deep, L"\\\\?\\C:\\y" + wide_of(deep)},
        {"long on a share", "\\\\server\\share" + deep, L"\\\\?\\UNC\\server\\share" + wide_of(deep)},
        {"long relative", deep.substr(1), L"\\\\?\\" + wide_of(cwd + deep)},
        {"extended already: as given", "\\\\?\\C:" + deep, L"\\\\?\\C:" + wide_of(deep)},
    };
    static wchar_t out[platform::host::wide_max + 1];
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(platform::host::wide_name(r.given.c_str(), out));
        EXPECT_TRUE(std::wstring(out) == r.expected);
    }
    // The byte 0xFF occurs nowhere in valid UTF-8, so the strict conversion fails.
    EXPECT_FALSE(platform::host::wide_name("bad \xff byte", out)) << "refused, not opened as another name";
}

TEST_F(Files, DeleteRemovesAFileNeverADirectory)
{
    write_file(path("file"), "x");
    ASSERT_TRUE(::CreateDirectoryA(path("folder").c_str(), nullptr));
    write_file(path("read-only"), "x");
    ASSERT_TRUE(::SetFileAttributesA(path("read-only").c_str(), FILE_ATTRIBUTE_READONLY));
    struct row {
        const char* name;
        int result;
        bool remains;
    };
    // clang-format off
    const row rows[] = {
        {"file", 0, false},
        {"folder", -1, true},
        {"missing", -1, false},
        {"read-only", -1, true},  // as on DOS
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The folder is refused by its attributes before any deletion is tried, and the missing
        // file because it has none. The read-only file passes that check and is refused by the
        // host's own delete call.
        EXPECT_EQ(platform::delete_file(path(r.name).c_str()), r.result);
        EXPECT_EQ(windows_test::exists(path(r.name)), r.remains);
    }
    // delete_file does not test for null itself; this relies on host_path returning an error.
    EXPECT_EQ(platform::delete_file(nullptr), -1);
}

// ---- Looking at files ----------------------------------------------------

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    // With an error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        names.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified, and callers compare two lists for equality.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Files, CouldOpenLooksWithoutOpening)
{
    write_file(path("file"), "x");
    write_file(path("read-only"), "x");
    ASSERT_TRUE(::SetFileAttributesA(path("read-only").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::CreateDirectoryA(path("sub").c_str(), nullptr));
    const int write_new = write_only | create;
    struct row {
        const char* name;
        std::string file;
        int flags;
        bool opens;
    };
    // A missing file with create passes only if its folder exists and would let a file be added.
    // With the folder missing too, the host reports a missing path rather than a missing file, and
    // could_open stops there.
    const row rows[] = {
        {"existing file, read", path("file"), read_only, true},
        {"existing file, write", path("file"), read_write, true},
        {"missing file, created", path("new"), write_new, true},
        {"missing file, not created", path("new"), write_only, false},
        {"missing file, read", path("new"), read_only, false},
        {"missing folder", path("none\\new"), write_new, false},
        {"read-only file, read", path("read-only"), read_only, true},
        {"read-only file, write", path("read-only"), write_only, false},
        {"folder", path("sub"), read_only, false},
        {"device", "NUL", read_write, true},
        {"no DOS access code 3", path("file"), 3, false},
    };
    std::vector<std::string> before = names_in(dir_);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(platform::could_open(r.file.c_str(), r.flags), r.opens);
        // Checked after each row, since an answer found by really creating "new" would leave it
        // here, and would also change the result of the later rows that expect it missing.
        EXPECT_EQ(names_in(dir_), before);
        EXPECT_TRUE(names_in(path("sub")).empty());
    }
    (void)::SetFileAttributesA(path("read-only").c_str(), FILE_ATTRIBUTE_NORMAL);
}

int kind_of_path(const std::string& name)
{
    platform::file_info info{};
    // A failed description becomes kind_missing, which a successful one never reports, so one
    // comparison covers both.
    return platform::describe_path(name.c_str(), &info) == 0 ? info.kind : platform::kind_missing;
}

int kind_of_descriptor(int fd)
{
    platform::file_info info{};
    return platform::describe_descriptor(fd, &info) == 0 ? info.kind : platform::kind_missing;
}

TEST_F(Files, KindsOfFiles)
{
    write_file(path("file"), "x");
    ASSERT_TRUE(::CreateDirectoryA(path("sub").c_str(), nullptr));
    EXPECT_EQ(kind_of_path(path("file")), platform::kind_regular);
    EXPECT_EQ(kind_of_path(path("sub")), platform::kind_directory);
    EXPECT_EQ(kind_of_path("NUL"), platform::kind_character);
    EXPECT_EQ(kind_of_path(path("missing")), platform::kind_missing);

    // The process id keeps test runs at the same time from meeting on one pipe name.
    std::string pipe_name = "\\\\.\\pipe\\suite-kinds-" + std::to_string(::GetCurrentProcessId());
    HANDLE server = ::CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // No client ever connects. device_kind takes both a free instance and a wait that times out as
    // proof of a pipe.
    EXPECT_EQ(kind_of_path(pipe_name), platform::kind_fifo);
    (void)::CloseHandle(server);
    // The server held the only instance, so closing it takes the name away as well.
    EXPECT_EQ(kind_of_path(pipe_name), platform::kind_missing);

    int file = platform::open_file(path("file").c_str(), read_only, 0);
    int device = platform::open_file("NUL", read_write, 0);
    int ends[2];
    // GetNamedPipeInfo answers for the ends of an anonymous pipe too, which is how pipe_kind tells
    // them from a socket.
    ASSERT_EQ(::_pipe(ends, 4096, 0), 0);
    EXPECT_EQ(kind_of_descriptor(file), platform::kind_regular);
    EXPECT_EQ(kind_of_descriptor(device), platform::kind_character);
    EXPECT_EQ(kind_of_descriptor(ends[0]), platform::kind_fifo);
    // These were opened past the fixture, so TearDown does not know them.
    for (int fd : {file, device, ends[0], ends[1]})
        (void)platform::close_file(fd);
    EXPECT_EQ(kind_of_descriptor(file), platform::kind_missing);
}

}  // namespace
