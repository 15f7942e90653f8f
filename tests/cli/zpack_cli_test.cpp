// End-to-end cases of zpack on every host.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/cli/zpack_cli.h"

namespace zpack_cli {

namespace fs = std::filesystem;

// ---- Arguments, messages and statuses -----------------------------------

TEST_F(ZpackCli, UsageAndOpenErrorsLeaveTheOutputAlone)
{
    // The length is given because a string built from the literal alone would end at the first
    // zero byte, after "abc".
    write_file(path("in"), std::string("abc\0def", 7));
    struct row {
        const char* name;
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    // The rows pin the order of the checks: first the argument count (status 1), then opening both
    // files (status 1), and only then the option (status 2). So "-x" with a missing input gets the
    // open error, while "-x" with files that open gets the usage line and status 2, with the
    // output still untouched.
    const row rows[] = {
        {"no arguments", {}, usage_line, 1},
        {"two arguments", {"-s", "in"}, usage_line, 1},
        {"four arguments", {"-s", "in", "out", "x"}, usage_line, 1},
        {"unknown option", {"-x", "in", "out"}, usage_line, 2},
        {"options are case-sensitive", {"-S", "in", "out"}, usage_line, 2},
        {"unknown option to standard output", {"-R", "in", "-"}, usage_line, 2},
        {"missing input", {"-s", "missing", "out"}, "Cannot open missing or out\n", 1},
        {"missing input before unknown option", {"-x", "missing", "out"}, "Cannot open missing or out\n", 1},
        {"two hyphens are a file name", {"-r", "--", "out"}, "Cannot open -- or out\n", 1},
        {"directory as input", {"-s", ".", "out"}, "Cannot open . or out\n", 1},
        {"output in a missing folder", {"-s", "in", "no/out"}, "Cannot open in or no/out\n", 1},
        {"unopenable output before unknown option", {"-x", "in", "no/out"}, "Cannot open in or no/out\n", 1},
    };
    for (bool existing : {false, true}) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (existing ? ", output exists" : ", no output"));
            // Each row starts from a known state, whatever the one before it left; removing a file
            // that is not there is no error.
            fs::remove(path("out"));
            if (existing)
                write_file(path("out"), "keep me");
            auto result = zpack(r.args);
            EXPECT_EQ(result.err, text(r.err));
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.status, r.status);
            // An absent file gives nullopt, so an empty output created by a failed run counts as a
            // change.
            EXPECT_EQ(file_state(path("out")), existing ? std::optional<std::string>("keep me") : std::nullopt);
        }
    }
}

TEST_F(ZpackCli, UsageNamesTheProgramAsStarted)
{
    struct row {
        const char* argument_0;
        std::string err;
    };
    // An empty argument 0 falls back to the plain name "zpack".
    const row rows[] = {
        {"/opt/tools/zpack", "usage: /opt/tools/zpack  -r | -s file1 file2\n"},
        {"", usage_line},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.argument_0);
        run_options options;
        // One argument after the name is too few, so the run ends at the usage line before it
        // opens a file, and needs no folder of its own.
        options.argv = {r.argument_0, "-s"};
        auto result = run_program(program, options);
        EXPECT_EQ(result.err, text(r.err));
        EXPECT_EQ(result.status, 1);
    }
}

// ---- Data through files and standard streams ----------------------------

TEST_F(ZpackCli, StandardStreamsPassEveryByte)
{
    // Carriage returns, line feeds and 0x1a are the bytes that a text-mode stream on Windows would
    // translate or take for the end of input, so a stream left in text mode shows up here.
    const std::string plain("\r\n\x1a\0\0\0\r\n\x1a\0x", 11);
    // A run of zeros becomes a zero and a two-byte count of the further zeros, high byte first:
    // three zeros give 00 00 02, and a single zero grows to 00 00 00.
    const std::string squeezed("\r\n\x1a\0\0\x02\r\n\x1a\0\0\0x", 13);
    auto s = zpack({"-s", "-", "-"}, plain);
    EXPECT_EQ(s.out, squeezed);
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(s.status, 0);
    auto r = zpack({"-r", "-", "-"}, squeezed);
    EXPECT_EQ(r.out, plain);
    EXPECT_EQ(r.status, 0);
    // Empty input is valid: it holds no group that could be cut short.
    auto empty = zpack({"-r", "-", "-"}, "");
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "");
    EXPECT_EQ(empty.status, 0);
}

