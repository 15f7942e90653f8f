// capcheck: checks a capability file line by line, lists it on request, and
// gives a verdict.
#include <cstring>

#include "capcheck/line_reader.h"
#include "capcheck/notation.h"
#include "capcheck/parser.h"
#include "support/support.h"

namespace {
using platform::stream;

struct run {
    const char* program;    // argument 0 in messages
    const char* file_name;  // "" for standard input
    bool listing;
    stream* out;
    stream* err;
};

[[noreturn]] void usage(const char* program)
{
    (void)platform::print(platform::standard_error(), "usage: %s [-p] [file]\n", program);
    orderly_exit(-1);
}

// Room for the longest listing line with a block of slack for the renderer.
constexpr std::size_t listing_room = capability_name_max + 3 + capability_value_max * rendered_byte_max + 16 + 1;

// "name = value" (or the name alone for an empty value) and its newline, from
// at; the end of the text. at needs room for the name area, " = ", the
// rendered value with a block of slack, and the newline.
unsigned char* put_entry(unsigned char* at, const char* name, const unsigned char* value, entry_lengths n)
{
    // The whole name area, a fixed size: cheaper than a copy by its length.
    std::memcpy(at, name, capability_name_max + 1);
    at += n.name;
    if (n.value != 0) {
        std::memcpy(at, " = ", 3);
        at = reinterpret_cast<unsigned char*>(render_value_end(value, reinterpret_cast<char*>(at + 3)));
    }
    *at++ = '\n';
    return at;
}

// Writes the listing line straight into the output buffer when it has the
// room (as put_byte does), else in one piece through write_bytes.
void list_entry(stream* out, const char* name, const unsigned char* value, entry_lengths n)
{
    std::size_t most = capability_name_max + 1 + 3 + static_cast<std::size_t>(n.value) * rendered_byte_max + 16 + 1;
    if (unsigned char* at = platform::output_room(out, most)) {
        platform::commit_output(out, static_cast<std::size_t>(put_entry(at, name, value, n) - at));
        return;
    }
    unsigned char line[listing_room];
    unsigned char* end = put_entry(line, name, value, n);
    (void)platform::write_bytes(out, line, static_cast<std::size_t>(end - line));
}

// Reports a checked line: listed when asked for, a message when faulty.
// False for a faulty line.
bool report(const run& r, long long number, const checked_entry& e)
{
    if (e.result == 0) {
        (void)platform::print(r.err, "%s: Format error on line # %lld.\n", r.program, number);
        return false;
    }
    if (r.listing)
        list_entry(r.out, e.name, e.value, e.lengths);
    return true;
}

// The line loop; true when every line was well formed. The counter is wide
// so that an endless input cannot overflow it.
bool check_lines(stream* input, const run& r)
{
    line_reader reader{input};
    long long number = 0;
    bool faulty = false;
    while (const checked_entry* e = next_line(&reader)) {
        ++number;
        if (e->result >= 0) {
            faulty |= !report(r, number, *e);
            continue;
        }
        faulty = true;
        (void)platform::print(r.err, "%s: Error reading line # %lld.\n", r.program, number);
        // A failed read fails again: report it once and stop.
        if (platform::stream_error(input))
            break;
    }
    return !faulty;
}

// The listing, the verdict and the version line are the result: one that
// could not be written fails the run. Told now, while standard error is
// still the real one; the orderly exit then has nothing left to flush.
[[noreturn]] void finish(const run& r, int status)
{
    if (platform::flush_stream(r.out) != 0 || platform::stream_error(r.out)) {
        (void)platform::print(r.err, "%s: cannot write standard output\n", r.program);
        status = -1;
    }
    orderly_exit(status);
}

}  // namespace

int main(int argc, char** argv)
{
    run r{program_name(argc, argv, "capcheck"), "", false, platform::standard_output(), platform::standard_error()};
    if (argc == 2 && std::strcmp(argv[1], "-version") == 0) {
        (void)platform::print(r.out, "%s %s %s %s %s\n", "3.2-860623", "DRAVOLK", "", "", "MULTI-USR 01");
        finish(r, 0);
    }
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
        input = managed_open(r.file_name, "r", MF_TEXT);
        if (input == nullptr) {
            (void)platform::print(r.err, "%s: unable to open kelvane capability file '%s'\n", r.program, r.file_name);
            orderly_exit(-1);
        }
    }

    bool ok = check_lines(input, r);
    (void)platform::print(r.out, ok ? "Tervix file %s is ok.\n" : "Tervix file %s is NOT ok.\n", r.file_name);
    finish(r, ok ? 0 : -1);
}
