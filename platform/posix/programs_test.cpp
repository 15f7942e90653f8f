// Tests of program start with path search, the command interpreter and the
// interpreter's special characters.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/helpers/emulation.h"
#include "tests/helpers/run_program.h"

namespace {

namespace fs = std::filesystem;
using test_helpers::write_script;

// SetUp saves and unsets these before a test, and TearDown puts them back. A test that sets some
// other variable must add it here, or the value leaks into the tests that follow.
const char* const touched_variables[] = {"PATH", "COMSPEC", "DOSDRIVE_C"};

// Kinds of file a row lays out besides scripts that exit with a code.
constexpr int not_executable = -1;
// The kinds are negative because the same int otherwise holds an exit code, 0 to 255, which
// lay_out writes into the script.
constexpr int directory = -2;
constexpr int not_a_program = -3;  // executable, but nothing the host can run

class Programs : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : touched_variables)
            saved_.emplace_back(name, test_helpers::set_env(name, std::nullopt));
        start_drive_ = platform::current_disk();
        // The directory is fetched in behind this backslash, so that TearDown can pass the whole
        // buffer back as a path from the root.
        start_path_[0] = '\\';
        ASSERT_EQ(platform::get_current_directory(0, start_path_ + 1, sizeof start_path_ - 1), 0);
        made_ = test_helpers::make_temp_dir();
        // dir_ has its symbolic links resolved, while made_ keeps the name as it was made, for the
        // removal at the end.
        dir_ = fs::canonical(made_).string();
        (void)platform::select_disk(2);
        ASSERT_EQ(platform::set_current_directory(dir_.c_str()), 0);
    }

    void TearDown() override
    {
        // A variable that was unset at the start was saved as nullopt, so it is unset again rather
        // than left empty.
        for (const auto& [name, value] : saved_)
            (void)test_helpers::set_env(name, value);
        (void)platform::select_disk(start_drive_);
        (void)platform::set_current_directory(start_path_);
        // Comes last, once the process has left the folder and gone back to its starting
        // directory.
        test_helpers::remove_tree(made_);
    }

    // A file under the test folder: a script exiting with code, or a kind above.
    void lay_out(const std::string& name, int code) const
    {
        std::string path = dir_ + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        if (code == directory) {
            fs::create_directory(path);
            return;
        }
        if (code == not_a_program)
            test_helpers::write_file(path, "\x7f"
                                           "ELF but not really\n");
        else
            test_helpers::write_file(path, "#!/bin/sh\nexit " + std::to_string(code) + "\n");
        fs::permissions(path,
                        code == not_executable ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_all);
    }

    // "@" in text stands for the test folder.
    std::string here(const char* text) const
    {
        // With dir_ as /tmp/t, "@/p1:@/p2" becomes "/tmp/t/p1:/tmp/t/p2".
        std::string out;
        for (const char* p = text; *p != '\0'; ++p)
            out += *p == '@' ? dir_ : std::string(1, *p);
        return out;
    }

    std::string made_;
    std::string dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    int start_drive_ = 0;
    // Room for the leading backslash, path_max characters and the final null.
    char start_path_[platform::path_max + 2];
};

// Starts name in mode 0 with name itself as argv[0] and the words after it. argv only borrows the
// strings' characters, so name and words must outlive the call, as parameters do.
int start(const std::string& name, std::vector<std::string> words = {})
{
    std::vector<const char*> argv{name.c_str()};
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    return platform::start_program(0, name.c_str(), argv.data());
}

