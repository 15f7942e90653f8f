// For tests of the support library: what the managed file table holds.
#pragma once

#include <string>

#include "support/slots.h"

namespace test_helpers {

// The managed descriptor registered under name, or -1.
inline int managed_fd(const std::string& name)
{
    for (int fd = 0; fd < managed_table_size; ++fd)
        if (managed_files[fd] != nullptr && name == managed_files[fd]->name)
            return fd;
    return -1;
}

}  // namespace test_helpers
