// Tests of program start (.com then .exe, along PATH with ';', batch files
// never), the command line a child reads back, how a child's end is
// reported, and the command interpreter.
#include <gtest/gtest.h>

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/helpers/run_program.h"
#include "tests/helpers/windows/test_support.h"

namespace {

using test_helpers::read_file;
using test_helpers::write_file;
using windows_test::set_variable;

// Kinds of file a row lays out besides copies of the test child.
enum class kind { program, not_a_program, folder, batch };

// GoogleTest builds a new fixture for each test, but the tests share one process, and so one
// environment and one current directory. What a test changes there has to be covered by kept_ and
// place_, or it reaches the tests after it.
class Programs : public ::testing::Test {
protected:
    // The list holds each variable that the tests below set; a test that sets another one needs it
    // added here.
    Programs() : kept_({"PATH", "COMSPEC", "TEST_CHILD_RECORD", "TEST_CHILD_SAY", "TEST_CHILD_END"}) {}

    // The test folder becomes the current directory so that bare names are found in it. The child
    // learns where to record from TEST_CHILD_RECORD, which it inherits because start_and_wait
    // passes no environment block of its own.
    void SetUp() override
    {
        made_ = windows_test::make_temp_dir(windows_test::host_directory());
        ASSERT_FALSE(made_.empty());
        dir_ = made_;
        ASSERT_EQ(platform::set_current_directory(dir_.c_str()), 0);
        record_ = made_ + "\\record";
        (void)set_variable("TEST_CHILD_RECORD", record_);
    }

    void TearDown() override
    {
        // Windows does not remove a folder that is a process's current directory, and the tests
        // stand in made_ or in a folder below it. So place_ has to end before the tree is removed,
        // not later with the other members.
        place_.reset();
        test_helpers::remove_tree(made_);
    }

    // Puts a file or folder of kind k at name below dir_, which must exist already. Separators in
    // name must be backslashes, since the loop looks for no others.
    void lay_out(const std::string& name, kind k = kind::program) const
    {
        std::string path = dir_ + "\\" + name;
        // Starts past dir_ and its separator, so for "p1\\sub\\prog.exe" it makes p1, then p1\sub.
        // The result is ignored because an earlier file of the same row may have made the folder.
        for (std::size_t at = dir_.size() + 1; at < path.size(); ++at) {
            if (path[at] == '\\')
                (void)::CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
        }
        switch (k) {
        case kind::program: windows_test::copy_file(windows_test::test_child(), path); break;
        // The file exists, so is_file accepts it and CreateProcessW is what refuses it: that gives
        // outcome::failed, which ends the search, and not outcome::missing, which lets it go on.
        case kind::not_a_program: write_file(path, "MZ but not really\r\n"); break;
        case kind::folder: (void)::CreateDirectoryA(path.c_str(), nullptr); break;
        // Leaves two traces, the file batch-ran and exit code 7. The folder is written in as dir_
        // stands now, so dir_ must be set before the call. No blank stands before ">", as echo
        // would write it too.
        case kind::batch: write_file(path, "@echo off\r\necho ran> \"" + dir_ + "\\batch-ran\"\r\nexit 7\r\n"); break;
        }
    }

    // What the child recorded since the last call, and the record emptied.
    std::string taken_record()
    {
        // The record is deleted so that a start that fails reads as empty, not as the record of
        // the child before it.
        std::string text = read_file(record_);
        (void)::DeleteFileA(record_.c_str());
        return text;
    }

    // The program file the child last recorded, relative to the test folder.
    std::string started_file()
    {
        // Cuts the path out of the last line with "program " in it; the 8 is the length of that
        // word and its blank. The result is relative to made_, not dir_, so a row's file reads as
        // "case3\prog.exe". A path outside made_ comes back whole, which shows in the failure
        // message what ran instead.
        std::string text = taken_record();
        std::size_t at = text.rfind("program ");
        if (at == std::string::npos)
            return "(none)";
        std::string file = text.substr(at + 8, text.find('\n', at) - at - 8);
        return file.compare(0, made_.size() + 1, made_ + "\\") == 0 ? file.substr(made_.size() + 1) : file;
    }

