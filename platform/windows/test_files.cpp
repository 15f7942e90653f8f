// The file calls of tests/helpers/run_program.h for the unit tests, until
// the helpers build on Windows; they go when that lands. make_temp_dir
// makes its folder under the host's TEMP.
#include <stdlib.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/windows/test_support.h"
#include "tests/helpers/run_program.h"

namespace test_helpers {

std::string make_temp_dir()
{
    char base[MAX_PATH + 1];
    DWORD n = ::GetTempPathA(sizeof base, base);
    std::string parent = n > 0 && n < sizeof base ? std::string(base, n) : windows_test::host_directory();
    while (!parent.empty() && (parent.back() == '\\' || parent.back() == '/'))
        parent.pop_back();
    return windows_test::make_temp_dir(parent);
}

void remove_tree(const std::string& path)
{
    windows_test::remove_tree(path);
}

std::string read_file(const std::string& path)
{
    return windows_test::read_file(path);
}

void write_file(const std::string& path, const std::string& bytes)
{
    windows_test::write_file(path, bytes);
}

// The C runtime's variables and the host's at once: a program started next
// gets them too.
std::optional<std::string> set_env(const std::string& name, const std::optional<std::string>& value)
{
    const char* old = std::getenv(name.c_str());
    std::optional<std::string> previous = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    // An empty value removes the variable.
    (void)::_putenv_s(name.c_str(), value ? value->c_str() : "");
    return previous;
}

}  // namespace test_helpers
