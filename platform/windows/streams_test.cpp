// The Windows host's own stream cases: text written with CR LF, write
// errors, holes where the file system has them, append marks that go with
// their descriptor, and the standard descriptors, binary and never handed
// to a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/windows/host.h"
#include "tests/helpers/run_program.h"
#include "tests/helpers/shared_folder.h"
#include "tests/helpers/windows/test_support.h"

namespace {

using namespace platform;

// Checks the bytes the stream layer leaves in a file, and the errors it reports, by writing
// through a stream, closing it and reading the file back whole. The fixture holds a temporary
// folder, and its helpers open a descriptor first and then put a stream on it, so a test can pair
// flags and a mode that disagree. Cases that rebind or lack the standard descriptors run in child
// processes, which answer by exit code. One of them starts the test program again, and an
// initializer that runs before main turns that copy into the checker.
class WindowsStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test_helpers::shared_temp_dir();
        // With an empty folder name, path("out") would be "\out", a file in the root of the
        // current drive, so the test body must not run.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { test_helpers::remove_shared_temp_dir(dir_); }

    std::string path(const char* name) const { return dir_ + "\\" + name; }

    // Answers null when the descriptor cannot be opened. The permissions count only when flags
    // create the file.
    stream* open(const char* name, int flags, const char* mode) const
    {
        int fd = open_file(path(name).c_str(), flags, perm_writable);
        return fd < 0 ? nullptr : open_stream(fd, mode);
    }

    stream* writer(const char* mode) const { return open("out", open_write_only | open_create | open_truncate, mode); }

    // Sees only what has reached the file, so the stream must be closed or flushed first.
    std::string out() const { return test_helpers::read_file(path("out")); }

    std::string dir_;
};