TEST_F(ZpackCli, FileRoundTripGivesEveryByteBack)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(42);
    std::string plain;
    for (int block = 0; block < 64; ++block) {
        // About a quarter of these bytes are zeros, mostly in short runs, which take three bytes
        // however short they are.
        for (int i = 0; i < 3000; ++i)
            plain.push_back(static_cast<char>(rng() % 4 == 0 ? 0 : rng()));
        // A group holds at most 65536 zeros, so a long run must be split: 199999 zeros need four
        // groups. The length may also be 0, which lets two blocks meet.
        plain.append(rng() % 200000, '\0');
    }
    write_file(path("plain"), plain);
    auto s = zpack({"-s", "plain", "packed"});
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(s.status, 0);
    // Lone zeros make the packed data grow, but the long runs save far more than that.
    EXPECT_LT(read_file(path("packed")).size(), plain.size());
    auto r = zpack({"-r", "packed", "-"});
    EXPECT_EQ(r.status, 0);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both long binary strings on a
    // failure.
    EXPECT_TRUE(r.out == plain);
    auto f = zpack({"-r", "packed", "restored"});
    EXPECT_EQ(f.status, 0);
    EXPECT_TRUE(read_file(path("restored")) == plain);
}

TEST_F(ZpackCli, RestoredFileHasHolesExactBytesAndFullLength)
{
    // 8 MiB of zeros, a byte, then 2 MiB of zeros to the end.
    std::string packed;
    // Each group 00 ff ff stands for 1 + 65535 = 65536 zeros, so 128 of them make 8 MiB and the 32
    // below make 2 MiB.
    for (int i = 0; i < 128; ++i)
        packed += std::string("\0\xff\xff", 3);
    packed += "A";
    for (int i = 0; i < 32; ++i)
        packed += std::string("\0\xff\xff", 3);
    write_file(path("packed"), packed);
    auto r = zpack({"-r", "packed", "plain"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The data ends in zeros, so a writer that merely skipped over them would leave the file 2 MiB
    // short.
    EXPECT_EQ(fs::file_size(path("plain")), (10u << 20) + 1);
    expect_holes(path("plain"), 1 << 20);
    std::string plain = read_file(path("plain"));
    EXPECT_TRUE(plain == std::string(8u << 20, '\0') + "A" + std::string(2u << 20, '\0'));

    // Standard output gets the zeros written, whatever it is.
    auto s = zpack_redirected({"-r", "packed", "-"}, test_helpers::file_redirect(path("packed"), O_RDONLY),
                              test_helpers::file_redirect(path("stdout"), O_WRONLY | O_CREAT | O_TRUNC));
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(fs::file_size(path("stdout")), (10u << 20) + 1);
    // At least 10 MiB on disk means that the zeros were really written and not left as holes.
    EXPECT_GE(test_helpers::allocated_bytes(path("stdout")), 10ll << 20);
}

// ---- Sparse input -------------------------------------------------------

TEST_F(ZpackCli, SameFileIsRefusedAndLeftUnchanged)
{
    const std::string content("data\0\0\0more", 11);
    write_file(path("f"), content);
    // The second name leads to the same file, so comparing the names alone would not find the
    // clash.
    fs::create_hard_link(path("f"), path("hard"));
    struct row {
        const char* name;
        std::vector<std::string> args;
    };
    const row named[] = {
        {"same name", {"-s", "f", "f"}},
        {"hard link", {"-r", "f", "hard"}},
    };
    for (const auto& r : named) {
        SCOPED_TRACE(r.name);
        auto result = zpack(r.args);
        EXPECT_EQ(result.err, text("zpack: " + r.args[1] + " and " + r.args[2] + " are the same file\n"));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(path("f")), content);
    }
    {
        SCOPED_TRACE("standard input is the output");
        auto result = zpack_redirected({"-s", "-", "hard"}, test_helpers::file_redirect(path("f"), O_RDONLY),
                                       test_helpers::file_redirect(test_helpers::null_device, O_WRONLY));
        EXPECT_EQ(result.err, text("zpack: standard input and hard are the same file\n"));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(path("f")), content);
    }
    {
        SCOPED_TRACE("standard output appends to the input");
        // The redirect must not truncate: that would empty the file through its other name before
        // zpack could look at it.
        auto result =
            zpack_redirected({"-s", "f", "-"}, test_helpers::file_redirect(test_helpers::null_device, O_RDONLY),
                             test_helpers::file_redirect(path("hard"), O_WRONLY | O_APPEND));
        EXPECT_EQ(result.err, text("zpack: f and standard output are the same file\n"));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(path("f")), content);
    }
}

