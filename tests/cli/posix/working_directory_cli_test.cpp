// End-to-end cases of programs started in a working directory that is no
// place on any drive: deleted, or outside C: when DOSDRIVE_C names another
// directory. A name without a drive prefix must mean what it means to the
// shell that started the program.
#include <gtest/gtest.h>

#include <unistd.h>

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

using environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

enum class start_in { deleted, outside };

// tmp/c for C: when it is mapped, tmp/w to start in.
class WorkingDirectoryCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::canonical(test_helpers::make_temp_dir()).string();
        fs::create_directories(dir_ + "/c");
        fs::create_directories(dir_ + "/w");
        fs::create_directories(dir_ + "/bin");
    }

    void TearDown() override { test_helpers::remove_tree(dir_); }

    // Runs program with args in tmp/w; for start_in::deleted a shell enters
    // it and removes it before the program starts.
    run_result run(start_in start, const char* program, const std::vector<std::string>& args, environment variables,
                   std::optional<std::string> input = std::nullopt) const
    {
        run_options options;
        options.input = std::move(input);
        options.environment = std::move(variables);
        options.environment.emplace_back("DOSDRIVE_D", std::nullopt);
        std::vector<std::string> command = {program};
        command.insert(command.end(), args.begin(), args.end());
        if (start == start_in::outside) {
            options.directory = work();
            options.argv = command;
            return run_program(program, options);
        }
        // By its path: the program's PATH may not lead to it.
        options.argv = {"sh", "-c", "cd \"$1\" && /bin/rmdir \"$1\" && shift && exec \"$@\"", "sh", work()};
        options.argv.insert(options.argv.end(), command.begin(), command.end());
        return run_program("/bin/sh", options);
    }

    std::string work() const { return dir_ + "/w"; }
    std::string c_root() const { return dir_ + "/c"; }

    std::string dir_;
};

TEST_F(WorkingDirectoryCli, ZpackOutputNamedRelativelyLandsWhereTheShellMeansOrNowhere)
{
    struct row {
        const char* name;
        start_in start;
        bool c_elsewhere;
    };
    static const row rows[] = {
        {"deleted directory, C: at /", start_in::deleted, false},
        {"deleted directory, C: elsewhere", start_in::deleted, true},
        {"outside every drive", start_in::outside, true},
    };
    const std::string data("ab\0\0\0\0\0\0cd\0", 11);
    // Unique, as C: may be the real "/".
    const std::string out = "zpack-wd-test-" + std::to_string(::getpid());
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::create_directories(work());
        write_file(c_root() + "/in", data);
        std::string in = r.c_elsewhere ? "/in" : c_root() + "/in";
        std::string root = r.c_elsewhere ? c_root() : "";
        environment variables = {{"DOSDRIVE_C", r.c_elsewhere ? std::optional<std::string>(c_root()) : std::nullopt}};
        run_result result = run(r.start, ZPACK_PATH, {"-s", in, out}, variables);

        bool in_root = fs::exists(root + "/" + out);
        EXPECT_FALSE(in_root) << "written to the root of C:";
        if (in_root)
            fs::remove(root + "/" + out);
        if (r.start == start_in::deleted) {
            // No file can be made in a deleted directory: the open fails.
            EXPECT_NE(result.status, 0);
            EXPECT_NE(result.err.find(out), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(result.status, 0) << result.err;
            ASSERT_TRUE(fs::exists(work() + "/" + out));
            run_result back = run(r.start, ZPACK_PATH, {"-r", out, "-"}, variables);
            EXPECT_EQ(back.status, 0) << back.err;
            EXPECT_EQ(back.out, data);
            fs::remove(work() + "/" + out);
        }
    }
}

TEST_F(WorkingDirectoryCli, CapcheckFindsTheFileInTheWorkingDirectory)
{
    write_file(work() + "/here.cap", "kl = \\E[D\n");
    write_file(c_root() + "/here.cap", "not an entry\n");
    run_result result = run(start_in::outside, CAPCHECK_PATH, {"here.cap"}, {{"DOSDRIVE_C", c_root()}});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Tervix file here.cap is ok.\n");
    EXPECT_EQ(result.status, 0);
}

TEST_F(WorkingDirectoryCli, FixrunStartsKadroWhereTheShellIs)
{
    struct row {
        const char* name;
        start_in start;
        const char* cwd;  // the KADRO stand-in's record of it, below tmp; "?" unreadable
    };
    static const row rows[] = {
        // KADRO in the working directory, a decoy at the root of C:.
        {"outside every drive", start_in::outside, "/w"},
        // KADRO on PATH; its working directory is the deleted one.
        {"deleted directory", start_in::deleted, "?"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::create_directories(work());
        fs::create_symlink(KADRO_STANDIN_PATH, c_root() + "/KADRO");
        fs::create_symlink(KADRO_STANDIN_PATH, (r.start == start_in::outside ? work() : dir_ + "/bin") + "/KADRO");
        std::string record = dir_ + "/kadro-record";
        environment variables = {
            {"DOSDRIVE_C", r.start == start_in::outside ? std::optional<std::string>(c_root()) : std::nullopt},
            {"PATH", dir_ + "/bin"},
            {"COMSPEC", dir_ + "/no-such-interpreter"},
            {"KADRO_RECORD", record},
            {"KADRO_EXIT", "3"},
        };
        run_result result = run(r.start, FIXRUN_PATH, {"w", "x", "y", "z"}, variables);
        EXPECT_EQ(result.status, 3) << result.err;
        std::string cwd = r.cwd[0] == '/' ? dir_ + r.cwd : r.cwd;
        EXPECT_EQ(read_file(record), "cwd " + cwd + "\nargc 6\n[VELMAR]\n[-18]\n[y]\n[z]\n[qtpan372]\n");
        fs::remove(record);
        fs::remove(c_root() + "/KADRO");
        fs::remove(dir_ + "/bin/KADRO");
        fs::remove(work() + "/KADRO");
    }
}

}  // namespace
