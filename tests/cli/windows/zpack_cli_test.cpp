// End-to-end cases of zpack where Windows differs: names that differ in
// case or separators still name the one file, holes are left only where the
// file system keeps them, an output another program holds open is written
// only once the run has succeeded, and Ctrl-C leaves the output as it was.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/zpack_cli.h"
#include "tests/helpers/windows/held_file.h"
#include "tests/helpers/windows/start_process.h"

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

using test_helpers::windows::hold_open;

// A folder below dir whose full path leaves room for "out" in it within
// the host's limit, but not for a name 8 longer.
std::string deep_folder(const std::string& dir)
{
    const std::size_t target_length = MAX_PATH - 6;
    std::string deep = dir;
    if (!::CreateDirectoryA(deep.c_str(), nullptr))
        return "";
    while (deep.size() + 4 < target_length) {
        std::size_t room = target_length - deep.size() - 5;
        deep += "/" + std::string(std::clamp<std::size_t>(room, 1, 40), 'd');
        if (!::CreateDirectoryA(deep.c_str(), nullptr))
            return "";
    }
    return deep;
}

TEST_F(ZpackCli, AnOutputHeldOpenOrDeepIsChangedOnlyByARunThatSucceeds)
{
    write_file(path("cut"), std::string("AB\0", 3));
    write_file(path("plain"), "NEW");
    const std::string squeezed = zpack({"-s", "plain", "-"}).out;
    ASSERT_FALSE(squeezed.empty());
    const std::string deep = deep_folder(path("deep"));
    ASSERT_FALSE(deep.empty());
    struct target {
        const char* name;
        std::string file;
        bool held;
    };
    const target targets[] = {
        {"held open without delete sharing", path("out"), true},
        {"in a folder of long path", deep + "/out", false},
    };
    struct run {
        const char* name;
        std::vector<std::string> args;  // the output goes last
        int status;
        std::string err;
        bool replaced;
    };
    const run runs[] = {
        {"cut short", {"-r", "cut"}, 1, "zpack: cut is cut short inside a zero-run group\n", false},
        {"whole", {"-s", "plain"}, 0, "", true},
    };
    for (const target& t : targets) {
        for (const run& r : runs) {
            SCOPED_TRACE(std::string(t.name) + ", " + r.name);
            write_file(t.file, "OLD CONTENT");
            auto before = tree(dir_);
            HANDLE other = t.held ? hold_open(t.file) : INVALID_HANDLE_VALUE;
            ASSERT_TRUE(!t.held || other != INVALID_HANDLE_VALUE);
            std::vector<std::string> args = r.args;
            args.push_back(test_helpers::host_name(t.file));
            auto result = zpack(args);
            if (other != INVALID_HANDLE_VALUE)
                (void)::CloseHandle(other);
            EXPECT_EQ(result.err, text(r.err));
            EXPECT_EQ(result.status, r.status);
            EXPECT_EQ(read_file(t.file), r.replaced ? squeezed : "OLD CONTENT");
            // Nothing of zpack's own is left anywhere in the folder.
            auto after = tree(dir_);
            after.erase(t.file.substr(dir_.size() + 1));
            before.erase(t.file.substr(dir_.size() + 1));
            EXPECT_EQ(after, before);
        }
    }
}

// Another program's hold on the output that keeps the copy over it from
// going through whole: it maps the file, so that it cannot be made
// shorter, or locks a byte of it. Undone by release.
struct blocking_hold {
    test_helpers::windows::held_mapping mapped;
    HANDLE locker = INVALID_HANDLE_VALUE;
    void release()
    {
        test_helpers::windows::release(mapped);
        if (locker != INVALID_HANDLE_VALUE)
            (void)::CloseHandle(locker);
        locker = INVALID_HANDLE_VALUE;
    }
};

blocking_hold hold_mapped(const std::string& path)
{
    blocking_hold held;
    held.mapped = test_helpers::windows::hold_mapped(path);
    EXPECT_NE(held.mapped.view, nullptr);
    return held;
}

