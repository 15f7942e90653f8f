// Looking at files without opening them, and replacing a file whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/helpers/run_program.h"

namespace {

using namespace platform;

// Tests replacing a file whole: make_replacement puts a new file beside the target and hands back
// its DOS name, the test writes through that name, and commit_replacement or discard_replacement
// ends it. Those two take no argument, so what is pending is state of the process, not of the
// caller. Directory listings taken before and after show whether a new file was left behind. Tests
// that raise signals, exit or give up root do so in a death-test child, and the parent then
// inspects the shared directory. The last two tests cover the calls that look at a file without
// opening it.
std::set<std::string> entries(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(d);
    }
    return names;
}

// Tells a missing file (nullopt) from an empty one (an empty string). stat follows links, so a
// dangling link counts as missing too.
std::optional<std::string> contents(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return test_helpers::read_file(path);
}

// readlink adds no terminating zero, so the string is built from the returned count. Something
// that is not a link gives an empty string, which differs from the text of a real link.
std::string link_text(const std::string& path)
{
    char text[256];
    ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    return n < 0 ? std::string() : std::string(text, static_cast<std::size_t>(n));
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: 0100604 becomes
// 0604. The -1 for a failed stat equals no mode a row can expect.
int mode_of(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Writes text into the file a DOS name stands for. 0, or -1.
int write_through(const char* name, const std::string& text)
{
    // No create flag is given: the file must already be there, which shows that make_replacement
    // made it and did not just choose a name.
    int fd = open_file(name, open_write_only | open_truncate | open_binary, perm_writable);
    if (fd < 0)
        return -1;
    // A short write counts as a failure. The result is only kept here, so that the descriptor is
    // closed on both outcomes.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close_file(fd) == 0 && ok ? 0 : -1;
}

// A file of another owner where the test may give it one (as root).
void make_owned(const std::string& file, mode_t mode)
{
    // The chown has to come before the chmod: a change of owner may clear the set-id bits, and the
    // row that expects 06755 would then start from 0755.
    test_helpers::write_file(file, "old");
    if (::geteuid() == 0)
        (void)::chown(file.c_str(), 12345, 23456);
    (void)::chmod(file.c_str(), mode);
}

// Gives each test a fresh directory that holds one empty folder, sub. Expected listings of the top
// directory therefore include "sub".
class ReplacementTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir = test_helpers::make_temp_dir();
        // Absolute host paths are DOS names while C: is the host root.
        saved_c = test_helpers::set_env("DOSDRIVE_C", std::nullopt);
        // A fatal failure here skips the test body, but TearDown still runs and restores the
        // variable.
        ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        (void)test_helpers::set_env("DOSDRIVE_C", saved_c);
        test_helpers::remove_tree(dir);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
    // Empty when the variable was not set before the test, so that TearDown can bring back that
    // state as well as a value.
    std::optional<std::string> saved_c;
};

using Replacement = ReplacementTest;

// Takes each row through the whole sequence of make, write and commit, and compares content, bits,
// owner, link and listings with what stood before.
TEST_F(Replacement, CommitPutsTheNewFileInTheTargetsPlace)
{
    struct row {
        const char* name;
        // Gets the directory as an argument because the lambdas capture nothing.
        std::function<void(const std::string& dir)> setup;
        const char* output;  // as given to make_replacement
        const char* target;  // the file replaced
        int mode;            // its bits afterwards
        const char* link;    // a link that must stay as it was, or ""
    };
    // Makes the bits of newly created files predictable: 0666 without 027 is 0640, the mode
    // expected in the rows that set no bits of their own. The old mask is put back at the end,
    // since it belongs to the whole process.
    const mode_t mask = ::umask(027);
    const row rows[] = {
        {"existing file keeps its bits and owner",
         [](const std::string& d) { make_owned(d + "/out", 0604); }, "out", "out", 0604, ""},
        {"set-id bits are kept too", [](const std::string& d) { make_owned(d + "/out", 06755); }, "out", "out",
         06755, ""},
        {"new file gets the bits of a created one", [](const std::string&) {}, "out", "out", 0640, ""},
        {"relative link: its target is replaced",
         [](const std::string& d) {
             // The 0600 set next differs from the 0640 a new file would get, so the row can tell
             // bits taken from the link's target from default ones.
             test_helpers::write_file(d + "/sub/real", "old");
             ::chmod((d + "/sub/real").c_str(), 0600);
             (void)::symlink("sub/real", (d + "/link").c_str());
         },
         "link", "sub/real", 0600, "link"},
        {"absolute link",
         [](const std::string& d) {
             test_helpers::write_file(d + "/sub/real", "old");
             (void)::symlink((d + "/sub/real").c_str(), (d + "/link").c_str());
         },
         "link", "sub/real", 0640, "link"},
        {"chain of links, the last relative to its own folder",
         [](const std::string& d) {
             // The inner link's text "real" counts from sub, where that link lies. Resolved from
             // the top directory it would name dir/real, and both the content and the listing
             // checks would fail.
             test_helpers::write_file(d + "/sub/real", "old");
             (void)::symlink("real", (d + "/sub/inner").c_str());
             (void)::symlink("sub/inner", (d + "/link").c_str());
         },
         "link", "sub/real", 0640, "link"},
        {"dangling link: its target is made",
         [](const std::string& d) { (void)::symlink("sub/new", (d + "/link").c_str()); },
         "link", "sub/new", 0640, "link"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Starts over for each row, so that no file or link of the row before can alter the
        // listings.
        test_helpers::remove_tree(dir);
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
        r.setup(dir);
        std::string link_before = *r.link ? link_text(path(r.link)) : "";
        // Both listings are taken after the setup and before the replacement, so they hold the
        // row's own files and links but no new file.
        std::set<std::string> top = entries(dir);
        std::set<std::string> below = entries(path("sub"));
        struct stat before {};
        // False for the rows whose target is still to be made. The owner is then not compared, as
        // there was none before.
        bool existed = ::stat(path(r.target).c_str(), &before) == 0;

        char temp[path_max + 1];
        std::string output = path(r.output);
        ASSERT_EQ(make_replacement(output.c_str(), temp, sizeof temp), replacement_made);
        // Making the replacement must not touch the target: the old content, or its absence, stays
        // visible until the commit.
        EXPECT_EQ(contents(path(r.target)), existed ? std::optional<std::string>("old") : std::nullopt);
        ASSERT_EQ(write_through(temp, "new"), 0);
        ASSERT_EQ(commit_replacement(), 0);

        EXPECT_EQ(contents(path(r.target)), "new");
        EXPECT_EQ(mode_of(path(r.target)), r.mode);
        if (*r.link) {
            // Had the commit renamed over the link itself, the name would now be a regular file
            // and link_text would return an empty string.
            EXPECT_EQ(link_text(path(r.link)), link_before);
        }
        struct stat after {};
        ASSERT_EQ(::stat(path(r.target).c_str(), &after), 0);
        if (existed) {
            // Compared with the earlier stat and not with fixed numbers, because make_owned can
            // change the owner only when run as root.
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
        }
        // Takes the last part of the target. For "sub/real" rfind gives 3 and substr(4) is "real";
        // for "out" it gives npos, which wraps to 0 when 1 is added, so the whole name is kept.
        std::string made = std::string(r.target).substr(std::string(r.target).rfind('/') + 1);
        (std::string(r.target).find('/') == std::string::npos ? top : below).insert(made);
        // Inserting a name the set already holds changes nothing, so one comparison serves old and
        // new targets alike. A leftover temporary file would show as an extra entry.
        EXPECT_EQ(entries(dir), top);
        EXPECT_EQ(entries(path("sub")), below);
    }
    (void)::umask(mask);
}

// The name handed back must be one that DOS calls can open, so it has to go through a drive even
// where a link leads to an absolute host path.
TEST_F(Replacement, TheNewFileIsNamedThroughTheDriveOfItsFolder)
{
    auto saved_d = test_helpers::set_env("DOSDRIVE_D", dir);
    test_helpers::write_file(path("sub/real"), "old");
    // The link's text is a host path, not a D: name. The second row therefore needs the resolved
    // folder turned back into a name on the drive.
    ASSERT_EQ(::symlink(path("sub/real").c_str(), path("link").c_str()), 0);
    struct row {
        const char* name;
        const char* output;
        const char* temp_start;  // the DOS name of the new file begins so
    };
    const row rows[] = {
        {"named on the drive", "D:\\sub\\real", "D:\\sub\\.real."},
        {"a link on the drive, absolute on the host", "D:\\link", "D:\\sub\\.real."},
        {"named relative to the drive's directory", "D:sub/real", "D:sub/.real."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        char temp[path_max + 1];
        ASSERT_EQ(make_replacement(r.output, temp, sizeof temp), replacement_made);
        // A search backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(std::string(temp).rfind(r.temp_start, 0), 0u) << temp;
        // Six characters follow the prefix: "D:\sub\.real." has 13, so the full name has 19.
        EXPECT_EQ(std::string(temp).size(), std::string(r.temp_start).size() + 6);
        ASSERT_EQ(write_through(temp, r.name), 0);
        ASSERT_EQ(commit_replacement(), 0);
        // Each row writes its own name as content, so a commit that did nothing would leave the
        // text of the row before and fail here.
        EXPECT_EQ(contents(path("sub/real")), r.name);
        EXPECT_EQ(entries(path("sub")), (std::set<std::string>{"real"}));
    }
    (void)test_helpers::set_env("DOSDRIVE_D", saved_d);
}

TEST_F(Replacement, DiscardLeavesTheTargetAsItWas)
{
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing" : "missing");
        (void)::unlink(path("out").c_str());
        if (existing)
            test_helpers::write_file(path("out"), "old");
        std::set<std::string> before = entries(dir);
        char temp[path_max + 1];
        ASSERT_EQ(make_replacement(path("out").c_str(), temp, sizeof temp), replacement_made);
        // Exactly one extra entry while the replacement is held: the new file lies in the target's
        // own directory.
        EXPECT_EQ(entries(dir).size(), before.size() + 1);
        ASSERT_EQ(write_through(temp, "partial"), 0);
        discard_replacement();
        EXPECT_EQ(entries(dir), before);
        EXPECT_EQ(contents(path("out")), existing ? std::optional<std::string>("old") : std::nullopt);
        // Nothing is held any more.
        EXPECT_EQ(commit_replacement(), -1);
    }
}

// A failed commit must clean up after itself, as no discard is called here.
TEST_F(Replacement, CommitFailureRemovesTheNewFile)
{
    test_helpers::write_file(path("out"), "old");
    char temp[path_max + 1];
    ASSERT_EQ(make_replacement(path("out").c_str(), temp, sizeof temp), replacement_made);
    // The target turned into a folder meanwhile: a file cannot be renamed over it.
    ASSERT_EQ(::unlink(path("out").c_str()), 0);
    ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
    // With an entry inside, the folder could not be removed by a plain rmdir to make way for the
    // file either.
    test_helpers::write_file(path("out/inside"), "");
    EXPECT_EQ(commit_replacement(), -1);
    EXPECT_EQ(entries(dir), (std::set<std::string>{"out", "sub"}));
}

// In these cases the answer is replacement_in_place and nothing is created, so the loop goes on
// with neither a commit nor a discard.
TEST_F(Replacement, OnlyARegularFileOrAMissingOneIsReplaced)
{
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("fifo", path("to_fifo").c_str()), 0);
    struct row {
        const char* name;
        // A std::string, since path() returns a temporary whose c_str() would dangle once the row
        // is built.
        std::string output;
    };
    const row rows[] = {
        {"a FIFO", path("fifo")},
        {"a link to a FIFO", path("to_fifo")},
        {"a device", "/dev/null"},
        {"a folder", path("sub")},
        {"a file in a missing folder", path("none/out")},
    };
    std::set<std::string> before = entries(dir);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        char temp[path_max + 1];
        EXPECT_EQ(make_replacement(r.output.c_str(), temp, sizeof temp), replacement_in_place);
        EXPECT_EQ(entries(dir), before);
    }
}

