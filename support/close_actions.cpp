// Close-time actions: print spooling and deletion of a file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/directories.h"

namespace {

constexpr std::size_t spool_line_size = 128;

// Set while remove_file closes the other descriptors of its file, whose own
// deletes must not run.
bool delete_guard;

const char* variable_or(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

// The spooler's command line for the bare name; false when it would not
// fit, or when the name would make the interpreter do more than print it
// or reach the spooler as more than one word.
bool build_spool_line(const char* name, char* line)
{
    if (platform::interpreter_acts_on(name) || std::strpbrk(name, " \t") != nullptr)
        return false;
    int n = std::snprintf(line, spool_line_size, "%s %s %s", variable_or("SPOOLER", "PRINT"), name,
                          variable_or("SPOOLDEV", ""));
    return n >= 0 && static_cast<std::size_t>(n) < spool_line_size;
}

// Makes the drive of letter current and reads its own current directory
// into directory ("\" and the directory), so it can be put back later.
bool enter_drive(char letter, char* directory, std::size_t size)
{
    char lower = static_cast<char>(static_cast<unsigned char>(letter) | 0x20);
    if (select_drive(lower) != static_cast<unsigned char>(lower))
        return false;
    directory[0] = '\\';
    return platform::get_current_directory(0, directory + 1, size - 1) == 0;
}

// Makes the directory before separator current. A file in a root directory
// gets that root, so the spooler finds it by its bare name too.
bool enter_file_directory(const char* path, const char* separator)
{
    char directory[platform::path_max + 1];
    std::size_t n = separator == path ? 1 : static_cast<std::size_t>(separator - path);
    if (n >= sizeof directory)
        return false;
    std::memcpy(directory, path, n);
    directory[n] = '\0';
    return change_directory(directory) == 0;
}

}  // namespace

int spool_file(const char* path)
{
    bool prefixed = pattern_match(path, "[a-zA-Z]:*") == 1;
    const char* rest = prefixed ? path + 2 : path;
    const char* separator = platform::last_separator(rest);
    char line[spool_line_size];
    if (!build_spool_line(separator != nullptr ? separator + 1 : rest, line))
        return 0;

    saved_directory own;
    own.filled = false;
    saved_directory* start = exit_directory.filled ? &own : &exit_directory;
    if (save_directory(start) != 0)
        return 0;
    char drive_directory[platform::path_max + 2];
    if ((prefixed && !enter_drive(path[0], drive_directory, sizeof drive_directory)) ||
        (separator != nullptr && !enter_file_directory(rest, separator))) {
        restore_directory(start);
        return 0;
    }
    (void)run_in_saved_directory(line);
    // The start record puts back only the starting drive; the named drive's
    // own current directory needs its own restore.
    if (prefixed)
        (void)change_directory(drive_directory);
    restore_directory(start);
    return 1;
}

int remove_file(const char* path)
{
    if (delete_guard)
        return 0;
    delete_guard = true;
    (void)close_by_name(path);
    delete_guard = false;
    return platform::delete_file(path) == 0 ? 0 : -1;
}
