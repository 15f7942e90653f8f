// Tests of the managed file table, search lists and the orderly exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/directories.h"
#include "support/slots.h"
#include "tests/helpers/host_state.h"
#include "tests/helpers/managed_slots.h"
#include "tests/helpers/run_program.h"
#include "tests/helpers/shared_folder.h"
#include "tests/helpers/stand_ins.h"

namespace {

namespace fs = std::filesystem;
using test_helpers::managed_fd;
using test_helpers::write_script;

// The variables these tests set; each test starts with them unset.
const char* const touched_variables[] = {"DBPATH", "SPOOLER", "SPOOLDEV", "COMSPEC", "DOSDRIVE_A"};

// The file table and exit_directory are globals that outlive a test, so the fixture empties them
// around every test. Each test starts with no slots, the listed variables unset and a temporary
// folder in dir_. Streams a test leaves open are closed by TearDown.
class ManagedFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here leaves SetUp at once with dir_ still empty. GoogleTest then
        // skips the test body but still runs TearDown.
        ASSERT_TRUE(saved_.save(touched_variables));
        // A death test's child on Windows is a new run of this program.
        dir_ = test_helpers::shared_temp_dir();
        managed_close_all();
    }

    void TearDown() override
    {
        // This comes first because closing runs the print and delete actions of leftover slots,
        // which need the test's variables and files still in place. It also frees the descriptors
        // before their folder is removed.
        managed_close_all();
        // orderly_exit goes back to the saved directory whenever this flag is set, so a flag left
        // over from one test would change where a later one looks for its errlog.
        exit_directory.filled = false;
        saved_.restore();
        test_helpers::remove_shared_temp_dir(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Where the interpreter of record_spooled_prints leaves its lines.
    std::string log() const { return path("comspec-record"); }

    // An interpreter that appends "its switch|the line" for each line it is
    // given to log(), and P as the spooler: a print at close leaves
    // "/c|P name device" there. Windows takes no batch file for one.
    void record_spooled_prints() const
    {
        (void)test_helpers::set_env("COMSPEC", test_helpers::place_recording_interpreter(dir_));
        (void)test_helpers::set_env("SPOOLER", "P");
    }

    std::string dir_;
    test_helpers::host_state saved_;
};

// GoogleTest runs suites whose names end in DeathTest ahead of the others, so keep the suffix. The
// subclass adds nothing else to the fixture.
class OrderlyExitDeathTest : public ManagedFiles {};

// Reads to the end and leaves the stream open. The int matters: end_of_input has to stay distinct
// from every byte value, which a char could not guarantee.
std::string read_stream(platform::stream* s)
{
    std::string out;
    for (int c; (c = platform::get_byte(s)) != platform::end_of_input;)
        out.push_back(static_cast<char>(c));
    return out;
}

// Writes "NEW", then "X" at offset 0: where the X lands tells append from
// a plain write, and what is left of "old-data" tells truncation. The X is
// still in the stream's buffer when the probe returns, so it reaches the
// file only if managed_close closes through the stream.
void write_probe(platform::stream* s)
{
    ASSERT_EQ(platform::write_bytes(s, "NEW", 3), 0);
    // NEW has to be in the file before the descriptor moves. Otherwise both writes would leave the
    // buffer together and the X could not show where a second write lands.
    ASSERT_EQ(platform::flush_stream(s), 0);
    // The seek goes to the descriptor, beneath the stream. On "old-data" opened with "r+", NEW
    // gives "NEW-data" and the X at offset 0 gives "XEW-data". A descriptor opened for append
    // ignores the offset, so the result there is "old-dataNEWX".
    ASSERT_EQ(platform::seek_file(platform::stream_descriptor(s), 0, 0), 0);
    ASSERT_EQ(platform::put_byte('X', s), 'X');
}

// Drives open_flags_for through managed_open, one row for each combination of mode and existing or
// missing file. The final contents show which open flags were used.
TEST_F(ManagedFiles, ModeSetsAccessCreationTruncationAndAppend)
{
    struct row {
        const char* name;
        const char* mode;
        bool exists;
        const char* read;   // first bytes read, or nullptr to write the probe
        const char* after;  // the file afterwards, nullptr when the open fails
    };
    // For "wa" and "w+a" the code tests for 'w' before 'a', so the file is truncated and "XEW" is
    // left, with nothing of "old-data". For "a" on a missing file the first open fails, and the
    // second one adds open_create, which gives "NEWX".
    static const row rows[] = {
        {"read", "r", true, "old", "old-data"},
        {"read missing", "r", false, nullptr, nullptr},
        {"update reads", "r+", true, "old", "old-data"},
        {"update writes in place", "r+", true, nullptr, "XEW-data"},
        {"update never creates", "r+", false, nullptr, nullptr},
        {"write truncates", "w", true, nullptr, "XEW"},
        {"write creates", "w", false, nullptr, "XEW"},
        {"write update", "w+", true, nullptr, "XEW"},
        {"append keeps", "a", true, nullptr, "old-dataNEWX"},
        {"append creates on retry", "a", false, nullptr, "NEWX"},
        {"append update reads", "a+", true, "old", "old-data"},
        {"append update writes", "a+", true, nullptr, "old-dataNEWX"},
        {"append update creates", "a+", false, nullptr, "NEWX"},
        {"write wins over append", "wa", true, nullptr, "XEW"},
        {"write wins with update", "w+a", true, nullptr, "XEW"},
    };
    platform::file_info info;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // All rows share one file, so each row first rewrites or removes it. What an earlier row
        // left behind would otherwise decide the result.
        std::string file = path("f");
        if (r.exists)
            test_helpers::write_file(file, "old-data");
        else
            fs::remove(file);
        platform::stream* s = managed_open(file.c_str(), r.mode, MF_TEXT);
        ASSERT_EQ(s != nullptr, r.after != nullptr);
        if (s == nullptr) {
            // A failed open must neither create the file nor leave a slot under its name.
            EXPECT_EQ(fs::exists(file), r.exists);
            EXPECT_EQ(managed_fd(file), -1);
            continue;
        }
        // Taken now because the stream is no longer valid once managed_close has run, while the
        // number is still needed for the checks after it.
        int fd = platform::stream_descriptor(s);
        if (r.read != nullptr) {
            for (const char* p = r.read; *p != '\0'; ++p)
                EXPECT_EQ(platform::get_byte(s), static_cast<unsigned char>(*p));
        } else {
            write_probe(s);
        }
        // The slot has a stream, so this goes through close_stream, which writes out the pending
        // X. The next two checks tell a closed descriptor apart from a cleared slot.
        EXPECT_EQ(managed_close(fd), 0);
        EXPECT_EQ(platform::describe_descriptor(fd, &info), -1);
        EXPECT_EQ(managed_close(fd), -1) << "still registered";
        EXPECT_EQ(test_helpers::read_file(file), r.after);
    }
}

