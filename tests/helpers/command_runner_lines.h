// Command lines for the command runner's tests, shared by the files for
// every host and each host's own.
#pragma once

#include <string>
#include <vector>

#include "support/support.h"

namespace command_runner_lines {

// count copies of word, separator between them.
inline std::string repeated_words(const char* word, int count, const char* separator = " ")
{
    std::string line;
    for (int i = 0; i < count; ++i)
        line += (i == 0 ? "" : separator) + std::string(word);
    return line;
}

// run_command cuts the line it is given, so each run takes a fresh copy.
inline int run(const std::string& text)
{
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    return run_command(line.data());
}

}  // namespace command_runner_lines