TEST_F(Programs, FindsTheFileByTheExtensionRuleThenAlongPath)
{
    struct row {
        const char* name;
        std::vector<std::pair<const char*, int>> files;
        const char* path;  // nullptr: PATH unset
        const char* program;
        int status;
    };
    // clang-format off
    const row rows[] = {
        {".com before .exe before bare", {{"prog.com", 1}, {"prog.exe", 2}, {"prog", 3}}, nullptr, "prog", 1},
        {".exe before bare", {{"prog.exe", 2}, {"prog", 3}}, nullptr, "prog", 2},
        {"a bare host program", {{"prog", 3}}, nullptr, "prog", 3},
        {"a point in the name: that file alone", {{"prog.sh", 4}, {"prog.sh.com", 1}}, nullptr, "prog.sh", 4},
        {"that file alone, even when missing", {{"tool.v2.com", 1}, {"tool.v2.exe", 2}}, nullptr, "tool.v2", -1},
        {"a point in a folder name does not count", {{"d.x/prog.com", 1}}, nullptr, "d.x\\prog", 1},
        {"a name from the root", {{"prog.exe", 2}}, nullptr, "@\\prog", 2},
        {"a name on drive C:", {{"prog.exe", 2}}, nullptr, "C:prog", 2},
        {"a file that is not executable is skipped", {{"prog.com", not_executable}, {"prog.exe", 2}}, nullptr,
         "prog", 2},
        {"a folder is skipped", {{"prog.com", directory}, {"prog", 3}}, nullptr, "prog", 3},
        {"nothing found", {{"other", 3}}, nullptr, "prog", -1},
        {"PATH in its order", {{"p1/prog", 5}, {"p2/prog", 6}}, "@/p1:@/p2", "prog", 5},
        {"PATH past a folder without it", {{"p2/prog", 6}}, "@/p1:@/p2", "prog", 6},
        {"PATH: folder order before extension order", {{"p1/prog", 5}, {"p2/prog.com", 7}}, "@/p1:@/p2/",
         "prog", 5},
        {"PATH past a file that is not executable", {{"p1/prog", not_executable}, {"p2/prog", 6}},
         "@/p1:@/p2", "prog", 6},
        {"PATH with empty entries", {{"p1/prog", 5}}, "::@/p1", "prog", 5},
        {"an empty entry is not the root", {}, ":", "bin/true", -1},
        {"a name with an inner separator is searched", {{"p1/sub/prog", 8}}, "@/p1", "sub\\prog", 8},
        {"a name from the root is not searched", {{"p1/no-such-prog", 5}}, "@/p1", "\\no-such-prog", -1},
        {"a start that fails ends the search", {{"p1/prog", not_a_program}, {"p2/prog", 6}}, "@/p1:@/p2",
         "prog", -1},
        {"the host's PATH", {}, "/usr/bin:/bin", "true", 0},
    };
    // clang-format on
    // qemu-user makes posix_spawn's vfork a fork, so a failed exec comes
    // back as a child that ended with 127, not as a start that failed.
    const bool failed_exec_unseen = test_helpers::under_emulation();
    bool left_out = false;
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (failed_exec_unseen && std::any_of(r.files.begin(), r.files.end(),
                                              [](const auto& file) { return file.second == not_a_program; })) {
            left_out = true;
            continue;
        }
        std::string case_dir = dir_ + "/case" + std::to_string(n++);
        fs::create_directory(case_dir);
        ASSERT_EQ(platform::set_current_directory(case_dir.c_str()), 0);
        std::string saved_dir = dir_;
        dir_ = case_dir;
        for (const auto& [file, code] : r.files)
            lay_out(file, code);
        (void)test_helpers::set_env("PATH", r.path ? std::optional<std::string>(here(r.path)) : std::nullopt);
        EXPECT_EQ(start(here(r.program)), r.status);
        dir_ = saved_dir;
    }
    if (left_out)
        GTEST_SKIP() << "a failed exec left out: qemu-user runs posix_spawn's vfork as a fork, which cannot report it";
}

TEST_F(Programs, PassesTheWordsAsTheyAre)
{
    // printf repeats its format for each argument, so every word shows up in its own brackets, and
    // a word that was split, expanded or dropped changes the text in got.
    write_script(dir_ + "/args", "printf '[%s]' \"$@\" > \"$(dirname \"$0\")/got\"\n");
    EXPECT_EQ(start(dir_ + "/args", {"a b", "\"q\"", "*", "$HOME", ""}), 0);
    EXPECT_EQ(test_helpers::read_file(dir_ + "/got"), "[a b][\"q\"][*][$HOME][]");
    // With no arguments printf still uses its format once, which gives a single "[]".
    EXPECT_EQ(start(dir_ + "/args"), 0);
    EXPECT_EQ(test_helpers::read_file(dir_ + "/got"), "[]");
}