    // In text "@" stands for the test folder, "^" for it without its drive
    // (from the root), "=" for its drive prefix.
    std::string here(const char* text) const
    {
        // With dir_ "C:\t\case7", "^\\prog" gives "\t\case7\prog" and "=prog" gives "C:prog". This
        // needs dir_ to begin with a drive letter and a colon.
        std::string out;
        for (const char* p = text; *p != '\0'; ++p) {
            switch (*p) {
            case '@': out += dir_; break;
            case '^': out += dir_.substr(2); break;
            case '=': out += dir_.substr(0, 2); break;
            default: out += *p;
            }
        }
        return out;
    }

    windows_test::kept_variables kept_;
    // Built in place with the fixture, before SetUp changes the current directory; optional so
    // that TearDown can end it early.
    std::optional<windows_test::kept_place> place_{std::in_place};
    std::string made_;
    // Where lay_out and here work: made_ itself, except in the search test, which moves it to a
    // new folder below made_ for each row. Removing made_ therefore removes those too.
    std::string dir_;
    std::string record_;
};

// Starts name with itself as argument zero. The array holds pointers into name and words, which
// outlive the call, and ends in the null pointer at which start_program stops reading.
int start(const std::string& name, const std::vector<std::string>& words = {})
{
    std::vector<const char*> argv{name.c_str()};
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    return platform::start_program(0, name.c_str(), argv.data());
}

// The form in which the child records its arguments, argument zero first. A word with a line feed
// in it simply spans two lines, as the whole text is compared.
std::string bracketed(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words)
        out += "[" + w + "]\n";
    return out;
}

TEST_F(Programs, EachWordArrivesInTheChildExactly)
{
    lay_out("child.exe");
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"plain", "words"},
        {"a b", " lead", "trail ", "  "},
        {""},
        {"", "", "x"},
        {"\"q\"", "a\"b", "\"", "\"\""},
        {"back\\slash", "\\\\server\\share", "trail\\", "trail\\\\", "a b\\", "a b\\\\"},
        {"a\\\"b", "\\\"", "\\\\\"", "x\\\\\"y z"},
        {"tab\there", "new\nline", "v\vtab"},
        {"*", "?.exe", "%PATH%", "!x!", "a&b|c", "^", "<in", ">out", "(x)"},
        {"-18", "/c", "--", "=", ";", "'single'"},
    };
    for (const auto& words : rows) {
        SCOPED_TRACE(::testing::PrintToString(words));
        ASSERT_EQ(start("child", words), 0);
        std::vector<std::string> all{"child"};
        all.insert(all.end(), words.begin(), words.end());
        std::string text = taken_record();
        // The arguments begin at the first line that starts with "[". If there is none, npos + 1
        // wraps to 0 and the whole record is compared, so the failure shows it.
        EXPECT_EQ(text.substr(text.find("\n[") + 1), bracketed(all));
    }
}

// The name alone decides which file starts; argument zero goes only into the command line. An
// empty one is written as "" so that the next word does not take its place, and my "prog is quoted
// for its blank and loses its own quote.
TEST_F(Programs, ArgumentZeroIsTheNameAsWritten)
{
    lay_out("my prog.exe");
    lay_out("sub\\child.com");
    struct row {
        const char* name;
        const char* argument_zero;
        const char* arrives;
    };
    const row rows[] = {
        {"my prog", "my prog", "my prog"},
        {"sub\\child", "sub\\child", "sub\\child"},
        {"sub/child.com", "sub/child.com", "sub/child.com"},
        {"sub\\child", "", ""},
        {"my prog", "my \"prog", "my prog"},  // no file name holds a '"'
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.argument_zero);
        const char* const argv[] = {r.argument_zero, "x", nullptr};
        ASSERT_EQ(platform::start_program(0, r.name, argv), 0);
        std::string text = taken_record();
        EXPECT_EQ(text.substr(text.find("\n[") + 1), bracketed({r.arrives, "x"}));
    }
}