TEST_F(ZpackCli, DevicesAsBothEndsAreNotTheSameFile)
{
    // Both ends are one device here, but writing to it cannot destroy the input, so the run must
    // succeed.
    auto result = zpack({"-s", test_helpers::null_device, test_helpers::null_device});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST_F(ZpackCli, FailedRunLeavesTheOutputAsItWas)
{
    struct row {
        const char* name;
        std::vector<std::string> args;  // the output argument goes last
        std::string err;
        bool write_only_input;  // standard input opened for writing alone
    };
    // clang-format off
    const row rows[] = {
        {"cut short after the zero", {"-r", "cut"}, "zpack: cut is cut short inside a zero-run group\n", false},
        {"cut short between the count bytes", {"-r", "cut2"}, "zpack: cut2 is cut short inside a zero-run group\n",
         false},
        {"read error", {"-s", "-"}, "zpack: cannot read standard input\n", true},
    };
    // clang-format on
    for (const auto& state : output_states) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + ", " + state.name);
            // The folder is built anew for each pair, since a state may leave links or folders
            // that would spoil the next comparison.
            test_helpers::remove_tree(dir_);
            ASSERT_TRUE(fs::create_directory(dir_));
            // "AB" comes before the broken group, so the error turns up only after there is data
            // to write.
            write_file(path("cut"), std::string("AB\0", 3));
            write_file(path("cut2"), std::string("AB\0\x01", 4));
            write_file(path("wronly"), "abc");
            state.make(dir_);
            // Taken after the state is made and before the run, so that any difference comes from
            // zpack.
            auto before = tree(dir_);
            std::vector<std::string> args = r.args;
            args.push_back(state.argument);
            // Reading from a descriptor opened only for writing fails, which gives a read error
            // without a faulty disk.
            auto in = r.write_only_input ? test_helpers::file_redirect(path("wronly"), O_WRONLY)
                                         : test_helpers::file_redirect(test_helpers::null_device, O_RDONLY);
            auto result = zpack_redirected(args, in, test_helpers::file_redirect(test_helpers::null_device, O_WRONLY));
            EXPECT_EQ(result.err, text(r.err));
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(tree(dir_), before);
        }
    }
}

TEST_F(ZpackCli, CutShortInputToStandardOutputKeepsWhatWasWritten)
{
    auto result = zpack({"-r", "-", "-"}, std::string("AB\0\x01", 4));
    // What went to standard output cannot be taken back, unlike a named output: "AB" and the
    // group's first zero stay, though the count never became complete.
    EXPECT_EQ(result.out, std::string("AB\0", 3));
    EXPECT_EQ(result.err, text("zpack: standard input is cut short inside a zero-run group\n"));
    EXPECT_EQ(result.status, 1);
}

TEST_F(ZpackCli, LateMessagesGoToErrlogAfterTheRealOnes)
{
    // Messages come before the orderly exit turns standard error to errlog.
    write_file(path("errlog"), "old\n");
    auto result = zpack({"-s", "missing", "out"});
    EXPECT_EQ(result.err, text("Cannot open missing or out\n"));
    // Had the message gone to errlog, or had the file been emptied, the text would differ.
    EXPECT_EQ(read_file(path("errlog")), "old\n");
}

// ---- Progress -----------------------------------------------------------

TEST_F(ZpackCli, ProgressNeverReachesAFile)
{
    SlowInput input;
    // The feeding starts only once zpack runs, and closing the write end at its finish is what
    // lets zpack see the end of its input.
    auto result =
        zpack_redirected({"-s", "-", "out"}, test_helpers::descriptor_redirect(input.read_end()),
                         test_helpers::file_redirect(test_helpers::null_device, O_WRONLY), {}, [&] { input.feed(); });
    // Standard error is captured here, so a progress line, though due during the pause, would show
    // up as text.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // The input has no zero bytes, so squeezing leaves its size at 10 MiB.
    EXPECT_EQ(read_file(path("out")).size(), 10u << 20);
}

}  // namespace zpack_cli
