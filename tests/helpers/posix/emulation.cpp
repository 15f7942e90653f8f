// Telling qemu-user from the processor itself.
#include "tests/helpers/emulation.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace test_helpers {

namespace {

// The emulator's file when one runs this process, else empty.
std::filesystem::path emulator_found()
{
    // qemu-user answers /proc/self/exe with the program it runs; the same
    // link in the thread's own folder is the kernel's, and names qemu.
    std::error_code self_error;
    std::error_code kernel_error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", self_error);
    auto kernel = std::filesystem::read_symlink("/proc/self/task/" + std::to_string(gettid()) + "/exe", kernel_error);
    // A link that cannot be read counts as no emulator, as do two equal links, so a failed lookup
    // has the tests run as on the processor itself.
    if (self_error || kernel_error || self == kernel)
        return {};
    return kernel;
}

// Looked up at the first call and kept for the rest of the process, so later calls read no links.
const std::filesystem::path& emulator()
{
    static const std::filesystem::path found = emulator_found();
    return found;
}

}  // namespace

bool under_emulation()
{
    return !emulator().empty();
}

// With the O flag of binfmt_misc the kernel opens the program and hands the emulator its
// descriptor, which can take number 0 when input was closed.
bool emulator_takes_closed_input()
{
    if (!under_emulation())
        return false;
    std::error_code error;
    // With an error code given, a folder that is missing or unreadable yields no entries, and the
    // answer is false.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/sys/fs/binfmt_misc", error)) {
        std::ifstream in(entry.path());
        std::string line;
        bool enabled = false;
        bool ours = false;
        bool opens = false;
        // An entry counts only when all three hold. The folder's "status" file also says "enabled"
        // but names no interpreter, so it never matches.
        while (std::getline(in, line)) {
            if (line == "enabled")
                enabled = true;
            else if (line.rfind("interpreter ", 0) == 0)
                ours = std::filesystem::weakly_canonical(line.substr(12), error) == emulator();
            else if (line.rfind("flags: ", 0) == 0)
                opens = line.find('O', 7) != std::string::npos;
        }
        if (enabled && ours && opens)
            return true;
    }
    return false;
}

std::string without_emulator_notes(const std::string& err)
{
    if (!under_emulation())
        return err;
    constexpr std::string_view note = "qemu: uncaught target signal ";
    std::string kept;
    for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        // end lies just past the newline, so a kept line keeps its own; a last line without one
        // ends with the text.
        end = end == std::string::npos ? err.size() : end + 1;
        std::string_view line(err.data() + at, end - at);
        if (line.substr(0, note.size()) != note)
            kept += line;
        at = end;
    }
    return kept;
}

}  // namespace test_helpers
