// What the replacement does alike on every host (platform/replacement.cpp):
// its course from open to commit or discard, the kept result's name and
// the new file's name; and what each host's replacement gives it. Nothing
// outside the platform layer includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform::replacing {

// How the output reaches its target.
enum class way {
    none,    // no replacement under way
    device,  // no disk file (a device, a FIFO): written as it is, nothing to remove
    rename,  // a new file, renamed over the target
    staged,  // a new file, copied over the target in place
    direct,  // the target itself, as no new file could be made
};

// The longest name in a folder.
constexpr std::size_t name_max = 255;

// A kept result's name: its folder as the host names it, and its own name.
constexpr std::size_t kept_max = path_max + 1 + name_max;

// The name of the file that keeps the whole result after a failed copy
// over the target, or "".
extern char kept[kept_max + 1];

// ---- The new file's name ------------------------------------------------

// The room in a new file's name for the target's, and for the tail that
// tells it from another run's.
constexpr std::size_t base_max = 200;
constexpr std::size_t tail_length = 6;
constexpr std::size_t new_name_max = 1 + base_max + 1 + tail_length;

// "." base (cut to fit) "." and a tail of letters and digits, another at
// each call, into out (new_name_max + 1 units).
void new_name(const char* base, char* out);
void new_name(const wchar_t* base, wchar_t* out);

// ---- Each host's own, in its replacement.cpp ------------------------------

// Keeps the host's own ending of the process out of held while it lives:
// on Windows the console handler's lock; nothing on POSIX, whose handler
// reads only what is changed with the ending signals blocked.
struct held_lock {
    held_lock();
    ~held_lock();
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;
};

// The way of the replacement under way.
way held_way();

// What makes the new files' names differ from another process's.
std::uint64_t name_seed();

// An ending that waited over the last commit for its outcome to be told
// (a signal on POSIX, a console event on Windows) takes effect now; none
// waits from here on.
void end_held_back();

// Around the open, outside held_lock: the host's handler of the ending put
// on the host's list (Windows), and taken off again while the replacement
// holds nothing to remove and no outcome waits to be told.
void arm();
void disarm_if_idle();

// Chooses the way for the output named name and opens it, under held_lock:
// the descriptor to write, or -1 with errno set (what was held so far is
// then released).
int open_held(const char* name);

// The commit's start, under held_lock: what the commit waits for with the
// ending still live (on POSIX the new file on disk, the staged target
// locked), then the ending held off for the rest. false when what it waited
// for failed; the commit then changes nothing.
bool begin_commit(way how);

// The commit of each way, under held_lock. true when the result is in the
// target's place.
bool commit_rename();
bool commit_staged();
bool commit_direct();

// The commit's end, once what it held is released: the ending let in again,
// or held back on POSIX until the outcome has been told.
void end_commit();

// Ends the replacement under way, under held_lock: what it made is removed
// unless keep_made (a direct write's partial result as well).
void release(bool keep_made);

}  // namespace platform::replacing
