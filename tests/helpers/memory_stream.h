// Streams on memory in place of a descriptor, for tests and fuzzers: a
// stand-in for the host's file calls, linked only into them.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace platform {

// A stream that reads and writes area as a file of *size bytes on a disk
// that holds capacity (a write past it fails as on a full disk), and keeps
// *size up to date as its buffer goes out. mode as for open_stream; its
// descriptor is -1 and it never has holes. area and size stay the caller's
// and must outlive the stream; one only read is never written. nullptr for
// a bad mode, *size above capacity, or no memory left. Closed with
// close_stream.
stream* open_memory_stream(void* area, std::size_t* size, std::size_t capacity, const char* mode);

}  // namespace platform