TEST_F(Programs, RefusesACommandTailOverOneHundredTwentyFiveCharacters)
{
    write_script(dir_ + "/prog", "exit 9\n");
    struct row {
        const char* name;
        std::vector<std::string> words;
        int status;
    };
    // Each word counts its length plus one blank before it, and the sum may reach 125. One word of
    // 124 makes 125 and passes; words of 61 and 62 make 123 + 2 = 125 and pass; 62 and 62 make 126
    // and are refused. Empty words count one each, so 125 of them just fit.
    const row rows[] = {
        {"one word of 124", {std::string(124, 'a')}, 9},
        {"one word of 125", {std::string(125, 'a')}, -1},
        {"two words, 125 in all", {std::string(61, 'a'), std::string(62, 'b')}, 9},
        {"two words, 126 in all", {std::string(62, 'a'), std::string(62, 'b')}, -1},
        {"empty words count their blanks", std::vector<std::string>(125, ""), 9},
        {"one blank too many", std::vector<std::string>(126, ""), -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(start(dir_ + "/prog", r.words), r.status);
    }
}

TEST_F(Programs, ReportsHowTheChildEnded)
{
    struct row {
        const char* name;
        const char* body;
        int status;
    };
    // A child ended by a signal gives 128 plus the signal number with 0x100 set on top: SIGTERM is
    // 15, so 0x100 | 143 is 399. The extra bit lies above all exit codes, which keeps a kill
    // distinct from a script that exits with 143 itself.
    static const row rows[] = {
        {"exit code 0", "exit 0\n", 0},
        {"exit code 3", "exit 3\n", 3},
        {"exit code 255", "exit 255\n", 255},
        {"ended by SIGTERM", "kill -TERM $$\n", 0x100 | 143},
        {"ended by SIGKILL", "kill -KILL $$\n", 0x100 | 137},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_script(dir_ + "/child", r.body);
        EXPECT_EQ(start(dir_ + "/child"), r.status);
    }
}

TEST_F(Programs, CollectsTheChildWhateverSigchldSays)
{
    // Either setting has the kernel reap children by itself; the first is
    // what a shell's trap '' CHLD hands on.
    struct row {
        const char* name;
        void (*handler)(int);
        int flags;
    };
    static const row rows[] = {
        {"SIGCHLD ignored", SIG_IGN, 0},
        {"no zombies asked for", SIG_DFL, SA_NOCLDWAIT},
    };
    write_script(dir_ + "/child", "echo ran >> \"$(dirname \"$0\")/runs\"\nexit 3\n");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        struct sigaction set {
        }, before{}, after{};
        set.sa_handler = r.handler;
        set.sa_flags = r.flags;
        sigemptyset(&set.sa_mask);
        ASSERT_EQ(sigaction(SIGCHLD, &set, &before), 0);
        int direct = start(dir_ + "/child");
        int through = platform::run_interpreter(("exec '" + dir_ + "/child'").c_str());
        ASSERT_EQ(sigaction(SIGCHLD, &before, &after), 0);
        EXPECT_EQ(direct, 3);
        EXPECT_EQ(through, 3);
        EXPECT_EQ(test_helpers::read_file(dir_ + "/runs"), "ran\nran\n");
        EXPECT_EQ(after.sa_handler, r.handler);
        EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, r.flags);
        fs::remove(dir_ + "/runs");
    }
}

void caught(int)
{
}

