// The managed file table, managed opens and closes (by descriptor and by
// name), and the orderly exit.
#include <cstdlib>
#include <cstring>

#include "support/directories.h"
#include "support/slots.h"

file_slot* managed_files[managed_table_size];

namespace {

bool is_managed(int fd)
{
    return fd >= 0 && fd < managed_table_size && managed_files[fd] != nullptr;
}

// Open flags for a stream mode; *retry is set for an append, whose first
// open never creates.
int open_flags_for(const char* mode, bool* retry)
{
    bool write = std::strchr(mode, 'w') != nullptr;
    bool append = std::strchr(mode, 'a') != nullptr;
    bool update = std::strchr(mode, '+') != nullptr;
    *retry = false;
    if (write)
        return (update ? platform::open_read_write : platform::open_write_only) | platform::open_create |
               platform::open_truncate;
    if (append) {
        *retry = true;
        return (update ? platform::open_read_write : platform::open_write_only) | platform::open_append;
    }
    return update ? platform::open_read_write : platform::open_read_only;
}

}  // namespace

int sharing_enabled()
{
    return 0;
}

platform::stream* managed_open(const char* name, const char* mode, unsigned flags)
{
    bool retry;
    int open_flags = open_flags_for(mode, &retry);
    int fd = managed_open_fd(name, open_flags, flags, platform::perm_writable);
    if (fd < 0 && retry)
        fd = managed_open_fd(name, open_flags | platform::open_create | platform::open_truncate, flags,
                             platform::perm_writable);
    if (fd < 0)
        return nullptr;
    // Host streams translate by their own mode, not the descriptor's, so
    // the binary choice has to reach the stream as well.
    return managed_attach(fd, mode, flags & (MF_SLOT_BITS | MF_BINARY));
}

int managed_open_fd(const char* name, int open_flags, unsigned flags, int permission)
{
    if ((open_flags & platform::open_create) == 0)
        permission = platform::perm_writable;
    open_flags |= (flags & MF_BINARY) != 0 ? platform::open_binary : platform::open_text;
    // No program of the suite opens shared (sharing_enabled), so the plain
    // open is the only one.
    int fd = platform::open_file(name, open_flags, permission);
    if (fd < 0)
        return fd;
    if (!register_slot(name, flags & MF_SLOT_BITS, fd)) {
        (void)platform::close_file(fd);
        return -1;
    }
    return fd;
}

platform::stream* managed_attach(int fd, const char* mode, unsigned flags)
{
    char copy[8];
    std::size_t room = (flags & MF_BINARY) != 0 ? sizeof copy - 2 : sizeof copy - 1;
    std::size_t n = std::strlen(mode);
    if (n > room || !is_managed(fd))
        return nullptr;
    std::memcpy(copy, mode, n);
    if ((flags & MF_BINARY) != 0)
        copy[n++] = 'b';
    copy[n] = '\0';
    platform::stream* s = platform::open_stream(fd, copy);
    file_slot* slot = managed_files[fd];
    slot->flags = static_cast<std::uint16_t>(slot->flags | (flags & MF_SLOT_BITS));
    if (s != nullptr)
        slot->stream = s;
    return s;
}

int managed_close(int fd)
{
    if (!is_managed(fd))
        return -1;
    file_slot* slot = managed_files[fd];
    int result = slot->stream != nullptr ? platform::close_stream(slot->stream) : platform::close_file(fd);
    release_slot(fd);
    return result;
}

int managed_register(const char* name, int fd, unsigned flags)
{
    return register_slot(name, flags & MF_SLOT_BITS, fd) ? fd : -1;
}

int close_by_name(const char* path)
{
    for (int fd = 0; fd < managed_table_size; ++fd)
        if (managed_files[fd] != nullptr && std::strcmp(managed_files[fd]->name, path) == 0)
            return managed_close(fd);
    return -1;
}

void managed_close_all()
{
    for (int fd = 0; fd < managed_table_size; ++fd)
        if (managed_files[fd] != nullptr)
            (void)managed_close(fd);
}

bool register_slot(const char* name, unsigned slot_flags, int fd)
{
    if (fd < 0 || fd >= managed_table_size)
        return false;
    // The platform has just handed fd out, so a slot still present for it
    // belongs to an earlier descriptor closed behind the library's back.
    if (managed_files[fd] != nullptr && (slot_flags & MF_REPLACE_STALE) == 0)
        release_slot(fd);
    std::size_t size = std::strlen(name) + 1;
    void* block = std::malloc(sizeof(file_slot) + size);
    if (block == nullptr)
        return false;
    file_slot* slot = static_cast<file_slot*>(block);
    slot->flags = static_cast<std::uint16_t>(slot_flags & MF_SLOT_BITS);
    slot->stream = nullptr;
    slot->name = static_cast<char*>(block) + sizeof(file_slot);
    std::memcpy(slot->name, name, size);
    std::free(managed_files[fd]);  // a stale slot replaced: its actions never run
    managed_files[fd] = slot;
    return true;
}

void release_slot(int fd)
{
    // Safe on any number: without a slot nothing happens.
    if (!is_managed(fd))
        return;
    file_slot* slot = managed_files[fd];
    if ((slot->flags & MF_PRINT_ON_CLOSE) != 0)
        (void)spool_file(slot->name);
    if ((slot->flags & MF_DELETE_ON_CLOSE) != 0) {
        // Out of the table while the delete runs, so that its close of other
        // descriptors under this name cannot reach this slot again.
        managed_files[fd] = nullptr;
        (void)remove_file(slot->name);
        managed_files[fd] = slot;
    }
    std::free(slot);
    managed_files[fd] = nullptr;
}

void orderly_exit(int status)
{
    managed_close_all();
    if (exit_directory.filled)
        restore_directory(&exit_directory);
    // Descriptors 0 and 1 are still open, so the log found next takes 2:
    // whatever goes to standard error from here on lands at its end.
    (void)platform::close_file(2);
    int fd = open_on_search_list("$DBPATH:", "errlog", platform::open_read_write, MF_TEXT);
    if (fd >= 0)
        (void)platform::seek_file(fd, 0, 2);
    platform::exit_process(status);
}
