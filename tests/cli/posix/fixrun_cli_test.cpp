// End-to-end cases of fixrun that only a POSIX host has: SIGCHLD ignored
// across exec. And what the common cases need here: KADRO without an
// extension, a shell script as the interpreter, /bin/sh's characters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

// As from a shell that ran trap '' CHLD: SIGCHLD ignored across exec,
// which posix_spawn cannot hand on, so fork. COMSPEC unset: /bin/sh
// would run the line, and KADRO once more, after a start that looked
// failed.
run_result run_with_sigchld_ignored(const std::string& dir, const std::string& work,
                                    const std::vector<std::string>& argv, const char* kadro_exit)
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
        (void)signal(SIGCHLD, SIG_IGN);
        (void)setenv("PATH", (dir + "/bin").c_str(), 1);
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
    result.status = pid < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

}  // namespace

TEST_F(FixrunCli, StartedWithSigchldIgnoredRunsKadroOnceAndPassesItsStatusOn)
{
    place_kadro(kadro_at::on_path);
    run_result result = run_with_sigchld_ignored(dir_, work_, {PROGRAM_PATH, "w", "x", "y", "z"}, "3");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 3);
    // Once, and with SIGCHLD at its default: the stand-in notes it otherwise.
    EXPECT_EQ(record("kadro-record"), kadro_record(work_, {"VELMAR", "-18", "y", "z", "qtpan372"}));
}

}  // namespace fixrun_cli