// The child starts with SIGINT and SIGQUIT as the caller had them before
// the start (one the caller catches at its default, as exec leaves it),
// and the caller has them so again afterwards, a failed start included.
TEST_F(Programs, ChildStartsWithTheCallersInterruptSettingsAndTheCallerKeepsThem)
{
    struct row {
        const char* name;
        int signal_number;
        const char* signal_name;
        void (*handler)(int);
        int status;  // of a child that sends itself the signal, then exits with 3
    };
    static const row rows[] = {
        {"SIGINT at its default", SIGINT, "INT", SIG_DFL, 0x100 | (128 + SIGINT)},
        {"SIGINT caught", SIGINT, "INT", caught, 0x100 | (128 + SIGINT)},
        {"SIGINT ignored", SIGINT, "INT", SIG_IGN, 3},
        {"SIGQUIT at its default", SIGQUIT, "QUIT", SIG_DFL, 0x100 | (128 + SIGQUIT)},
        {"SIGQUIT ignored", SIGQUIT, "QUIT", SIG_IGN, 3},
    };
    lay_out("not-a-program", not_a_program);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string line = std::string("ulimit -c 0; kill -") + r.signal_name + " $$; exit 3";
        write_script(dir_ + "/child", line + "\n");
        struct sigaction set {};
        struct sigaction before {};
        struct sigaction after {};
        set.sa_handler = r.handler;
        sigemptyset(&set.sa_mask);
        ASSERT_EQ(sigaction(r.signal_number, &set, &before), 0);
        int direct = start(dir_ + "/child");
        int through = platform::run_interpreter(line.c_str());
        int failed = start(dir_ + "/not-a-program");
        ASSERT_EQ(sigaction(r.signal_number, &before, &after), 0);
        EXPECT_EQ(direct, r.status);
        EXPECT_EQ(through, r.status);
        // qemu-user cannot tell a failed exec from a child that ended with 127.
        if (!test_helpers::under_emulation()) {
            EXPECT_EQ(failed, -1);
        }
        EXPECT_EQ(after.sa_handler, r.handler);
    }
}

