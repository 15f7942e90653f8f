// End-to-end cases of capcheck on every host: arguments, messages,
// verdicts, listings and the exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/capcheck_cli.h"

namespace capcheck_cli {

namespace {

namespace fs = std::filesystem;

using files = std::vector<std::pair<std::string, std::string>>;

// Starts capcheck as a separate process and compares its output, its messages and its exit status
// exactly. Most cases are rows of cli_cases, which one test runs in turn, each in a directory made
// anew. The tests after it cover what a row cannot express: a missing or empty argument 0, a
// closed standard output, and the errlog that the exit may turn standard error into. The first
// constant is 6 + 114 = 120 characters, the longest line that is read whole.
const std::string line120 = "a = b " + std::string(114, 't');
// 6 + 115 = 121 characters, one too many: a read error when a newline follows, unexamined at the
// end of the file without one.
const std::string line121 = "a = b " + std::string(115, 't');
const std::string arrows = "a=" + repeated("\\201", 29);

// One run of capcheck and all it must produce. out and err are written with plain newlines and
// converted when compared.
struct cli_case {
    const char* name;
    std::vector<std::string> args;  // after argument 0
    // Pairs of file name and content; a name may have one folder in front, as in "sub/x.cap".
    files fixtures;
    std::optional<std::string> input;
    std::string out;
    std::string err;
    int status;
};

// clang-format off
const cli_case cli_cases[] = {
    // Argument forms.
    {"version", {"-version"}, {}, std::nullopt, version_line, "", 0},
    {"version with more is usage", {"-version", "extra"}, {}, std::nullopt, "", usage_line, 255},
    {"version after -p is a file name", {"-p", "-version"}, {{"-version", "a = b\n"}}, std::nullopt,
     "a = b\n" + ok_verdict("-version"), "", 0},
    {"-px lists", {"-px", "t.cap"}, {{"t.cap", "a = b\n"}}, std::nullopt, "a = b\n" + ok_verdict("t.cap"), "", 0},
    {"second argument ignored", {"t.cap", "other"}, {{"t.cap", "a = b\n"}}, std::nullopt, ok_verdict("t.cap"), "", 0},
    {"three arguments", {"-p", "t.cap", "other"}, {{"t.cap", "a = b\n"}}, std::nullopt, "", usage_line, 255},
    {"unknown option", {"-x", "t.cap"}, {{"t.cap", "a = b\n"}}, std::nullopt, "", usage_line, 255},
    {"lone dash", {"-"}, {}, std::string("a = b\n"), "", usage_line, 255},
    {"standard input", {}, {}, std::string("a = b\nbad\n"), bad_verdict(""), format_error(2), 255},
    {"-p lists standard input", {"-p"}, {}, std::string("kd = <down_arrow>\n"),
     "kd = <down_arrow>\n" + ok_verdict(""), "", 0},
    {"missing file", {"nosuch.cap"}, {}, std::nullopt, "",
     "capcheck: unable to open kelvane capability file 'nosuch.cap'\n", 255},
    {"directory", {"-p", "sub"}, {{"sub/x.cap", "a = b\n"}}, std::nullopt, "",
     "capcheck: unable to open kelvane capability file 'sub'\n", 255},

    // Verdicts and line numbers.
    {"empty file", {"t.cap"}, {{"t.cap", ""}}, std::nullopt, ok_verdict("t.cap"), "", 0},
    {"last line without newline unexamined", {"-p", "t.cap"}, {{"t.cap", "a = b\nthis is bad"}}, std::nullopt,
     "a = b\n" + ok_verdict("t.cap"), "", 0},
    {"faults on lines 2 and 5", {"t.cap"}, {{"t.cap", "a = b\nbad\n\nc = d\n_e = f\ng = h\n"}}, std::nullopt,
     bad_verdict("t.cap"), format_error(2) + format_error(5), 255},
    {"line of 120 read whole", {"t.cap"}, {{"t.cap", line120 + "\n"}}, std::nullopt, ok_verdict("t.cap"), "", 0},
    {"line of 121 and the next keeps its number", {"t.cap"}, {{"t.cap", line121 + "\nbad\nb = c\n"}}, std::nullopt,
     bad_verdict("t.cap"), read_error(1) + format_error(2), 255},
    {"line of 121 at the end without newline", {"t.cap"}, {{"t.cap", "b = c\n" + line121}}, std::nullopt,
     ok_verdict("t.cap"), "", 0},
    {"29 right arrows listed whole", {"-p", "t.cap"}, {{"t.cap", arrows + "\n"}}, std::nullopt,
     "a = " + repeated("<right_arrow>", 29) + "\n" + ok_verdict("t.cap"), "", 0},

    // Listings.
    {"listing forms", {"-p", "t.cap"}, {{"t.cap", "\n  \t\na =\nkd = <down_arrow>\nx=\\0101\nb = 1 | 2 trailer\n"}},
     std::nullopt, "\n\na\nkd = <down_arrow>\nx = \\b1\nb = 1|2\n" + ok_verdict("t.cap"), "", 0},
    {"faulty lines not listed", {"-p", "t.cap"}, {{"t.cap", "a = ^A\nb = \\e\nc = \\040\n"}}, std::nullopt,
     "a = ^A\nc = \\040\n" + bad_verdict("t.cap"), format_error(2), 255},

    // Bytes: high bits, CR LF, Ctrl-Z.
    {"byte 138 ends a line", {"-p", "t.cap"}, {{"t.cap", "a = b\x8a" "c = d\n"}}, std::nullopt,
     "a = b\nc = d\n" + ok_verdict("t.cap"), "", 0},
    {"byte 128 reads as NUL", {"t.cap"}, {{"t.cap", "a = b\x80\nc = d\n"}}, std::nullopt, bad_verdict("t.cap"),
     format_error(1), 255},
    {"high bits masked", {"-p", "t.cap"}, {{"t.cap", "a = \xc1\xc2\n"}}, std::nullopt,
     "a = AB\n" + ok_verdict("t.cap"), "", 0},
    {"CR LF lines", {"-p", "t.cap"}, {{"t.cap", "a = b\r\n\r\nc = \\E[H\r\n"}}, std::nullopt,
     "a = b\n\nc = \\E[H\n" + ok_verdict("t.cap"), "", 0},
    {"lone CR is a fault", {"t.cap"}, {{"t.cap", "a = b\rc\n"}}, std::nullopt, bad_verdict("t.cap"),
     format_error(1), 255},
    {"Ctrl-Z ends the input", {"-p", "t.cap"}, {{"t.cap", "a = b\n\x1a" "bad line\n"}}, std::nullopt,
     "a = b\n" + ok_verdict("t.cap"), "", 0},
    {"Ctrl-Z on standard input", {"-p"}, {}, std::string("a = b\r\n\x1a\r\nbad\r\n"), "a = b\n" + ok_verdict(""), "",
     0},
};
// clang-format on

void place(const std::string& dir, const files& fixtures)
{
    for (const auto& [name, content] : fixtures) {
        auto slash = name.find('/');
        // Only the first folder of a name is made, so a fixture can be one level deep. A folder
        // that is already there is no error.
        if (slash != std::string::npos)
            fs::create_directory(dir + "/" + name.substr(0, slash));
        write_file(dir + "/" + name, content);
    }
}

}  // namespace

TEST_F(CapcheckCli, Cases)
{
    for (const auto& row : cli_cases) {
        SCOPED_TRACE(row.name);
        // Many rows use the name t.cap, so each starts from an empty directory; a file left by an
        // earlier row could change its result.
        test_helpers::remove_tree(dir);
        // create_directory returns false for a directory that exists, so this also proves that the
        // removal worked.
        ASSERT_TRUE(fs::create_directory(dir));
        place(dir, row.fixtures);
        // A bare name as argument 0, since the expected messages begin with "capcheck:" and not
        // with a path.
        std::vector<std::string> argv = {"capcheck"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        run_result result = run_in_dir(argv, row.input);
        EXPECT_EQ(result.out, text(row.out));
        EXPECT_EQ(result.err, text(row.err));
        EXPECT_EQ(result.status, row.status);
    }
}

// Both runs pass an empty argument 0, for which program_name gives its fallback. The first reaches
// the usage message, the second a message about a faulty line.
TEST_F(CapcheckCli, EmptyArgumentZeroNamedCapcheck)
{
    write_file(dir + "/t.cap", "bad\n");
    run_result result = run_in_dir({"", "-z"}, std::nullopt);
    EXPECT_EQ(result.err, text(usage_line));
    EXPECT_EQ(result.status, 255);

    result = run_in_dir({"", "t.cap"}, std::nullopt);
    EXPECT_EQ(result.out, text(bad_verdict("t.cap")));
    EXPECT_EQ(result.err, text(format_error(1)));
}

TEST_F(CapcheckCli, NoArgumentsAtAll)
{
    // Older kernels start the program with argc 0 (a usage error); newer
    // ones hand it one empty argument, and Windows its own path, so it
    // reads its empty input.
    run_result result = run_in_dir({}, std::nullopt);
    // Standard error tells the two starts apart: the usage error writes there, while a run that
    // reads empty input has nothing to report.
    if (result.err.empty()) {
        // Empty input has no faulty line, and standard input has no name to show.
        EXPECT_EQ(result.out, text(ok_verdict("")));
        EXPECT_EQ(result.status, 0);
    } else {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, text(usage_line));
        EXPECT_EQ(result.status, 255);
    }
}

// A listing or verdict that cannot be written is a failure, told on the
// real standard error; nothing of it reaches errlog.
TEST_F(CapcheckCli, ClosedStandardOutputFails)
{
    // An errlog is ready where the exit looks for it, so a message written too late would show up
    // there.
    const std::string db = dir + "/db";
    ASSERT_TRUE(fs::create_directory(db));
    write_file(db + "/errlog", "earlier entry\n");
    write_file(dir + "/t.cap", "a = b\nc = d\n");
    // The empty string stands for a run without the option, where the verdict is the only output
    // that can fail.
    for (const char* listing : {"-p", ""}) {
        SCOPED_TRACE(*listing != '\0' ? "listing" : "verdict alone");
        // The full path is argument 0 here because this message begins with argument 0, as the
        // expected text below shows.
        std::vector<std::string> argv = {program};
        if (*listing != '\0')
            argv.push_back(listing);
        argv.push_back("t.cap");
        // t.cap has no faulty line, so a status of 255 can come only from the output that could
        // not be written.
        run_result result = run_in_dir(argv, std::nullopt, db, test_helpers::closed_redirect());
        EXPECT_EQ(result.err, text(program + ": cannot write standard output\n"));
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(read_file(db + "/errlog"), "earlier entry\n");
    }
}

// capcheck writes nothing to standard error once the exit has redirected
// it, so an existing errlog keeps its contents exactly and a missing one
// is never made, while the messages before the exit reach the real
// standard error.
class CapcheckErrlog : public CapcheckCli {
protected:
    void SetUp() override
    {
        CapcheckCli::SetUp();
        db = dir + "/db";
        ASSERT_TRUE(fs::create_directory(db));
        write_file(dir + "/t.cap", "a = b\nbad\n");
    }

