// What the drive calls share on every host (platform/drives.cpp): the
// current drive, and whether the host working directory is a place on it;
// and what each host's drives.cpp gives them. Nothing outside the platform
// layer includes this.
#pragma once

#include <cstddef>

namespace platform::host {

// Filled at first use, never at start-up: the programs are started from
// batch files in loops, and most never touch a drive.
struct current_place {
    bool ready;
    int drive;
    // The host working directory is no place on the current drive: it could
    // not be read at first use, or lay in no drive. It stays where the user
    // started us until the program selects a drive or changes directory.
    bool detached;
};

extern current_place place;

// The current drive while the host working directory is no place on it.
inline bool is_detached(int drive)
{
    return place.detached && drive == place.drive;
}

// Each host's own:

// Fills place at its first use.
void ensure_place();

// Whether drive (0 = A:) exists now, its record brought up to date with
// what the host says of it.
bool drive_exists(int drive);

// Makes the host work in drive, which drive_exists has just found: in its
// directory, or, when that went away, in its root, which then is its
// directory. false when neither can be entered.
bool enter_drive(int drive);

// drive's directory in DOS form (no leading separator, "\" between names)
// into out, for a drive that drive_exists has just found and that is not
// detached; false when it does not fit in size bytes.
bool drive_directory(int drive, char* out, std::size_t size);

// Makes path (what follows any drive prefix) drive's directory, and the
// host working directory too when drive is current; drive_exists has just
// found it. false, with nothing changed, when path names no directory on
// the drive.
bool change_drive_directory(int drive, const char* path);

}  // namespace platform::host