TEST_F(Programs, FindsComThenExeHereThenAlongPath)
{
    // A row's files, PATH and program are laid out afresh. In the folder order row, try_directory
    // tries both extensions in p1 before it turns to p2, so p1\prog.exe wins over p2\prog.com.
    struct row {
        const char* name;
        std::vector<std::pair<const char*, kind>> files;
        const char* path;  // nullptr: PATH unset
        const char* program;
        int status;
        const char* started;  // relative to the case folder
    };
    // clang-format off
    const row rows[] = {
        {".com before .exe", {{"prog.com", kind::program}, {"prog.exe", kind::program}}, nullptr, "prog", 0,
         "prog.com"},
        {".exe alone", {{"prog.exe", kind::program}}, nullptr, "prog", 0, "prog.exe"},
        {"a file without an extension is no program", {{"prog", kind::program}}, nullptr, "prog", -1, ""},
        {"a point in the name: that file alone", {{"prog.v2", kind::program}, {"prog.v2.com", kind::program}},
         nullptr, "prog.v2", 0, "prog.v2"},
        {"that file alone, even when missing", {{"tool.v2.com", kind::program}}, nullptr, "tool.v2", -1, ""},
        {"a point in a folder name does not count", {{"d.x\\prog.exe", kind::program}}, nullptr, "d.x\\prog",
         0, "d.x\\prog.exe"},
        {"a folder is skipped", {{"prog.com", kind::folder}, {"prog.exe", kind::program}}, nullptr, "prog", 0,
         "prog.exe"},
        {"a name from the root", {{"prog.exe", kind::program}}, nullptr, "^\\prog", 0, "prog.exe"},
        {"a name with its drive", {{"prog.exe", kind::program}}, nullptr, "@\\prog", 0, "prog.exe"},
        {"a drive-relative name", {{"prog.exe", kind::program}}, nullptr, "=prog", 0, "prog.exe"},
        {"nothing found", {{"other.exe", kind::program}}, nullptr, "prog", -1, ""},
        {"PATH in its order", {{"p1\\prog.exe", kind::program}, {"p2\\prog.exe", kind::program}}, "@\\p1;@\\p2",
         "prog", 0, "p1\\prog.exe"},
        {"PATH past a folder without it", {{"p2\\prog.exe", kind::program}}, "@\\p1;@\\p2", "prog", 0,
         "p2\\prog.exe"},
        {"PATH: folder order before extension order",
         {{"p1\\prog.exe", kind::program}, {"p2\\prog.com", kind::program}}, "@\\p1;@\\p2\\", "prog", 0,
         "p1\\prog.exe"},
        {"PATH with empty and quoted entries", {{"p 1\\prog.exe", kind::program}}, ";;\"@\\p 1\";", "prog", 0,
         "p 1\\prog.exe"},
        {"PATH with forward separators", {{"p1\\prog.exe", kind::program}}, "@/p1/", "prog", 0, "p1\\prog.exe"},
        {"an empty entry finds nothing more", {}, ";", "prog", -1, ""},
        {"a name with an inner separator is searched", {{"p1\\sub\\prog.exe", kind::program}}, "@\\p1",
         "sub\\prog", 0, "p1\\sub\\prog.exe"},
        {"a name from the root is not searched", {{"p1\\no-such.exe", kind::program}}, "@\\p1", "\\no-such", -1,
         ""},
        {"a name with a drive is not searched", {{"p1\\prog.exe", kind::program}}, "@\\p1", "=prog", -1, ""},
        {"a start that fails ends the search", {{"p1\\prog.exe", kind::not_a_program}, {"p2\\prog.exe", kind::program}},
         "@\\p1;@\\p2", "prog", -1, ""},
        {"a start that fails here ends it too", {{"prog.com", kind::not_a_program}, {"prog.exe", kind::program}},
         nullptr, "prog", -1, ""},
        {"a batch file is never started", {{"prog.bat", kind::batch}, {"prog.cmd", kind::batch}}, "@", "prog", -1,
         ""},
        {"nor when named", {{"prog.bat", kind::batch}}, nullptr, "prog.bat", -1, ""},
        {"nor in any case or with a trailing point", {{"prog.bat", kind::batch}}, nullptr, "PROG.Bat.", -1, ""},
        {"nor a .cmd", {{"prog.cmd", kind::batch}}, nullptr, "prog.cmd", -1, ""},
        {"PATH past a batch file", {{"p1\\prog.bat", kind::batch}, {"p2\\prog.exe", kind::program}},
         "@\\p1;@\\p2", "prog", 0, "p2\\prog.exe"},
    };
    // clang-format on
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A folder for each row, so that no file of an earlier row can be found in the current
        // directory.
        dir_ = made_ + "\\case" + std::to_string(n++);
        ASSERT_TRUE(::CreateDirectoryA(dir_.c_str(), nullptr));
        ASSERT_EQ(platform::set_current_directory(dir_.c_str()), 0);
        for (const auto& [file, k] : r.files)
            lay_out(file, k);
        (void)set_variable("PATH", r.path ? std::optional<std::string>(here(r.path)) : std::nullopt);
        EXPECT_EQ(start(here(r.program)), r.status);
        std::string started = started_file();
        // A status of -1 must also mean that no child ran at all, so the record has to be missing,
        // not just name another file.
        std::string expected = r.status == -1 ? "(none)" : dir_.substr(made_.size() + 1) + "\\" + r.started;
        EXPECT_EQ(started, expected);
        EXPECT_FALSE(windows_test::exists(dir_ + "\\batch-ran"));
    }
}

