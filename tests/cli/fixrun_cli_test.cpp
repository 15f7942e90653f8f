// End-to-end cases of fixrun on every host: the line built for KADRO, the
// direct start, the command interpreter, the statuses and the refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/cli/fixrun_cli.h"

namespace fixrun_cli {

namespace {

// One run of fixrun and what must come of it. At least one of kadro_args and comspec_line is
// nullopt in each row, since the interpreter gets a line only when KADRO did not start.
struct fixrun_case {
    const char* name;
    std::vector<std::string> args;  // after argument 0
    kadro_at kadro;
    interpreter comspec;
    const char* kadro_exit;
    int status;
    // Written with "\n"; Cases turns it into the host's line ends through text().
    std::string err;
    // The words after KADRO's argument 0, the fixed ones included; kadro_record adds one to their
    // number for argc.
    std::optional<std::vector<std::string>> kadro_args;  // nullopt: never started
    // The line alone: Cases puts "/c|" before it and a newline after it, as the recording
    // interpreter writes them.
    std::optional<std::string> comspec_line;             // nullopt: never started
};

// Lengths for the limit of 52 characters in arguments 3 and 4 together. "KADRO VELMAR -18 " is 17
// characters and " qtpan372" is 9, so a26 and b26 with a blank between them give 17 + 26 + 1 + 26
// + 9 = 79. With b27 the line would have 80, and fixrun must refuse.
const std::string a26(26, 'a');
const std::string b26(26, 'b');
const std::string b27(27, 'b');

// clang-format off
const fixrun_case cases[] = {
    // KADRO started directly.
    {"arguments 3 and 4 filled in", {"w", "x", "y", "z"}, kadro_at::on_path, interpreter::recorder, "0", 0, "",
     std::vector<std::string>{"VELMAR", "-18", "y", "z", "qtpan372"}, std::nullopt},
    {"exit code passed on", {"w", "x", "y", "z"}, kadro_at::on_path, interpreter::recorder, "3", 3, "",
     std::vector<std::string>{"VELMAR", "-18", "y", "z", "qtpan372"}, std::nullopt},
    {"a crash passes on as the host's shells show it", {"w", "x", "y", "z"}, kadro_at::on_path,
     interpreter::recorder, "fault", 128 + 11, "", std::vector<std::string>{"VELMAR", "-18", "y", "z", "qtpan372"},
     std::nullopt},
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
    {"interpreter characters stay words", {"w", "x", "a|b", "<c>"}, kadro_at::on_path, interpreter::recorder, "5", 5,
     "", std::vector<std::string>{"VELMAR", "-18", "a|b", "<c>", "qtpan372"}, std::nullopt},

    // The command interpreter when KADRO cannot be started.
    {"interpreter gets /c and the line", {"w", "x", "y", "z"}, kadro_at::nowhere, interpreter::recorder, "0", 7, "",
     std::nullopt, "KADRO VELMAR -18 y z qtpan372"},
    {"interpreter gets blanks and tabs as formatted", {"w", "x", "y  1", "z\t2"}, kadro_at::nowhere,
     interpreter::recorder, "0", 7, "", std::nullopt, "KADRO VELMAR -18 y  1 z\t2 qtpan372"},
    {"neither started", {"w", "x", "y", "z"}, kadro_at::nowhere, interpreter::missing, "0", 255, "", std::nullopt,
     std::nullopt},
    {"interpreter character never reaches the interpreter", {"w", "x", "y", "z|q"}, kadro_at::nowhere,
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
// clang-format on

}  // namespace

TEST_F(FixrunCli, Cases)
{
    for (const fixrun_case& c : cases) {
        SCOPED_TRACE(c.name);
        place_kadro(c.kadro);
        // Argument 0 is the same string that usage_line and no_kadro begin their messages with.
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        run_result result = run(argv, c.comspec, c.kadro_exit);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, text(c.err));
        EXPECT_EQ(result.status, c.status);
        // record also deletes the file. Both records are fetched in every row, even where none is
        // expected, so a stray one fails its own row and not the next.
        std::optional<std::string> kadro = record("kadro-record");
        if (c.kadro_args)
            EXPECT_EQ(kadro, kadro_record(work_, *c.kadro_args));
        else
            EXPECT_EQ(kadro, std::nullopt);
        // The recorder appends to its file, so a second start of the interpreter would add a line
        // and break the comparison.
        std::optional<std::string> comspec = record("comspec-record");
        if (c.comspec_line)
            EXPECT_EQ(comspec, "/c|" + *c.comspec_line + "\n");
        else
            EXPECT_EQ(comspec, std::nullopt);
    }
}

// Arguments 3 and 4 from outside, holding what the host's interpreter
// acts on: KADRO gets them as words, and without KADRO nothing runs.
TEST_F(FixrunCli, InterpreterCharactersOnlyEverBecomeWords)
{
    // Each word is tried twice: as argument 3 with KADRO on PATH, then as argument 4 with no
    // KADRO, where the line would otherwise go to the interpreter.
    for (const std::string& word : interpreter_words) {
        SCOPED_TRACE(word);
        place_kadro(kadro_at::on_path);
        run_result result = run({program, "w", "x", word, "z"}, interpreter::recorder, "5");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 5);
        // The word must arrive as one argument, unchanged; an expansion or a split would alter
        // either the bracketed lines or argc.
        EXPECT_EQ(record("kadro-record"), kadro_record(work_, {"VELMAR", "-18", word, "z", "qtpan372"}));

        // The recorder stays in place as COMSPEC, so a line that did get through would leave a
        // record and end with 7 instead of 255.
        place_kadro(kadro_at::nowhere);
        result = run({program, "w", "x", "y", word}, interpreter::recorder, "5");
        EXPECT_EQ(result.err, text(no_kadro));
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(record("comspec-record"), std::nullopt);
    }
}

// With an empty argument 0 there is no name to take from it, so both kinds of message must fall
// back to "fixrun".
TEST_F(FixrunCli, EmptyArgumentZeroNamedFixrun)
{
    // Three arguments after argument 0 are one too few, which brings the usage line before any
    // start is tried.
    run_result result = run({"", "w", "x", "y"}, interpreter::recorder, "0");
    EXPECT_EQ(result.err, text("usage: fixrun w x arg3 arg4\n"));
    EXPECT_EQ(result.status, 255);

    place_kadro(kadro_at::nowhere);
    // Four arguments pass the count. The "|" then keeps the line from the interpreter, which is
    // what brings out the second message; plain words would have been handed to the recorder.
    result = run({"", "w", "x", "y", "a|b"}, interpreter::recorder, "0");
    EXPECT_EQ(result.err, text("fixrun: cannot start KADRO\n"));
    EXPECT_EQ(result.status, 255);
}

}  // namespace fixrun_cli
