// The squeezed stream: zero runs taken out of a byte stream and put back.
// A zero byte and a big-endian 16-bit count stand for 1 + count zeros.
#pragma once

#include "platform/platform.h"

// Writes the squeezed stream of input's bytes, in canonical form.
void squeeze_zero_runs(platform::stream* input, platform::stream* output);

// Writes the plain bytes of a squeezed input. 0, or -1 when the input ended
// inside a group (the group's zero byte has then been written).
int restore_zero_runs(platform::stream* input, platform::stream* output);
