// Drive letters over host directories, each drive's current directory, and
// the host path that a DOS name stands for.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/drives.h"
#include "platform/platform.h"
#include "platform/posix/host.h"

namespace platform {

namespace {

// realpath may write PATH_MAX bytes, whatever we keep of them afterwards.
constexpr std::size_t resolve_size = PATH_MAX > path_max + 1 ? PATH_MAX : path_max + 1;

constexpr int drive_c = 2;

struct drive_slot {
    char value[path_max + 1];  // the variable's text they were resolved from
    char root[path_max + 1];   // real host directory of the drive's root
    std::size_t root_length;
    char directory[path_max + 1];  // real host path of its current directory
};

// Filled at first use, with the current place (platform/drives.h).
struct drive_table {
    // Bit d: drive d's slot is valid. Kept apart from the slots so that an
    // unset drive's slot (three host paths) is never touched: a start-up
    // that faults in every drive's costs fixrun a measurable share of a
    // whole run.
    std::uint32_t mapped;
    char start[path_max + 1];  // host working directory at first use, or ""
    drive_slot drives[drive_count];
};

drive_table table;

std::uint32_t bit(int drive)
{
    return std::uint32_t{1} << drive;
}

bool is_mapped(int drive)
{
    return (table.mapped & bit(drive)) != 0;
}

// Copies text with every from turned into to; false when it does not fit.
bool copy_swapping(const char* text, char from, char to, char* out, std::size_t size)
{
    std::size_t n = std::strlen(text);
    if (n + 1 > size)
        return false;
    for (std::size_t i = 0; i <= n; ++i)
        out[i] = text[i] == from ? to : text[i];
    return true;
}

// A relative root is taken from the directory the program started in, so
// that our own directory changes do not move the drive; without a readable
// start it names no directory.
bool resolve_root(const char* value, char* root)
{
    // The host's root needs no looking at, and C: stands for it unless
    // told otherwise: most runs resolve nothing else.
    if (value[0] == '/' && value[1] == '\0')
        return host::copy_text(root, path_max + 1, value);
    char joined[path_max + 1];
    const char* path = value;
    if (value[0] != '/') {
        if (table.start[0] != '/' || !host::join(table.start, value, joined, sizeof joined))
            return false;
        path = joined;
    }
    char real[resolve_size];
    return ::realpath(path, real) != nullptr && host::is_directory(real) && host::copy_text(root, path_max + 1, real);
}

// DOSDRIVE_X is read at each call: a drive exists only while it is set.
const char* drive_value(int drive)
{
    char name[] = "DOSDRIVE_?";
    name[sizeof name - 2] = static_cast<char>('A' + drive);
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0')
        return value;
    return drive == drive_c ? "/" : nullptr;
}

bool map_drive(int drive, const char* value)
{
    drive_slot& slot = table.drives[drive];
    char root[path_max + 1];
    if (std::strlen(value) > path_max || !resolve_root(value, root)) {
        table.mapped &= ~bit(drive);
        return false;
    }
    bool moved = !is_mapped(drive) || std::strcmp(root, slot.root) != 0;
    (void)host::copy_text(slot.value, sizeof slot.value, value);
    table.mapped |= bit(drive);
    if (!moved)
        return true;
    // A drive mapped anew starts at its root, as at first use.
    (void)host::copy_text(slot.root, sizeof slot.root, root);
    (void)host::copy_text(slot.directory, sizeof slot.directory, root);
    slot.root_length = std::strlen(root);
    if (host::place.ready && drive == host::place.drive && !host::place.detached && ::chdir(slot.directory) != 0)
        host::place.detached = true;
    return true;
}

// The drive's slot, brought up to date with its variable; nullptr when the
// drive does not exist. C: falls back to "/" when its variable names no
// directory: it always exists.
drive_slot* find_drive(int drive)
{
    if (drive < 0 || drive >= drive_count)
        return nullptr;
    const char* value = drive_value(drive);
    if (value == nullptr) {
        table.mapped &= ~bit(drive);
        return nullptr;
    }
    drive_slot& slot = table.drives[drive];
    if (is_mapped(drive) && std::strcmp(value, slot.value) == 0)
        return slot.root_length == 1 || host::is_directory(slot.root) ? &slot : nullptr;
    if (map_drive(drive, value) || (drive == drive_c && map_drive(drive, "/")))
        return &slot;
    return nullptr;
}

// The directory of drive that path (the part after any drive prefix)
// names, as a real path within the drive's root; false when there is none.
// A relative path on a detached drive starts where the host is.
bool resolve_directory(const drive_slot& slot, bool detached, const char* path, char* real)
{
    char joined[path_max + 1];
    bool made = false;
    if (host::is_separator(*path))
        made = host::join(slot.root, path, joined, sizeof joined);
    else if (detached)
        made = copy_swapping(path, '\\', '/', joined, sizeof joined);
    else
        made = host::join(slot.directory, path, joined, sizeof joined);
    return *path != '\0' && made && ::realpath(joined, real) != nullptr && std::strlen(real) <= path_max &&
           host::is_directory(real) && host::lies_within(real, slot.root, slot.root_length);
}

}  // namespace

namespace host {

void ensure_place()
{
    if (place.ready)
        return;
    if (::getcwd(table.start, sizeof table.start) == nullptr || table.start[0] != '/')
        table.start[0] = '\0';
    int best = -1;
    for (int d = 0; d < drive_count; ++d) {
        const drive_slot* slot = find_drive(d);
        if (slot != nullptr && table.start[0] != '\0' &&
            host::lies_within(table.start, slot->root, slot->root_length) &&
            (best < 0 || slot->root_length > table.drives[best].root_length))
            best = d;
    }
    place.ready = true;
    if (best >= 0) {
        place.drive = best;
        (void)host::copy_text(table.drives[best].directory, path_max + 1, table.start);
        return;
    }
    // DOS has no place outside every drive. Moving to one would make the
    // user's relative names land somewhere else, so C: is current with no
    // directory of its own until the program gives it one.
    place.drive = drive_c;
    place.detached = true;
}

bool drive_exists(int drive)
{
    return find_drive(drive) != nullptr;
}

bool enter_drive(int drive)
{
    drive_slot& slot = table.drives[drive];
    if (::chdir(slot.directory) == 0)
        return true;
    // Its directory went away: the root is what DOS would show then.
    if (::chdir(slot.root) != 0)
        return false;
    (void)host::copy_text(slot.directory, sizeof slot.directory, slot.root);
    return true;
}

bool drive_directory(int drive, char* out, std::size_t size)
{
    const drive_slot& slot = table.drives[drive];
    const char* rest = slot.directory + slot.root_length;
    if (*rest == '/')
        ++rest;
    return copy_swapping(rest, '/', '\\', out, size);
}

bool change_drive_directory(int drive, const char* path)
{
    drive_slot& slot = table.drives[drive];
    bool detached = is_detached(drive);
    // A restore after a program ran names the directory we are in: the
    // layer keeps the host's equal to it, so there is nothing to resolve.
    char joined[path_max + 1];
    if (!detached && host::is_separator(*path) && host::join(slot.root, path, joined, sizeof joined) &&
        std::strcmp(joined, slot.directory) == 0)
        return true;
    char real[resolve_size];
    if (!resolve_directory(slot, detached, path, real))
        return false;
    if (drive == place.drive ? ::chdir(real) != 0 : ::access(real, X_OK) != 0)
        return false;
    (void)host::copy_text(slot.directory, sizeof slot.directory, real);
    return true;
}

bool lies_within(const char* path, const char* root, std::size_t root_length)
{
    if (std::strncmp(path, root, root_length) != 0)
        return false;
    return root_length == 1 || path[root_length] == '\0' || path[root_length] == '/';
}

bool join_path(const char* dir, std::size_t dir_length, const char* name, const char* suffix, char* out,
               std::size_t size)
{
    std::size_t n = std::strlen(name);
    std::size_t m = std::strlen(suffix);
    std::size_t head = dir_length + (dir_length > 0 && dir[dir_length - 1] != '/' && n + m > 0 ? 1 : 0);
    if (head + n + m + 1 > size)
        return false;
    std::memcpy(out, dir, dir_length);
    if (head > dir_length)
        out[dir_length] = '/';
    (void)copy_swapping(name, '\\', '/', out + head, n + 1);
    std::memcpy(out + head + n, suffix, m + 1);
    return true;
}

int host_path(const char* name, char* out, std::size_t size)
{
    if (name == nullptr || out == nullptr)
        return -1;
    int drive = drive_prefix(name);
    const char* rest = name;
    if (drive < 0 && !is_separator(name[0])) {
        // The host working directory is the current directory, or, when
        // detached, what the user's shell means by it: either way a
        // relative name needs no drive table (the orderly exit's "errlog"
        // is looked up on every run).
        return copy_swapping(name, '\\', '/', out, size) ? 0 : -1;
    }
    ensure_place();
    if (drive >= 0)
        rest += 2;
    else
        drive = place.drive;
    const drive_slot* slot = find_drive(drive);
    if (slot == nullptr)
        return -1;
    // "C:name" on the current drive is "name", wherever that is.
    if (!is_separator(*rest) && is_detached(drive))
        return copy_swapping(*rest != '\0' ? rest : ".", '\\', '/', out, size) ? 0 : -1;
    const char* base = is_separator(*rest) ? slot->root : slot->directory;
    return host::join(base, rest, out, size) ? 0 : -1;
}

}  // namespace host

}  // namespace platform
