// The saved-directory records, drive selection, directory changes and
// running a command with the drive and directory kept.
#include <cstdint>
#include <cstring>

#include "support/directories.h"

saved_directory exit_directory;
saved_directory command_directory;

namespace {

// Folds an ASCII letter to lower case; any other byte gives a number that
// no drive has, which the platform's Select Disk then ignores.
int drive_number(char letter)
{
    return static_cast<std::uint8_t>((static_cast<unsigned char>(letter) | 0x20) - 0x61);
}

int set_directory(const char* path)
{
    return platform::set_current_directory(path) == 0 ? 0 : -1;
}

}  // namespace

int save_directory(saved_directory* record)
{
    char directory[platform::path_max + 1];
    int drive = platform::current_disk();
    if (platform::get_current_directory(0, directory, sizeof directory) != 0)
        return -1;
    record->drive = static_cast<std::int16_t>(drive);
    record->path[0] = '\\';
    std::memcpy(record->path + 1, directory, std::strlen(directory) + 1);
    record->filled = true;
    return 0;
}

void restore_directory(const saved_directory* record)
{
    if (!record->filled)
        return;
    (void)platform::select_disk(record->drive);
    (void)platform::set_current_directory(record->path);
}

int select_drive(char letter)
{
    (void)platform::select_disk(drive_number(letter));
    return 0x61 + platform::current_disk();
}

int change_directory(const char* path)
{
    if (!exit_directory.filled)
        (void)save_directory(&exit_directory);
    return change_directory_on_drive(path);
}

int change_directory_on_drive(const char* path)
{
    if (pattern_match(path, "[a-zA-Z]:*") != 1)
        return set_directory(path);
    // Whether the drive exists is not asked: without it the change applies
    // to the drive that stays current.
    (void)platform::select_disk(drive_number(path[0]));
    return set_directory(path + 2);
}

int run_in_saved_directory(const char* command)
{
    return keep_directory_around([command] { return platform::run_interpreter(command); });
}
