// The command runner: a line's program started directly where it can be,
// through the command interpreter where it must.
#include <cstring>

#include "support/directories.h"

namespace {

// Where next_word last cut its text, and what stood there before the cut.
char* cut_at = nullptr;
char cut_character = '\0';

bool is_delimiter(char c, const char* delimiters)
{
    return c != '\0' && std::strchr(delimiters, c) != nullptr;
}

}  // namespace

char* next_word(char* text, const char* delimiters)
{
    if (text == nullptr) {
        if (cut_character == '\0')
            return nullptr;
        text = cut_at + 1;
    }
    while (is_delimiter(*text, delimiters))
        ++text;
    char* end = text;
    while (*end != '\0' && !is_delimiter(*end, delimiters))
        ++end;
    // The character under the cut is only remembered: the text stays cut.
    cut_at = end;
    cut_character = *end;
    *end = '\0';
    return end > text ? text : nullptr;
}

void split_words(char* text, int* count, char** list)
{
    int n = 0;
    for (char* w = next_word(text, " \t"); w != nullptr; w = next_word(nullptr, " \t")) {
        if (n < word_list_size - 1)
            list[n] = w;
        ++n;
    }
    list[n < word_list_size - 1 ? n : word_list_size - 1] = nullptr;
    *count = n;
}

int spawn_in_saved_directory(int mode, const char* name, char* const* args)
{
    return keep_directory_around([mode, name, args] { return platform::start_program(mode, name, args); });
}

int run_command(char* line)
{
    std::size_t length = std::strlen(line);
    if (length > static_cast<std::size_t>(command_line_max))
        return -1;
    char copy[command_line_max + 1];
    std::memcpy(copy, line, length + 1);

    int count = 0;
    char* words[word_list_size];
    split_words(line, &count, words);
    // No program to name, or more words than the list holds: starting a
    // cut line would run something other than what was asked.
    if (count == 0 || count > word_list_size - 1)
        return -1;
    if (pattern_match(words[0], "*.[Bb][Aa][Tt]") != 1) {
        int result = spawn_in_saved_directory(0, words[0], words);
        if (result != -1)
            return result;
    }
    return run_in_saved_directory(copy);
}