blocking_hold hold_locked(const std::string& path)
{
    blocking_hold held;
    held.locker = hold_open(path);
    OVERLAPPED at{};
    at.Offset = 3;
    EXPECT_TRUE(::LockFileEx(held.locker, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
    return held;
}

// The copy over a held output cannot go through whole: it is found out
// before any byte of the output changes, and the whole result is kept, and
// named.
TEST_F(ZpackCli, ACopyOverTheOutputThatCannotGoThroughWholeLeavesItAndNamesTheResult)
{
    write_file(path("plain"), "NEW");
    const std::string squeezed = zpack({"-s", "plain", "-"}).out;
    struct row {
        const char* name;
        blocking_hold (*hold)(const std::string&);
    };
    const row rows[] = {
        {"mapped, a shorter result", hold_mapped},
        {"a byte locked", hold_locked},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_file(path("out"), "OLD CONTENT");
        blocking_hold held = r.hold(path("out"));
        auto result = zpack({"-s", "plain", "out"});
        held.release();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(path("out")), "OLD CONTENT");
        std::vector<std::string> made;
        for (const auto& [name, what] : tree(dir_))
            if (name != "out" && name != "plain")
                made.push_back(name);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(read_file(path(made[0])), squeezed);
        EXPECT_EQ(result.err, text("zpack: cannot write out\nzpack: the whole result is kept in " +
                                   test_helpers::host_name(path(made[0])) + "\n"));
        test_helpers::remove_tree(path(made[0]));
    }
}

// The bytes the file system holds for a file, as Wine also tells them
// (GetCompressedFileSize it answers with the size); -1 when unknown.
long long allocation(const std::string& path)
{
    HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    FILE_STANDARD_INFO standard;
    bool known =
        h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard);
    if (h != INVALID_HANDLE_VALUE)
        (void)::CloseHandle(h);
    return known ? standard.AllocationSize.QuadPart : -1;
}

// A restore copied over an output held open leaves its long zero runs as
// holes, as the one that takes the output's place does.
TEST_F(ZpackCli, ARestoreCopiedOverAHeldOutputKeepsItsHoles)
{
    const std::string plain = "head" + std::string(40u << 20, '\0') + "middle" + std::string(24u << 20, '\0') + "tail";
    write_file(path("plain"), plain);
    ASSERT_EQ(zpack({"-s", "plain", "squeezed"}).status, 0);
    ASSERT_EQ(zpack({"-r", "squeezed", "fresh"}).status, 0);
    const long long fresh = allocation(path("fresh"));
    if (fresh < 0 || fresh >= static_cast<long long>(plain.size()) / 2)
        GTEST_SKIP() << "the file system keeps no holes here";
    write_file(path("out"), std::string(1u << 20, 'x'));
    HANDLE other = hold_open(path("out"));
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    auto result = zpack({"-r", "squeezed", "out"});
    (void)::CloseHandle(other);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(read_file(path("out")) == plain);
    EXPECT_LE(allocation(path("out")), fresh + (1 << 20));
}

TEST_F(ZpackCli, NoStandardStreamsAtAllIsAReadFailure)
{
    auto result = zpack_redirected({"-s", "-", "-"}, test_helpers::closed_redirect(), test_helpers::closed_redirect());
    EXPECT_EQ(result.err, text("zpack: cannot read standard input\n"));
    EXPECT_EQ(result.status, 1);
}

// ---- Ctrl-C -----------------------------------------------------------
//
// This program also plays the sender, told by ZPACK_TEST_SEND_TO: it joins
// the console of that process and sends Ctrl-C to all on it.

BOOL WINAPI let_pass(DWORD)
{
    return TRUE;
}

const bool sender_role = [] {
    const char* to = std::getenv("ZPACK_TEST_SEND_TO");
    if (to == nullptr || *to == '\0')
        return false;
    (void)::FreeConsole();
    if (!::AttachConsole(std::strtoul(to, nullptr, 10)))
        std::_Exit(20);
    (void)::SetConsoleCtrlHandler(let_pass, TRUE);
    std::_Exit(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 0 : 21);
}();

// Starts program with its own console and the standard streams given.
PROCESS_INFORMATION start_in_console(const std::string& program_file, std::string line, HANDLE in, HANDLE out,
                                     DWORD creation)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessA(program_file.c_str(), line.data(), nullptr, nullptr, TRUE, creation, nullptr, nullptr,
                          &startup, &child))
        child.hProcess = nullptr;
    return child;
}

DWORD wait_for(PROCESS_INFORMATION child)
{
    return test_helpers::windows::wait_for(child, 60000);
}

// A folder's tree as a failure shows it: long files cut to their start.
std::map<std::string, std::string> shown_tree(const std::string& dir)
{
    std::map<std::string, std::string> found = tree(dir);
    for (auto& [name, what] : found)
        if (what.size() > 40)
            what = what.substr(0, 40) + "... (" + std::to_string(what.size()) + " bytes)";
    return found;
}

