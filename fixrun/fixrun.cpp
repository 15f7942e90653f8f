// fixrun: runs KADRO with a fixed command line built from two arguments and
// ends with its status.
#include <cstdio>
#include <cstring>

#include "support/support.h"

namespace {

constexpr char command_template[] = "KADRO VELMAR -18 %s %s qtpan372";
constexpr std::size_t command_buffer_size = 80;
// The template less its two "%s": what is left of the buffer, terminator
// excepted, is the room for arguments 3 and 4.
constexpr std::size_t fixed_characters = sizeof command_template - 1 - 4;
static_assert(fixed_characters == 27);
constexpr std::size_t argument_room = command_buffer_size - 1 - fixed_characters;

constexpr int nothing_started = 255;

int usage(const char* program)
{
    (void)platform::print(platform::standard_error(), "usage: %s w x arg3 arg4\n", program);
    return nothing_started;
}

// KADRO started directly and never through the interpreter: the words of
// the line are its arguments, as run_command's direct start gives them.
int run_kadro_only(const char* program, char* line)
{
    int count = 0;
    char* words[word_list_size];
    split_words(line, &count, words);
    int result = spawn_in_saved_directory(0, words[0], words);
    if (result == -1) {
        (void)platform::print(platform::standard_error(), "%s: cannot start KADRO\n", program);
        return nothing_started;
    }
    return result;
}

// A status below 0 is no exit code: -1 (nothing started) or a child ended
// by an exception where exit codes take 31 bits. Those end as their low 8
// bits, 255 and 128 + n, as the host's shells show them. Any other status
// passes whole: a POSIX host keeps its low 8 bits (0x100 | 128 + n is
// 128 + n there), Windows all of it, so that 256 never reads as success.
int return_code(int status)
{
    return status < 0 ? status & 0xFF : status;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* program = program_name(argc, argv, "fixrun");
    if (argc < 5 || std::strlen(argv[3]) + std::strlen(argv[4]) > argument_room)
        return usage(program);
    char line[command_buffer_size];
    int length = std::snprintf(line, sizeof line, command_template, argv[3], argv[4]);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof line)
        return usage(program);
    // Arguments come from outside: one that the interpreter would act on
    // may only ever become words of KADRO's own argument list.
    if (platform::interpreter_acts_on(argv[3]) || platform::interpreter_acts_on(argv[4]))
        return return_code(run_kadro_only(program, line));
    return return_code(run_command(line));
}
