// Replacing a file whole on Windows: the new file beside the target, its
// attributes kept, a target held open copied over only once complete, and
// Ctrl-C and Ctrl-Break at the console removing what was made as POSIX's
// signals do. The cases for every host are in ../replacement_test.cpp.
#include <gtest/gtest.h>

#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/helpers/run_program.h"
#include "tests/helpers/shared_folder.h"
#include "tests/helpers/windows/held_file.h"
#include "tests/helpers/windows/start_process.h"
#include "tests/helpers/windows/test_support.h"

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

// Writes text through the descriptor of a replacement and closes it. 0, or -1.
int write_through(int fd, const std::string& text)
{
    if (fd < 0)
        return -1;
    bool ok = ::_write(fd, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
    return close_file(fd) == 0 && ok ? 0 : -1;
}

using test_helpers::windows::hold_open;

class ReplacementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_helpers::shared_temp_dir();
        ASSERT_FALSE(dir.empty());
        // A death test's child finds it made.
        ASSERT_TRUE(::CreateDirectoryA(path("sub").c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override
    {
        discard_replacement();
        test_helpers::remove_shared_temp_dir(dir);
    }
    std::string path(const std::string& name) const { return dir + "\\" + name; }
    std::string dir;
};

// The names in dir beside those in before.
std::set<std::string> added(const std::string& dir, const std::set<std::string>& before)
{
    std::set<std::string> now = entries(dir);
    for (const std::string& name : before)
        now.erase(name);
    return now;
}

using WindowsReplacement = ReplacementTest;

TEST_F(WindowsReplacement, CommitPutsTheNewFileInTheTargetsPlaceWithItsAttributes)
{
    struct row {
        const char* name;
        const char* before;  // nullptr: no file
        DWORD attributes;    // given to the file before
        DWORD kept;          // expected among its attributes after
    };
    const row rows[] = {
        {"a plain file", "old", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE},
        {"a hidden file stays hidden", "old", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {"a new file is an ordinary one", nullptr, 0, FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string target = path("out");
        (void)::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        (void)::DeleteFileA(target.c_str());
        if (r.before != nullptr) {
            test_helpers::write_file(target, r.before);
            ASSERT_TRUE(::SetFileAttributesA(target.c_str(), r.attributes));
        }
        std::set<std::string> before = entries(dir);

        int fd = open_replacement(target.c_str());
        ASSERT_GE(fd, 0);
        // The new file lies beside the target, named after it.
        std::set<std::string> made = added(dir, before);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made.begin()->rfind(".out.", 0), 0u) << *made.begin();
        EXPECT_EQ(made.begin()->size(), 5u + 6u);
        ASSERT_EQ(write_through(fd, "new"), 0);
        EXPECT_EQ(contents(target), r.before != nullptr ? std::optional<std::string>(r.before) : std::nullopt);
        ASSERT_EQ(commit_replacement(), 0);
        EXPECT_EQ(kept_replacement(), nullptr);

        EXPECT_EQ(contents(target), "new");
        DWORD after = attributes_of(target);
        EXPECT_EQ(after & r.kept, r.kept);
        EXPECT_EQ(after & FILE_ATTRIBUTE_READONLY, 0u);
        if (r.attributes != FILE_ATTRIBUTE_HIDDEN) {
            EXPECT_EQ(after & FILE_ATTRIBUTE_HIDDEN, 0u);
        }
        before.insert("out");
        EXPECT_EQ(entries(dir), before);
    }
}

// The access list of a file as text, or "" when it has none to show.
std::string access_list(const std::string& path)
{
    DWORD size = 0;
    (void)::GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::string buffer(size, '\0');
    char* text = nullptr;
    if (size == 0 || !::GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), size, &size) ||
        !::ConvertSecurityDescriptorToStringSecurityDescriptorA(buffer.data(), SDDL_REVISION_1,
                                                                DACL_SECURITY_INFORMATION, &text, nullptr))
        return "";
    std::string shown = text;
    (void)::LocalFree(text);
    return shown;
}

// Gives the file at path the access list in text; false when it cannot.
bool give_access_list(const std::string& path, const char* text)
{
    PSECURITY_DESCRIPTOR wanted = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(text, SDDL_REVISION_1, &wanted, nullptr))
        return false;
    bool given = ::SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, wanted);
    (void)::LocalFree(wanted);
    return given;
}