TEST_F(Programs, TheHostsPathFindsItsOwnPrograms)
{
    // Wine's and Windows' PATH both hold the system folder.
    char system[MAX_PATH];
    UINT n = ::GetSystemDirectoryA(system, sizeof system);
    (void)set_variable("PATH", std::string(system, n));
    // put_word writes this as cmd /c "exit 4", and cmd.exe takes the quotes off. The name has no
    // point, so cmd.com is tried before cmd.exe.
    EXPECT_EQ(start("cmd", {"/c", "exit 4"}), 4);
}

// The two direct starts come first, while batch-ran cannot exist yet. "job" fails because only
// .com and .exe are tried, "job.bat" because start_found turns batch files away before it
// searches.
TEST_F(Programs, ABatchFileRunsOnlyThroughTheInterpreter)
{
    lay_out("job.bat", kind::batch);
    EXPECT_EQ(start("job"), -1);
    EXPECT_EQ(start("job.bat"), -1);
    EXPECT_FALSE(windows_test::exists(dir_ + "\\batch-ran"));
    EXPECT_EQ(platform::run_interpreter("job"), 7);
    EXPECT_EQ(read_file(dir_ + "\\batch-ran"), "ran\r\n");
}

// Each word counts its length and one blank, before quoting: 61 + 1 + 62 + 1 is 125 and passes, 62
// + 1 + 62 + 1 is 126 and does not. In the last row 62 quotes and 61 other characters make 125
// with their blanks, though put_word writes far more. Status 9 proves that the child ran.
TEST_F(Programs, RefusesACommandTailOverOneHundredTwentyFiveCharacters)
{
    lay_out("prog.exe");
    (void)set_variable("TEST_CHILD_END", "9");
    struct row {
        const char* name;
        std::vector<std::string> words;
        int status;
    };
    const row rows[] = {
        {"one word of 124", {std::string(124, 'a')}, 9},
        {"one word of 125", {std::string(125, 'a')}, -1},
        {"two words, 125 in all", {std::string(61, 'a'), std::string(62, 'b')}, 9},
        {"two words, 126 in all", {std::string(62, 'a'), std::string(62, 'b')}, -1},
        {"empty words count their blanks", std::vector<std::string>(125, ""), 9},
        {"one blank too many", std::vector<std::string>(126, ""), -1},
        {"quoting is not counted", {std::string(62, '"'), std::string(60, '\\') + " "}, 9},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(start("prog", r.words), r.status);
    }
}

