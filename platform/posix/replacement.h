// What the POSIX replacement's files share: the replacement under way and
// the calls one piece makes of another. Nothing outside them includes this.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>

#include "platform/platform.h"
#include "platform/replacement.h"

namespace platform::replacing {

// The new file: made in a folder held open, for the rename and staged ways.
struct new_file {
    int folder;               // holds it; -1 when none was made
    char name[name_max + 1];  // its name in folder
    int fd;                   // our own descriptor of it
};

// The target, as the look found it.
struct looked_target {
    char path[path_max + 1];  // as named
    int folder;               // its folder; -1 when not known
    char name[name_max + 1];  // its name there
    bool existed;
    // What alone a staged copy writes and a direct write's discard removes.
    dev_t device;
    ino_t inode;
};

struct rename_way {
    mode_t mode;  // over an existing target: the bits the new file takes
};

struct staged_way {
    int target_fd;             // the target held open from the look
    char shown[kept_max + 1];  // the new file's name for the user
};

struct direct_way {
    int fd;  // over an existing target: our own descriptor, to sync it at the commit
};

// The replacement under way. The signal handler reads only made.folder
// and made.name, and those only while holding.
struct held_replacement {
    way how;
    new_file made;
    looked_target target;
    rename_way rename;
    staged_way staged;
    direct_way direct;
};

extern held_replacement held;
extern volatile std::sig_atomic_t holding;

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

// A target that is no disk file, as an open of its name reaches it.
int open_device(const char* path);

// The staged way, else the direct one when no new file can be made, for
// the target looked at (nullptr: none was there). With r->folder -1 the
// look followed the name as given. made: the writer of a new file made
// beside the target (held), staged in, or -1.
int open_in_place(resolved_target* r, bool beside, const struct stat* looked, int made);

// Before the ending signals are held for the commit: the staged result on
// disk and the target locked. 0, or -1 with the target untouched.
int prepare_staged();

// fsync, again when a signal cut it short.
int sync_retrying(int fd);

// commit_staged (platform/replacement.h) writes the staged result over the
// target in place; once the copy was reached the result stays where it was
// staged, named in kept.

}  // namespace platform::replacing