// Who may do what stays as it was: the target's own access list and
// attributes go to the file that takes its place, never the folder's; as
// they are at the commit, so that a change made during the run stands.
TEST_F(WindowsReplacement, TheTargetsAccessListAndAttributesAtTheCommitAreKept)
{
    // Everyone reads and writes; the administrators may do all.
    const char* access = "D:P(A;;FRFW;;;WD)(A;;FA;;;BA)";
    for (bool during : {false, true}) {
        SCOPED_TRACE(during ? "changed during the run" : "given before it");
        (void)::SetFileAttributesA(path("out").c_str(), FILE_ATTRIBUTE_NORMAL);
        (void)::DeleteFileA(path("out").c_str());
        test_helpers::write_file(path("out"), "old");
        const std::string plain = access_list(path("out"));
        auto change = [&] {
            ASSERT_TRUE(give_access_list(path("out"), access));
            ASSERT_TRUE(::SetFileAttributesA(path("out").c_str(), FILE_ATTRIBUTE_HIDDEN));
        };
        if (!during)
            change();
        int fd = open_replacement(path("out").c_str());
        ASSERT_GE(fd, 0);
        if (during)
            change();
        const std::string wanted = access_list(path("out"));
        if (wanted.empty() || wanted == plain)
            GTEST_SKIP() << "the file system keeps no access list of a file's own here";
        ASSERT_EQ(write_through(fd, "new"), 0);
        ASSERT_EQ(commit_replacement(), 0);
        EXPECT_EQ(contents(path("out")), "new");
        EXPECT_EQ(access_list(path("out")), wanted);
        EXPECT_NE(attributes_of(path("out")) & FILE_ATTRIBUTE_HIDDEN, 0u);
    }
}

TEST_F(WindowsReplacement, TheNewFileIsInTheFolderTheNameLeadsTo)
{
    test_helpers::write_file(path("sub\\real"), "old");
    windows_test::kept_place kept;
    (void)select_disk(std::toupper(static_cast<unsigned char>(dir[0])) - 'A');
    ASSERT_EQ(set_current_directory(dir.c_str()), 0);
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
        std::set<std::string> top = entries(dir);
        int fd = open_replacement(r.output.c_str());
        ASSERT_GE(fd, 0);
        std::set<std::string> made = added(path("sub"), {"real"});
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made.begin()->rfind(".real.", 0), 0u) << *made.begin();
        ASSERT_EQ(write_through(fd, r.name), 0);
        ASSERT_EQ(commit_replacement(), 0);
        EXPECT_EQ(contents(path("sub\\real")), r.name);
        EXPECT_EQ(entries(path("sub")), (std::set<std::string>{"real"}));
        EXPECT_EQ(entries(dir), top);
    }
}

// A folder whose full path leaves no room for a longer name in it than the
// target's: the new file is named relative to the folder's handle.
TEST_F(WindowsReplacement, AFolderOfLongPathTakesTheNewFileAsAShortOneDoes)
{
    // The target's full name fits the host's limit; a name 8 longer in the
    // same folder would not.
    const std::size_t target_length = MAX_PATH - 6;
    std::string deep = path("sub");
    while (deep.size() + 4 < target_length) {
        std::size_t room = target_length - deep.size() - 5;
        deep += "\\" + std::string(std::clamp<std::size_t>(room, 1, 40), 'd');
        ASSERT_TRUE(::CreateDirectoryA(deep.c_str(), nullptr)) << deep;
    }
    std::string target = deep + "\\out";
    ASSERT_LT(target.size(), std::size_t{MAX_PATH});
    ASSERT_GE(target.size() + 8, std::size_t{MAX_PATH});
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "discard");
        test_helpers::write_file(target, "OLD CONTENT");
        int fd = open_replacement(target.c_str());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(added(deep, {"out"}).size(), 1u);
        ASSERT_EQ(write_through(fd, "AB"), 0);
        EXPECT_EQ(contents(target), "OLD CONTENT");
        if (commit) {
            EXPECT_EQ(commit_replacement(), 0);
        } else {
            discard_replacement();
        }
        EXPECT_EQ(contents(target), commit ? "AB" : "OLD CONTENT");
        EXPECT_EQ(entries(deep), (std::set<std::string>{"out"}));
    }
}

