// The squeezed stream: zero runs taken out of a byte stream and put back.
// A zero byte and a big-endian 16-bit count stand for 1 + count zeros.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Called during long work with the count of input bytes read so far, about
// once every few MiB, so that it may look at the clock without slowing the
// codec down.
using progress_hook = void (*)(std::uint64_t bytes_read);

// Writes the squeezed stream of input's bytes, in canonical form.
void squeeze_zero_runs(platform::stream* input, platform::stream* output, progress_hook progress = nullptr);

// Writes the plain bytes of a squeezed input. 0, or -1 when the input ended
// inside a group (the group's zero byte has then been written).
int restore_zero_runs(platform::stream* input, platform::stream* output, progress_hook progress = nullptr);