TEST_F(Programs, ReportsHowTheChildEnded)
{
    lay_out("child.exe");
    struct row {
        const char* name;
        const char* end;
        int status;
    };
    // An exception: termination type 1 and 128 + the signal, below 0 so
    // that no exit code reads as one.
    constexpr int exception = static_cast<int>(0x80000000u | 0x100u);
    // An access violation gives 0x80000000 + 0x100 + 128 + 11, or 0x8000018B. Exit code 395 is
    // 0x18B, so only the top bit tells the two apart. 0xFFFFFF00 has low bits of 0, which would
    // read as success, so it becomes 255.
    const row rows[] = {
        {"exit code 0", "0", 0},
        {"exit code 3", "3", 3},
        {"exit code 255", "255", 255},
        {"exit code 256, whole", "256", 256},
        {"exit code 395, which looks like a status with a signal", "395", 395},
        {"the largest exit code", "0x7FFFFFFF", 0x7FFFFFFF},
        {"exit(-1)", "0xFFFFFFFF", 255},
        {"exit(-2)", "0xFFFFFFFE", 254},
        {"exit(-256) does not become 0", "0xFFFFFF00", 255},
        {"access violation: SIGSEGV", "0xC0000005", exception | 139},
        {"Ctrl-C: SIGINT", "0xC000013A", exception | 130},
        {"a stack overrun: SIGABRT", "0xC0000409", exception | 134},
        {"an illegal instruction: SIGABRT", "0xC000001D", exception | 134},
        {"an unhandled C++ exception of another compiler", "0xE06D7363", exception | 134},
        {"a real access violation", "fault", exception | 139},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        (void)set_variable("TEST_CHILD_END", r.end);
        EXPECT_EQ(start("child"), r.status);
    }
}

TEST_F(Programs, StartsOnlyInModeZero)
{
    lay_out("prog.exe");
    const char* const argv[] = {"prog", nullptr};
    EXPECT_EQ(platform::start_program(1, "prog", argv), -1);
    EXPECT_EQ(taken_record(), "");
    EXPECT_EQ(platform::start_program(0, "", argv), -1);
    EXPECT_EQ(platform::start_program(0, nullptr, argv), -1);
    // Without an argv, the child still gets the name as its argument zero.
    EXPECT_EQ(platform::start_program(0, "prog", nullptr), 0) << "no words: the name alone";
    EXPECT_NE(taken_record().find("[prog]\n"), std::string::npos);
}

TEST_F(Programs, TheChildGetsOurStandardStreamsAndDirectory)
{
    lay_out("child.exe");
    ASSERT_EQ(platform::set_current_directory("\\"), 0);
    ASSERT_EQ(platform::set_current_directory(dir_.c_str()), 0);
    (void)set_variable("TEST_CHILD_SAY", "said");
    std::string out = dir_ + "\\out";
    // Text still buffered in stdout would otherwise be flushed into the out file once descriptor 1
    // points there.
    std::fflush(stdout);
    int saved = ::_dup(1);
    int file =
        platform::open_file(out.c_str(), platform::open_write_only | platform::open_create, platform::perm_writable);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::_dup2(file, 1), 0);
    // start_and_wait copies the handle behind descriptor 1 at the time of the call, so the child
    // writes to the file. The descriptor is put back before the checks, so that their messages go
    // to the real output.
    int status = start("child");
    ::_dup2(saved, 1);
    ::_close(saved);
    ::_close(file);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(out), "said");
    EXPECT_NE(taken_record().find("\ncwd " + dir_ + "\n"), std::string::npos);
}

