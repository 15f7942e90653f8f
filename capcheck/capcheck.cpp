// capcheck: checks a capability file line by line, lists it on request, and
// gives a verdict.
#include <cstring>

#include "capcheck/capability.h"
#include "support/support.h"

namespace {

constexpr unsigned text_mode_flags = 0x0001;

struct run {
    const char* program;    // argument 0 in messages
    const char* file_name;  // "" for standard input
    bool listing;
    stream* out;
    stream* err;
};

// A kernel may hand an empty argument 0 to a program started with no
// arguments at all; neither gives a usable name.
const char* program_name(int argc, char** argv)
{
    if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0')
        return "capcheck";
    return argv[0];
}

[[noreturn]] void usage(const char* program)
{
    (void)platform::print(platform::standard_error(), "usage: %s [-p] [file]\n", program);
    orderly_exit(-1);
}

// Writes "name = value" (or the name alone for an empty value) in one piece.
void list_entry(stream* out, const char* name, const unsigned char* value)
{
    char line[capability_name_max + 3 + capability_value_max * rendered_byte_max + 2];
    // The whole name area, a fixed size: cheaper than a copy by its length.
    std::memcpy(line, name, capability_name_max + 1);
    std::size_t n = std::strlen(name);
    if (value[0] != 0) {
        std::memcpy(line + n, " = ", 3);
        n += 3;
        render_value(value, line + n);
        n += std::strlen(line + n);
    }
    line[n++] = '\n';
    (void)platform::write_bytes(out, line, n);
}

// The line loop; true when every line was well formed. The counter is wide
// so that an endless input cannot overflow it.
bool check_lines(stream* input, const run& r)
{
    char line[capability_line_limit + 1];
    char name[capability_name_max + 1];
    unsigned char value[capability_value_max + 1];
    long long number = 0;
    bool faulty = false;
    while (!platform::stream_eof(input)) {
        ++number;
        if (read_capability_line(input, line, capability_line_limit) == 0) {
            bool failed = platform::stream_error(input);
            if (!failed && platform::stream_eof(input))
                break;
            faulty = true;
            (void)platform::print(r.err, "%s: Error reading line # %lld.\n", r.program, number);
            // A failed read fails again: report it once and stop.
            if (failed)
                break;
            continue;
        }
        if (check_line(line, name, value) == 0) {
            faulty = true;
            (void)platform::print(r.err, "%s: Format error on line # %lld.\n", r.program, number);
            continue;
        }
        if (r.listing)
            list_entry(r.out, name, value);
    }
    return !faulty;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "-version") == 0) {
        (void)platform::print(platform::standard_output(), "%s %s %s %s %s\n", "3.2-860623", "DRAVOLK", "", "",
                              "MULTI-USR 01");
        orderly_exit(0);
    }
    run r{program_name(argc, argv), "", false, platform::standard_output(), platform::standard_error()};
    if (argc < 1 || argc > 3)
        usage(r.program);

    int file_argument = 1;
    if (argc > 1 && argv[1][0] == '-') {
        if (argv[1][1] != 'p')
            usage(r.program);
        r.listing = true;
        file_argument = 2;
    }

    stream* input = platform::standard_input();
    if (file_argument < argc) {
        r.file_name = argv[file_argument];
        input = managed_open(r.file_name, "r", text_mode_flags);
        if (input == nullptr) {
            (void)platform::print(r.err, "%s: unable to open kelvane capability file '%s'\n", r.program, r.file_name);
            orderly_exit(-1);
        }
    }

    bool ok = check_lines(input, r);
    (void)platform::print(r.out, ok ? "Tervix file %s is ok.\n" : "Tervix file %s is NOT ok.\n", r.file_name);
    orderly_exit(ok ? 0 : -1);
}
