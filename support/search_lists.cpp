// Search lists: colon-separated directories with $VARIABLE references,
// walked one candidate at a time, and the open of the first that opens.
#include <cstdlib>
#include <cstring>

#include "support/support.h"

namespace {

constexpr std::size_t search_buffer_size = 226;

// The search-list walk: where the next entry begins (nullptr when the list
// is used up), the candidate handed out, and the variable name being read.
const char* search_cursor;
char search_result[search_buffer_size];
char search_variable[search_buffer_size];

// Appends n bytes to the candidate; false when they would not fit.
bool append_text(std::size_t* length, const char* text, std::size_t n)
{
    if (n >= search_buffer_size - *length)
        return false;
    std::memcpy(search_result + *length, text, n);
    *length += n;
    search_result[*length] = '\0';
    return true;
}

// Expands the variable whose name starts at p into the candidate. Returns
// where reading resumes; *usable is cleared for an unset variable or one
// that does not fit.
const char* expand_variable(const char* p, std::size_t* length, bool* usable)
{
    std::size_t n = std::strcspn(p, ":\\");
    if (n >= search_buffer_size) {
        *usable = false;
        return p + n;
    }
    std::memcpy(search_variable, p, n);
    search_variable[n] = '\0';
    const char* value = std::getenv(search_variable);
    if (value == nullptr || !append_text(length, value, std::strlen(value)))
        *usable = false;
    return p + n;
}

}  // namespace

const char* search_list_next(const char* list, const char* file_name)
{
    if (list != nullptr)
        search_cursor = list;
    if (search_cursor == nullptr)
        return nullptr;
    const char* p = search_cursor;
    std::size_t length = 0;
    bool usable = true;
    search_result[0] = '\0';
    while (*p != '\0' && *p != ':') {
        if (*p == '$')
            p = expand_variable(p + 1, &length, &usable);
        else if (!append_text(&length, p++, 1))
            usable = false;
    }
    search_cursor = *p == ':' ? p + 1 : nullptr;
    if (usable && length > 0 && search_result[length - 1] != '\\')
        usable = append_text(&length, "\\", 1);
    if (usable)
        usable = append_text(&length, file_name, std::strlen(file_name));
    if (!usable)
        search_result[0] = '\0';
    return search_result;
}

int open_on_search_list(const char* list, const char* file_name, int open_flags, unsigned flags)
{
    for (const char* candidate = search_list_next(list, file_name); candidate != nullptr;
         candidate = search_list_next(nullptr, file_name)) {
        if (*candidate == '\0')
            continue;
        int fd = managed_open_fd(candidate, open_flags, flags, platform::perm_writable);
        if (fd >= 0)
            return fd;
    }
    return -1;
}