TEST_F(Replacement, AFileWhoseOwnerCannotBeKeptIsWrittenInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the file another owner than the run's";
    // Another user may write the file and its folder, but could not own it.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    test_helpers::write_file(path("out"), "old");
    ASSERT_EQ(::chmod(path("out").c_str(), 0666), 0);
    std::set<std::string> before = entries(dir);
    // Root cannot be taken back once given up, so this runs in a child. The group is changed
    // first, because after setuid the process may no longer change it. Exit code 9 means the ids
    // could not be changed, 1 a wrong answer and 0 the expected one.
    EXPECT_EXIT(
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                std::_Exit(9);
            char temp[path_max + 1];
            std::_Exit(make_replacement(path("out").c_str(), temp, sizeof temp) == replacement_in_place ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(entries(dir), before);
}

using ReplacementSignals = ReplacementTest;

// Makes a replacement for out in the death-test child; exits 9 if it cannot.
void make_or_exit(const std::string& out)
{
    // The name may go out of scope on return: commit and discard do not need it. The replacement
    // is still held then, and the caller decides how it ends.
    char temp[path_max + 1];
    if (make_replacement(out.c_str(), temp, sizeof temp) != replacement_made ||
        write_through(temp, "partial") != 0)
        std::_Exit(9);
}

TEST_F(ReplacementSignals, AnEndingSignalRemovesTheNewFileAndEndsAsItWould)
{
    test_helpers::write_file(path("out"), "old");
    std::set<std::string> before = entries(dir);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
        SCOPED_TRACE(signal_number);
        // The _Exit(0) is reached only if the signal did not end the child, and then
        // KilledBySignal fails. The zero core limit keeps signals that dump core, such as SIGXFSZ,
        // from leaving a core file.
        EXPECT_EXIT(
            {
                rlimit no_core{};
                (void)::setrlimit(RLIMIT_CORE, &no_core);
                make_or_exit(path("out"));
                (void)::raise(signal_number);
                std::_Exit(0);
            },
            testing::KilledBySignal(signal_number), "");
        // Read by the parent after the child has died, so the removal must have happened in the
        // child before the signal ended it.
        EXPECT_EQ(entries(dir), before);
        EXPECT_EQ(contents(path("out")), "old");
    }
}

TEST_F(ReplacementSignals, DispositionsOfTheProgramStand)
{
    // Taken while out does not exist. That is why the file committed by the first child is
    // unlinked before the second part.
    std::set<std::string> before = entries(dir);
    // Ignored by the parent: the signal stays ignored.
    EXPECT_EXIT(
        {
            (void)std::signal(SIGHUP, SIG_IGN);
            make_or_exit(path("out"));
            (void)::raise(SIGHUP);
            std::_Exit(commit_replacement() == 0 ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
    // The first child lived through the signal with its replacement intact and could still commit
    // it: exit code 3 is the commit's success, 4 its failure.
    EXPECT_EQ(contents(path("out")), "partial");
    (void)::unlink(path("out").c_str());

    // Once the replacement is over, the program's own handler is back.
    static volatile std::sig_atomic_t handled;
    // raise returns only after the handler has run, so the flag can be read at once. Exit code 5
    // means the handler ran, 6 that the signal was swallowed; if the default action were in force
    // the child would be killed instead.
    EXPECT_EXIT(
        {
            (void)std::signal(SIGTERM, [](int) { handled = 1; });
            make_or_exit(path("out"));
            discard_replacement();
            (void)::raise(SIGTERM);
            std::_Exit(handled ? 5 : 6);
        },
        testing::ExitedWithCode(5), "");
    EXPECT_EQ(entries(dir), before);
}

// The child calls std::exit, not std::_Exit as elsewhere, because only the former runs exit
// handlers and static destructors, where cleanup can take place.
TEST_F(ReplacementSignals, ExitDiscardsAReplacementLeftOpen)
{
    test_helpers::write_file(path("out"), "old");
    std::set<std::string> before = entries(dir);
    EXPECT_EXIT(
        {
            make_or_exit(path("out"));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(entries(dir), before);
    EXPECT_EQ(contents(path("out")), "old");
}

using LookingAtFiles = ReplacementTest;

TEST_F(LookingAtFiles, CouldOpenLooksWithoutOpening)
{
    test_helpers::write_file(path("file"), "x");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    // Two dangling links that differ only in the folder they lead to: sub exists, none does not.
    // Creating through the first could succeed, through the second it could not.
    ASSERT_EQ(::symlink("sub/missing", path("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("none/missing", path("nowhere").c_str()), 0);
    const int write_new = open_write_only | open_create;
    struct row {
        const char* name;
        std::string file;
        int flags;
        bool opens;
    };
    // A real blocking open of a FIFO would wait for its other end, so the two FIFO rows would hang
    // the test if could_open opened the file.
    const row rows[] = {
        {"existing file, read", path("file"), open_read_only, true},
        {"existing file, write", path("file"), open_write_only, true},
        {"missing file, created", path("new"), write_new, true},
        {"missing file, not created", path("new"), open_write_only, false},
        {"missing file, read", path("new"), open_read_only, false},
        {"missing folder", path("none/new"), write_new, false},
        {"dangling link into a folder", path("dangling"), write_new, true},
        {"dangling link into no folder", path("nowhere"), write_new, false},
        {"FIFO without a reader", path("fifo"), open_write_only, true},
        {"FIFO without a writer", path("fifo"), open_read_only, true},
        {"folder", path("sub"), open_read_only, false},
        {"device", "/dev/null", open_read_write, true},
        {"no DOS access code 3", path("file"), 3, false},
    };
    std::set<std::string> before = entries(dir);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(could_open(r.file.c_str(), r.flags), r.opens);
        EXPECT_EQ(entries(dir), before);
        // A file created through the dangling link would appear in sub and not in the top
        // directory, so sub is checked as well.
        EXPECT_TRUE(entries(path("sub")).empty());
    }
    EXPECT_EQ(link_text(path("dangling")), "sub/missing");
}

TEST_F(LookingAtFiles, KindsOfFiles)
{
    test_helpers::write_file(path("file"), "x");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("file", path("link").c_str()), 0);
    EXPECT_EQ(path_kind(path("file").c_str()), kind_regular);
    // The link is followed: the kind is that of its target.
    EXPECT_EQ(path_kind(path("link").c_str()), kind_regular);
    EXPECT_EQ(path_kind(path("sub").c_str()), kind_directory);
    EXPECT_EQ(path_kind(path("fifo").c_str()), kind_fifo);
    EXPECT_EQ(path_kind("/dev/null"), kind_character);
    EXPECT_EQ(path_kind(path("missing").c_str()), kind_missing);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(descriptor_kind(fds[0]), kind_fifo);
    ::close(fds[0]);
    ::close(fds[1]);
    // Nothing is opened after the close, so the number is still free and must be reported as
    // missing.
    EXPECT_EQ(descriptor_kind(fds[0]), kind_missing);
}

}  // namespace
