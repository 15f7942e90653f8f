// Opens under DOS flags, deletes, seeks and descriptions of host files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/helpers/run_program.h"

namespace {

using namespace platform;

// Real files in a fresh temporary directory are put through the platform calls, and the results
// are checked against what the host reports. SetUp makes the directory before each test and
// TearDown removes it with its contents, so no test sees another's files. Names are built below
// that directory with path. put and take go straight to the host's write and read, so they show
// what an opened descriptor really permits and where its position stands. The suites are aliases
// of this one fixture and differ in name only.
class FilesTest : public testing::Test {
protected:
    void SetUp() override { dir = test_helpers::make_temp_dir(); }
    void TearDown() override { test_helpers::remove_tree(dir); }
    std::string path(const char* name) const { return dir + "/" + name; }
    std::string dir;
};

// Writes text to fd; the count written.
long put(int fd, const std::string& text)
{
    return static_cast<long>(::write(fd, text.data(), text.size()));
}

// A single read of at most 64 bytes. End of file and a failed read both give an empty string, so a
// write-only descriptor yields "" just as an exhausted one does.
std::string take(int fd)
{
    char buf[64];
    long n = static_cast<long>(::read(fd, buf, sizeof buf));
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

struct open_row {
    const char* name;
    std::optional<std::string> existing;  // nullopt: no such file
    int flags;
    bool opens;
    std::string written;               // written after the open (when it opens)
    std::string read;                  // what a read then gives
    std::optional<std::string> after;  // the file afterwards; nullopt: absent
};

using FilesOpen = FilesTest;

TEST_F(FilesOpen, FlagsMapToTheHost)
{
    // host_flags tests neither open_text nor open_binary, so the rows that carry them expect the
    // bytes unchanged.
    const int text = open_text;
    const open_row rows[] = {
        {"read only reads, cannot write", "abc", open_read_only | text, true, "X", "abc", "abc"},
        {"write only writes over the start", "abc", open_write_only, true, "X", "", "Xbc"},
        {"read write does both", "abc", open_read_write | open_binary, true, "X", "bc", "Xbc"},
        {"append writes at the end", "abc", open_write_only | open_append, true, "XY", "", "abcXY"},
        {"truncate empties", "abc", open_write_only | open_truncate, true, "", "", ""},
        {"create makes a missing file", std::nullopt, open_write_only | open_create, true, "new", "", "new"},
        {"create keeps an existing file", "abc", open_read_write | open_create, true, "", "abc", "abc"},
        {"missing without create", std::nullopt, open_read_only, false, "", "", std::nullopt},
        {"missing, write without create", std::nullopt, open_write_only, false, "", "", std::nullopt},
        {"no DOS access code 3", "abc", 3, false, "", "", "abc"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one name, so what the previous row left is unlinked first; otherwise a
        // row for a missing file would find it.
        std::string file = path("f");
        (void)::unlink(file.c_str());
        if (row.existing)
            test_helpers::write_file(file, *row.existing);
        int fd = open_file(file.c_str(), row.flags, perm_writable);
        // A mismatch here ends the whole test, not just this row.
        ASSERT_EQ(fd >= 0, row.opens);
        if (fd >= 0) {
            if (!row.written.empty()) {
                // On a read-only descriptor put returns -1, so the left side is false, as the row
                // demands.
                EXPECT_EQ(put(fd, row.written) > 0, (row.flags & 3) != open_read_only);
            }
            // Reading shares the position with the write before it: "X" over "abc" leaves it at 1,
            // so the read-write row gets "bc".
            EXPECT_EQ(take(fd), row.read);
            EXPECT_EQ(close_file(fd), 0);
        }
        // A refused open must not leave a new file behind, so for an absent file stat has to fail.
        struct stat st;
        if (row.after)
            EXPECT_EQ(test_helpers::read_file(file), *row.after);
        else
            EXPECT_NE(::stat(file.c_str(), &st), 0);
    }
}

TEST_F(FilesOpen, PermissionDecidesWritability)
{
    // The mask takes bits from the mode given to open and belongs to the whole process, so it is
    // fixed here and put back afterwards. With 022, 0666 becomes 0644 while 0444 stays as it is.
    mode_t old = ::umask(022);
    int fd = open_file(path("plain").c_str(), open_write_only | open_create, perm_writable);
    ASSERT_GE(fd, 0);
    (void)close_file(fd);
    fd = open_file(path("locked").c_str(), open_write_only | open_create, 0);
    ASSERT_GE(fd, 0);
    // The host checks permission bits when a file is opened, so the descriptor that created a
    // read-only file can still write to it.
    EXPECT_GT(put(fd, "still written through this descriptor"), 0);
    (void)close_file(fd);
    (void)::umask(old);

    struct stat st;
    ASSERT_EQ(::stat(path("plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(path("locked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(FilesOpen, DirectoryIsRefused)
{
    const int flags[] = {open_read_only, open_read_write, open_write_only, open_read_only | open_create};
    for (int f : flags) {
        SCOPED_TRACE(f);
        EXPECT_EQ(open_file(dir.c_str(), f, perm_writable), -1);
    }
}

TEST_F(FilesOpen, LowestFreeDescriptorFirst)
{
    test_helpers::write_file(path("f"), "x");
    int a = open_file(path("f").c_str(), open_read_only, 0);
    int b = open_file(path("f").c_str(), open_read_only, 0);
    ASSERT_GE(a, 0);
    EXPECT_GT(b, a);
    EXPECT_EQ(close_file(a), 0);
    // Closing a made its number the lowest free one, so the next open must return it, although b
    // is still open.
    EXPECT_EQ(open_file(path("f").c_str(), open_read_only, 0), a);
    EXPECT_EQ(close_file(a), 0);
    EXPECT_EQ(close_file(b), 0);
    // Nothing was opened since b was closed, so its number is still free and the second close
    // fails.
    EXPECT_EQ(close_file(b), -1);
}

TEST_F(FilesOpen, BackslashSeparates)
{
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0777), 0);
    test_helpers::write_file(path("sub/f"), "in sub");
    // Only the part after dir uses backslashes, so the name mixes both separators.
    std::string dos = dir + "\\sub\\f";
    int fd = open_file(dos.c_str(), open_read_only, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(take(fd), "in sub");
    (void)close_file(fd);
}

TEST_F(FilesOpen, OverlongNameIsRefused)
{
    // The last part alone is longer than the path_max + 1 bytes of the path buffers, so host_path
    // refuses it before the host is asked.
    std::string name = dir + "/" + std::string(path_max + 10, 'a');
    file_info info{};
    EXPECT_EQ(open_file(name.c_str(), open_write_only | open_create, perm_writable), -1);
    EXPECT_EQ(delete_file(name.c_str()), -1);
    EXPECT_EQ(describe_path(name.c_str(), &info), -1);
}

// A descriptor that takes a standard stream's number must reach started
// programs, which the host's close-on-exec would deny them.
TEST_F(FilesOpen, StandardNumberIsInherited)
{
    test_helpers::write_file(path("f"), "x");
    std::string file = path("f");
    EXPECT_EXIT(
        {
            (void)close_file(0);
            int fd = open_file(file.c_str(), open_read_only, 0);
            int other = open_file(file.c_str(), open_read_only, 0);
            bool ok =
                fd == 0 && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0 && (::fcntl(other, F_GETFD) & FD_CLOEXEC) != 0;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

using FilesDelete = FilesTest;

TEST_F(FilesDelete, RemovesFilesOnly)
{
    test_helpers::write_file(path("f"), "x");
    ASSERT_EQ(::mkdir(path("d").c_str(), 0777), 0);
    EXPECT_EQ(delete_file(path("f").c_str()), 0);
    // The file is already gone, so lstat fails and the second delete reports it.
    EXPECT_EQ(delete_file(path("f").c_str()), -1);
    EXPECT_EQ(delete_file(path("d").c_str()), -1);
    struct stat st;
    EXPECT_NE(::stat(path("f").c_str(), &st), 0);
    EXPECT_EQ(::stat(path("d").c_str(), &st), 0);
}

using FilesDescribe = FilesTest;

TEST_F(FilesDescribe, RegularFilesHaveASize)
{
    test_helpers::write_file(path("f"), "12345");
    file_info by_path{};
    file_info by_fd{};
    ASSERT_EQ(describe_path(path("f").c_str(), &by_path), 0);
    EXPECT_EQ(by_path.kind, kind_regular);
    EXPECT_EQ(by_path.size, 5);
    int fd = open_file(path("f").c_str(), open_read_only, 0);
    ASSERT_EQ(describe_descriptor(fd, &by_fd), 0);
    EXPECT_EQ(by_fd.device, by_path.device);
    EXPECT_EQ(by_fd.inode, by_path.inode);
    (void)close_file(fd);

    file_info d{};
    ASSERT_EQ(describe_path(dir.c_str(), &d), 0);
    EXPECT_NE(d.kind, kind_regular);
    EXPECT_EQ(d.size, -1);

    EXPECT_EQ(describe_path(path("missing").c_str(), &d), -1);
    EXPECT_EQ(describe_descriptor(fd, &d), -1);
    EXPECT_FALSE(is_terminal(fd));
}

TEST_F(FilesDescribe, KindsOfFiles)
{
    test_helpers::write_file(path("file"), "x");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("file", path("link").c_str()), 0);
    struct row {
        std::string name;
        int kind;
    };
    const row rows[] = {
        {path("file"), kind_regular}, {path("link"), kind_regular},  {dir, kind_directory},
        {path("fifo"), kind_fifo},    {"/dev/null", kind_character},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        file_info info{};
        ASSERT_EQ(describe_path(r.name.c_str(), &info), 0);
        EXPECT_EQ(info.kind, r.kind);
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    file_info info{};
    ASSERT_EQ(describe_descriptor(fds[0], &info), 0);
    EXPECT_EQ(info.kind, kind_fifo);
    ::close(fds[0]);
    ::close(fds[1]);
}

using FilesLook = FilesTest;

TEST_F(FilesLook, CouldOpenLooksWithoutOpening)
{
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    test_helpers::write_file(path("file"), "x");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("sub/missing", path("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("none/missing", path("nowhere").c_str()), 0);
    const int write_new = open_write_only | open_create;
    struct row {
        const char* name;
        std::string file;
        int flags;
        bool opens;
    };
    const row rows[] = {
        {"existing file, read", path("file"), open_read_only, true},
        {"existing file, write", path("file"), open_write_only, true},
        {"missing file, created", path("new"), write_new, true},
        {"missing file, not created", path("new"), open_write_only, false},
        {"missing file, read", path("new"), open_read_only, false},
        {"missing folder", path("none/new"), write_new, false},
        {"dangling link into a folder", path("dangling"), write_new, true},
        {"dangling link into no folder", path("nowhere"), write_new, false},
        {"FIFO without a reader", path("fifo"), open_write_only, true},
        {"FIFO without a writer", path("fifo"), open_read_only, true},
        {"folder", path("sub"), open_read_only, false},
        {"device", "/dev/null", open_read_write, true},
        {"no DOS access code 3", path("file"), 3, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(could_open(r.file.c_str(), r.flags), r.opens);
        struct stat st;
        EXPECT_NE(::stat(path("new").c_str(), &st), 0);
        EXPECT_NE(::stat(path("sub/missing").c_str(), &st), 0);
    }
    char text[64];
    ssize_t n = ::readlink(path("dangling").c_str(), text, sizeof text);
    EXPECT_EQ(std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0), "sub/missing");
}

using FilesSeek = FilesTest;

TEST_F(FilesSeek, WhenceFollowsDos)
{
    test_helpers::write_file(path("f"), "0123456789");
    int fd = open_file(path("f").c_str(), open_read_only, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(seek_file(fd, 4, 0), 4);
    // Relative to the 4 just reached: 4 + 2 = 6. The read that follows takes four bytes and leaves
    // the position at 10.
    EXPECT_EQ(seek_file(fd, 2, 1), 6);
    EXPECT_EQ(take(fd), "6789");
    // Counted back from the end: 10 - 3 = 7.
    EXPECT_EQ(seek_file(fd, -3, 2), 7);
    // seek_file turns down a whence of 3 itself; the negative position below is refused by the
    // host's lseek.
    EXPECT_EQ(seek_file(fd, 0, 3), -1);
    EXPECT_EQ(seek_file(fd, -1, 0), -1);
    (void)close_file(fd);
    EXPECT_EQ(seek_file(fd, 0, 0), -1);
}

}  // namespace
