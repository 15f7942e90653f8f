// The library's two saved-directory records and its rule for keeping the
// drive and directory around a command. Only the library's own sources and
// its tests see this.
#pragma once

#include "support/support.h"

// Filled by the first change_directory (or spooled print); restored by
// orderly_exit once filled.
extern saved_directory exit_directory;
// Held while a command runs (run_in_saved_directory, spawn_in_saved_directory).
extern saved_directory command_directory;

// Runs start() with the current drive and directory saved in
// command_directory before it and made current again after it; start's
// result, unchanged. An unreadable directory leaves the record empty, and
// restoring an empty record changes nothing rather than going to an older
// place. Runs must not nest: an inner one would overwrite the record.
template <typename Start>
int keep_directory_around(Start start)
{
    command_directory.filled = false;
    (void)save_directory(&command_directory);
    int result = start();
    restore_directory(&command_directory);
    return result;
}
