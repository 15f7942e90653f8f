// Looking at files without opening them, and replacing a file whole, on
// Windows: the new file beside the target, its attributes kept, and Ctrl-C
// and Ctrl-Break at the console removing it as POSIX's signals do.
#include <gtest/gtest.h>

#include <io.h>
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/test_folder.h"
#include "platform/windows/test_support.h"
#include "tests/helpers/run_program.h"

namespace {

using namespace platform;

// Names without their folder. A folder that can't be listed gives an empty set, as the error_code
// form of the iterator then starts at its end. Tests compare such sets from before and after, so a
// new file left behind shows up as an extra name.
std::set<std::string> entries(const std::string& dir)
{
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        names.insert(entry.path().filename().string());
    return names;
}

// A missing file is nullopt and an empty one is "", so a single comparison checks both that the
// file is there and what it holds.
std::optional<std::string> contents(const std::string& path)
{
    if (!windows_test::exists(path))
        return std::nullopt;
    return test_helpers::read_file(path);
}

// A missing file answers INVALID_FILE_ATTRIBUTES, which has all bits set: a test for bits that
// must be present would pass on it, a test for bits that must be absent would not.
DWORD attributes_of(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str());
}

// Writes text into the file a DOS name stands for, leaving it open when
// keep_open is given. 0, or -1.
int write_through(const char* name, const std::string& text, int* keep_open = nullptr)
{
    // There is no open_create here, so the file must exist already: a name that make_replacement
    // gave but did not make fails at this point.
    int fd = open_file(name, open_write_only | open_truncate | open_binary, perm_writable);
    if (fd < 0)
        return -1;
    bool ok = ::_write(fd, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
    // The descriptor is handed over even after a short write, and the caller then has to close it.
    // When the open itself failed, keep_open is left as it was, which is why callers start it at
    // -1.
    if (keep_open != nullptr) {
        *keep_open = fd;
        return ok ? 0 : -1;
    }
    // The close stands first in the condition, so the descriptor is closed after a failed write
    // too.
    return close_file(fd) == 0 && ok ? 0 : -1;
}

// The suites below share this fixture under aliases. Each test starts with a folder holding
// nothing but the empty folder "sub", which is why that name turns up in the expected listings.
class ReplacementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = platform_test::shared_temp_dir();
        // With an empty dir, path("out") would be "\out", a file in the root of the current drive.
        // The fatal check keeps the test body from running then.
        ASSERT_FALSE(dir.empty());
        // A death test's child finds it made.
        ASSERT_TRUE(::CreateDirectoryA(path("sub").c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override
    {
        // A test that stopped at a failed ASSERT may still have a replacement pending. Since one
        // can be pending at a time, it would make the next test's make_replacement fail, and its
        // file would still be in the folder about to be removed.
        discard_replacement();
        platform_test::remove_shared_temp_dir(dir);
    }
    std::string path(const std::string& name) const { return dir + "\\" + name; }
    std::string dir;
};

using Replacement = ReplacementTest;

TEST_F(Replacement, CommitPutsTheNewFileInTheTargetsPlaceWithItsAttributes)
{
    struct row {
        const char* name;
        const char* before;  // nullptr: no file
        DWORD attributes;    // given to the file before
        // A mask, not the whole value: other bits may be set as well. What must not be set is
        // checked apart, below.
        DWORD kept;          // expected among its attributes after
    };
    const row rows[] = {
        {"a plain file", "old", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE},
        {"a hidden file stays hidden", "old", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {"a new file is an ordinary one", nullptr, 0, FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The row before leaves its file here. Its attributes are reset before the deletion
        // because DeleteFileA refuses a read-only file.
        std::string target = path("out");
        (void)::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        (void)::DeleteFileA(target.c_str());
        if (r.before != nullptr) {
            test_helpers::write_file(target, r.before);
            ASSERT_TRUE(::SetFileAttributesA(target.c_str(), r.attributes));
        }
        // The listing expected after the commit. For the row without a file, "out" is the one name
        // gained; for the others the insert changes nothing.
        std::set<std::string> before = entries(dir);
        before.insert("out");

        char temp[path_max + 1];
        ASSERT_EQ(make_replacement(target.c_str(), temp, sizeof temp), replacement_made);
        // Making the replacement must not touch the target: until the commit, a reader still finds
        // the old text, or no file.
        EXPECT_EQ(contents(target), r.before != nullptr ? std::optional<std::string>(r.before) : std::nullopt);
        std::string made = temp;
        EXPECT_EQ(made.rfind(dir + "\\.out.", 0), 0u) << made;
        // "\.out." is 6 characters and 6 more follow it, so a dir of 20 characters gives a name of
        // 32. The rfind from position 0 above is a test for how the name starts.
        EXPECT_EQ(made.size(), dir.size() + 6 + 6);
        ASSERT_EQ(write_through(temp, "new"), 0);
        ASSERT_EQ(commit_replacement(), 0);

        EXPECT_EQ(contents(target), "new");
        DWORD after = attributes_of(target);
        EXPECT_EQ(after & r.kept, r.kept);
        EXPECT_EQ(after & FILE_ATTRIBUTE_READONLY, 0u);
        // The kept mask can't notice a bit too many, so the rows that did not start hidden are
        // checked for having stayed visible.
        if (r.attributes != FILE_ATTRIBUTE_HIDDEN) {
            EXPECT_EQ(after & FILE_ATTRIBUTE_HIDDEN, 0u);
        }
        // The temporary name is gone after the commit, and no copy of the old file stands beside
        // the target.
        EXPECT_EQ(entries(dir), before);
    }
}

TEST_F(Replacement, TheNewFileIsInTheFolderTheNameLeadsTo)
{
    test_helpers::write_file(path("sub\\real"), "old");
    // The current disk and directory belong to the whole process, and the rows below are resolved
    // against them. select_disk counts from 0 for A, so a folder on C: gives 2.
    windows_test::kept_place kept;
    (void)select_disk(std::toupper(static_cast<unsigned char>(dir[0])) - 'A');
    ASSERT_EQ(set_current_directory(dir.c_str()), 0);
    // With dir "C:\t", the second row is "C:sub/real", which has no slash after the colon and so
    // starts at that drive's current directory. The third is "\t\sub\real", which starts at the
    // root of the current disk.
    std::string drive = dir.substr(0, 2);
    struct row {
        const char* name;
        std::string output;
    };
    const row rows[] = {
        {"relative to the current directory", "sub\\real"},
        {"relative to the drive's directory", drive + "sub/real"},
        {"from the root", dir.substr(2) + "\\sub\\real"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        char temp[path_max + 1];
        ASSERT_EQ(make_replacement(r.output.c_str(), temp, sizeof temp), replacement_made);
        // The name handed back is a full path beside the real target, however the output was
        // spelled. A file made in the current directory would start with dir and ".real." instead,
        // and fail here.
        EXPECT_EQ(std::string(temp).rfind(path("sub\\.real."), 0), 0u) << temp;
        ASSERT_EQ(write_through(temp, r.name), 0);
        ASSERT_EQ(commit_replacement(), 0);
        // The text written is the row's own name, so what an earlier row committed can't pass for
        // this one's result.
        EXPECT_EQ(contents(path("sub\\real")), r.name);
        EXPECT_EQ(entries(path("sub")), (std::set<std::string>{"real"}));
    }
}

TEST_F(Replacement, DiscardLeavesTheTargetAsItWasEvenWhileTheNewFileIsOpen)
{
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing" : "missing");
        (void)::DeleteFileA(path("out").c_str());
        if (existing)
            test_helpers::write_file(path("out"), "old");
        std::set<std::string> before = entries(dir);
        char temp[path_max + 1];
        ASSERT_EQ(make_replacement(path("out").c_str(), temp, sizeof temp), replacement_made);
        // Shows that there is a new file to discard, so that the equal listings further down prove
        // its removal.
        EXPECT_EQ(entries(dir).size(), before.size() + 1);
        int fd = -1;
        ASSERT_EQ(write_through(temp, "partial", &fd), 0);
        discard_replacement();
        // Gone as the last open closes.
        EXPECT_EQ(close_file(fd), 0);
        EXPECT_EQ(entries(dir), before);
        EXPECT_EQ(contents(path("out")), existing ? std::optional<std::string>("old") : std::nullopt);
        // A discard leaves nothing pending, so a commit after it has to report failure and not a
        // success that replaced nothing.
        EXPECT_EQ(commit_replacement(), -1);
    }
}

TEST_F(Replacement, CommitFailureRemovesTheNewFile)
{
    test_helpers::write_file(path("out"), "old");
    char temp[path_max + 1];
    ASSERT_EQ(make_replacement(path("out").c_str(), temp, sizeof temp), replacement_made);
    ASSERT_EQ(write_through(temp, "new"), 0);
    // The target turned into a folder meanwhile: a file cannot take its place.
    ASSERT_TRUE(::DeleteFileA(path("out").c_str()));
    // This has to come after make_replacement, which answers replacement_in_place for a folder and
    // would leave no commit to fail.
    ASSERT_TRUE(::CreateDirectoryA(path("out").c_str(), nullptr));
    test_helpers::write_file(path("out\\inside"), "");
    EXPECT_EQ(commit_replacement(), -1);
    // The failed commit has removed the temporary file itself, with no discard called. The file
    // inside shows that the folder in the target's place was left alone.
    EXPECT_EQ(entries(dir), (std::set<std::string>{"out", "sub"}));
    EXPECT_EQ(entries(path("out")), (std::set<std::string>{"inside"}));
}

TEST_F(Replacement, WhatCannotBeRenamedOverIsWrittenInPlace)
{
    test_helpers::write_file(path("read-only"), "old");
    // The attribute is taken off again at the end of the test, since Windows deletes no file that
    // is read-only.
    ASSERT_TRUE(::SetFileAttributesA(path("read-only").c_str(), FILE_ATTRIBUTE_READONLY));
    test_helpers::write_file(path("busy"), "old");
    // Open elsewhere without sharing its deletion: no rename can replace it.
    HANDLE busy = ::CreateFileA(path("busy").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // The handle stays open through the whole loop, because the "busy" row depends on it.
    // CreateFileA reports failure with INVALID_HANDLE_VALUE, not with null.
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    struct row {
        const char* name;
        std::string output;
    };
    // None of these counts as a failure, the missing folder included: the caller is told to write
    // to the name itself.
    const row rows[] = {
        {"a folder", path("sub")},
        {"a device", "NUL"},
        {"a read-only file", path("read-only")},
        {"a file open without sharing deletion", path("busy")},
        {"a file in a missing folder", path("none\\out")},
    };
    std::set<std::string> before = entries(dir);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        char temp[path_max + 1];
        // No discard is needed between rows. Had one of them left a replacement pending, the next
        // would get replacement_failed.
        EXPECT_EQ(make_replacement(r.output.c_str(), temp, sizeof temp), replacement_in_place);
        EXPECT_EQ(entries(dir), before);
    }
    (void)::CloseHandle(busy);
    (void)::SetFileAttributesA(path("read-only").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Replacement, OneAtATime)
{
    char temp[path_max + 1];
    ASSERT_EQ(make_replacement(path("a").c_str(), temp, sizeof temp), replacement_made);
    char other[path_max + 1];
    // The refusal must leave the first replacement as it is: the discard that follows still finds
    // its file and removes it.
    EXPECT_EQ(make_replacement(path("b").c_str(), other, sizeof other), replacement_failed);
    discard_replacement();
    EXPECT_EQ(entries(dir), (std::set<std::string>{"sub"}));
}

TEST_F(Replacement, ExitDiscardsAReplacementLeftOpen)
{
    test_helpers::write_file(path("out"), "old");
    std::set<std::string> before = entries(dir);
    // On Windows the child of a death test is this program started again, which runs the test from
    // its beginning, so SetUp and the lines above run in it too. std::exit runs the exit handlers
    // that must do the discarding, but not TearDown. std::_Exit skips those handlers, and its 9
    // tells a failed preparation from a failed cleanup.
    EXPECT_EXIT(
        {
            char temp[path_max + 1];
            if (make_replacement(path("out").c_str(), temp, sizeof temp) != replacement_made ||
                write_through(temp, "partial") != 0)
                std::_Exit(9);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(entries(dir), before);
    EXPECT_EQ(contents(path("out")), "old");
}

// ---- Console events ----------------------------------------------------
//
// The test program plays two more parts, told by REPLACEMENT_TEST_ROLE:
// "hold" makes a replacement for out in REPLACEMENT_TEST_DIR, writes it,
// keeps it open, says "ready" and waits for "sent", then commits and ends
// with 3 (unless an event ended it before); "send" attaches to the console
// of process REPLACEMENT_TEST_PID and sends REPLACEMENT_TEST_EVENT to every
// process on it.

std::string role_variable(const char* name)
{
    // getenv gives null for a variable that is not set, and a std::string can't be built from
    // null. Unset and empty are the same to the callers.
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The exit codes tell the step that failed: 9 for making or writing the replacement, 10 for no
// "sent" within the time allowed, 11 for the close or the commit.
int hold_until_sent()
{
    std::string dir = role_variable("REPLACEMENT_TEST_DIR");
    std::string out = dir + "\\out";
    char temp[path_max + 1];
    int fd = -1;
    if (make_replacement(out.c_str(), temp, sizeof temp) != replacement_made || write_through(temp, "partial", &fd) != 0)
        return 9;
    // Written once the new file exists and is open, so that the event comes when there is
    // something to remove.
    test_helpers::write_file(dir + "\\ready", "");
    for (int waited = 0; !windows_test::exists(dir + "\\sent"); waited += 10) {
        if (waited > 60000)
            return 10;
        ::Sleep(10);
    }
    // Time for an event on its way to come.
    ::Sleep(1000);
    // Reached when no event has ended the process. The commit then puts "partial" in out, which is
    // how a test can see that Ctrl-C was ignored.
    if (close_file(fd) != 0 || commit_replacement() != 0)
        return 11;
    return 3;
}

// The sender gets its own event too: it lets it pass, Ctrl-Break included,
// which no process can ignore.
BOOL WINAPI let_pass(DWORD)
{
    // TRUE says the event has been dealt with, so the default handler, which would end the
    // process, is not called.
    return TRUE;
}

int send_event()
{
    DWORD pid = std::strtoul(role_variable("REPLACEMENT_TEST_PID").c_str(), nullptr, 10);
    DWORD event = std::strtoul(role_variable("REPLACEMENT_TEST_EVENT").c_str(), nullptr, 10);
    (void)::FreeConsole();
    // A process can be attached to one console at most, so its own is let go first; that call
    // fails harmlessly when there is none.
    if (!::AttachConsole(pid))
        return 20;
    (void)::SetConsoleCtrlHandler(let_pass, TRUE);
    // Group 0 stands for all processes that share the console, the sender among them, so let_pass
    // has to be in place before this call.
    return ::GenerateConsoleCtrlEvent(event, 0) ? 0 : 21;
}

// Initialised before main, so a process started in a part does its work and ends without running a
// test. In an ordinary run the role is empty and start-up goes on.
const bool console_event_role = [] {
    std::string role = role_variable("REPLACEMENT_TEST_ROLE");
    if (role == "hold")
        std::_Exit(hold_until_sent());
    if (role == "send")
        std::_Exit(send_event());
    return false;
}();

// Starts this program in a part with the variables given; its handles, or
// none.
PROCESS_INFORMATION start_part(const char* role, DWORD creation, const std::string& dir, DWORD pid = 0,
                               DWORD event = 0)
{
    std::string self = windows_test::program_directory() + "\\platform_test.exe";
    // The child inherits these variables, as CreateProcessA below is given no environment of its
    // own. They must not outlast this call: later children of this program, such as those of death
    // tests, would play the part too.
    windows_test::kept_variables kept(
        {"REPLACEMENT_TEST_ROLE", "REPLACEMENT_TEST_DIR", "REPLACEMENT_TEST_PID", "REPLACEMENT_TEST_EVENT"});
    (void)windows_test::set_variable("REPLACEMENT_TEST_ROLE", role);
    (void)windows_test::set_variable("REPLACEMENT_TEST_DIR", dir);
    (void)windows_test::set_variable("REPLACEMENT_TEST_PID", std::to_string(pid));
    (void)windows_test::set_variable("REPLACEMENT_TEST_EVENT", std::to_string(event));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    std::string line = "\"" + self + "\"";
    if (!::CreateProcessA(self.c_str(), line.data(), nullptr, nullptr, FALSE, creation, nullptr, nullptr, &startup,
                          &child))
        child.hProcess = nullptr;
    return child;
}

// Takes over both handles and closes them, so a child can be waited for once.
DWORD wait_for(PROCESS_INFORMATION child)
{
    // Stays like this when the exit code can't be had, as with the null handle of a part that did
    // not start, so a failed start is not taken for the code 0.
    DWORD code = 0xFFFFFFFFu;
    // Longer than the minute the holder gives itself, so a holder left without word ends with its
    // own code 10 before it is killed here.
    if (::WaitForSingleObject(child.hProcess, 90000) != WAIT_OBJECT_0)
        (void)::TerminateProcess(child.hProcess, 0xDEAD);
    (void)::GetExitCodeProcess(child.hProcess, &code);
    (void)::CloseHandle(child.hProcess);
    (void)::CloseHandle(child.hThread);
    return code;
}

using ReplacementConsole = ReplacementTest;

TEST_F(ReplacementConsole, AnEventRemovesTheNewFileAndEndsAsTheHostWould)
{
    struct row {
        const char* name;
        DWORD event;
    };
    const row rows[] = {
        {"Ctrl-C", CTRL_C_EVENT},
        {"Ctrl-Break", CTRL_BREAK_EVENT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Wine sends Ctrl-Break to no process group but one's own.
        if (r.event == CTRL_BREAK_EVENT && windows_test::under_wine())
            continue;
        // The marker files of the row before are deleted next. A "ready" left over would have the
        // event sent before this row's holder has made its file.
        test_helpers::write_file(path("out"), "old");
        (void)::DeleteFileA(path("ready").c_str());
        (void)::DeleteFileA(path("sent").c_str());
        std::set<std::string> before = entries(dir);
        // A console of its own, which the sender joins.
        PROCESS_INFORMATION holder = start_part("hold", CREATE_NEW_CONSOLE, dir);
        ASSERT_NE(holder.hProcess, nullptr);
        for (int waited = 0; !windows_test::exists(path("ready")); waited += 10) {
            // The wait is also the pause of 10 ms between looks. A timeout means the holder still
            // runs; any other answer ends the test at once, not after a minute.
            ASSERT_EQ(::WaitForSingleObject(holder.hProcess, 10), static_cast<DWORD>(WAIT_TIMEOUT))
                << "the holder ended before it was ready";
            ASSERT_LT(waited, 60000);
        }
        EXPECT_EQ(wait_for(start_part("send", DETACHED_PROCESS, dir, holder.dwProcessId, r.event)), 0u);
        // Written after the sender has ended, so the second the holder still waits starts when the
        // event is already sent.
        test_helpers::write_file(path("sent"), "");
        // The code of a process that the host's default handling of the event ends. A 3 would mean
        // that the holder had lived on and committed.
        EXPECT_EQ(wait_for(holder), 0xC000013Au);
        std::set<std::string> after = entries(dir);
        after.erase("ready");
        after.erase("sent");
        EXPECT_EQ(after, before);
        EXPECT_EQ(contents(path("out")), "old");
    }
}

TEST_F(ReplacementConsole, ACtrlCTheProgramInheritedAsIgnoredStaysIgnored)
{
    test_helpers::write_file(path("out"), "old");
    // A new process group starts with Ctrl-C ignored.
    PROCESS_INFORMATION holder = start_part("hold", CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP, dir);
    ASSERT_NE(holder.hProcess, nullptr);
    for (int waited = 0; !windows_test::exists(path("ready")); waited += 10) {
        ASSERT_EQ(::WaitForSingleObject(holder.hProcess, 10), static_cast<DWORD>(WAIT_TIMEOUT));
        ASSERT_LT(waited, 60000);
    }
    EXPECT_EQ(wait_for(start_part("send", DETACHED_PROCESS, dir, holder.dwProcessId, CTRL_C_EVENT)), 0u);
    test_helpers::write_file(path("sent"), "");
    // The holder got the event and still ran to its end. Had the replacement code turned Ctrl-C
    // back on while setting up its cleanup, the process would have been ended here too.
    EXPECT_EQ(wait_for(holder), 3u);
    EXPECT_EQ(contents(path("out")), "partial");
}

// ---- Looking at files ----------------------------------------------------

using LookingAtFiles = ReplacementTest;

TEST_F(LookingAtFiles, CouldOpenLooksWithoutOpening)
{
    test_helpers::write_file(path("file"), "x");
    test_helpers::write_file(path("read-only"), "x");
    ASSERT_TRUE(::SetFileAttributesA(path("read-only").c_str(), FILE_ATTRIBUTE_READONLY));
    const int write_new = open_write_only | open_create;
    struct row {
        const char* name;
        std::string file;
        int flags;
        bool opens;
    };
    const row rows[] = {
        {"existing file, read", path("file"), open_read_only, true},
        {"existing file, write", path("file"), open_read_write, true},
        {"missing file, created", path("new"), write_new, true},
        {"missing file, not created", path("new"), open_write_only, false},
        {"missing file, read", path("new"), open_read_only, false},
        {"missing folder", path("none\\new"), write_new, false},
        {"read-only file, read", path("read-only"), open_read_only, true},
        {"read-only file, write", path("read-only"), open_write_only, false},
        {"folder", path("sub"), open_read_only, false},
        {"device", "NUL", open_read_write, true},
        {"no DOS access code 3", path("file"), 3, false},
    };
    // Taken once the files are set up, since could_open must add nothing, even where it answers
    // that a file would be created.
    std::set<std::string> before = entries(dir);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(could_open(r.file.c_str(), r.flags), r.opens);
        // Checked in each row because the rows build on one another: a "new" made by the third
        // would let the two after it find a file.
        EXPECT_EQ(entries(dir), before);
        EXPECT_TRUE(entries(path("sub")).empty());
    }
    (void)::SetFileAttributesA(path("read-only").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(LookingAtFiles, KindsOfFiles)
{
    test_helpers::write_file(path("file"), "x");
    EXPECT_EQ(path_kind(path("file").c_str()), kind_regular);
    EXPECT_EQ(path_kind(path("sub").c_str()), kind_directory);
    EXPECT_EQ(path_kind("NUL"), kind_character);
    EXPECT_EQ(path_kind(path("missing").c_str()), kind_missing);

    // The process number keeps two runs at the same time from using one pipe name.
    std::string pipe_name = "\\\\.\\pipe\\suite-kinds-" + std::to_string(::GetCurrentProcessId());
    HANDLE server = ::CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(path_kind(pipe_name.c_str()), kind_fifo);
    (void)::CloseHandle(server);
    // A named pipe goes with its last handle, so the same name is missing once the server's is
    // closed.
    EXPECT_EQ(path_kind(pipe_name.c_str()), kind_missing);

    int file = open_file(path("file").c_str(), open_read_only, 0);
    int device = open_file("NUL", open_read_write, 0);
    int ends[2];
    ASSERT_EQ(::_pipe(ends, 4096, 0), 0);
    EXPECT_EQ(descriptor_kind(file), kind_regular);
    EXPECT_EQ(descriptor_kind(device), kind_character);
    EXPECT_EQ(descriptor_kind(ends[0]), kind_fifo);
    for (int fd : {file, device, ends[0], ends[1]})
        (void)close_file(fd);
    // Nothing was opened since the close, so the number has no file behind it. That is answered as
    // missing, like a name that leads nowhere.
    EXPECT_EQ(descriptor_kind(file), kind_missing);
}

}  // namespace
