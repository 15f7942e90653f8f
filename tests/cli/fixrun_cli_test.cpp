// End-to-end cases of fixrun: the line built for KADRO, the direct start,
// the command interpreter, the statuses and the refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/helpers/run_program.h"

namespace {

namespace fs = std::filesystem;

using test_helpers::read_file;
using test_helpers::run_options;
using test_helpers::run_program;
using test_helpers::run_result;
using test_helpers::write_file;

const std::string usage_line = std::string("usage: ") + PROGRAM_PATH + " w x arg3 arg4\n";
const std::string no_kadro = std::string(PROGRAM_PATH) + ": cannot start KADRO\n";

enum class kadro_at { nowhere, on_path, in_work_dir };
enum class interpreter { recorder, missing };

struct fixrun_case {
    const char* name;
    std::vector<std::string> args;  // after argument 0
    kadro_at kadro;
    interpreter comspec;
    const char* kadro_exit;
    int status;
    std::string err;
    std::optional<std::vector<std::string>> kadro_args;  // nullopt: never started
    std::optional<std::string> comspec_line;             // nullopt: never started
};

const std::string a26(26, 'a');
const std::string b26(26, 'b');
const std::string b27(27, 'b');

const fixrun_case cases[] = {
    // KADRO started directly.
    {"arguments 3 and 4 filled in", {"w", "x", "y", "z"}, kadro_at::on_path, interpreter::recorder, "0", 0, "",
     std::vector<std::string>{"VELMAR", "-18", "y", "z", "qtpan372"}, std::nullopt},
    {"exit code passed on", {"w", "x", "y", "z"}, kadro_at::on_path, interpreter::recorder, "3", 3, "",
     std::vector<std::string>{"VELMAR", "-18", "y", "z", "qtpan372"}, std::nullopt},
    {"blank and tab split arguments", {"w", "x", "y 1", "z\t2"}, kadro_at::on_path, interpreter::recorder, "0", 0, "",
     std::vector<std::string>{"VELMAR", "-18", "y", "1", "z", "2", "qtpan372"}, std::nullopt},
    {"empty arguments vanish", {"w", "x", "", ""}, kadro_at::on_path, interpreter::recorder, "0", 0, "",
     std::vector<std::string>{"VELMAR", "-18", "qtpan372"}, std::nullopt},
    {"extra arguments ignored", {"w", "x", "y", "z", "extra"}, kadro_at::on_path, interpreter::recorder, "0", 0, "",
     std::vector<std::string>{"VELMAR", "-18", "y", "z", "qtpan372"}, std::nullopt},
    {"KADRO.exe in the working directory", {"w", "x", "y", "z"}, kadro_at::in_work_dir, interpreter::recorder, "4", 4,
     "", std::vector<std::string>{"VELMAR", "-18", "y", "z", "qtpan372"}, std::nullopt},
    {"52 characters: a 79-character line", {"w", "x", a26, b26}, kadro_at::on_path, interpreter::recorder, "0", 0, "",
     std::vector<std::string>{"VELMAR", "-18", a26, b26, "qtpan372"}, std::nullopt},
    {"shell characters stay words", {"w", "x", "a;b", "$(c)"}, kadro_at::on_path, interpreter::recorder, "5", 5, "",
     std::vector<std::string>{"VELMAR", "-18", "a;b", "$(c)", "qtpan372"}, std::nullopt},

    // The command interpreter when KADRO cannot be started.
    {"interpreter gets /c and the line", {"w", "x", "y", "z"}, kadro_at::nowhere, interpreter::recorder, "0", 7, "",
     std::nullopt, "KADRO VELMAR -18 y z qtpan372"},
    {"interpreter gets blanks and tabs as formatted", {"w", "x", "y  1", "z\t2"}, kadro_at::nowhere,
     interpreter::recorder, "0", 7, "", std::nullopt, "KADRO VELMAR -18 y  1 z\t2 qtpan372"},
    {"neither started", {"w", "x", "y", "z"}, kadro_at::nowhere, interpreter::missing, "0", 255, "", std::nullopt,
     std::nullopt},
    {"shell character never reaches the interpreter", {"w", "x", "y", "z;q"}, kadro_at::nowhere,
     interpreter::recorder, "0", 255, no_kadro, std::nullopt, std::nullopt},
    {"newline never reaches the interpreter", {"w", "x", "y\nz", "z"}, kadro_at::nowhere, interpreter::recorder, "0",
     255, no_kadro, std::nullopt, std::nullopt},

    // Refusals: nothing started.
    {"no arguments", {}, kadro_at::on_path, interpreter::recorder, "0", 255, usage_line, std::nullopt, std::nullopt},
    {"three arguments", {"w", "x", "y"}, kadro_at::on_path, interpreter::recorder, "0", 255, usage_line, std::nullopt,
     std::nullopt},
    {"53 characters", {"w", "x", a26, b27}, kadro_at::on_path, interpreter::recorder, "0", 255, usage_line,
     std::nullopt, std::nullopt},
    {"53 characters in argument 3 alone", {"w", "x", a26 + b27, ""}, kadro_at::on_path, interpreter::recorder, "0",
     255, usage_line, std::nullopt, std::nullopt},
};

// What the KADRO stand-in records for one run in work with args.
std::string kadro_record(const std::string& work, const std::vector<std::string>& args)
{
    std::string out = "cwd " + work + "\nargc " + std::to_string(args.size() + 1) + "\n";
    for (const std::string& a : args)
        out += "[" + a + "]\n";
    return out;
}

class FixrunCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::canonical(test_helpers::make_temp_dir()).string();
        work_ = dir_ + "/work";
        fs::create_directories(work_);
        fs::create_directories(dir_ + "/bin");
        test_helpers::write_script(dir_ + "/comspec.sh",
                                   "printf '%s|%s\\n' \"$1\" \"$2\" >> " + dir_ + "/comspec-record\nexit 7\n");
    }

    void TearDown() override { test_helpers::remove_tree(dir_); }

    void place_kadro(kadro_at where) const
    {
        fs::remove(dir_ + "/bin/KADRO");
        fs::remove(work_ + "/KADRO.exe");
        if (where == kadro_at::on_path)
            fs::create_symlink(KADRO_STANDIN_PATH, dir_ + "/bin/KADRO");
        else if (where == kadro_at::in_work_dir)
            fs::create_symlink(KADRO_STANDIN_PATH, work_ + "/KADRO.exe");
    }

    run_result run(const std::vector<std::string>& argv, interpreter comspec, const char* kadro_exit) const
    {
        run_options options;
        options.argv = argv;
        options.directory = work_;
        options.environment = {
            {"PATH", dir_ + "/bin"},
            {"COMSPEC", comspec == interpreter::recorder ? dir_ + "/comspec.sh" : dir_ + "/no-such-interpreter"},
            {"KADRO_RECORD", dir_ + "/kadro-record"},
            {"KADRO_EXIT", std::string(kadro_exit)},
            {"DOSDRIVE_C", std::nullopt},
        };
        return run_program(PROGRAM_PATH, options);
    }

    // As from a shell that ran trap '' CHLD: SIGCHLD ignored across exec,
    // which posix_spawn cannot hand on, so fork. COMSPEC unset: /bin/sh
    // would run the line, and KADRO once more, after a start that looked
    // failed.
    run_result run_with_sigchld_ignored(const std::vector<std::string>& argv, const char* kadro_exit) const
    {
        std::string out = dir_ + "/out";
        std::string err = dir_ + "/err";
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(work_.c_str()) != 0)
                _exit(126);
            (void)signal(SIGCHLD, SIG_IGN);
            (void)setenv("PATH", (dir_ + "/bin").c_str(), 1);
            (void)unsetenv("COMSPEC");
            (void)setenv("KADRO_RECORD", (dir_ + "/kadro-record").c_str(), 1);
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

    std::optional<std::string> record(const char* name) const
    {
        std::string path = dir_ + "/" + name;
        if (!fs::exists(path))
            return std::nullopt;
        std::string text = read_file(path);
        fs::remove(path);
        return text;
    }

    std::string dir_;
    std::string work_;
};

