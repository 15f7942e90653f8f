// Replacing a file whole on POSIX: owners, bits and links kept, DOS names
// through the drive table, targets that cannot be replaced whole, and the
// signals. The cases for every host are in ../replacement_test.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/helpers/posix/append_only.h"
#include "tests/helpers/emulation.h"
#include "tests/helpers/run_program.h"

namespace {

using namespace platform;

// A folder that cannot be opened gives an empty set, the same as one with nothing in it. The two
// dot entries are left out, so a set lists just what the tests made, whatever order readdir gives.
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

// stat follows links, so a dangling link gives nullopt as a missing file does; an empty file gives
// an empty string instead.
std::optional<std::string> contents(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return test_helpers::read_file(path);
}

std::string link_text(const std::string& path)
{
    char text[256];
    // readlink adds no NUL, so the string is built from the length it returned. What is no link
    // gives -1 and so an empty text.
    ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    return n < 0 ? std::string() : std::string(text, static_cast<std::size_t>(n));
}

int mode_of(const std::string& path)
{
    struct stat st;
    // 07777 keeps the set-id and sticky bits beside the nine permission bits. The -1 of a failed
    // stat equals no mode a row can ask for.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Writes text through the descriptor of a replacement and closes it. 0, or -1.
int write_through(int fd, const std::string& text)
{
    // Lets a test hand over the result of open_replacement unchecked: a refused open comes out as
    // -1 here.
    if (fd < 0)
        return -1;
    // A short write counts as a failure and is not continued.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The close stands first in the condition, so the descriptor is closed even when the write
    // failed.
    return close_file(fd) == 0 && ok ? 0 : -1;
}

// A file of another owner where the test may give it one (as root).
void make_owned(const std::string& file, mode_t mode)
{
    // The order below matters: a change of owner takes set-id bits away, so bits such as 06755
    // have to be set after it. chmod also sets them regardless of the umask.
    test_helpers::write_file(file, "old");
    if (::geteuid() == 0)
        (void)::chown(file.c_str(), 12345, 23456);
    (void)::chmod(file.c_str(), mode);
}

// Gives each test a folder of its own with an empty sub in it, and puts DOSDRIVE_C back as it was
// afterwards, since the environment outlives the test.
class ReplacementTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir = test_helpers::make_temp_dir();
        // Absolute host paths are DOS names while C: is the host root.
        saved_c = test_helpers::set_env("DOSDRIVE_C", std::nullopt);
        ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        (void)test_helpers::set_env("DOSDRIVE_C", saved_c);
        test_helpers::remove_tree(dir);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
    std::optional<std::string> saved_c;
};

using PosixReplacement = ReplacementTest;

// Each row builds a small tree, replaces one file through a plain name or a link, and compares
// what is there before the commit, after it, and in both folders' listings.
TEST_F(PosixReplacement, CommitPutsTheNewFileInTheTargetsPlace)
{
    struct row {
        const char* name;
        std::function<void(const std::string& dir)> setup;
        const char* output;  // as given to open_replacement
        const char* target;  // the file replaced
        int mode;            // its bits afterwards
        const char* link;    // a link that must stay as it was, or ""
    };
    // A file created with 0666 under this umask gets 0666 less 027, that is 0640, which the rows
    // expect where no chmod was made. The old mask goes back at the end, as it belongs to the
    // whole process.
    const mode_t mask = ::umask(027);
    const row rows[] = {
        {"existing file keeps its bits and owner", [](const std::string& d) { make_owned(d + "/out", 0604); }, "out",
         "out", 0604, ""},
        {"set-id bits are kept too", [](const std::string& d) { make_owned(d + "/out", 06755); }, "out", "out", 06755,
         ""},
        {"new file gets the bits of a created one", [](const std::string&) {}, "out", "out", 0640, ""},
        {"relative link: its target is replaced",
         [](const std::string& d) {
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
             test_helpers::write_file(d + "/sub/real", "old");
             (void)::symlink("real", (d + "/sub/inner").c_str());
             (void)::symlink("sub/inner", (d + "/link").c_str());
         },
         "link", "sub/real", 0640, "link"},
        {"dangling link: its target is made",
         [](const std::string& d) { (void)::symlink("sub/new", (d + "/link").c_str()); }, "link", "sub/new", 0640,
         "link"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Rebuilt from nothing for each row, since the rows share names such as link and sub/real
        // and symlink fails on a name already taken.
        test_helpers::remove_tree(dir);
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
        r.setup(dir);
        std::string link_before = *r.link ? link_text(path(r.link)) : "";
        // Both listings are taken before the replacement opens, so a working file left behind in
        // either folder shows up as an extra name.
        std::set<std::string> top = entries(dir);
        std::set<std::string> below = entries(path("sub"));
        struct stat before {};
        // Asked of the target itself, not of the link: in the dangling row sub/new is not there
        // yet, so existed is false and the owner checks are passed over.
        bool existed = ::stat(path(r.target).c_str(), &before) == 0;

        std::string output = path(r.output);
        int fd = open_replacement(output.c_str());
        // 0 to 2 are the standard descriptors, which a replacement must not take.
        ASSERT_GE(fd, 3);
        ASSERT_EQ(write_through(fd, "new"), 0);
        // The writer's descriptor is closed by now, yet the target must still hold the old text,
        // or be missing if it was: the new bytes show only with the commit.
        EXPECT_EQ(contents(path(r.target)), existed ? std::optional<std::string>("old") : std::nullopt);
        ASSERT_EQ(commit_replacement(), 0);

        EXPECT_EQ(contents(path(r.target)), "new");
        EXPECT_EQ(mode_of(path(r.target)), r.mode);
        if (*r.link) {
            EXPECT_EQ(link_text(path(r.link)), link_before);
        }
        struct stat after {};
        ASSERT_EQ(::stat(path(r.target).c_str(), &after), 0);
        if (existed) {
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
        }
        // The last part of the target's name: for sub/real, rfind gives 3 and the text from 4 is
        // real. For out, npos plus 1 wraps to 0 and the whole name stays.
        std::string made = std::string(r.target).substr(std::string(r.target).rfind('/') + 1);
        (std::string(r.target).find('/') == std::string::npos ? top : below).insert(made);
        // Inserting a name already in the set changes nothing, so a replaced file must leave the
        // listing as it was and a new one must add exactly its own name.
        EXPECT_EQ(entries(dir), top);
        EXPECT_EQ(entries(path("sub")), below);
    }
    (void)::umask(mask);
}

// The access copied when the replacement opens can be out of date by the commit. Each row changes
// the target in between, and the result must carry the changed access, which restore_access reads
// from the target again.
TEST_F(PosixReplacement, AccessIsTheTargetsAtTheCommit)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the target another owner";
    struct row {
        const char* name;
        std::function<bool(const std::string& out)> meanwhile;  // while the run writes
        int mode;
        uid_t owner;
        const char* attribute;  // that the target must have, or ""
    };
    const row rows[] = {
        {"bits narrowed", [](const std::string& out) { return ::chmod(out.c_str(), 0600) == 0; }, 0600, 12345, ""},
        {"set-id bits taken away", [](const std::string& out) { return ::chmod(out.c_str(), 0755) == 0; }, 0755, 12345,
         ""},
        // Which takes the set-id bits with it.
        {"another owner", [](const std::string& out) { return ::chown(out.c_str(), 0, 0) == 0; }, 0755, 0, ""},
        {"an attribute set",
         [](const std::string& out) { return ::setxattr(out.c_str(), "user.note", "x", 1, 0) == 0; }, 06755, 12345,
         "user.note"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The old file is removed first, so an owner or attribute that one row left on it does not
        // reach the next.
        std::string out = path("out");
        (void)::unlink(out.c_str());
        // Each row starts from 06755 and owner 12345 and expects that with one change applied; the
        // attribute row therefore still expects both.
        make_owned(out, 06755);
        int fd = open_replacement(out.c_str());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write_through(fd, "new"), 0);
        if (!r.meanwhile(out)) {
            std::printf("[  SKIPPED ] %s: this machine cannot make the case\n", r.name);
            // The replacement is still under way here and has to be ended before the next row
            // opens another.
            discard_replacement();
            continue;
        }
        ASSERT_EQ(commit_replacement(), 0);
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(contents(out), "new");
        EXPECT_EQ(static_cast<int>(st.st_mode & 07777), r.mode);
        EXPECT_EQ(st.st_uid, r.owner);
        if (*r.attribute) {
            // With a size of 0 getxattr copies nothing and returns the value's length, which is 1
            // for the "x" set above.
            EXPECT_EQ(::getxattr(out.c_str(), r.attribute, nullptr, 0), 1);
        }
    }
}

// The rows name the same host file, sub/real, in different DOS ways. Each must replace that file
// itself and leave the links to it alone.
TEST_F(PosixReplacement, DosNamesReachTheTargetWhereverItLies)
{
    ASSERT_EQ(::mkdir(path("c").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(path("sub/real").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(::symlink(path("sub/real").c_str(), path("c/link").c_str()), 0);
    struct row {
        const char* name;
        std::optional<std::string> c;  // DOSDRIVE_C, D: being the test's folder
        const char* output;
    };
    const row rows[] = {
        {"named on the drive", std::nullopt, "D:\\sub\\real"},
        {"a link on the drive, absolute on the host", std::nullopt, "D:\\link"},
        {"named relative to the drive's directory", std::nullopt, "D:sub/real"},
        {"a link out of the only drive that holds it", path("c"), "C:\\link"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto row_c = test_helpers::set_env("DOSDRIVE_C", r.c);
        // When a row sets C:, D: is unset, so that no drive holds sub/real and it can be reached
        // through the link alone. set_env returns the earlier value, which is put back at the end
        // of the row.
        auto saved_d = test_helpers::set_env("DOSDRIVE_D", r.c ? std::nullopt : std::optional<std::string>(dir));
        test_helpers::write_file(path("sub/real"), "old");
        // The row's own name is the text written, so a result left by an earlier row cannot pass
        // for this one.
        ASSERT_EQ(write_through(open_replacement(r.output), r.name), 0);
        EXPECT_EQ(contents(path("sub/real")), "old");
        ASSERT_EQ(commit_replacement(), 0);
        EXPECT_EQ(contents(path("sub/real")), r.name);
        // Just the target may be left in its folder: the new file was made beside it and has to be
        // gone under its own name.
        EXPECT_EQ(entries(path("sub")), (std::set<std::string>{"real"}));
        EXPECT_EQ(link_text(path("c/link")), path("sub/real"));
        (void)test_helpers::set_env("DOSDRIVE_D", saved_d);
        (void)test_helpers::set_env("DOSDRIVE_C", row_c);
    }
}

TEST_F(PosixReplacement, AFolderPathBeyondTheHostsLimitForANewName)
{
    // Nested so that the target's path fits the host's limit, and a name
    // built beside it would not.
    std::string folder = dir;
    // Each round adds a slash and 200 letters, 201 bytes. The loop stops with a length from 3879
    // to 4079, which leaves room for one more folder whose name is neither empty nor over 255
    // bytes.
    while (folder.size() + 201 < 4080) {
        folder += "/" + std::string(200, 'd');
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    // Brings the folder to exactly 4085 bytes: from 4000, a slash and 84 letters. With "/out" the
    // target comes to 4089, as checked below.
    folder += "/" + std::string(4085 - folder.size() - 1, 'e');
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string out = folder + "/out";
    ASSERT_EQ(out.size(), 4089u);
    test_helpers::write_file(out, "old");
    // Discarded first, because the committed round leaves "new" in the target and each round
    // expects to find "old".
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "committed" : "discarded");
        ASSERT_EQ(write_through(open_replacement(out.c_str()), "new"), 0);
        EXPECT_EQ(contents(out), "old");
        if (keep)
            EXPECT_EQ(commit_replacement(), 0);
        else
            discard_replacement();
        EXPECT_EQ(contents(out), keep ? "new" : "old");
        EXPECT_EQ(entries(folder), (std::set<std::string>{"out"}));
    }
}

// Runs body in a child, as an ordinary user when asked; its exit code, or
// 100 and the signal that ended it.
int in_child(bool as_user, const std::function<int()>& body)
{
    // The child has its own copy of the replacement's state, so a signal or a failure in body
    // leaves the test process as it was.
    pid_t pid = ::fork();
    if (pid == 0) {
        // The user changes last: once root is given up, the process may no longer change its
        // groups.
        if (as_user && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::_Exit(90);
        // _Exit skips the exit handlers and buffered output that the child copied from the test
        // process.
        std::_Exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    // A child that returns 2 gives 2, one ended by SIGKILL, signal 9, gives 109. The codes used by
    // the bodies stay below 100, so the two cannot be confused.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Replaces output with "new" and commits; 0, or where it went wrong.
int replace_with_new(const std::string& output, const std::string& target)
{
    // The codes 1 to 4 follow the order of the steps, so the number in a failed check tells which
    // one went wrong in the child.
    int fd = open_replacement(output.c_str());
    if (fd < 0)
        return 1;
    if (write_through(fd, "new") != 0)
        return 2;
    // Asked between the close and the commit: a result written straight over the target would
    // already show here.
    if (contents(target) != "old")
        return 3;
    return commit_replacement() == 0 ? 0 : 4;
}

int write_then_discard(const std::string& output)
{
    if (write_through(open_replacement(output.c_str()), "partial") != 0)
        return 1;
    discard_replacement();
    return 0;
}

// Adds folders that differ in what an ordinary user may do there: tmp and open take the user's
// files, sub and fixed do not. Tests compare listings of them all to see that nothing was left.
class InPlaceTest : public ReplacementTest {
protected:
    void SetUp() override
    {
        ReplacementTest::SetUp();
        // An ordinary user may look at everything here; the temporary
        // folder is the test's own, so what is left there shows.
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(path("tmp").c_str(), 0777), 0);
        // mkdir takes the umask off the mode it is given, so the bits are set again by chmod. The
        // sticky bit keeps users from removing each other's files, as in a usual temporary folder.
        ASSERT_EQ(::chmod(path("tmp").c_str(), 01777), 0);
        ASSERT_EQ(::mkdir(path("open").c_str(), 0777), 0);
        ASSERT_EQ(::chmod(path("open").c_str(), 0777), 0);
        ASSERT_EQ(::mkdir(path("fixed").c_str(), 0755), 0);
        saved_tmpdir = test_helpers::set_env("TMPDIR", path("tmp"));
    }
    void TearDown() override
    {
        // A file that is a mount point cannot be unlinked, nor can one in an append-only folder,
        // so both states are undone before the base class removes the tree.
        for (const std::string& m : mounted)
            (void)::umount2(m.c_str(), MNT_DETACH);
        (void)test_helpers::set_append_only(path("fixed"), false);
        if (held_fd >= 0)
            ::close(held_fd);
        (void)test_helpers::set_env("TMPDIR", saved_tmpdir);
        // Last, because the steps above still need the folder that this removes.
        ReplacementTest::TearDown();
    }
    // Every folder of the test with what it holds.
    std::vector<std::set<std::string>> everything() const
    {
        std::vector<std::set<std::string>> all;
        // The empty name stands for the test's own folder. The order is fixed, so two results can
        // be compared as they are.
        for (const char* folder : {"", "sub", "tmp", "open", "fixed"})
            all.push_back(entries(*folder ? path(folder) : dir));
        return all;
    }
    std::optional<std::string> saved_tmpdir;
    std::vector<std::string> mounted;
    int held_fd = -1;
};

using InPlace = InPlaceTest;

// Each row makes a target that a rename cannot replace with its access kept. A discard must leave
// it untouched, a commit must put the whole result in it, and neither may leave a file in any of
// the folders.
TEST_F(InPlace, ATargetThatCannotBeReplacedWholeGetsTheResultOnlyOnceComplete)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make the cases and to run as another user";
    struct row {
        const char* name;
        std::function<bool()> setup;  // false: this machine cannot make the case
        std::string output;           // as given to open_replacement
        std::string target;           // where the result must land
        const char* link;             // a link that must stay as it was, or ""
        bool as_user;                 // run by an ordinary user
    };
    // Bits 0666 let an ordinary user write the file itself even where its folder takes no new
    // file, which is what copying over it in place needs.
    auto old_file = [this](const char* name) {
        test_helpers::write_file(path(name), "old");
        return ::chmod(path(name).c_str(), 0666) == 0;
    };
    // clang-format off
    const row rows[] = {
        {"a mount point",
         [&] {
             // The bind mount makes bound appear at sub/out. A rename over a mount point is
             // refused, so the result has to be copied into the file that is mounted there.
             test_helpers::write_file(path("bound"), "old");
             if (!old_file("sub/out") ||
                 ::mount(path("bound").c_str(), path("sub/out").c_str(), nullptr, MS_BIND, nullptr) != 0)
                 return false;
             mounted.push_back(path("sub/out"));
             return true;
         },
         path("sub/out"), path("sub/out"), "", false},
        {"a folder the user may not write", [&] { return old_file("sub/out"); }, path("sub/out"), path("sub/out"), "",
         true},
        {"a link into such a folder",
         [&] { return old_file("sub/out") && ::symlink("sub/out", path("link").c_str()) == 0; }, path("link"),
         path("sub/out"), "link", true},
        {"an owner the user cannot keep", [&] { return old_file("open/out"); }, path("open/out"), path("open/out"), "",
         true},
        {"an append-only folder", [&] { return old_file("fixed/out") && test_helpers::set_append_only(path("fixed"), true); },
         path("fixed/out"), path("fixed/out"), "", false},
        {"a descriptor's name for a file since deleted",
         [&] {
             // With its name gone the file lives on through this descriptor, which the child
             // inherits by fork. There is no folder entry left to rename over.
             held_fd = ::open(path("held").c_str(), O_RDWR | O_CREAT, 0666);
             return held_fd >= 0 && ::unlink(path("held").c_str()) == 0;
         },
         "/dev/fd/" + std::to_string(held_fd), "/proc/self/fd/" + std::to_string(held_fd), "", false},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (!r.setup()) {
            std::printf("[  SKIPPED ] %s: this machine cannot make the case\n", r.name);
            continue;
        }
        std::string output = r.output;
        std::string target = r.target;
        // The rows were built before any setup ran, when held_fd was still -1, so the names they
        // hold end in -1 and are made again from the real descriptor.
        if (held_fd >= 0 && output.rfind("/dev/fd/", 0) == 0) {
            output = "/dev/fd/" + std::to_string(held_fd);
            target = "/proc/self/fd/" + std::to_string(held_fd);
        }
        test_helpers::write_file(target, "old");
        std::string link_before = *r.link ? link_text(path(r.link)) : "";
        // Taken after the setup and the write of "old", so what the setup made counts as already
        // there.
        auto before = everything();

        // The discard runs first because it must find and leave "old", the same start the commit
        // below needs.
        EXPECT_EQ(in_child(r.as_user, [&] { return write_then_discard(output); }), 0);
        EXPECT_EQ(contents(target), "old");
        EXPECT_EQ(everything(), before);

        EXPECT_EQ(in_child(r.as_user, [&] { return replace_with_new(output, target); }), 0);
        EXPECT_EQ(contents(target), "new");
        EXPECT_EQ(everything(), before);
        if (*r.link) {
            EXPECT_EQ(link_text(path(r.link)), link_before);
        }
    }
}

TEST_F(InPlace, WhatIsNoFileIsWrittenAsItIsAndWhatCannotBeOpenedIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as another user";
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0666), 0);
    ASSERT_EQ(::symlink("fifo", path("to_fifo").c_str()), 0);
    test_helpers::write_file(path("sub/out"), "old");
    // Opening a FIFO to write waits for a reader, so one is held open throughout. O_NONBLOCK lets
    // this open return with no writer there yet, and the bytes stay in the FIFO between the rows.
    int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct row {
        const char* name;
        std::string output;
        bool as_user;
        bool opens;
    };
    const row rows[] = {
        {"the null device", "/dev/null", false, true},
        {"a FIFO", path("fifo"), false, true},
        {"a link to a FIFO", path("to_fifo"), false, true},
        {"a folder", path("sub"), false, false},
        {"a file in a missing folder", path("none/out"), false, false},
        {"a file the user may not write", path("sub/out"), true, false},
        {"a new file in a folder the user may not write", path("sub/new"), true, false},
    };
    auto before = everything();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // 1 means just a refused open and 2 any later failure, so a row that should be refused
        // does not pass because its write or commit failed.
        int code = in_child(r.as_user, [&] {
            int fd = open_replacement(r.output.c_str());
            if (fd < 0)
                return 1;
            return write_through(fd, "new") == 0 && commit_replacement() == 0 ? 0 : 2;
        });
        EXPECT_EQ(code, r.opens ? 0 : 1);
        EXPECT_EQ(everything(), before);
        // Checked after each row, as a refusal must come before the file is emptied.
        EXPECT_EQ(contents(path("sub/out")), "old");
    }
    char got[16];
    // "new" is 3 bytes and two rows write it, one by name and one through the link: 6. The buffer
    // is larger, so extra bytes would show.
    EXPECT_EQ(::read(reader, got, sizeof got), 6);  // both FIFO rows
    ::close(reader);
}

// Makes the copy at the commit fail, for want of room or because the name leads elsewhere by then.
// The commit must report it, and kept_replacement must name a file with the complete result.
TEST_F(InPlace, AFailedCopyOverTheTargetKeepsTheWholeResultAndNamesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as another user";
    // Nested so that the staged file's absolute name is past the host's
    // limit and its name from the working directory is not.
    std::string deep = path("tmp");
    while (deep.size() + 201 < 4080) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(::mkdir(deep.c_str(), 0777), 0);
    }
    // Ends at 4085 bytes as in the long-path test above. Dropping the working directory and a
    // slash from the front then brings the staged file's name within the limit.
    deep += "/" + std::string(4085 - deep.size() - 1, 'e');
    ASSERT_EQ(::mkdir(deep.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(deep.c_str(), 0777), 0);
    // Open to writing by the user, so its bits would not stop the copy. What keeps it whole is the
    // check at the commit that the name still leads to the file first looked at.
    test_helpers::write_file(path("victim"), "victim");
    ASSERT_EQ(::chmod(path("victim").c_str(), 0666), 0);
    const std::string out = path("open/out");
    struct row {
        const char* name;
        std::string target;               // the target, as the user names it
        std::string tmpdir;               // "": the test's temporary folder
        std::function<bool()> meanwhile;  // by the user, before the commit
        bool fill_up;                     // the copy runs out of room
        int ends;                         // the child's end: 0, or 100 + a signal
    };
    const row rows[] = {
        {"the copy runs out of room", path("sub/out"), "", nullptr, true, 0},
        {"the temporary folder's name is past the host's limit", path("sub/out"), deep, nullptr, true, 0},
        {"a signal comes as the copy fails: it ends the run once the result is named", path("sub/out"), "", nullptr,
         true, 100 + SIGXFSZ},
        {"the name leads to another user's file by the commit", out, "",
         [&] {
             return ::rename(out.c_str(), path("open/was").c_str()) == 0 &&
                    ::symlink(path("victim").c_str(), out.c_str()) == 0;
         },
         false, 0},
        {"a FIFO is at the name by the commit", out, "",
         [&] { return ::rename(out.c_str(), path("open/was").c_str()) == 0 && ::mkfifo(out.c_str(), 0666) == 0; },
         false, 0},
    };
    const std::string result(100000, 'r');
    // In a folder the child can write to as an ordinary user, and read back by the parent once the
    // child has ended.
    std::string kept_file = path("open/kept-name");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A link left at open/out would lead the write of "old" below to victim, and a FIFO there
        // would make it wait. An old kept-name would pass for this row's answer.
        for (const char* name : {"open/out", "open/was", "sub/out", "open/kept-name"})
            (void)::unlink(path(name).c_str());
        // sub takes no file of the user's; open does, but the target's owner
        // cannot be kept there: both are copied over in place.
        test_helpers::write_file(path("sub/out"), "old");
        test_helpers::write_file(out, "old");
        ASSERT_EQ(::chmod(path("sub/out").c_str(), 0666), 0);
        ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
        auto saved = test_helpers::set_env("TMPDIR", r.tmpdir.empty() ? path("tmp") : r.tmpdir);
        // A forked child does not inherit the alarm, so it is the test process that it ends,
        // should the child get stuck on the FIFO and waitpid go on waiting.
        alarm(10);
        int ended = in_child(true, [&] {
            // Set before the replacement opens, as ignored signals are not caught. Ignored, a
            // write past the limit fails with an error; in the row that expects the signal, it is
            // left to arrive.
            if (r.fill_up && r.ends == 0)
                (void)std::signal(SIGXFSZ, SIG_IGN);
            if (::chdir(dir.c_str()) != 0 || write_through(open_replacement(r.target.c_str()), result) != 0)
                return 1;
            // Set after the result is written, so that just the copy meets it: it stops at 1000 of
            // 100000 bytes. The hard limit stays unlimited, so the user may raise the soft one
            // again.
            rlimit small{1000, RLIM_INFINITY};
            if ((r.meanwhile && !r.meanwhile()) || (r.fill_up && ::setrlimit(RLIMIT_FSIZE, &small) != 0))
                return 2;
            if (commit_replacement() != -1)
                return 3;
            const char* kept = kept_replacement();
            if (kept == nullptr || contents(kept) != result)
                return 4;
            // Raised because the kept name, written to a file next, can itself be longer than 1000
            // bytes.
            rlimit big{RLIM_INFINITY, RLIM_INFINITY};
            (void)::setrlimit(RLIMIT_FSIZE, &big);
            // Written before the discard, since in the signal row that call ends the child and the
            // return after it is not reached.
            test_helpers::write_file(kept_file, kept);
            // What was held back takes effect once the outcome is told.
            discard_replacement();
            return 0;
        });
        alarm(0);
        (void)test_helpers::set_env("TMPDIR", saved);
        EXPECT_EQ(ended, r.ends);
        std::string kept = test_helpers::read_file(kept_file);
        EXPECT_LE(kept.size(), 4096u);
        // A relative name is read from the folder the run worked in.
        char here[4096];
        ASSERT_NE(::getcwd(here, sizeof here), nullptr);
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        // Compared inside EXPECT_TRUE so that a failure prints the name and not 100000 bytes.
        EXPECT_TRUE(contents(kept) == result) << kept;
        (void)::unlink(kept.c_str());
        ASSERT_EQ(::chdir(here), 0);
        EXPECT_EQ(contents(path("victim")), "victim");
        if (r.meanwhile) {
            // The file that was renamed away must be whole too: the target is checked before it is
            // emptied, so a commit that finds another file at the name changes neither.
            EXPECT_EQ(contents(path("open/was")), "old");
        }
    }
}

TEST_F(InPlace, RunsCopiedOverOneTargetTakeTheirTurn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as another user";
    // The target's owner cannot be kept: each run is copied over it in
    // place. Results large enough for copies that end together to overlap,
    // a few rounds, as they need not.
    test_helpers::write_file(path("open/out"), "old");
    ASSERT_EQ(::chmod(path("open/out").c_str(), 0666), 0);
    std::vector<std::string> results;
    // Each result is 33554432 bytes of a single letter, so a target mixed from two runs equals
    // none of them.
    for (int i = 0; i < 4; ++i)
        results.push_back(std::string(32u << 20, static_cast<char>('a' + i)));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Holds the runs back until all are started. Each child closes its copy of the write end,
        // so once the parent closes the last one, every read returns 0 and the commits begin
        // together.
        test_helpers::pipe_ends go = test_helpers::make_pipe();
        std::vector<pid_t> runs;
        for (const std::string& result : results) {
            pid_t pid = ::fork();
            if (pid == 0) {
                // Not done through in_child, which waits for its child to end: these runs have to
                // be alive at the same time.
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    std::_Exit(90);
                ::close(go.write);
                if (write_through(open_replacement(path("open/out").c_str()), result) != 0)
                    std::_Exit(1);
                char c;
                (void)::read(go.read, &c, 1);
                std::_Exit(commit_replacement() == 0 ? 0 : 2);
            }
            ASSERT_GT(pid, 0);
            runs.push_back(pid);
        }
        // All together, once all are written.
        ::usleep(300000);
        ::close(go.write);
        ::close(go.read);
        for (pid_t pid : runs) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::optional<std::string> now = contents(path("open/out"));
        ASSERT_TRUE(now);
        bool whole = false;
        for (const std::string& one : results)
            whole = whole || *now == one;
        // Size, first and last byte tell a cut or mixed result without printing 32 MiB.
        EXPECT_TRUE(whole) << now->size() << " bytes, first " << now->front() << ", last " << now->back();
        EXPECT_EQ(entries(path("open")), (std::set<std::string>{"out"}));
    }
}