TEST_F(WindowsReplacement, AReadOnlyFileIsRefusedWithNothingMade)
{
    test_helpers::write_file(path("read-only"), "old");
    ASSERT_TRUE(::SetFileAttributesA(path("read-only").c_str(), FILE_ATTRIBUTE_READONLY));
    std::set<std::string> before = entries(dir);
    EXPECT_EQ(open_replacement(path("read-only").c_str()), -1);
    EXPECT_EQ(entries(dir), before);
    EXPECT_TRUE(entries(path("sub")).empty());
    EXPECT_EQ(contents(path("read-only")), "old");
    (void)::SetFileAttributesA(path("read-only").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsReplacement, ADeviceIsWrittenAsItIs)
{
    std::set<std::string> before = entries(dir);
    int fd = open_replacement("NUL");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(entries(dir), before);
    ASSERT_EQ(write_through(fd, "new"), 0);
    EXPECT_EQ(commit_replacement(), 0);
}

// Another program holds the target open sharing reading and writing but not
// deletion: the result is staged and copied over the target only once the
// run has succeeded, so a failed run leaves every byte of it.
TEST_F(WindowsReplacement, ATargetHeldOpenWithoutDeleteSharingIsCopiedOverOnlyAtCommit)
{
    struct row {
        const char* name;
        bool commit;
        const char* result;
        const char* after;
    };
    const row rows[] = {
        {"a failed run", false, "AB", "OLD CONTENT"},
        {"a shorter result", true, "AB", "AB"},
        {"a longer result", true, "NEW AND LONGER CONTENT", "NEW AND LONGER CONTENT"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test_helpers::write_file(path("out"), "OLD CONTENT");
        std::set<std::string> before = entries(dir);
        HANDLE other = hold_open(path("out"));
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        int fd = open_replacement(path("out").c_str());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write_through(fd, r.result), 0);
        EXPECT_EQ(contents(path("out")), "OLD CONTENT");
        if (r.commit) {
            EXPECT_EQ(commit_replacement(), 0);
        } else {
            discard_replacement();
        }
        EXPECT_EQ(kept_replacement(), nullptr);
        EXPECT_EQ(contents(path("out")), r.after);
        // The holder reads what is there now, through its own open.
        char seen[64] = {};
        DWORD got = 0;
        EXPECT_TRUE(::ReadFile(other, seen, sizeof seen - 1, &got, nullptr));
        EXPECT_EQ(std::string(seen, got), r.after);
        (void)::CloseHandle(other);
        EXPECT_EQ(entries(dir), before);
    }
}

// Held open sharing deletion too, the target is replaced as any other; the
// holder reads the old bytes or the new, whole either way.
TEST_F(WindowsReplacement, ATargetHeldOpenSharingDeletionIsReplaced)
{
    test_helpers::write_file(path("out"), "OLD CONTENT");
    std::set<std::string> before = entries(dir);
    HANDLE other =
        ::CreateFileA(path("out").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ASSERT_EQ(write_through(open_replacement(path("out").c_str()), "AB"), 0);
    EXPECT_EQ(commit_replacement(), 0);
    EXPECT_EQ(contents(path("out")), "AB");
    char seen[64] = {};
    DWORD got = 0;
    EXPECT_TRUE(::ReadFile(other, seen, sizeof seen - 1, &got, nullptr));
    EXPECT_TRUE(std::string(seen, got) == "OLD CONTENT" || std::string(seen, got) == "AB") << seen;
    (void)::CloseHandle(other);
    EXPECT_EQ(entries(dir), before);
}

// A folder below dir whose full path leaves room for "out" in it within
// the host's usual limit, but not for a name 8 longer; "" when it cannot be
// made.
std::string deep_folder(const std::string& dir)
{
    const std::size_t target_length = MAX_PATH - 6;
    std::string deep = dir;
    while (deep.size() + 4 < target_length) {
        std::size_t room = target_length - deep.size() - 5;
        deep += "\\" + std::string(std::clamp<std::size_t>(room, 1, 40), 'd');
        if (!::CreateDirectoryA(deep.c_str(), nullptr))
            return "";
    }
    return deep;
}

// Locks one byte of a file through a handle of its own, as another program
// does; the handle, or INVALID_HANDLE_VALUE.
HANDLE lock_byte(const std::string& path, DWORD at)
{
    HANDLE h = hold_open(path);
    OVERLAPPED place{};
    place.Offset = at;
    if (h != INVALID_HANDLE_VALUE &&
        !::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) {
        (void)::CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    return h;
}

// What the file of a name in any form holds, which is then removed as the
// user may remove it; nullopt when it cannot be read. Through the wide
// calls: the others take no name past the host's usual limit, even in the
// extended form.
std::optional<std::string> take_file(const std::string& name)
{
    std::wstring wide(name.size() + 1, L'\0');
    if (::MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide.data(), static_cast<int>(wide.size())) == 0)
        return std::nullopt;
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    char buffer[256];
    DWORD got = 0;
    bool read = ::ReadFile(h, buffer, sizeof buffer, &got, nullptr);
    (void)::CloseHandle(h);
    // Wine shows a read-only target's access on it as read-only too.
    (void)::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    (void)::DeleteFileW(wide.c_str());
    return read ? std::optional<std::string>(std::string(buffer, got)) : std::nullopt;
}

// A target held open is copied over only once the copy can go through
// whole, into the file the name leads to: where it cannot (mapped, so that
// it cannot be made shorter; a byte locked by another program; the name
// now leading to another file; made read-only meanwhile) the target is left
// wholly as it was, and the file that keeps the whole result is named by a
// name the host opens, however deep its folder.
TEST_F(WindowsReplacement, ACopyThatCannotGoThroughWholeLeavesTheTargetAndNamesTheResult)
{
    const std::string deep = deep_folder(path("sub"));
    ASSERT_FALSE(deep.empty());
    struct row {
        const char* name;
        std::string folder;  // of the target
        const char* result;
        // Done once the replacement is open; undone by what it gives back.
        std::function<std::function<void()>(const std::string& target)> meanwhile;
        const char* other;  // what the name leads to afterwards, when not the target
        bool from_folder;   // the working directory is dir
    };
    auto mapped = [](const std::string& target) {
        auto held = std::make_shared<test_helpers::windows::held_mapping>(test_helpers::windows::hold_mapped(target));
        EXPECT_NE(held->view, nullptr);
        return std::function<void()>([held] { test_helpers::windows::release(*held); });
    };
    const row rows[] = {
        {"mapped, a shorter result", dir, "AB", mapped, nullptr, false},
        {"a byte locked by another program", dir, "NEW AND LONGER CONTENT",
         [](const std::string& target) {
             HANDLE locker = lock_byte(target, 3);
             EXPECT_NE(locker, INVALID_HANDLE_VALUE);
             return std::function<void()>([locker] { (void)::CloseHandle(locker); });
         },
         nullptr, false},
        {"the name leads to another file", dir, "NEW",
         [](const std::string& target) {
             EXPECT_TRUE(::MoveFileA(target.c_str(), (target + ".moved").c_str()));
             test_helpers::write_file(target, "ANOTHER FILE");
             return std::function<void()>([] {});
         },
         "ANOTHER FILE", false},
        {"made read-only meanwhile", dir, "NEW",
         [](const std::string& target) {
             EXPECT_TRUE(::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
             return std::function<void()>(
                 [target] { (void)::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL); });
         },
         nullptr, false},
        {"mapped, in a folder of long path", deep, "AB", mapped, nullptr, false},
        {"mapped, in a folder of long path below the working directory", deep, "AB", mapped, nullptr, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string target = r.folder + "\\out";
        test_helpers::write_file(target, "OLD CONTENT");
        std::set<std::string> before = entries(r.folder);
        std::optional<windows_test::kept_place> place;
        if (r.from_folder) {
            place.emplace();
            ASSERT_TRUE(::SetCurrentDirectoryA(dir.c_str()));
        }
        // Held open without delete sharing: the result is staged.
        HANDLE other = hold_open(target);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        int fd = open_replacement(target.c_str());
        ASSERT_GE(fd, 0);
        (void)::CloseHandle(other);
        ASSERT_EQ(write_through(fd, r.result), 0);
        std::function<void()> undo = r.meanwhile(target);
        EXPECT_EQ(commit_replacement(), -1);
        undo();
        if (r.other != nullptr) {
            EXPECT_EQ(contents(target), r.other);
            EXPECT_EQ(contents(target + ".moved"), "OLD CONTENT");
            (void)::DeleteFileA((target + ".moved").c_str());
        } else {
            EXPECT_EQ(contents(target), "OLD CONTENT");
        }
        const char* kept = kept_replacement();
        std::set<std::string> made = added(r.folder, before);
        if (kept == nullptr || made.size() != 1u) {
            ADD_FAILURE() << "no file keeps the result";
            continue;
        }
        const std::string kept_name = kept;
        const std::string made_path = r.folder + "\\" + *made.begin();
        // The plain name where it fits the host's usual limit; beyond it,
        // relative to the working directory, else the extended form.
        if (made_path.size() < MAX_PATH) {
            EXPECT_EQ(kept_name, made_path);
        } else if (r.from_folder) {
            EXPECT_EQ(kept_name, made_path.substr(dir.size() + 1));
        } else {
            EXPECT_EQ(kept_name, "\\\\?\\" + made_path);
        }
        EXPECT_EQ(take_file(kept_name), r.result);
        // It stays the user's, who has removed it now; the next
        // replacement forgets it.
        place.reset();
        EXPECT_EQ(entries(r.folder), before);
        int next = open_replacement(target.c_str());
        EXPECT_EQ(kept_replacement(), nullptr);
        (void)close_file(next);
        discard_replacement();
    }
}

// ---- Console events ----------------------------------------------------
//
// The test program plays more parts, told by REPLACEMENT_TEST_ROLE: "hold"
// opens the replacement of out in REPLACEMENT_TEST_DIR, writes it, says
// "ready" and waits for "sent", then says "committing", commits and ends
// with 3 (unless an event ended it before); "settle" commits "new" over out
// at once, says "committed", waits for "sent", says "reported" (holding
// "done", or the name of the file that keeps the result) and exits with 3;
// "send" attaches to the console of process REPLACEMENT_TEST_PID
// and sends REPLACEMENT_TEST_EVENT to every process on it.

std::string role_variable(const char* name)
{
    // getenv gives null for a variable that is not set, and a std::string can't be built from
    // null. Unset and empty are the same to the callers.
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool wait_for_file(const std::string& path)
{
    for (int waited = 0; !windows_test::exists(path); waited += 10) {
        if (waited > 60000)
            return false;
        ::Sleep(10);
    }
    return true;
}

int hold_until_sent()
{
    std::string dir = role_variable("REPLACEMENT_TEST_DIR");
    std::string out = dir + "\\out";
    int fd = open_replacement(out.c_str());
    if (fd < 0 || ::_write(fd, "partial", 7) != 7)
        return 9;
    test_helpers::write_file(dir + "\\ready", "");
    if (!wait_for_file(dir + "\\sent"))
        return 10;
    // Time for an event on its way to come.
    ::Sleep(1000);
    test_helpers::write_file(dir + "\\committing", "");
    if (close_file(fd) != 0 || commit_replacement() != 0)
        return 11;
    return 3;
}

// Ends through the exit, as a program does once it has said how its
// commit went.
[[noreturn]] void settle_then_report()
{
    std::string dir = role_variable("REPLACEMENT_TEST_DIR");
    int fd = open_replacement((dir + "\\out").c_str());
    if (fd < 0 || ::_write(fd, "new", 3) != 3 || close_file(fd) != 0)
        std::_Exit(11);
    bool committed = commit_replacement() == 0;
    const char* kept = kept_replacement();
    test_helpers::write_file(dir + "\\committed", "");
    if (!wait_for_file(dir + "\\sent"))
        std::_Exit(10);
    ::Sleep(1000);
    test_helpers::write_file(dir + "\\reported", committed ? "done" : kept != nullptr ? kept : "lost");
    std::exit(3);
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

const bool console_event_role = [] {
    std::string role = role_variable("REPLACEMENT_TEST_ROLE");
    if (role == "hold")
        std::_Exit(hold_until_sent());
    if (role == "send")
        std::_Exit(send_event());
    if (role == "settle")
        settle_then_report();
    return false;
}();

// Starts this program in a part with the variables given; its handles, or
// none.
PROCESS_INFORMATION start_part(const char* role, DWORD creation, const std::string& dir, DWORD pid = 0, DWORD event = 0)
{
    std::string self = windows_test::program_directory() + "\\platform_test.exe";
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

DWORD wait_for(PROCESS_INFORMATION child)
{
    return test_helpers::windows::wait_for(child, 90000);
}

// Waits until the holder says it is ready; false when it ended first.
bool wait_until_ready(const PROCESS_INFORMATION& holder, const std::string& ready)
{
    for (int waited = 0; !windows_test::exists(ready); waited += 10) {
        if (::WaitForSingleObject(holder.hProcess, 10) != static_cast<DWORD>(WAIT_TIMEOUT) || waited > 60000)
            return false;
    }
    return true;
}

using ReplacementConsole = ReplacementTest;

TEST_F(ReplacementConsole, AnEventRemovesTheNewFileAndEndsAsTheHostWould)
{
    struct row {
        const char* name;
        DWORD event;
        bool held;  // the target held open without delete sharing
    };
    const row rows[] = {
        {"Ctrl-C", CTRL_C_EVENT, false},
        {"Ctrl-C, the target held open", CTRL_C_EVENT, true},
        {"Ctrl-Break", CTRL_BREAK_EVENT, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Wine sends Ctrl-Break to no process group but one's own.
        if (r.event == CTRL_BREAK_EVENT && windows_test::under_wine())
            continue;
        test_helpers::write_file(path("out"), "OLD CONTENT");
        (void)::DeleteFileA(path("ready").c_str());
        (void)::DeleteFileA(path("sent").c_str());
        std::set<std::string> before = entries(dir);
        HANDLE other = r.held ? hold_open(path("out")) : INVALID_HANDLE_VALUE;
        // A console of its own, which the sender joins.
        PROCESS_INFORMATION holder = start_part("hold", CREATE_NEW_CONSOLE, dir);
        ASSERT_NE(holder.hProcess, nullptr);
        ASSERT_TRUE(wait_until_ready(holder, path("ready"))) << "the holder ended before it was ready";
        EXPECT_EQ(wait_for(start_part("send", DETACHED_PROCESS, dir, holder.dwProcessId, r.event)), 0u);
        test_helpers::write_file(path("sent"), "");
        EXPECT_EQ(wait_for(holder), 0xC000013Au);
        if (other != INVALID_HANDLE_VALUE)
            (void)::CloseHandle(other);
        std::set<std::string> after = entries(dir);
        after.erase("ready");
        after.erase("sent");
        EXPECT_EQ(after, before);
        EXPECT_EQ(contents(path("out")), "OLD CONTENT");
    }
}

TEST_F(ReplacementConsole, ACtrlCTheProgramInheritedAsIgnoredStaysIgnored)
{
    test_helpers::write_file(path("out"), "old");
    // A new process group starts with Ctrl-C ignored.
    PROCESS_INFORMATION holder = start_part("hold", CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP, dir);
    ASSERT_NE(holder.hProcess, nullptr);
    ASSERT_TRUE(wait_until_ready(holder, path("ready")));
    EXPECT_EQ(wait_for(start_part("send", DETACHED_PROCESS, dir, holder.dwProcessId, CTRL_C_EVENT)), 0u);
    test_helpers::write_file(path("sent"), "");
    EXPECT_EQ(wait_for(holder), 3u);
    EXPECT_EQ(contents(path("out")), "partial");
}

// Sends event to the console of holder; whether it went.
bool send_to(const PROCESS_INFORMATION& holder, const std::string& dir, DWORD event)
{
    return wait_for(start_part("send", DETACHED_PROCESS, dir, holder.dwProcessId, event)) == 0u;
}

// Once a copy over the target has its turn, Ctrl-C waits for the outcome to
// be told (the commit done, or the file that keeps the result named), then
// ends the program as it would have; before, while the copy waits for
// another run's to end, it removes the result at once.
TEST_F(ReplacementConsole, CtrlCAroundTheCopyOverTheTargetLeavesItWholeAndTheOutcomeTold)
{
    enum class when { waiting, copied, failed };
    struct row {
        const char* name;
        when at;
        const char* after;
    };
    const row rows[] = {
        {"waiting for its turn", when::waiting, "OLD CONTENT"},
        {"once the copy is done", when::copied, "new"},
        {"once the copy has failed, the target mapped", when::failed, "OLD CONTENT"},
    };
    const std::vector<const char*> parts = {"ready", "sent", "committing", "committed", "reported"};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        test_helpers::write_file(path("out"), "OLD CONTENT");
        for (const char* name : parts)
            (void)::DeleteFileA(path(name).c_str());
        std::set<std::string> before = entries(dir);
        // Held open without delete sharing, so that the result is staged;
        // while waiting, with the turn another run would hold.
        test_helpers::windows::held_mapping other;
        if (r.at == when::failed) {
            other = test_helpers::windows::hold_mapped(path("out"));
            ASSERT_NE(other.view, nullptr);
        } else {
            other.file = hold_open(path("out"));
            ASSERT_NE(other.file, INVALID_HANDLE_VALUE);
        }
        OVERLAPPED turn{};
        turn.OffsetHigh = 0x40000000;
        if (r.at == when::waiting) {
            ASSERT_TRUE(::LockFileEx(other.file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &turn));
        }
        PROCESS_INFORMATION holder = start_part(r.at == when::waiting ? "hold" : "settle", CREATE_NEW_CONSOLE, dir);
        ASSERT_NE(holder.hProcess, nullptr);
        if (r.at == when::waiting) {
            ASSERT_TRUE(wait_until_ready(holder, path("ready")));
            test_helpers::write_file(path("sent"), "");
            ASSERT_TRUE(wait_until_ready(holder, path("committing")));
            ::Sleep(500);
            EXPECT_TRUE(send_to(holder, dir, CTRL_C_EVENT));
        } else {
            ASSERT_TRUE(wait_until_ready(holder, path("committed")));
            EXPECT_TRUE(send_to(holder, dir, CTRL_C_EVENT));
            test_helpers::write_file(path("sent"), "");
        }
        EXPECT_EQ(wait_for(holder), 0xC000013Au);
        if (r.at == when::waiting)
            (void)::UnlockFileEx(other.file, 0, 1, 0, &turn);
        test_helpers::windows::release(other);
        EXPECT_EQ(contents(path("out")), r.after);
        std::optional<std::string> told = contents(path("reported"));
        std::set<std::string> after = entries(dir);
        for (const char* name : parts)
            after.erase(name);
        switch (r.at) {
        case when::waiting: EXPECT_EQ(told, std::nullopt); break;
        case when::copied: EXPECT_EQ(told, "done"); break;
        case when::failed: {
            // Named before the end, and there.
            std::set<std::string> made = added(dir, before);
            for (const char* name : parts)
                made.erase(name);
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(told, path(*made.begin()));
            EXPECT_EQ(contents(path(*made.begin())), "new");
            (void)::DeleteFileA(path(*made.begin()).c_str());
            after.erase(*made.begin());
            break;
        }
        }
        EXPECT_EQ(after, before);
    }
}

}  // namespace