TEST_F(Programs, TheSystemInterpreterRunsTheLineWhenComspecIsUnsetOrEmpty)
{
    lay_out("child.exe");
    // Both cases give a length of 0 from host::variable, which sends run_interpreter to cmd.exe in
    // the system folder.
    for (std::optional<std::string> comspec : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(comspec ? "COMSPEC empty" : "COMSPEC unset");
        (void)set_variable("COMSPEC", comspec);
        (void)::DeleteFileA((dir_ + "\\out").c_str());
        // The "&" has to reach cmd.exe as an operator: the first command writes the file and the
        // second sets the status.
        EXPECT_EQ(platform::run_interpreter("echo hi> out& exit 5"), 5);
        EXPECT_EQ(read_file(dir_ + "\\out"), "hi\r\n");
    }
    // The line reaches cmd.exe whole, its own quotes and all.
    std::string line = "\"" + dir_ + "\\child.exe\" \"a b\" c";
    (void)set_variable("TEST_CHILD_END", "6");
    EXPECT_EQ(platform::run_interpreter(line.c_str()), 6);
    std::string text = taken_record();
    EXPECT_EQ(text.substr(text.find("\n[") + 1), bracketed({dir_ + "\\child.exe", "a b", "c"}));
}

// A COMSPEC that is set but cannot be started gives -1, with no fall back to cmd.exe. "shell" has
// no point, so it is found as shell.exe in the current directory.
TEST_F(Programs, InterpreterNamedByComspecGetsSlashCAndTheLine)
{
    lay_out("shell.exe");
    lay_out("shell.bat", kind::batch);
    (void)set_variable("TEST_CHILD_END", "7");
    struct row {
        const char* comspec;
        int status;
    };
    // clang-format off
    const row rows[] = {
        {"@\\shell.exe", 7},
        {"shell", 7},
        {"@\\missing.exe", -1},
        {"@\\shell.bat", -1},
        {"@\\shell.exe\\", -1},
    };
    // clang-format on
    std::string line = "KADRO VELMAR -18 " + std::string(127 - 17, 'x');
    // The line is 127 characters long, over the limit that start_program keeps, which
    // run_interpreter does not apply. It holds no quotes, so the child reads the quoted line back
    // as one word after /c.
    for (const row& r : rows) {
        SCOPED_TRACE(r.comspec);
        (void)set_variable("COMSPEC", here(r.comspec));
        EXPECT_EQ(platform::run_interpreter(line.c_str()), r.status);
        std::string text = taken_record();
        if (r.status == 7) {
            EXPECT_EQ(text.substr(text.find("\n[") + 1), bracketed({here(r.comspec), "/c", line}));
        } else {
            EXPECT_EQ(text, "");
        }
    }
    EXPECT_FALSE(windows_test::exists(dir_ + "\\batch-ran"));
}

TEST(ProgramsInterpreter, ActsOnExactlyTheCharactersCmdActsOn)
{
    const std::string special = "\n\r&|<>()^%!\"";
    for (char c : special) {
        SCOPED_TRACE(static_cast<int>(c));
        EXPECT_TRUE(platform::interpreter_acts_on(std::string(1, c).c_str()));
        EXPECT_TRUE(platform::interpreter_acts_on(("name" + std::string(1, c) + ".txt").c_str()));
    }
    // Starts at 1 because a 0 would end the string. The cast to char is the same in the search and
    // in the call, so bytes from 128 up compare alike whether char is signed or not.
    for (int c = 1; c < 256; ++c) {
        if (special.find(static_cast<char>(c)) != std::string::npos)
            continue;
        SCOPED_TRACE(c);
        EXPECT_FALSE(platform::interpreter_acts_on(std::string(1, static_cast<char>(c)).c_str()));
    }
    EXPECT_FALSE(platform::interpreter_acts_on("KADRO VELMAR -18 a.b c_d qtpan372 C:\\dir\\*.txt"));
    EXPECT_FALSE(platform::interpreter_acts_on(""));
    EXPECT_FALSE(platform::interpreter_acts_on(nullptr));
}

}  // namespace