TEST_F(ManagedFiles, CreatedFileIsWritable)
{
    std::string file = path("new");
    platform::stream* s = managed_open(file.c_str(), "w", MF_TEXT);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(managed_close(platform::stream_descriptor(s)), 0);
    // managed_open passes perm_writable, and managed_open_fd hands a permission on unchanged when
    // the open may create the file. Without the owner's write bit a second run could not open its
    // own output for writing.
    EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(ManagedFiles, BinaryFlagReachesDescriptorAndStream)
{
    std::string file = path("bytes");
    // The literal is split after \x1a because a hex escape takes in every hex digit that follows,
    // and 'c' is one.
    test_helpers::write_file(file, "a\r\nb\x1a"
                                   "c");
    platform::stream* text = managed_open(file.c_str(), "r", MF_TEXT);
    ASSERT_NE(text, nullptr);
    // Text mode turns "\r\n" into "\n" and ends at the 0x1a byte, so the 'c' is not seen. The
    // binary stream below returns all six bytes.
    EXPECT_EQ(read_stream(text), "a\nb");
    // The first stream is still open, so this open gets another descriptor and two slots carry the
    // same name. That is allowed, as the table is indexed by descriptor and not by name.
    platform::stream* binary = managed_open(file.c_str(), "r", MF_BINARY);
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(read_stream(binary), "a\r\nb\x1a"
                                   "c");
}

TEST_F(ManagedFiles, StreamThatCannotBeMadeLeavesDescriptorRegistered)
{
    std::string file = path("f");
    test_helpers::write_file(file, "old");
    // "+" alone makes open_flags_for choose read and write access, so the descriptor opens and is
    // registered. Only then does open_stream refuse the mode, and managed_open returns null with
    // the slot still in the table.
    EXPECT_EQ(managed_open(file.c_str(), "+", MF_TEXT), nullptr);
    int fd = managed_fd(file);
    ASSERT_GE(fd, 0);
    // The descriptor is open, and the close without a stream closes it.
    platform::file_info info;
    EXPECT_EQ(platform::describe_descriptor(fd, &info), 0);
    // slot->stream is still null here, so managed_close takes its close_file branch.
    EXPECT_EQ(managed_close(fd), 0);
    EXPECT_EQ(platform::describe_descriptor(fd, &info), -1);
    EXPECT_EQ(managed_fd(file), -1);
    EXPECT_EQ(test_helpers::read_file(file), "old");

    // Without 'w' or 'a' there is neither a creating flag nor a retry, so a missing file fails at
    // the descriptor open and nothing is registered.
    EXPECT_EQ(managed_open(path("missing").c_str(), "+", MF_TEXT), nullptr);
    EXPECT_EQ(managed_fd(path("missing")), -1);
    EXPECT_FALSE(fs::exists(path("missing")));
}

// managed_attach copies the mode into eight bytes, one of them for the terminator. That leaves
// room for seven letters, or six when MF_BINARY adds its own 'b'. So "r+++++" with the flag just
// fits as seven, while "r++++++" with it is refused before any stream is made.
TEST_F(ManagedFiles, AttachMakesAStreamOnlyForAModeThatFits)
{
    const std::string raw("a\r\nb\x1a"
                          "c",
                          6);
    struct row {
        const char* name;
        const char* mode;
        unsigned flags;
        const char* read;  // what the stream reads; nullptr: no stream
    };
    // clang-format off
    static const row rows[] = {
        {"text", "r", MF_TEXT, "a\nb"},
        {"binary by the flag", "r", MF_BINARY, "a\r\nb\x1a" "c"},
        {"seven letters", "r+b+b+b", 0, "a\r\nb\x1a" "c"},
        {"eight letters", "r+b+b+b+", 0, nullptr},
        {"six letters and the flag's b", "r+++++", MF_BINARY, "a\r\nb\x1a" "c"},
        {"seven letters and the flag's b", "r++++++", MF_BINARY, nullptr},
        {"not a stream mode", "x", 0, nullptr},
    };
    // clang-format on
    std::string file = path("f");
    test_helpers::write_file(file, raw);
    platform::file_info info;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The descriptor is opened as text for every row, so the rows that read raw bytes show
        // that the stream's own mode decides the translation. The permission 0 has no effect:
        // without open_create, managed_open_fd replaces it with perm_writable.
        int fd = managed_open_fd(file.c_str(), platform::open_read_write, MF_TEXT, 0);
        ASSERT_GE(fd, 0);
        platform::stream* s = managed_attach(fd, r.mode, r.flags);
        ASSERT_EQ(s != nullptr, r.read != nullptr);
        if (s != nullptr) {
            EXPECT_EQ(read_stream(s), r.read);
        }
        // With or without a stream the descriptor is the library's to close.
        EXPECT_EQ(managed_close(fd), 0);
        EXPECT_EQ(platform::describe_descriptor(fd, &info), -1);
        EXPECT_EQ(managed_close(fd), -1);
    }
    EXPECT_EQ(test_helpers::read_file(file), raw);
    // 20 and -1 lie outside the table. Descriptor 0 is within it and open, but has no slot, and
    // is_managed turns down all three.
    EXPECT_EQ(managed_attach(20, "r", 0), nullptr);
    EXPECT_EQ(managed_attach(-1, "r", 0), nullptr);
    EXPECT_EQ(managed_attach(0, "r", 0), nullptr);
}