// Ctrl-C goes to the whole foreground group: while the child runs it is
// the child's to answer, and the caller stays to take its status. The
// caller here is a fork in a group of its own, so that the test is not hit.
TEST_F(Programs, AnInterruptToTheGroupLeavesTheCallerWaitingForTheChild)
{
    struct row {
        const char* name;
        const char* line;
        int status;
    };
    static const row rows[] = {
        {"the child traps SIGINT and ends with 7", "trap 'exit 7' INT; kill -INT 0; exit 3", 7},
        {"the child is ended by SIGINT", "kill -INT 0; exit 3", 0x100 | (128 + SIGINT)},
        {"the child is ended by SIGQUIT", "ulimit -c 0; kill -QUIT 0; exit 3", 0x100 | (128 + SIGQUIT)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_script(dir_ + "/child", std::string(r.line) + "\n");
        for (bool through_interpreter : {false, true}) {
            SCOPED_TRACE(through_interpreter ? "through /bin/sh -c" : "started directly");
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            pid_t pid = fork();
            if (pid == 0) {
                (void)close(ends[0]);
                if (setpgid(0, 0) != 0)
                    _exit(126);
                int got = through_interpreter ? platform::run_interpreter(r.line) : start(dir_ + "/child");
                _exit(write(ends[1], &got, sizeof got) == sizeof got ? 0 : 126);
            }
            (void)close(ends[1]);
            int got = -1000;
            ssize_t read_bytes = pid > 0 ? read(ends[0], &got, sizeof got) : -1;
            (void)close(ends[0]);
            int status = 0;
            while (pid > 0 && waitpid(pid, &status, 0) < 0) {
            }
            ASSERT_GT(pid, 0);
            EXPECT_FALSE(WIFSIGNALED(status)) << "the caller was ended by signal " << WTERMSIG(status);
            EXPECT_EQ(read_bytes, static_cast<ssize_t>(sizeof got));
            EXPECT_EQ(got, r.status);
        }
    }
}

TEST_F(Programs, StartsOnlyInModeZero)
{
    write_script(dir_ + "/prog", "touch \"$(dirname \"$0\")/ran\"\n");
    std::string name = dir_ + "/prog";
    const char* const argv[] = {name.c_str(), nullptr};
    // The script would leave the file ran beside itself, so its absence shows that the refusal
    // came before any child was started.
    EXPECT_EQ(platform::start_program(1, name.c_str(), argv), -1);
    EXPECT_FALSE(fs::exists(dir_ + "/ran"));
    EXPECT_EQ(platform::start_program(0, "", argv), -1);
}

TEST_F(Programs, InterpreterNamedByComspecGetsSlashCAndTheLine)
{
    // Reports the argument count and the first two arguments. COMSPEC below names it without .com,
    // so the interpreter is found by the extension rule too.
    write_script(dir_ + "/shell.com", "printf '%s|%s|%s' \"$#\" \"$1\" \"$2\" > \"$(dirname \"$0\")/got\"\nexit 7\n");
    (void)test_helpers::set_env("COMSPEC", dir_ + "/shell");
    std::string line = "KADRO VELMAR -18 " + std::string(127 - 17, 'x');
    EXPECT_EQ(platform::run_interpreter(line.c_str()), 7);
    EXPECT_EQ(test_helpers::read_file(dir_ + "/got"), "2|/c|" + line);

    (void)test_helpers::set_env("COMSPEC", dir_ + "/missing");
    // An interpreter that cannot be found is a failure, with no fallback to the host shell, which
    // would answer 127 for an unknown command.
    EXPECT_EQ(platform::run_interpreter("x"), -1);
}

TEST_F(Programs, InterpreterWithoutComspecIsTheHostShell)
{
    // The cast gives both items the same type, which the braced list needs.
    for (const char* comspec : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(comspec ? "COMSPEC empty" : "COMSPEC unset");
        (void)test_helpers::set_env("COMSPEC", comspec ? std::optional<std::string>(comspec) : std::nullopt);
        (void)fs::remove(dir_ + "/out");
        // The redirection and the second command work only if a shell reads the line, and out
        // lands in dir_ because that is the current directory.
        EXPECT_EQ(platform::run_interpreter("echo hi > out; exit 5"), 5);
        EXPECT_EQ(test_helpers::read_file(dir_ + "/out"), "hi\n");
    }
    EXPECT_EQ(platform::run_interpreter("kill -TERM $$"), 0x100 | 143);
}

// The shells here that a line may reach: /bin/sh without COMSPEC, and
// bash, a common COMSPEC, when it is installed.
std::vector<std::string> host_shells()
{
    // /bin/sh must stay first: TextTheShellWouldActOnIsFlagged takes index 0 for the shell that
    // need not expand braces.
    std::vector<std::string> found{"/bin/sh"};
    for (const char* bash : {"/bin/bash", "/usr/bin/bash"}) {
        if (fs::exists(bash)) {
            found.emplace_back(bash);
            // One bash is enough, and both paths may lead to the same file.
            break;
        }
    }
    return found;
}

// What shell prints for the line: each word printf got, in brackets.
std::string shell_output(const std::string& shell, const std::string& line, const std::string& where)
{
    test_helpers::run_options options;
    options.argv = {shell, "-c", line};
    options.directory = where;
    // A fixed HOME makes "$HOME" and "~" expand to /h, which cannot be mistaken for the text
    // itself.
    options.environment = {{"HOME", "/h"}};
    return test_helpers::run_program(shell, options).out;
}

// The words of text cut at blanks and tabs, as the command runner cuts,
// each in brackets: what printf shows when the shell acts on nothing else.
std::string plain_words(const std::string& text)
{
    std::string out;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
        // For the last word the search returns npos, which min turns into the end of the text.
        // "a\tb" gives "[a][b]".
        std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
        out += "[" + text.substr(at, end - at) + "]";
        at = end;
    }
    // Text of blanks alone leaves printf without arguments, and it then prints its format once.
    return out.empty() ? "[]" : out;
}

