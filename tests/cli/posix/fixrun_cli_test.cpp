// End-to-end cases of fixrun that only a POSIX host has: SIGCHLD ignored
// across exec, signals sent to the process group while KADRO runs. And
// what the common cases need here: KADRO without an extension, a shell
// script as the interpreter, /bin/sh's characters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/fixrun_cli.h"

namespace fixrun_cli {

const char* const kadro_file = "KADRO";

std::string place_recording_interpreter(const std::string& dir)
{
    test_helpers::write_script(dir + "/comspec.sh",
                               "printf '%s|%s\\n' \"$1\" \"$2\" >> " + dir + "/comspec-record\nexit 7\n");
    return dir + "/comspec.sh";
}

const std::vector<std::string> interpreter_words = {
    "a;b", "$(c)", "`c`", "a&b", "'q'", "\"q\"", "x>y", "(s)", "~", "*", "a?", "[ab]", "#c", "{a,b}", "!x", "%x", "\\n",
};

namespace {

// How fixrun is started from a fork, for what run_program cannot give:
// signals ignored across exec, which posix_spawn cannot hand on, and a
// process group of its own, so that what is sent to the group reaches
// fixrun and KADRO and never this test. No core files either way.
struct forked_start {
    std::vector<int> ignored;
    bool own_group = false;
    const char* comspec = nullptr;  // nullptr: unset, so /bin/sh would run the line
};

// status: fixrun's exit code, or minus the signal that ended it.
run_result run_forked(const std::string& dir, const std::string& work, const std::vector<std::string>& argv,
                      const char* kadro_exit, const forked_start& how)
{
    std::string out = dir + "/out";
    std::string err = dir + "/err";
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(work.c_str()) != 0)
            _exit(126);
        if (how.own_group && setpgid(0, 0) != 0)
            _exit(126);
        rlimit no_core{0, 0};
        (void)setrlimit(RLIMIT_CORE, &no_core);
        for (int signal_number : how.ignored)
            (void)signal(signal_number, SIG_IGN);
        (void)setenv("PATH", (dir + "/bin").c_str(), 1);
        if (how.comspec != nullptr)
            (void)setenv("COMSPEC", how.comspec, 1);
        else
            (void)unsetenv("COMSPEC");
        (void)setenv("KADRO_RECORD", (dir + "/kadro-record").c_str(), 1);
        (void)setenv("KADRO_EXIT", kadro_exit, 1);
        (void)unsetenv("DOSDRIVE_C");
        execv(PROGRAM_PATH, args.data());
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0) {
    }
    run_result result;
    result.status = pid < 0 ? -1000 : WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

}  // namespace

// As from a shell that ran trap '' CHLD.
TEST_F(FixrunCli, StartedWithSigchldIgnoredRunsKadroOnceAndPassesItsStatusOn)
{
    place_kadro(kadro_at::on_path);
    run_result result =
        run_forked(dir_, work_, {PROGRAM_PATH, "w", "x", "y", "z"}, "3", forked_start{{SIGCHLD}, false, nullptr});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 3);
    // Once, and with SIGCHLD at its default: the stand-in notes it otherwise.
    EXPECT_EQ(record("kadro-record"), kadro_record(work_, {"VELMAR", "-18", "y", "z", "qtpan372"}));
}

// Ctrl-C as a terminal sends it: to the whole foreground group, fixrun
// and KADRO alike, here by KADRO itself while fixrun waits for it. KADRO
// answers it; fixrun stays and passes on how KADRO ended. KADRO runs once
// (COMSPEC unset: /bin/sh would run it again after a start that looked
// failed).
TEST_F(FixrunCli, InterruptsWhileKadroRunsAreKadrosAndFixrunPassesItsStatusOn)
{
    struct row {
        const char* name;
        const char* script;
        bool through_interpreter;  // KADRO nowhere, the script is COMSPEC
        std::vector<int> ignored;  // by fixrun's caller
        int status;
    };
    const row rows[] = {
        {"KADRO traps SIGINT and ends with 7", "trap 'exit 7' INT\nkill -INT 0\n", false, {}, 7},
        {"KADRO ended by SIGINT", "kill -INT 0\n", false, {}, 128 + SIGINT},
        {"KADRO ended by SIGQUIT", "kill -QUIT 0\n", false, {}, 128 + SIGQUIT},
        {"SIGINT ignored by the caller stays ignored in KADRO", "kill -INT 0\n", false, {SIGINT}, 5},
        {"the interpreter traps SIGINT and ends with 7", "trap 'exit 7' INT\nkill -INT 0\n", true, {}, 7},
    };
    const std::string comspec = dir_ + "/interrupting-comspec";
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        place_kadro(kadro_at::nowhere);
        const std::string script = r.through_interpreter ? comspec : bin_ + "/" + kadro_file;
        test_helpers::write_script(script, std::string("echo ran >> ") + dir_ + "/runs\n" + r.script + "exit 5\n");
        run_result result =
            run_forked(dir_, work_, {PROGRAM_PATH, "w", "x", "y", "z"}, "0",
                       forked_start{r.ignored, true, r.through_interpreter ? comspec.c_str() : nullptr});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, r.status) << "a status below 0: fixrun was ended by that signal";
        EXPECT_EQ(record("runs"), "ran\n");
        std::filesystem::remove(script);
    }
}

}  // namespace fixrun_cli