TEST_F(ManagedFiles, CloseWritesOutTheAttachedStream)
{
    std::string file = path("f");
    int fd = managed_open_fd(file.c_str(), platform::open_write_only | platform::open_create, MF_TEXT,
                             platform::perm_writable);
    ASSERT_GE(fd, 0);
    platform::stream* s = managed_attach(fd, "w", MF_BINARY);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(platform::write_bytes(s, "held", 4), 0);
    // The four bytes are still in the stream's buffer, so the file is empty. Closing only the
    // descriptor would lose them, which is why managed_close prefers the stream when there is one.
    EXPECT_EQ(test_helpers::read_file(file), "");
    EXPECT_EQ(managed_close(fd), 0);
    EXPECT_EQ(test_helpers::read_file(file), "held");
}

TEST_F(ManagedFiles, AttachStoresActionsEvenWithoutStream)
{
    std::string file = path("f");
    test_helpers::write_file(file, "data");
    int fd = managed_open_fd(file.c_str(), platform::open_read_only, MF_TEXT, 0);
    ASSERT_GE(fd, 0);
    // managed_attach merges the action bits into the slot before it looks at whether a stream was
    // made. The refused mode "x" therefore still arms the delete, which runs at the close below.
    EXPECT_EQ(managed_attach(fd, "x", MF_DELETE_ON_CLOSE | MF_BINARY), nullptr);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(managed_close(fd), 0);
    EXPECT_FALSE(fs::exists(file));
}

