// The suite's support library: managed files and the orderly exit, drive
// and directory changes, the pattern matcher, close-time actions and the
// command runner. Process-wide state, one thread, no exceptions.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// ---- Flag word of a managed open ----------------------------------------

// What a text-mode caller passes; the library reads no bit of it, text
// being the absence of MF_BINARY.
constexpr unsigned MF_TEXT = 0x0001;
constexpr unsigned MF_BINARY = 0x0002;
constexpr unsigned MF_DELETE_ON_CLOSE = 0x0100;
constexpr unsigned MF_PRINT_ON_CLOSE = 0x0200;
// When a descriptor closed behind the library's back is opened again, its
// stale slot is overwritten and its close-time actions never run; without
// this bit they run then, on the name it was opened under.
constexpr unsigned MF_REPLACE_STALE = 0x0400;

// A remembered drive and directory. path is "\" and the drive's directory
// in DOS form; it is sized for the host's longest directory.
struct saved_directory {
    bool filled;
    std::int16_t drive;
    char path[platform::path_max + 2];
};

// ---- Program name in messages --------------------------------------------

// Argument 0, or fallback when there is none to show: a kernel may hand an
// empty argument 0, or none at all, to a program started without arguments.
inline const char* program_name(int argc, char** argv, const char* fallback)
{
    if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0')
        return fallback;
    return argv[0];
}

// ---- Managed files and the orderly exit ---------------------------------

// Opens name with a stream mode ("r", "w", "a", with "+"), registers the
// descriptor and attaches a stream. The stream, or nullptr; a descriptor
// whose stream could not be made stays registered without one.
platform::stream* managed_open(const char* name, const char* mode, unsigned flags);

// Opens with platform open flags (the text or binary flag is added here)
// and registers the descriptor. The descriptor, or -1.
int managed_open_fd(const char* name, int open_flags, unsigned flags, int permission);

// Registers fd, opened outside the library (such as a replacement the host
// made), under name, as managed_open_fd would have. fd, or -1 when no
// memory is left or fd lies beyond the table; fd then stays open.
int managed_register(const char* name, int fd, unsigned flags);

// Makes the stream of a registered descriptor. The stream, or nullptr.
platform::stream* managed_attach(int fd, const char* mode, unsigned flags);

// Closes a managed descriptor (through its stream when it has one), then
// runs its close-time actions. The close's result, or -1 when fd is not
// managed.
int managed_close(int fd);

// managed_close on every managed descriptor, in ascending order.
void managed_close_all();

// The next candidate of a search list (a new walk when list is given):
// a path in a buffer valid until the next call, "" for an entry that names
// an unset variable or does not fit, nullptr when the list is exhausted.
const char* search_list_next(const char* list, const char* file_name);

// Opens the first candidate that opens. The descriptor, or -1.
int open_on_search_list(const char* list, const char* file_name, int open_flags, unsigned flags);

// Fills record with the current drive and its directory. 0, or -1 when the
// directory could not be read (the record then stays as it was).
int save_directory(saved_directory* record);

// Makes the record's drive and directory current; failures are ignored.
void restore_directory(const saved_directory* record);

// Closes every managed file, returns to the drive and directory that were
// current before the library first changed them (change_directory or a
// spooled print), turns standard error into an existing "errlog" on
// "$DBPATH:" and ends with status.
[[noreturn]] void orderly_exit(int status);

// Non-zero when files are to be opened shared. Always 0 in this suite.
int sharing_enabled();

// ---- Drives and directories ---------------------------------------------

// Selects the drive of letter; the lower-case letter of the drive current
// afterwards.
int select_drive(char letter);

// The first call of the process remembers the drive and directory for
// orderly_exit to return to; then change_directory_on_drive. 0 or -1.
int change_directory(const char* path);

// Changes directory; a leading "X:" makes drive X current first. 0 or -1.
int change_directory_on_drive(const char* path);

// Runs command through the command interpreter with the current drive and
// directory kept. The interpreter's status, or -1.
int run_in_saved_directory(const char* command);

// ---- Pattern matcher ----------------------------------------------------

// 1 when the whole name fits the pattern ("*", "?", "[...]"), else 0.
int pattern_match(const char* name, const char* pattern);

// ---- Close-time actions -------------------------------------------------

// Runs the spooler on path from the file's own directory. 1 when it ran,
// 0 when it could not be run.
int spool_file(const char* path);

// Closes a managed descriptor open under path, then deletes the file.
// 0 deleted, -1 not; 0 at once while a delete is under way.
int remove_file(const char* path);

// managed_close on the lowest descriptor registered under path; -1 if none.
int close_by_name(const char* path);

// ---- Command runner -----------------------------------------------------

constexpr int command_line_max = 127;
constexpr int word_list_size = 50;

// Runs line directly where it can, else through the command interpreter.
// line is cut up in place. The status of what ran, or -1.
int run_command(char* line);

// Cuts text into words at blanks and tabs; list ends with nullptr.
// At most word_list_size - 1 words are stored; *count may say more.
void split_words(char* text, int* count, char** list);

// The next word of text (nullptr: of the previous text), or nullptr.
char* next_word(char* text, const char* delimiters);

// Starts name with args (args[0] is the name) with the current drive and
// directory kept. The program start's result.
int spawn_in_saved_directory(int mode, const char* name, char* const* args);
