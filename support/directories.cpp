// Drive selection, directory changes and running a command with the drive
// and directory kept.
#include <cstdint>

#include "support/directories.h"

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