// The second row sets all of the low sixteen bits except the three slot actions. MF_BINARY is
// among them, hence the raw bytes. Neither row may delete the file or print it.
TEST_F(ManagedFiles, FlagBitsWithoutAnActionChangeNothingAtClose)
{
    record_spooled_prints();
    const std::string raw("a\r\nb\x1a"
                          "c",
                          6);
    struct row {
        const char* name;
        unsigned flags;
        const char* read;
    };
    // clang-format off
    static const row rows[] = {
        {"what text callers pass", MF_TEXT, "a\nb"},
        {"every bit but the actions: binary only counts",
         0xFFFFu & ~(MF_DELETE_ON_CLOSE | MF_PRINT_ON_CLOSE | MF_REPLACE_STALE), "a\r\nb\x1a" "c"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string file = path("f");
        test_helpers::write_file(file, raw);
        platform::stream* s = managed_open(file.c_str(), "r", r.flags);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(read_stream(s), r.read);
        EXPECT_EQ(managed_close(platform::stream_descriptor(s)), 0);
        EXPECT_EQ(test_helpers::read_file(file), raw);
        // The recording interpreter would have left a line here for any print, so a missing record
        // means none was started.
        EXPECT_FALSE(fs::exists(log()));
    }
}

TEST_F(ManagedFiles, StaleSlotRunsItsActionsUnlessReplaced)
{
    struct row {
        const char* name;
        unsigned flags;
        bool stale_file_kept;
    };
    static const row rows[] = {
        {"actions run", MF_TEXT, false},
        {"replaced", MF_REPLACE_STALE, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string stale = path("stale"), next = path("next");
        test_helpers::write_file(stale, "s");
        test_helpers::write_file(next, "n");
        // The delete action belongs to the first file. Whether it runs when the descriptor number
        // is used again is what the rows tell apart.
        int fd = managed_open_fd(stale.c_str(), platform::open_read_only, MF_DELETE_ON_CLOSE, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(platform::close_file(fd), 0);  // behind the library's back
        // The platform hands out the lowest free number, so this open gets fd back and
        // register_slot finds the old slot. With MF_TEXT it calls release_slot, which deletes the
        // stale file. With MF_REPLACE_STALE it only frees the old slot, and the file stays.
        ASSERT_EQ(managed_open_fd(next.c_str(), platform::open_read_only, r.flags, 0), fd);
        EXPECT_EQ(fs::exists(stale), r.stale_file_kept);
        EXPECT_STREQ(managed_files[fd]->name, next.c_str());
        EXPECT_EQ(managed_close(fd), 0);
        EXPECT_TRUE(fs::exists(next));
    }
}

TEST_F(ManagedFiles, CloseAllRunsActionsInAscendingOrder)
{
    record_spooled_prints();
    for (const char* name : {"c", "a", "b", "d"})
        test_helpers::write_file(path(name), name);
    int low = managed_open_fd(path("c").c_str(), platform::open_read_only, MF_PRINT_ON_CLOSE, 0);
    ASSERT_GE(low, 0);
    ASSERT_GT(managed_open_fd(path("a").c_str(), platform::open_read_only, MF_PRINT_ON_CLOSE, 0), low);
    ASSERT_GT(managed_open_fd(path("b").c_str(), platform::open_read_only, MF_PRINT_ON_CLOSE, 0), low);
    EXPECT_EQ(managed_close(low), 0);
    // Drops the line that closing c has just recorded, so that the log holds only what
    // managed_close_all prints.
    fs::remove(log());
    // d takes the freed lowest number: ascending order is no longer open order.
    ASSERT_EQ(managed_open_fd(path("d").c_str(), platform::open_read_only, MF_PRINT_ON_CLOSE, 0), low);
    managed_close_all();
    // The table is walked by number, so d, opened last but on the lowest descriptor, prints first.
    // Open order would have given a, b, d.
    EXPECT_EQ(test_helpers::read_file(log()), "/c|P d \n/c|P a \n/c|P b \n");
    for (int fd = 0; fd < managed_table_size; ++fd)
        EXPECT_EQ(managed_files[fd], nullptr);
}

// The standard descriptors are open but have no slot. managed_close must refuse them and leave
// them open, as code outside the table still uses them.
TEST_F(ManagedFiles, CloseOfDescriptorNotOpenedHereFails)
{
    platform::file_info info;
    for (int fd : {0, 1, 2}) {
        SCOPED_TRACE(fd);
        EXPECT_EQ(managed_close(fd), -1);
        EXPECT_EQ(platform::describe_descriptor(fd, &info), 0);
    }
    EXPECT_EQ(managed_close(-1), -1);
    EXPECT_EQ(managed_close(20), -1);
}

TEST_F(ManagedFiles, ReleaseOfAnEmptySlotDoesNothing)
{
    std::string file = path("kept");
    test_helpers::write_file(file, "k");
    int fd = managed_open_fd(file.c_str(), platform::open_read_only, MF_DELETE_ON_CLOSE, 0);
    ASSERT_GE(fd, 0);
    // These are the edges of the is_managed test: just below the table, its first and last
    // entries, and one past its end, together with the empty neighbour of the slot in use.
    for (int empty : {-1, 0, fd + 1, managed_table_size - 1, managed_table_size}) {
        SCOPED_TRACE(empty);
        release_slot(empty);
    }
    ASSERT_NE(managed_files[fd], nullptr);
    EXPECT_STREQ(managed_files[fd]->name, file.c_str());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(managed_close(fd), 0);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ManagedFiles, RegisteredDescriptorIsManagedAsIfOpenedHere)
{
    std::string file = path("made elsewhere");
    test_helpers::write_file(file, "x");
    int fd = platform::open_file(file.c_str(), platform::open_read_write, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(managed_register(file.c_str(), fd, MF_DELETE_ON_CLOSE | MF_BINARY), fd);
    ASSERT_NE(managed_files[fd], nullptr);
    EXPECT_STREQ(managed_files[fd]->name, file.c_str());
    // Compared for equality on purpose: managed_register masks with MF_SLOT_BITS, so MF_BINARY
    // must not be stored in the slot.
    EXPECT_EQ(managed_files[fd]->flags, MF_DELETE_ON_CLOSE);
    EXPECT_EQ(managed_close(fd), 0);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ManagedFiles, DescriptorBeyondTableIsClosedAndRefused)
{
    std::vector<int> held;
    int fd;
    // Uses up the low numbers until the platform hands out one that no longer fits the table. That
    // last descriptor is not put in held.
    while ((fd = platform::open_file("/dev/null", platform::open_read_only, 0)) >= 0 && fd < 20)
        held.push_back(fd);
    ASSERT_GE(fd, 20);
    // Freed again so that the managed open below is given this same number, outside the table.
    ASSERT_EQ(platform::close_file(fd), 0);
    std::string file = path("f");
    test_helpers::write_file(file, "data");
    // The file itself opens, but register_slot refuses the number. managed_open_fd then has to
    // close the descriptor, since the caller gets only -1 and could not do it.
    EXPECT_EQ(managed_open_fd(file.c_str(), platform::open_read_only, MF_TEXT, 0), -1);
    EXPECT_EQ(managed_open(file.c_str(), "r", MF_TEXT), nullptr);
    // Getting the same number again proves that both refused opens closed their descriptor. A
    // leaked one would push this open to a higher number.
    EXPECT_EQ(platform::open_file("/dev/null", platform::open_read_only, 0), fd);
    EXPECT_FALSE(register_slot("x", 0, 20));
    EXPECT_FALSE(register_slot("x", 0, -1));
    EXPECT_EQ(managed_register("x", 20, 0), -1);
    held.push_back(fd);
    for (int h : held)
        (void)platform::close_file(h);
}

// Exit-time text: written after the redirection of standard error.
void write_late()
{
    (void)platform::print(platform::standard_error(), "late\n");
}

// A log as write_late leaves it: its old lines as they were, "late" as a
// text stream writes it on this host.
std::string late_text(const std::string& log)
{
    const std::string late = "late\n";
    // A log without the late line, such as "cwd\n", is returned as it is. The size test comes
    // first because the unsigned subtraction after it would wrap for a log shorter than five
    // characters.
    if (log.size() < late.size() || log.compare(log.size() - late.size(), late.size(), late) != 0)
        return log;
    // Only the last line is converted: "old\nlate\n" keeps "old\n" and passes "late\n" through
    // host_text.
    return log.substr(0, log.size() - late.size()) + test_helpers::host_text(late);
}

// Each row runs orderly_exit in a child process and then looks at the two possible logs from here.
// Text printed before the call must reach the real standard error, and text printed during the
// exit must land at the end of the log that was found.
TEST_F(OrderlyExitDeathTest, SendsLateErrorOutputToErrlog)
{
    struct row {
        const char* name;
        bool dbpath;
        const char* db_log;  // contents before, nullptr for none
        const char* cwd_log;
        int status;
        const char* db_after;  // nullptr: still absent
        const char* cwd_after;
    };
    // A log in the DBPATH folder wins, and the one in the current directory is used only when that
    // folder has none. The open carries no creating flag, so with no log in either place none
    // appears and the late text is in neither folder.
    static const row rows[] = {
        {"log in current directory", false, nullptr, "old\n", 3, nullptr, "old\nlate\n"},
        {"log in DBPATH first", true, "old\n", "cwd\n", 0, "old\nlate\n", "cwd\n"},
        {"DBPATH without log", true, nullptr, "cwd\n", 1, nullptr, "cwd\nlate\n"},
        {"DBPATH unset, no log", false, nullptr, nullptr, -1, nullptr, nullptr},
        {"DBPATH set, no log", true, nullptr, nullptr, 2, nullptr, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The child appends to the logs, so both folders are rebuilt for each row.
        std::string db = path("db"), work = path("work");
        test_helpers::remove_tree(db);
        test_helpers::remove_tree(work);
        fs::create_directory(db);
        fs::create_directory(work);
        if (r.db_log != nullptr)
            test_helpers::write_file(db + "/errlog", r.db_log);
        if (r.cwd_log != nullptr)
            test_helpers::write_file(work + "/errlog", r.cwd_log);
        (void)test_helpers::set_env("DBPATH", r.dbpath ? std::optional<std::string>(db) : std::nullopt);
        // The child takes the directory change and the exit handler with it, so neither reaches
        // later rows. An exit status carries only its low eight bits to the parent on POSIX hosts:
        // -1 arrives as 255, hence the mask.
        EXPECT_EXIT(
            {
                (void)change_directory_on_drive(work.c_str());
                (void)std::atexit(write_late);
                (void)platform::print(platform::standard_error(), "early\n");
                orderly_exit(r.status);
            },
            ::testing::ExitedWithCode(r.status & 0xFF), "early");
        EXPECT_EQ(fs::exists(db + "/errlog"), r.db_after != nullptr);
        EXPECT_EQ(fs::exists(work + "/errlog"), r.cwd_after != nullptr);
        if (r.db_after != nullptr) {
            EXPECT_EQ(test_helpers::read_file(db + "/errlog"), late_text(r.db_after));
        }
        if (r.cwd_after != nullptr) {
            EXPECT_EQ(test_helpers::read_file(work + "/errlog"), late_text(r.cwd_after));
        }
    }
}

// The program starts in start, changes to changed (which fills the saved
// directory) and opens a scratch file there that goes at close.
void run_and_exit(const char* start, const char* changed)
{
    // The codes 89, 90 and 91 differ from the expected 4, so a failed preparation shows up as a
    // wrong exit code that names the step.
    if (change_directory_on_drive(start) != 0)
        platform::exit_process(89);
    (void)std::atexit(write_late);
    if (change_directory(changed) != 0)
        platform::exit_process(90);
    // The slot stores the relative name "scratch" as given, so its delete works only while the
    // changed directory is still current. orderly_exit must therefore close the files before it
    // restores the directory.
    if (managed_open("scratch", "w", MF_DELETE_ON_CLOSE | MF_TEXT) == nullptr)
        platform::exit_process(91);
    orderly_exit(4);
}

// Checks both steps of the exit and their order. DBPATH is unset, so the log is looked for in the
// current directory: "late" in home's errlog shows that the directory was restored before the
// search, and the missing scratch file shows that the close came before that.
TEST_F(OrderlyExitDeathTest, ClosesFilesThenReturnsToSavedDirectory)
{
    struct row {
        const char* name;
        const char* drive_a;  // DOSDRIVE_A below the temporary folder, or nullptr
        const char* start;
    };
    std::vector<row> rows = {{"drive C", nullptr, ""}};
    // Drive A: is a folder of ours only where DOSDRIVE_A maps it.
    if (test_helpers::drives_from_variables)
        rows.push_back({"drive A counts as filled", "", "A:\\"});
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::create_directories(path("home"));
        fs::create_directories(path("home/other"));
        test_helpers::write_file(path("home/errlog"), "home\n");
        test_helpers::write_file(path("home/other/errlog"), "other\n");
        // Both rows start in the same folder. With DOSDRIVE_A mapped to dir_, "A:\home" is the
        // folder that path("home") names.
        std::string start = r.drive_a != nullptr ? std::string(r.start) + "home" : path("home");
        (void)test_helpers::set_env("DOSDRIVE_A",
                                    r.drive_a != nullptr ? std::optional<std::string>(dir_) : std::nullopt);
        EXPECT_EXIT(run_and_exit(start.c_str(), "other"), ::testing::ExitedWithCode(4), "");
        EXPECT_EQ(test_helpers::read_file(path("home/errlog")), late_text("home\nlate\n"));
        EXPECT_EQ(test_helpers::read_file(path("home/other/errlog")), "other\n");
        // Had the directory been restored first, the delete would have looked in home and left the
        // file here.
        EXPECT_FALSE(fs::exists(path("home/other/scratch")));
        EXPECT_FALSE(fs::exists(path("home/scratch")));
    }
}

}  // namespace
