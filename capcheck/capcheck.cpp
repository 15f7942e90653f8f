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

// Reads the next line into area and checks it. 1 or 0 as check_line, -1
// when no line was read.
int check_next_line(stream* input, char* area, char* name, unsigned char* value, entry_lengths* n)
{
    if (read_capability_line(input, area, capability_line_limit) == 0)
        return -1;
    int result = check_line(area, name, value);
    if (result == 1)
        *n = entry_lengths{static_cast<int>(std::strlen(name)),
                           static_cast<int>(std::strlen(reinterpret_cast<const char*>(value)))};
    return result;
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

// The line loop; true when every line was well formed. Lines are checked
// where they lie in the input buffer when they can be, two together where
// the next two both can; the others are read into line first. The counter
// is wide so that an endless input cannot overflow it.
bool check_lines(stream* input, const run& r)
{
    char line[capability_line_limit + 1];
    checked_entry pair[2];
    long long number = 0;
    bool faulty = false;
    while (!platform::stream_eof(input)) {
        const unsigned char* at;
        std::size_t ready = platform::ready_input(input, &at);
        std::size_t second = 0;
        std::size_t first = in_place_line_pair(at, ready, &second);
        if (second != 0) {
            platform::consume_input(input, first + second);
            check_two_lines_in_place(at, first, at + first, second, pair);
            faulty |= !report(r, ++number, pair[0]);
            faulty |= !report(r, ++number, pair[1]);
            continue;
        }
        ++number;
        checked_entry& e = pair[0];
        e.lengths = entry_lengths{0, 0};
        if (first != 0) {
            platform::consume_input(input, first);
            e.result = check_line_in_place(at, first, e.name, e.value, &e.lengths);
            faulty |= !report(r, number, e);
            continue;
        }
        e.result = check_next_line(input, line, e.name, e.value, &e.lengths);
        if (e.result < 0) {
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
        faulty |= !report(r, number, e);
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