TEST_F(FixrunCli, Cases)
{
    for (const fixrun_case& c : cases) {
        SCOPED_TRACE(c.name);
        place_kadro(c.kadro);
        std::vector<std::string> argv = {PROGRAM_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        run_result result = run(argv, c.comspec, c.kadro_exit);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
        std::optional<std::string> kadro = record("kadro-record");
        if (c.kadro_args)
            EXPECT_EQ(kadro, kadro_record(work_, *c.kadro_args));
        else
            EXPECT_EQ(kadro, std::nullopt);
        std::optional<std::string> comspec = record("comspec-record");
        if (c.comspec_line)
            EXPECT_EQ(comspec, "/c|" + *c.comspec_line + "\n");
        else
            EXPECT_EQ(comspec, std::nullopt);
    }
}

TEST_F(FixrunCli, StartedWithSigchldIgnoredRunsKadroOnceAndPassesItsStatusOn)
{
    place_kadro(kadro_at::on_path);
    run_result result = run_with_sigchld_ignored({PROGRAM_PATH, "w", "x", "y", "z"}, "3");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 3);
    // Once, and with SIGCHLD at its default: the stand-in notes it otherwise.
    EXPECT_EQ(record("kadro-record"), kadro_record(work_, {"VELMAR", "-18", "y", "z", "qtpan372"}));
}

TEST_F(FixrunCli, EmptyArgumentZeroNamedFixrun)
{
    run_result result = run({"", "w", "x", "y"}, interpreter::recorder, "0");
    EXPECT_EQ(result.err, "usage: fixrun w x arg3 arg4\n");
    EXPECT_EQ(result.status, 255);

    place_kadro(kadro_at::nowhere);
    result = run({"", "w", "x", "y", "a|b"}, interpreter::recorder, "0");
    EXPECT_EQ(result.err, "fixrun: cannot start KADRO\n");
    EXPECT_EQ(result.status, 255);
}

}  // namespace