TEST_F(Programs, TextNotActedOnReachesTheShellAsPlainWords)
{
    std::string inert;
    // Starts at 1 because a null byte would end the C string.
    for (int c = 1; c < 256; ++c) {
        if (!platform::interpreter_acts_on(std::string(1, static_cast<char>(c)).c_str()))
            inert.push_back(static_cast<char>(c));
    }
    // Every such byte before, inside and after a word; then all of them in
    // one text, so that no pair of them acts together either.
    std::vector<std::string> texts;
    for (char c : inert)
        texts.push_back(std::string(1, c) + "a" + c + "b" + c);
    texts.push_back(inert);
    texts.push_back("KADRO VELMAR -18 a.b c_d qtpan372");
    std::string script;
    for (const std::string& text : texts) {
        ASSERT_FALSE(platform::interpreter_acts_on(text.c_str()));
        // Each text takes one line of output, ended by the echo, and the loop below relies on
        // that. A newline within a text would break the count, but it is flagged and so never gets
        // into inert.
        script += "printf '[%s]' " + text + "\necho\n";
    }
    // Files that a pattern would find, had one slipped through.
    for (const char* name : {"ab", "a1b", "xaxbx"})
        test_helpers::write_file(dir_ + "/" + name, "");
    for (const std::string& shell : host_shells()) {
        SCOPED_TRACE(shell);
        std::string out = shell_output(shell, script, dir_);
        std::size_t at = 0;
        for (const std::string& text : texts) {
            // The texts made from a single byte are the ones of length 5, such as "-a-b-", and are
            // named by the byte's number since it may not be printable.
            SCOPED_TRACE(text.size() == 5 ? "byte " + std::to_string(static_cast<unsigned char>(text[0])) : text);
            std::size_t end = out.find('\n', at);
            // A shell that stops at a syntax error prints fewer lines, which ends the test here.
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(out.substr(at, end - at), plain_words(text));
            at = end + 1;
        }
    }
    EXPECT_FALSE(platform::interpreter_acts_on(""));
}

TEST_F(Programs, TextTheShellWouldActOnIsFlagged)
{
    // Where the effect can be observed. Rows marked elsewhere must still be flagged, but no shell
    // is run for them.
    enum class seen { in_every_shell, in_bash, elsewhere };
    struct row {
        const char* name;
        const char* text;
        seen where;
    };
    static const row rows[] = {
        {"a second command after a newline", "a\nb", seen::in_every_shell},
        {"a pipe", "a|b", seen::in_every_shell},
        {"a command in the background", "a&b", seen::in_every_shell},
        {"a second command", "a;b", seen::in_every_shell},
        {"input from a file", "a<b", seen::in_every_shell},
        {"output into a file", "a>b", seen::in_every_shell},
        {"a subshell opened", "a(b", seen::in_every_shell},
        {"a subshell closed", "a)b", seen::in_every_shell},
        {"a variable", "$HOME", seen::in_every_shell},
        {"a command substituted", "a`b", seen::in_every_shell},
        {"an escape", "a\\b", seen::in_every_shell},
        {"a double quote", "a\"b", seen::in_every_shell},
        {"a single quote", "a'b", seen::in_every_shell},
        {"a pattern of any run", "a*", seen::in_every_shell},
        {"a pattern of one character", "a?b", seen::in_every_shell},
        {"a pattern of a set", "a[1]b", seen::in_every_shell},
        {"a comment", "#a", seen::in_every_shell},
        {"a home directory", "~", seen::in_every_shell},
        {"a brace list", "a{1,2}b", seen::in_bash},
        {"the end of a set", "]", seen::elsewhere},
        {"a history reference of an interactive bash", "!!", seen::elsewhere},
        {"a variable of a DOS-style interpreter", "%PATH%", seen::elsewhere},
    };
    // A pattern that matches no file is left as it stands, so "a*", "a?b" and "a[1]b" need this
    // file to show an effect.
    test_helpers::write_file(dir_ + "/a1b", "");
    std::vector<std::string> shells = host_shells();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(platform::interpreter_acts_on(r.text));
        // The same text must be flagged in the middle of a line as well as alone.
        EXPECT_TRUE(platform::interpreter_acts_on((std::string("name ") + r.text + " .txt").c_str()));
        for (std::size_t i = 0; i < shells.size(); ++i) {
            if (r.where == seen::elsewhere || (r.where == seen::in_bash && i == 0))
                continue;
            SCOPED_TRACE(shells[i]);
            // "wait": a command sent to the background has written what it will.
            std::string out = shell_output(shells[i], std::string("printf '[%s]' ") + r.text + "\nwait", dir_);
            // Any difference counts as an effect: "a{1,2}b" prints "[a1b][a2b]", "a\b" prints
            // "[ab]", and a syntax error prints nothing.
            EXPECT_NE(out, std::string("[") + r.text + "]");
        }
    }
}

}  // namespace
