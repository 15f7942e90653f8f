// Drives and per-drive current directories over host directories.
// (First cut: no drive table yet, separators only.)
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/host.h"

namespace platform::host {

int host_path(const char* name, char* out, std::size_t size)
{
    std::size_t n = std::strlen(name);
    if (n + 1 > size)
        return -1;
    for (std::size_t i = 0; i <= n; ++i)
        out[i] = name[i] == '\\' ? '/' : name[i];
    return 0;
}

}  // namespace platform::host
