// The host's drive letters, each drive's current directory as the layer
// keeps it, and the host name that a DOS name stands for.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/drives.h"
#include "platform/platform.h"
#include "platform/windows/host.h"

namespace platform {

namespace {

constexpr int drive_c = 2;

// Directories are kept as the host writes them in full: "X:\" for a root,
// "X:\a\b" below it, the letter in upper case. The working directory is
// detached (platform/drives.h) also when it lies on no drive, such as a
// network share.
struct drive_table {
    std::uint32_t known;  // bit d: directories[d] holds drive d's directory
    char directories[drive_count][path_max + 1];
};

drive_table table;

std::uint32_t bit(int drive)
{
    return std::uint32_t{1} << drive;
}

// The full form of path on drive, "." and ".." taken out; false when it
// does not fit or is not on that drive (a device name, a share).
bool full_form(const char* path, int drive, char* out)
{
    if (!host::full_host_path(path, out) || host::drive_prefix(out) != drive || !host::is_separator(out[2]))
        return false;
    out[0] = static_cast<char>('A' + drive);
    std::size_t length = std::strlen(out);
    while (length > 3 && host::is_separator(out[length - 1]))
        out[--length] = '\0';
    return true;
}

// Keeps drive's directory, and tells the programs we start about it the
// way the host's shell does, through the hidden variable "=X:".
void record(int drive, const char* full)
{
    (void)host::copy_text(table.directories[drive], path_max + 1, full);
    table.known |= bit(drive);
    char name[] = "=?:";
    name[1] = static_cast<char>('A' + drive);
    (void)::SetEnvironmentVariableA(name, full);
}

// A drive we have not been on yet starts where the shell that started us
// left it ("=X:"), or at its root.
const char* directory_of(int drive)
{
    if ((table.known & bit(drive)) != 0)
        return table.directories[drive];
    char name[] = "=?:";
    name[1] = static_cast<char>('A' + drive);
    char given[path_max + 1];
    char full[path_max + 1];
    std::size_t n = host::variable(name, given, sizeof given);
    if (n == 0 || n >= sizeof given || !full_form(given, drive, full) || !host::is_directory(full)) {
        full[0] = static_cast<char>('A' + drive);
        full[1] = ':';
        full[2] = '\\';
        full[3] = '\0';
    }
    (void)host::copy_text(table.directories[drive], path_max + 1, full);
    table.known |= bit(drive);
    return table.directories[drive];
}

int system_drive()
{
    char directory[path_max + 1];
    UINT n = ::GetSystemDirectoryA(directory, sizeof directory);
    int drive = n > 0 && n < sizeof directory ? host::drive_prefix(directory) : -1;
    return drive >= 0 ? drive : drive_c;
}

}  // namespace

namespace host {

bool is_directory(const char* path)
{
    wchar_t wide[wide_max + 1];
    if (!wide_name(path, wide))
        return false;
    DWORD attributes = ::GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool join_path(const char* dir, std::size_t dir_length, const char* name, const char* suffix, char* out,
               std::size_t size)
{
    std::size_t n = std::strlen(name);
    std::size_t m = std::strlen(suffix);
    bool separator = dir_length > 0 && !is_separator(dir[dir_length - 1]) && dir[dir_length - 1] != ':' && n + m > 0;
    if (dir_length + separator + n + m + 1 > size)
        return false;
    std::memcpy(out, dir, dir_length);
    char* at = out + dir_length;
    if (separator)
        *at++ = '\\';
    std::memcpy(at, name, n);
    std::memcpy(at + n, suffix, m + 1);
    return true;
}

int host_path(const char* name, char* out, std::size_t size)
{
    if (name == nullptr || out == nullptr)
        return -1;
    int drive = drive_prefix(name);
    // The host working directory is the current drive's directory, and
    // "\name" and "X:\name" mean to the host what they mean to DOS.
    if (drive < 0 || is_separator(name[2]))
        return host::copy_text(out, size, name) ? 0 : -1;
    ensure_place();
    if (!drive_exists(drive) || is_detached(drive))
        return -1;
    return host::join(directory_of(drive), name + 2, out, size) ? 0 : -1;
}

void ensure_place()
{
    if (place.ready)
        return;
    place.ready = true;
    char start[path_max + 1];
    char full[path_max + 1];
    DWORD n = ::GetCurrentDirectoryA(sizeof start, start);
    int drive = n > 0 && n < sizeof start ? host::drive_prefix(start) : -1;
    if (drive >= 0 && full_form(start, drive, full)) {
        place.drive = drive;
        record(drive, full);
        return;
    }
    // DOS has no place outside every drive; the working directory stays
    // where it is all the same.
    place.drive = system_drive();
    place.detached = true;
}

// Asked each time: a drive can come and go while we run.
bool drive_exists(int drive)
{
    return drive >= 0 && drive < drive_count && (::GetLogicalDrives() & bit(drive)) != 0;
}

bool enter_drive(int drive)
{
    if (::SetCurrentDirectoryA(directory_of(drive)))
        return true;
    // Its directory went away: the root is what DOS would show then.
    char root[] = "?:\\";
    root[0] = static_cast<char>('A' + drive);
    if (!::SetCurrentDirectoryA(root))
        return false;
    record(drive, root);
    return true;
}

bool drive_directory(int drive, char* out, std::size_t size)
{
    return host::copy_text(out, size, directory_of(drive) + 3);
}

bool change_drive_directory(int drive, const char* path)
{
    if (*path == '\0')
        return false;
    char joined[path_max + 1];
    const char* named = joined;
    if (host::is_separator(*path)) {
        char root[] = "?:\\";
        root[0] = static_cast<char>('A' + drive);
        if (!host::join(root, path, joined, sizeof joined))
            return false;
    } else if (is_detached(drive)) {
        // Relative to the working directory as it is.
        named = path;
    } else if (!host::join(directory_of(drive), path, joined, sizeof joined)) {
        return false;
    }
    char full[path_max + 1];
    if (!full_form(named, drive, full) || !host::is_directory(full))
        return false;
    if (drive == place.drive && !::SetCurrentDirectoryA(full))
        return false;
    record(drive, full);
    return true;
}

}  // namespace host

}  // namespace platform
