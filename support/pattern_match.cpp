// The name matcher: literals, "?", "*" and bracketed sets with ranges.
#include <cstdint>

#include "support/support.h"

namespace {

constexpr std::int16_t above_every_character = 0x7FFF;

// Bytes 0x80-0xFF compare as negative, below every ASCII character.
std::int16_t widened(char c)
{
    return static_cast<signed char>(c);
}

// The name character that a step starts on, by its low seven bits. 0x80
// keeps a non-zero value so that it is not taken for the end of the name,
// and equals no pattern byte.
std::int16_t step_character(char c)
{
    int low = static_cast<unsigned char>(c) & 0x7F;
    if (low == 0 && c != '\0')
        return 128;
    return static_cast<std::int16_t>(low);
}

// What may follow the end of the pattern: blanks, all eight bits compared.
bool only_blanks(const char* name)
{
    for (; *name == ' '; ++name) {
    }
    return *name == '\0';
}

bool match(const char* name, const char* pattern);

bool match_star(const char* name, const char* pattern)
{
    if (*pattern == '\0')
        return true;
    // The rest of the pattern is never tried on the end of the name itself.
    for (; *name != '\0'; ++name) {
        if (match(name, pattern))
            return true;
    }
    return false;
}

bool match_set(const char* name, std::int16_t cur, const char* pattern)
{
    // A set stands for one name character; past the end of the name there
    // is none, and a range with a negative low bound would otherwise hit
    // the terminator and step beyond it.
    if (cur == 0)
        return false;
    int hits = 0;
    std::int16_t low = above_every_character;
    for (;;) {
        char m = *pattern++;
        if (m == '\0')
            return false;
        if (m == ']')
            return hits != 0 && match(name + 1, pattern);
        if (m == '-') {
            // Without a low bound at or below cur the "-" is no range.
            if (low > cur)
                continue;
            char high = *pattern++;
            if (high == '\0')
                return false;
            if (widened(high) >= cur)
                ++hits;
            continue;
        }
        low = widened(m);
        if (low == cur)
            ++hits;
    }
}

// A literal equal to cur has been taken: the rest of the run compares all
// eight bits, and a wildcard starts a fresh step.
bool match_literal_run(const char* name, const char* pattern)
{
    for (;; ++name, ++pattern) {
        char t = *pattern;
        if (t == '\0')
            return only_blanks(name);
        if (t == '*' || t == '?' || t == '[')
            return match(name, pattern);
        if (*name != t)
            return false;
    }
}

bool match(const char* name, const char* pattern)
{
    std::int16_t cur = step_character(*name);
    char t = *pattern++;
    switch (t) {
    case '\0':
        if (cur == 0)
            return true;
        return cur == ' ' && only_blanks(name + 1);
    case '*': return match_star(name, pattern);
    case '?': return cur != 0 && match(name + 1, pattern);
    case '[': return match_set(name, cur, pattern);
    default: return widened(t) == cur && match_literal_run(name + 1, pattern);
    }
}

}  // namespace

int pattern_match(const char* name, const char* pattern)
{
    return match(name, pattern) ? 1 : 0;
}