TEST_F(WindowsStreams, TextOutputEndsLinesWithCrLf)
{
    const std::string block(300 * 1024, 'b');  // past the buffer: written from the caller's memory
    struct row {
        const char* name;
        const char* mode;
        const char* expected_head;
        std::string expected_block;
    };
    // Text mode puts a CR before an LF even where one already stands: "a\r\nb\n" becomes
    // "a\r\r\nb\r\n". Binary mode leaves the same bytes alone.
    const row rows[] = {
        {"text", "w", "\r\na\r\r\nb\r\nc\r\n", block + "\r\n"},
        {"binary", "wb", "\na\r\nb\nc\n", block + "\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        stream* s = writer(r.mode);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(put_byte('\n', s), '\n');
        // Five bytes are counted here, though in text mode seven go to the file.
        EXPECT_EQ(print(s, "a\r\nb\n"), 5);  // the count is of the stream's bytes
        EXPECT_EQ(write_bytes(s, "c\n", 2), 0);
        // The LF sits at the far end of a write too big for the buffer, so it shows that the
        // direct path translates line ends as well.
        std::string big = block + "\n";
        EXPECT_EQ(write_bytes(s, big.data(), big.size()), 0);
        EXPECT_EQ(close_stream(s), 0);
        // Compared inside EXPECT_TRUE, so a mismatch does not print 300 KB of text.
        EXPECT_TRUE(out() == r.expected_head + r.expected_block);
    }
    // Read back as text, the lines are what was written.
    stream* s = writer("w");
    ASSERT_EQ(print(s, "one\ntwo\n"), 8);
    ASSERT_EQ(close_stream(s), 0);
    stream* in = open("out", open_read_only, "r");
    ASSERT_NE(in, nullptr);
    std::string got;
    // The value stays an int until it has been compared with end_of_input; only a real byte is
    // narrowed to char.
    for (int c; (c = get_byte(in)) != end_of_input;)
        got += static_cast<char>(c);
    EXPECT_EQ(got, "one\ntwo\n");
    (void)close_stream(in);
}

// Reopens descriptor fd on name, as a program's redirection would.
void take_descriptor(int fd, const std::string& name)
{
    (void)close_file(fd);
    // The open lands on fd again only if the number just freed is the one handed out next. Exit
    // code 99 is not the 0 the callers expect, so a miss fails their test.
    if (open_file(name.c_str(), open_read_write | open_create | open_truncate, perm_writable) != fd)
        std::_Exit(99);
}

// Wine's console without a window keeps no screen to read back, so what a
// console is given is looked at here.
TEST(ConsoleText, UtfEightAsItsCharactersAnyOtherByteInTheConsolesCodePage)
{
    // Feeds the text to console_step piece by piece, moving on by the bytes it says it took and
    // gathering the UTF-16 units it gives.
    auto shown = [](const std::string& bytes, unsigned page) {
        std::wstring out;
        const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
        for (std::size_t at = 0; at < bytes.size();) {
            // Two units are the largest result expected of one step: a surrogate pair, or the CR
            // LF that stands for an LF.
            wchar_t units[2];
            std::size_t count = 0;
            std::size_t taken = platform::host::console_step(text + at, bytes.size() - at, page, units, &count);
            EXPECT_GT(taken, 0u);
            out.append(units, count);
            at += taken;
        }
        return out;
    };
    struct row {
        const char* name;
        std::string bytes;
        unsigned page;
        std::wstring expected;
    };
    // Bytes that form no valid UTF-8 character are shown one by one in the given page: the cut-off
    // "a\xe6\x95" gives three units, not one error mark. A valid sequence ignores the page, so
    // four bytes can come out as the pair D83D DCE6.
    const row rows[] = {
        {"ASCII, LF as CR LF", "Cannot open a or b\n", 437, L"Cannot open a or b\r\n"},
        {"Cyrillic", "\xd0\xb4\xd0\xb0", 437, L"\x0434\x0430"},
        {"CJK", "\xe6\x95\xb0", 850, L"\x6570"},
        {"emoji, as a surrogate pair", "\xf0\x9f\x93\xa6", 437, L"\xd83d\xdce6"},
        {"a byte of no sequence, in the console's page", "\x82t\xe9", 437, L"\x00e9t\x0398"},
        {"an overlong form is no character", "\xc0\xaf", 1252, L"\x00c0\x00af"},
        {"a surrogate's form is no character", "\xed\xa0\x80", 1252, L"\x00ed\x00a0\x20ac"},
        {"a sequence cut short", "a\xe6\x95", 437, L"a\x00b5\x00f2"},
        {"a console in UTF-8 shows what is not as U+FFFD", "\xff.", CP_UTF8, L"\xfffd."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(shown(r.bytes, r.page) == r.expected);
    }
}

TEST_F(WindowsStreams, StandardStreamsAreTextWithCrLfUntilSetBinary)
{
    std::string log = path("log");
    // On Windows a death test runs this test again from its start in a child, SetUp included, so
    // the parent can read the log afterwards only if dir_ names the same folder in both. The flush
    // comes before set_binary so that "out\n" is still written as text.
    EXPECT_EXIT(
        {
            take_descriptor(1, log);
            (void)print(standard_output(), "out\n");
            (void)flush_stream(standard_output());
            set_binary(standard_output());
            (void)print(standard_output(), "raw\n");
            exit_process(0);
        },
        testing::ExitedWithCode(0), "");
    // The LF written before the switch gained a CR and the one after it did not. Nothing flushed
    // "raw\n" by hand, so exit_process has to.
    EXPECT_EQ(test_helpers::read_file(log), "out\r\nraw\n");
    // The log is read while standard error is still open and nothing has flushed it, so print
    // itself must have put the text in the file. The descriptor's reopening truncated the log, so
    // the earlier text is gone.
    EXPECT_EXIT(
        {
            take_descriptor(2, log);
            (void)print(standard_error(), "error %d\n", 1);
            std::_Exit(test_helpers::read_file(log) == "error 1\r\n" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(WindowsStreams, StandardDescriptorsAreBinaryInTheCRuntime)
{
    // _setmode answers the mode it replaces.
    for (int fd : {0, 1, 2}) {
        SCOPED_TRACE(fd);
        // The mode asked for is the one expected, so a passing check changes nothing.
        EXPECT_EQ(::_setmode(fd, _O_BINARY), _O_BINARY);
    }
}

// The checks of WithoutStandardHandles, in a process started with none:
// 0 when they all hold.
int check_without_standard_handles()
{
    // Not null here: the caller runs this only after finding the variable set.
    const char* dir = std::getenv("STREAM_TEST_NO_STANDARD_HANDLES");
    std::string name = std::string(dir) + "\\opened";
    int fd = open_file(name.c_str(), open_read_write | open_create, perm_writable);
    // The file must get a number above the standard three even though they have no handles. The
    // code tells which it got: 11 for descriptor 1, 9 for a failed open.
    if (fd <= 2)
        return 10 + fd;
    (void)print(standard_output(), "lost\n");
    // The failure is looked for at the flush, since printed text may wait in the buffer until
    // then. Standard error below gets no flush, so its print must meet the error itself.
    if (flush_stream(standard_output()) == 0 || !stream_error(standard_output()))
        return 20;
    (void)print(standard_error(), "lost too\n");
    if (!stream_error(standard_error()))
        return 21;
    const unsigned char* data;
    // No bytes alone could mean a plain end of input; the error mark tells the two apart.
    if (buffered_input(standard_input(), &data) != 0 || !stream_error(standard_input()))
        return 22;
    return 0;
}

// Runs before main, so the child leaves with its answer before any test starts. In an ordinary run
// the variable is unset and this only yields false.
const bool without_standard_handles_child = [] {
    if (std::getenv("STREAM_TEST_NO_STANDARD_HANDLES") != nullptr)
        std::_Exit(check_without_standard_handles());
    return false;
}();

TEST_F(WindowsStreams, WithoutStandardHandlesNoFileTakesTheirNumbers)
{
    // Must name the program that holds the initializer above; another one would ignore the
    // variable.
    std::string self = windows_test::program_directory() + "\\platform_test.exe";
    // The child inherits this process's environment, so the variable is set before the start. It
    // is put back right after, ahead of the assertion, so a failed start does not leave it set.
    auto kept = windows_test::set_variable("STREAM_TEST_NO_STANDARD_HANDLES", dir_);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // The three handle fields stay zero from the initialization, so with this flag the child gets
    // no standard handles.
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION child{};
    std::string line = "\"" + self + "\"";
    BOOL started =
        ::CreateProcessA(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    (void)windows_test::set_variable("STREAM_TEST_NO_STANDARD_HANDLES", kept);
    ASSERT_TRUE(started);
    DWORD code = 1;
    // The wait is bounded to a minute, so a hung child fails the test instead of stalling it.
    ASSERT_EQ(::WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(::GetExitCodeProcess(child.hProcess, &code));
    (void)::CloseHandle(child.hProcess);
    (void)::CloseHandle(child.hThread);
    EXPECT_EQ(code, 0u);
}

TEST_F(WindowsStreams, WriteErrorsAreReported)
{
    // A descriptor open for reading only takes no writes, as a full disk.
    test_helpers::write_file(path("in"), "keep");
    stream* s = open("in", open_read_only, "wb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(put_byte('x', s), 'x');  // buffered yet
    EXPECT_EQ(flush_stream(s), -1);
    EXPECT_TRUE(stream_error(s));
    EXPECT_EQ(close_stream(s), -1);
    s = open("in", open_read_only, "w");
    ASSERT_NE(s, nullptr);
    // Set before the first write, so put_byte must write at once and reports the failure itself,
    // not at a later flush.
    s->state |= stream_unbuffered;
    EXPECT_EQ(put_byte('\n', s), end_of_input);
    EXPECT_EQ(close_stream(s), -1);
    EXPECT_EQ(test_helpers::read_file(path("in")), "keep");
}

TEST_F(WindowsStreams, AppendModeGoesWithItsDescriptor)
{
    test_helpers::write_file(path("a"), "old");
    test_helpers::write_file(path("b"), "old");
    int fd = open_file(path("a").c_str(), open_write_only | open_append, 0);
    ASSERT_GE(fd, 0);
    stream* s = open_stream(fd, "wb");
    ASSERT_NE(s, nullptr);
    // Moves the offset to the start on purpose: without the append mark "new" would land on top of
    // "old".
    ASSERT_EQ(seek_file(fd, 0, 0), 0);
    EXPECT_EQ(write_bytes(s, "new", 3), 0);
    EXPECT_EQ(close_stream(s), 0);
    EXPECT_EQ(test_helpers::read_file(path("a")), "oldnew");
    // The next file to get the number writes where its offset is.
    ASSERT_EQ(open_file(path("b").c_str(), open_write_only, 0), fd);
    s = open_stream(fd, "wb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(put_byte('X', s), 'X');
    EXPECT_EQ(close_stream(s), 0);
    // A leftover append mark would give "oldX"; writing at offset 0 replaces just the first byte.
    EXPECT_EQ(test_helpers::read_file(path("b")), "Xld");
}

TEST_F(WindowsStreams, NoHolesOnAPipe)
{
    int ends[2];
    ASSERT_EQ(::_pipe(ends, 4096, _O_BINARY), 0);
    // The stream takes over the write end, so only the read end is closed by hand below.
    stream* p = open_stream(ends[1], "wb");
    EXPECT_FALSE(make_sparse(p));
    (void)close_stream(p);
    (void)::_close(ends[0]);
}

// The bytes the file takes on its disk. The host answers the compressed
// size where it keeps sparse files, Wine the allocation: the smaller is it.
long long allocated(const std::string& name)
{
    HANDLE h = ::CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    FILE_STANDARD_INFO standard{};
    bool known = h != INVALID_HANDLE_VALUE &&
                 ::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) != 0;
    if (h != INVALID_HANDLE_VALUE)
        (void)::CloseHandle(h);
    DWORD high = 0;
    DWORD low = ::GetCompressedFileSizeA(name.c_str(), &high);
    // INVALID_FILE_SIZE can also be the true low half of a large size, so only the last error
    // tells a failure, kept as -1. Otherwise the halves are joined: high 1 and low 0 make
    // 4294967296.
    long long compressed = low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR
                               ? -1
                               : static_cast<long long>((std::uint64_t{high} << 32) | low);
    if (!known)
        return compressed;
    return compressed < 0 ? standard.AllocationSize.QuadPart
                          : std::min<long long>(compressed, standard.AllocationSize.QuadPart);
}

// Asks the volume that holds the name, not the drive letter; a failed query counts as no support.
bool volume_has_sparse_files(const std::string& name)
{
    char root[MAX_PATH];
    DWORD flags = 0;
    return ::GetVolumePathNameA(name.c_str(), root, sizeof root) &&
           ::GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_SUPPORTS_SPARSE_FILES) != 0;
}

TEST_F(WindowsStreams, HolesWhereTheFileSystemHasThemTheSameBytesEverywhere)
{
    // Wine answers success on any of its drives.
    bool sparse = windows_test::under_wine() || volume_has_sparse_files(dir_);
    const std::uint64_t gap = 8 * 1024 * 1024;
    stream* s = writer("wb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(make_sparse(s), sparse);
    EXPECT_EQ(print(s, "head"), 4);
    EXPECT_EQ(write_zeros(s, gap), 0);
    EXPECT_EQ(put_byte('t', s), 't');
    EXPECT_EQ(write_zeros(s, gap / 2), 0);  // ends in a hole
    EXPECT_EQ(close_stream(s), 0);
    // The final hole has no byte after it, so the stream must still give the file its full length,
    // 12582917 bytes, by the time it is closed.
    std::string expected = "head" + std::string(gap, '\0') + "t" + std::string(gap / 2, '\0');
    EXPECT_TRUE(out() == expected);
    if (sparse) {
        // Only five bytes are not zero, so real holes keep the file far below this limit, while 12
        // MB written out would pass it.
        EXPECT_LT(allocated(path("out")), 1024 * 1024);
    }
}

}  // namespace
