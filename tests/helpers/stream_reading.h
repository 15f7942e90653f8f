// What the stream tests compare against: a stream read whole through its
// buffer, and what DOS text reading makes of raw bytes.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace test_helpers {

inline std::string read_views(platform::stream* s)
{
    std::string got;
    const unsigned char* data;
    for (std::size_t n; (n = platform::buffered_input(s, &data)) > 0;) {
        got.append(reinterpret_cast<const char*>(data), n);
        platform::consume_input(s, n);
    }
    return got;
}

// CR LF reads as LF, and Ctrl-Z ends the text.
inline std::string dos_text(const std::string& raw)
{
    std::string text;
    for (std::size_t i = 0; i < raw.size() && raw[i] != 26; ++i) {
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
            text += raw[i];
    }
    return text;
}

}  // namespace test_helpers
