// The DOS drive calls, the same on every host: which drive is current, and
// the rules around each host's own entering and reading of a drive.
#include "platform/drives.h"

#include "platform/dos_names.h"
#include "platform/platform.h"

namespace platform {

host::current_place host::place;

int select_disk(int drive)
{
    host::ensure_place();
    if (!host::drive_exists(drive) || (drive == host::place.drive && !host::place.detached))
        return drive_count;
    if (host::enter_drive(drive)) {
        host::place.drive = drive;
        host::place.detached = false;
    }
    return drive_count;
}

int current_disk()
{
    host::ensure_place();
    return host::place.drive;
}

int get_current_directory(int drive_code, char* out, std::size_t size)
{
    host::ensure_place();
    if (out != nullptr && size > 0)
        out[0] = '\0';
    int drive = drive_code == 0 ? host::place.drive : drive_code - 1;
    // A detached drive has no directory to tell: a record filled from it
    // would later send the process somewhere it never was.
    if (!host::drive_exists(drive) || out == nullptr || host::is_detached(drive))
        return -1;
    // A cut directory would later restore the wrong place.
    return host::drive_directory(drive, out, size) ? 0 : -1;
}

int set_current_directory(const char* path)
{
    if (path == nullptr)
        return -1;
    host::ensure_place();
    int drive = host::drive_prefix(path);
    if (drive >= 0)
        path += 2;
    else
        drive = host::place.drive;
    if (!host::drive_exists(drive) || !host::change_drive_directory(drive, path))
        return -1;
    if (drive == host::place.drive)
        host::place.detached = false;
    return 0;
}

}  // namespace platform
