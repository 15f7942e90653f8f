// End-to-end cases of fixrun where Windows differs: .com before .exe and no
// program without an extension, batch files only through cmd.exe (COMSPEC,
// or the system's), words with quotes and backslashes through the child's
// command line, whole exit codes and exceptions, and cmd.exe's characters.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/cli/fixrun_cli.h"
#include "tests/helpers/windows/start_process.h"

namespace fixrun_cli {

const char* const kadro_file = "KADRO.exe";

std::string place_recording_interpreter(const std::string& dir)
{
    std::string path = dir + "\\comspec.exe";
    test_helpers::place_program(test_helpers::host_name(INTERPRETER_STANDIN_PATH), path);
    return path;
}

const std::vector<std::string> interpreter_words = {
    "a&b", "<c", "c>", "(s", "s)", "^c", "%PATH%", "%x", "!x!", "\"q\"", "a\"b", "a\rb",
};

namespace {

const std::vector<std::string> kadro_words = {"VELMAR", "-18", "y", "z", "qtpan372"};

// What echojoin, laid out as a KADRO that must not be the one started,
// writes for the line's words.
const std::string echojoin_line = "VELMAR-18yzqtpan372\r\n";

}  // namespace

TEST_F(FixrunCli, ProgramSearchTakesComBeforeExeAndNoOtherFile)
{
    // The stand-in records and ends with 3; echojoin as the other KADRO
    // shows itself on standard output; the interpreter ends with 7.
    enum class ran { standin, echojoin, interpreter };
    struct row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // folder-relative name, program or "batch"
        ran expected;
    };
    const std::string standin = kadro_standin;
    const std::string echojoin = test_helpers::host_name(ECHOJOIN_PATH);
    // clang-format off
    const row rows[] = {
        {"both on PATH", {{"bin\\KADRO.com", standin}, {"bin\\KADRO.exe", echojoin}}, ran::standin},
        {"both in the working directory", {{"work\\KADRO.exe", echojoin}, {"work\\KADRO.com", standin}},
         ran::standin},
        {"working directory before PATH", {{"bin\\KADRO.com", echojoin}, {"work\\KADRO.exe", standin}},
         ran::standin},
        {"no extension is no program", {{"bin\\KADRO", standin}}, ran::interpreter},
        {"a batch file goes to the interpreter", {{"bin\\KADRO.bat", "batch"}}, ran::interpreter},
        {"a command file is no program: one later on PATH is",
         {{"work\\KADRO.cmd", "batch"}, {"bin\\KADRO.exe", echojoin}}, ran::echojoin},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const auto& [name, from] : r.files) {
            if (from == "batch")
                test_helpers::write_script(dir_ + "\\" + name, "echo ran>> \"" + dir_ + "\\batch-ran\"\n");
            else
                test_helpers::place_program(from, dir_ + "\\" + name);
        }
        run_result result = run({program, "w", "x", "y", "z"}, interpreter::recorder, "3");
        std::optional<std::string> kadro = record("kadro-record");
        std::optional<std::string> comspec = record("comspec-record");
        switch (r.expected) {
        case ran::standin:
            EXPECT_EQ(result.status, 3);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(kadro, kadro_record(work_, kadro_words));
            EXPECT_EQ(comspec, std::nullopt);
            break;
        case ran::echojoin:
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, echojoin_line);
            EXPECT_EQ(kadro, std::nullopt);
            EXPECT_EQ(comspec, std::nullopt);
            break;
        case ran::interpreter:
            EXPECT_EQ(result.status, 7);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(kadro, std::nullopt);
            EXPECT_EQ(comspec, "/c|KADRO VELMAR -18 y z qtpan372\n");
            break;
        }
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(record("batch-ran"), std::nullopt) << "a batch file was started directly";
        for (const auto& file : r.files)
            std::filesystem::remove(dir_ + "\\" + file.first);
    }
}

TEST_F(FixrunCli, CmdExeRunsTheLineWhenKadroIsNoProgram)
{
    // KADRO.bat records the words cmd.exe gave it and ends with 6.
    test_helpers::write_script(bin_ + "\\KADRO.bat", "echo [%*]>> \"" + dir_ + "\\batch-record\"\nexit /b 6\n");
    char system[MAX_PATH];
    std::string cmd =
        test_helpers::host_name(std::string(system, ::GetSystemDirectoryA(system, sizeof system))) + "\\cmd.exe";
    struct row {
        const char* name;
        std::optional<std::string> comspec;
    };
    const row rows[] = {
        {"COMSPEC unset: the system's cmd.exe", std::nullopt},
        {"COMSPEC empty: the system's cmd.exe", std::string()},
        {"COMSPEC naming cmd.exe", cmd},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The later entry of a name wins.
        environment vars = variables(interpreter::recorder, "0");
        vars.emplace_back("COMSPEC", r.comspec);
        run_result result = run({program, "w", "x", "y", "z"}, vars);
        EXPECT_EQ(result.status, 6);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(record("batch-record"), "[VELMAR -18 y z qtpan372]\r\n");
    }

    // Nothing of that name anywhere: cmd.exe's own verdict, its status
    // passed whole as every exit code here is.
    std::filesystem::remove(bin_ + "\\KADRO.bat");
    environment vars = variables(interpreter::recorder, "0");
    vars.emplace_back("COMSPEC", cmd);
    run_result result = run({program, "w", "x", "y", "z"}, vars);
    EXPECT_EQ(result.status, 9009);
    EXPECT_NE(result.err.find("KADRO"), std::string::npos) << result.err;
}