TEST_F(InPlace, AStagedCopyKeepsTheResultsHoles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as another user";
    // Old data without holes: if the target were not emptied first, these bytes would still be
    // read in the gap.
    test_helpers::write_file(path("open/out"), std::string(1 << 20, 'o'));
    ASSERT_EQ(::chmod(path("open/out").c_str(), 0666), 0);
    const off_t gap = 64 << 20;
    EXPECT_EQ(in_child(true,
                       [&] {
                           int fd = open_replacement(path("open/out").c_str());
                           // "a" lies at 0, the seek goes from 1 to gap + 1, and "b" lands there,
                           // so the size is gap + 2, or 67108866.
                           if (fd < 0 || ::write(fd, "a", 1) != 1 || ::lseek(fd, gap, SEEK_CUR) < 0 ||
                               ::write(fd, "b", 1) != 1 || close_file(fd) != 0)
                               return 1;
                           return commit_replacement() == 0 ? 0 : 2;
                       }),
              0);
    struct stat st;
    ASSERT_EQ(::stat(path("open/out").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, gap + 2);
    // st_blocks counts units of 512 bytes. Two small pieces of data stay far below 1 MiB, while a
    // gap written out as zeros would take 64 MiB.
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
    std::string now = test_helpers::read_file(path("open/out"));
    // The search starts after "a" and must stop at the last byte, so everything between reads as
    // zeros.
    EXPECT_TRUE(now.front() == 'a' && now.back() == 'b' && now.find_first_not_of('\0', 1) == now.size() - 1);
}

using ReplacementSignals = ReplacementTest;

// Makes a replacement for out in the death-test child; exits 9 if it cannot.
void make_or_exit(const std::string& out)
{
    // Leaves the replacement written but neither committed nor discarded, the state in which a
    // signal has a file to remove. 9 is apart from the codes the tests expect.
    if (write_through(open_replacement(out.c_str()), "partial") != 0)
        std::_Exit(9);
}

TEST_F(ReplacementSignals, AnEndingSignalRemovesTheNewFileAndEndsAsItWould)
{
    test_helpers::write_file(path("out"), "old");
    std::set<std::string> before = entries(dir);
    // qemu-user has no host signal left to carry the last real-time one.
    const bool last_real_time_lost = test_helpers::under_emulation();
    for (int signal_number :
         {SIGINT,  SIGTERM, SIGHUP, SIGXFSZ,   SIGQUIT, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM,
          SIGPROF, SIGPWR,  SIGIO,  SIGSTKFLT, SIGSYS,  SIGPIPE, SIGABRT, SIGSEGV, SIGRTMIN, SIGRTMAX}) {
        SCOPED_TRACE(signal_number);
        if (signal_number == SIGRTMAX && last_real_time_lost)
            continue;
        // The statement runs in a child. SIG_DFL comes before the replacement opens, since a
        // signal inherited as ignored would be left so. _Exit(0) is reached just when the signal
        // failed to end the child, and then KilledBySignal does not match.
        EXPECT_EXIT(
            {
                rlimit no_core{};
                (void)::setrlimit(RLIMIT_CORE, &no_core);
                (void)std::signal(signal_number, SIG_DFL);
                make_or_exit(path("out"));
                (void)::raise(signal_number);
                std::_Exit(0);
            },
            testing::KilledBySignal(signal_number), "");
        // The handler removes the new file before it raises the signal again, so the folder must
        // look as it did before the child ran.
        EXPECT_EQ(entries(dir), before);
        EXPECT_EQ(contents(path("out")), "old");
    }
    // Reported after the loop, so the other signals have been checked by then.
    if (last_real_time_lost)
        GTEST_SKIP() << "SIGRTMAX left out: qemu-user cannot deliver the last real-time signal";
}

TEST_F(ReplacementSignals, DispositionsOfTheProgramStand)
{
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
    // out did not exist before, so finding the text shows that the commit went through after the
    // ignored SIGHUP.
    EXPECT_EQ(contents(path("out")), "partial");
    (void)::unlink(path("out").c_str());

    // Once the replacement is over, the program's own handler is back.
    static volatile std::sig_atomic_t handled;
    // The program's handler is set before the replacement opens and must be back after the
    // discard: 5 says it ran, 6 that raise returned without it.
    EXPECT_EXIT(
        {
            (void)std::signal(SIGTERM, [](int) { handled = 1; });
            make_or_exit(path("out"));
            discard_replacement();
            (void)::raise(SIGTERM);
            std::_Exit(handled ? 5 : 6);
        },
        testing::ExitedWithCode(5), "");
    // The discard removed the new file and out was unlinked after the first half, so nothing may
    // be left of either.
    EXPECT_EQ(entries(dir), before);
}

}  // namespace