    // Checks the outcome that every run on t.cap shares, wherever an errlog lies or whether there
    // is one.
    void expect_messages_on_real_error(const run_result& result)
    {
        EXPECT_EQ(result.out, text(bad_verdict("t.cap")));
        EXPECT_EQ(result.err, text(format_error(2)));
        EXPECT_EQ(result.status, 255);
    }

    static bool exists(const std::string& path) { return fs::exists(path); }

    std::string db;
};

// Two files with different contents, one on DBPATH and one in the current directory: a write to
// either would show.
TEST_F(CapcheckErrlog, InDbpathDirectoryKeptAsItWas)
{
    write_file(db + "/errlog", "earlier entry\n");
    write_file(dir + "/errlog", "current directory entry\n");
    expect_messages_on_real_error(run_in_dir({"capcheck", "t.cap"}, std::nullopt, db));
    EXPECT_EQ(read_file(db + "/errlog"), "earlier entry\n");
    EXPECT_EQ(read_file(dir + "/errlog"), "current directory entry\n");
}

TEST_F(CapcheckErrlog, InCurrentDirectoryWithDbpathUnset)
{
    write_file(dir + "/errlog", "earlier entry\n");
    expect_messages_on_real_error(run_in_dir({"capcheck", "t.cap"}, std::nullopt));
    EXPECT_EQ(read_file(dir + "/errlog"), "earlier entry\n");
}

// Runs once with DBPATH naming a folder without an errlog and once with it unset, then looks in
// both places.
TEST_F(CapcheckErrlog, NeverCreated)
{
    expect_messages_on_real_error(run_in_dir({"capcheck", "t.cap"}, std::nullopt, db));
    expect_messages_on_real_error(run_in_dir({"capcheck", "t.cap"}, std::nullopt));
    EXPECT_FALSE(exists(db + "/errlog"));
    EXPECT_FALSE(exists(dir + "/errlog"));
}

TEST_F(CapcheckErrlog, UsageStillReachesRealError)
{
    // The file must exist, though empty, because the exit redirects only to an existing errlog;
    // without it the last check would have nothing to read.
    write_file(db + "/errlog", "");
    run_result result = run_in_dir({"capcheck", "-q"}, std::nullopt, db);
    EXPECT_EQ(result.err, text(usage_line));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(read_file(db + "/errlog"), "");
}

}  // namespace capcheck_cli
