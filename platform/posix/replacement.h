// What the POSIX replacement's files share: the replacement under way and
// the calls one piece makes of another. Nothing outside them includes this.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>

#include "platform/platform.h"

namespace platform::replacing {

// The host's limit for one name.
constexpr std::size_t name_max = 255;

enum way { way_none, way_rename, way_staged, way_direct };

// A staged file's name as shown to the user: its folder as named, which
// fits the host's limit, and its own name.
constexpr std::size_t shown_max = path_max + 1 + name_max;

// The replacement under way. The signal handler reads only folder, name
// and holding.
struct held_replacement {
    int how;
    int folder;                 // holds the new file; -1 when none was made
    char name[name_max + 1];    // the new file's name in folder
    int fd;                     // our own descriptor of the new file
    int target_folder;          // the target's folder; -1 when not known
    char target[name_max + 1];  // the target's name there
    int target_fd;              // staged: the target held open from the look
    bool existed;               // the target was there
    mode_t mode;                // rename over an existing target: its bits
    char path[path_max + 1];    // staged and direct: the target as named
    char shown[shown_max + 1];  // staged: the new file's name for the user
    dev_t device;               // the target as looked at: direct, to remove
    ino_t inode;                // only that; staged, to write only that
};

extern held_replacement held;
extern volatile std::sig_atomic_t holding;

// The staged result kept after a failed copy over the target, or "".
extern char kept[shown_max + 1];

// The folder (an open descriptor) and name that an open of a path reaches,
// its last name's links followed as the host follows them.
struct resolved_target {
    int folder;
    char name[name_max + 1];
    char folder_text[path_max + 1];  // "" when it does not fit
    struct stat st;
    bool exists;
};

// ---- replacement.cpp: the target's folder and the new file in it -----------

// A folder, to make files in or look into. -1 with errno set.
int open_folder(int at, const char* text);

// folder "/" name into out, names kept byte for byte. false when it does
// not fit.
bool fits(char* out, std::size_t size, const char* folder, const char* name);

// Append-only or immutable: what is made there could not be removed again.
bool is_fixed(int fd);

// Makes a new file named after base in folder, into held (which then owns
// folder), with the ending signals armed on it from its first moment. The
// descriptor for the writer, or -1 with errno set and folder closed.
int make_new_file(int folder, const char* base, mode_t mode);

// Removes the new file of held, if any, and forgets it.
void drop_new_file();

// ---- replacement_signals.cpp: removing the new file as a signal ends us ----

// The signals that end the process; the faults a program raises by running
// among them only when with_faults.
sigset_t ending_set(bool with_faults);

// Arms the handler on every ending signal the program does not ignore;
// release_ending_signals puts back what was there. With the ending signals
// blocked.
void catch_ending_signals();
void release_ending_signals();

// ---- replacement_access.cpp: the target's owner, bits and attributes -------

// The existing target's owner, group, attributes and bits onto the new
// file. false when any of them cannot be kept.
bool copy_access(const resolved_target& r);

// The owner, group, attributes and bits the target has now onto the new
// file, at commit: a change made meanwhile stands, and writing took the
// new file's capabilities and maybe its set-id bits. A target since
// removed keeps what was copied at the start. false when they cannot be
// kept.
bool restore_access();

// ---- replacement_in_place.cpp: a target written over where it lies ---------

// The target itself, as an open of its name reaches it.
int open_direct(const char* path);

// The staged way, else the direct one when no new file can be made, for
// the target looked at (nullptr: none was there). With r->folder -1 the
// look followed the name as given. made: the writer of a new file made
// beside the target (held), staged in, or -1.
int open_in_place(resolved_target* r, bool beside, const struct stat* looked, int made);

// Before the ending signals are held for the commit: the staged result on
// disk and the target locked. 0, or -1 with the target untouched.
int prepare_staged();

// Writes the staged result over the target in place. 0, or -1; once the
// copy was reached the result stays where it was staged, named in kept.
int commit_staged();

}  // namespace platform::replacing