TEST_F(FixrunCli, WordsWithQuotesAndBackslashesArriveExactly)
{
    struct row {
        std::string arg3;
        std::string arg4;
    };
    // clang-format off
    const row rows[] = {
        {"c:\\dir\\", "x"},
        {"\\\\server\\share\\", "\\"},
        {"a\\\\b", "\\\\"},
        {"a\"b", "\"\""},
        {"\\\"", "a\\\\\"b\\"},
        {"\"", "c:\\\"d e\\\""},
    };
    // clang-format on
    place_kadro(kadro_at::on_path);
    for (const row& r : rows) {
        SCOPED_TRACE(r.arg3 + " " + r.arg4);
        run_result result = run({program, "w", "x", r.arg3, r.arg4}, interpreter::recorder, "0");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        // arg4 may hold a blank, which splits it into two words.
        std::vector<std::string> words = {"VELMAR", "-18", r.arg3};
        for (std::size_t from = 0;;) {
            std::size_t blank = r.arg4.find(' ', from);
            words.push_back(r.arg4.substr(from, blank - from));
            if (blank == std::string::npos)
                break;
            from = blank + 1;
        }
        words.push_back("qtpan372");
        EXPECT_EQ(record("kadro-record"), kadro_record(work_, words));
    }
}

TEST_F(FixrunCli, ExitCodesPassWholeAndExceptionsAsTheLowByte)
{
    struct row {
        const char* kadro_exit;
        int status;
    };
    // A batch file's ERRORLEVEL is 32 bits: 256 must not read as success.
    // An exception shows as the signal a POSIX host would have sent, with
    // 128 added, so it never passes for a clean end; so does a code that
    // reads as negative, by its low byte.
    const row rows[] = {
        {"256", 256},
        {"300", 300},
        {"395", 395},
        {"1000", 1000},
        {"0x7FFFFFFF", 0x7FFFFFFF},
        {"0xFFFFFFFF", 255},
        {"0xFFFFFF00", 255},
        {"0xC0000005", 128 + 11},
        {"0xC000013A", 128 + 2},
        {"0xC0000094", 128 + 6},
        {"fault", 128 + 11},
    };
    place_kadro(kadro_at::on_path);
    for (const row& r : rows) {
        SCOPED_TRACE(r.kadro_exit);
        run_result result = run({program, "w", "x", "y", "z"}, interpreter::recorder, r.kadro_exit);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(record("kadro-record"), kadro_record(work_, kadro_words));
        EXPECT_EQ(record("comspec-record"), std::nullopt);
    }
}

// ---- Ctrl-C while KADRO runs ---------------------------------------------
//
// fixrun runs in a console of its own (no window); KADRO, on it too, sends
// Ctrl-C to every program there. Wine delivers Ctrl-C so, not Ctrl-Break.

// How a program that ran in a console of its own ended; 0xDEAD when it
// had to be ended after a minute.
DWORD run_in_console(const std::string& program_file, const std::vector<std::string>& argv, const environment& vars,
                     const std::string& directory)
{
    std::vector<std::optional<std::string>> saved;
    for (const auto& [name, value] : vars)
        saved.push_back(test_helpers::set_env(name, value));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    std::string line = test_helpers::windows::command_line(argv);
    BOOL started = ::CreateProcessA(program_file.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                    nullptr, directory.c_str(), &startup, &child);
    for (std::size_t i = vars.size(); i-- > 0;)
        (void)test_helpers::set_env(vars[i].first, saved[i]);
    if (!started)
        return 0xFFFFFFFFu;
    return test_helpers::windows::wait_for(child, 60000);
}

TEST_F(FixrunCli, CtrlCReachesKadroAndFixrunPassesItsStatusOn)
{
    place_kadro(kadro_at::on_path);
    environment alone = {{"KADRO_INTERRUPT", "unhandled"}, {"KADRO_EXIT", "7"}, {"KADRO_RECORD", std::nullopt}};
    // What the host gives a program that Ctrl-C ends: 0xC000013A on
    // Windows; Wine's default handler ends it with 0.
    const DWORD interrupted = run_in_console(kadro_standin, {"KADRO"}, alone, work_);
    ASSERT_NE(interrupted, 99u) << "the stand-in was started ignoring Ctrl-C";
    ASSERT_NE(interrupted, 98u) << "no console to send Ctrl-C to";
    struct row {
        const char* name;
        const char* interrupt;
        DWORD status;
    };
    const row rows[] = {
        {"KADRO handles Ctrl-C and ends with 7", "handled", 7},
        {"KADRO is ended by Ctrl-C", "unhandled", interrupted == 0xC000013Au ? 128 + 2 : interrupted},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        environment vars = variables(interpreter::recorder, "7");
        vars.emplace_back("KADRO_INTERRUPT", r.interrupt);
        EXPECT_EQ(run_in_console(program, {program, "w", "x", "y", "z"}, vars, work_), r.status);
        EXPECT_EQ(record("kadro-record"), kadro_record(work_, kadro_words));
        EXPECT_EQ(record("comspec-record"), std::nullopt);
    }
}

}  // namespace fixrun_cli