std::string this_program()
{
    char self[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
    return n > 0 && n < sizeof self ? std::string(self, n) : "";
}

// zpack, well into writing its output, is sent Ctrl-C: it ends as Ctrl-C
// ends a program, and its output holds the old bytes, whole, with nothing
// beside it.
TEST_F(ZpackCli, CtrlCLeavesTheOutputAsItWasAndNoFileBeside)
{
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "held open without delete sharing" : "a plain output");
        test_helpers::remove_tree(dir_);
        ASSERT_TRUE(::CreateDirectoryA(dir_.c_str(), nullptr));
        write_file(path("out"), "OLD CONTENT");
        auto before = shown_tree(dir_);
        HANDLE other = held ? hold_open(path("out")) : INVALID_HANDLE_VALUE;

        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherited, 1u << 16));
        (void)::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
        HANDLE null = ::CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                    0, nullptr);
        std::string out_name = test_helpers::host_name(path("out"));
        PROCESS_INFORMATION child =
            start_in_console(program, "zpack -s - \"" + out_name + "\"", read_end, null, CREATE_NEW_CONSOLE);
        (void)::CloseHandle(read_end);
        (void)::CloseHandle(null);
        ASSERT_NE(child.hProcess, nullptr);

        // Enough bytes to be written out well before the input ends, which
        // it never does: the pipe stays open.
        std::string chunk(1u << 20, 'x');
        for (int i = 0; i < 4; ++i) {
            DWORD put = 0;
            ASSERT_TRUE(::WriteFile(write_end, chunk.data(), static_cast<DWORD>(chunk.size()), &put, nullptr));
        }
        for (int waited = 0; shown_tree(dir_) == before && waited < 10000; waited += 50)
            ::Sleep(50);
        EXPECT_NE(shown_tree(dir_), before) << "zpack wrote nothing that could be seen";

        auto saved = test_helpers::set_env("ZPACK_TEST_SEND_TO", std::to_string(child.dwProcessId));
        PROCESS_INFORMATION send =
            start_in_console(this_program(), "\"" + this_program() + "\"", nullptr, nullptr, DETACHED_PROCESS);
        (void)test_helpers::set_env("ZPACK_TEST_SEND_TO", saved);
        ASSERT_NE(send.hProcess, nullptr);
        EXPECT_EQ(wait_for(send), 0u);
        EXPECT_EQ(wait_for(child), 0xC000013Au);
        (void)::CloseHandle(write_end);
        if (other != INVALID_HANDLE_VALUE)
            (void)::CloseHandle(other);
        EXPECT_EQ(shown_tree(dir_), before);
    }
}

// Runs that write one held output and end together take their turn at the
// copy over it: it holds one of their results, whole. A few rounds, as
// runs that do not take turns mix their results only now and then.
TEST_F(ZpackCli, StagedRunsOverOneOutputEndingTogetherLeaveOneWholeResult)
{
    constexpr int runs = 4;
    std::vector<std::string> inputs;
    for (int i = 0; i < runs; ++i) {
        // No zeros, so that each result is its input.
        inputs.push_back(std::string((24u + 8u * i) << 20, static_cast<char>('A' + i)));
    }
    const std::string out_name = test_helpers::host_name(path("out"));
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_file(path("out"), "OLD CONTENT");
        HANDLE other = hold_open(path("out"));
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        auto before = tree(dir_);
        std::vector<PROCESS_INFORMATION> children;
        std::vector<HANDLE> feeds;
        for (int i = 0; i < runs; ++i) {
            HANDLE read_end = nullptr;
            HANDLE write_end = nullptr;
            ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherited, 1u << 16));
            (void)::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
            HANDLE null = ::CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                        OPEN_EXISTING, 0, nullptr);
            children.push_back(start_in_console(program, "zpack -s - \"" + out_name + "\"", read_end, null, 0));
            (void)::CloseHandle(read_end);
            (void)::CloseHandle(null);
            ASSERT_NE(children.back().hProcess, nullptr);
            feeds.push_back(write_end);
        }
        // Every input whole in its run, then every end at once.
        for (int i = 0; i < runs; ++i) {
            DWORD put = 0;
            ASSERT_TRUE(::WriteFile(feeds[i], inputs[i].data(), static_cast<DWORD>(inputs[i].size()), &put, nullptr));
        }
        for (HANDLE feed : feeds)
            (void)::CloseHandle(feed);
        for (const PROCESS_INFORMATION& child : children)
            EXPECT_EQ(wait_for(child), 0u);
        (void)::CloseHandle(other);
        const std::string after = read_file(path("out"));
        std::string seen;
        for (char c : after)
            if (seen.find(c) == std::string::npos)
                seen += c;
        EXPECT_TRUE(std::find(inputs.begin(), inputs.end(), after) != inputs.end())
            << "the output holds " << after.size() << " bytes of " << seen;
        auto left = tree(dir_);
        left.erase("out");
        before.erase("out");
        EXPECT_EQ(left, before);
    }
}

}  // namespace zpack_cli
