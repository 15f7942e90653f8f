// Fuzzes check_line: no stores past the name and value areas, the line left
// as it was, the same answer as a plain transcription of the state machine,
// and every accepted value read back the same after rendering. The in-place
// checker must agree with it on every line that in_place_line_length
// accepts, and that must accept just those it should; so must the walk of
// two lines in step.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capcheck/line_reader.h"
#include "capcheck/notation.h"
#include "capcheck/parser.h"
#include "capcheck/parser_reference.h"

namespace {

constexpr std::size_t canary_size = 16;
constexpr unsigned char canary = 0xA5;

// The name or value area with canaries after its terminator's room.
template <std::size_t room>
struct guarded {
    // Arrays of unsigned char need no padding between them, so the first store past the area lands
    // on guard[0].
    unsigned char area[room];
    unsigned char guard[canary_size];

    void arm()
    {
        // The fill is not zero, so a terminator that check_line forgot cannot be there by chance.
        // Arm the areas before the call under test and check them after it.
        std::memset(area, 0x5A, room);
        std::memset(guard, canary, canary_size);
    }
    void check() const
    {
        for (unsigned char g : guard)
            if (g != canary)
                std::abort();
    }
};

// What a value becomes when rendered and read back: a bar run is one
// joiner, and a joiner at the end adds nothing.
std::vector<unsigned char> after_round_trip(const unsigned char* value)
{
    std::vector<unsigned char> out;
    // The bytes a, |, |, b come out as a, |, b, and a, |, | as a alone. A leading bar with
    // something after it would be kept, but check_round_trip returns before it gets here with one.
    for (const unsigned char* v = value; *v != 0; ++v) {
        if (*v == '|' && !out.empty() && out.back() == '|')
            continue;
        out.push_back(*v);
    }
    while (!out.empty() && out.back() == '|')
        out.pop_back();
    return out;
}

// The value must be one that check_line accepted: NUL-terminated and at most 90 bytes, since the
// size of rendered rests on that limit.
void check_round_trip(const unsigned char* value)
{
    char rendered[capability_value_max * rendered_byte_max + 1];
    render_value(value, rendered);
    // This is exactly the room render_value_end may use, in a heap block, so that a store beyond
    // it can be caught. An empty value still gets 16 characters.
    std::vector<char> ended(std::strlen(reinterpret_cast<const char*>(value)) * rendered_byte_max + 16);
    char* end = render_value_end(value, ended.data());
    if (std::string(ended.data(), end) != rendered)
        std::abort();
    // This line can be far longer than capability_line_limit: 90 bytes of 129 render to 1170
    // characters. check_line must still accept it, as the limit belongs to the reader and the
    // in-place checker.
    std::string line = std::string("x=") + rendered + "\n";
    guarded<capability_name_max + 1> name;
    guarded<capability_value_max + 1> back;
    name.arm();
    back.arm();
    int result = check_line(line.c_str(), reinterpret_cast<char*>(name.area), back.area);
    name.check();
    back.check();
    // An accepted value can start with a bar, since \174 writes one (64 + 56 + 4 = 124). It
    // renders as a bare bar, which is a format error right after the equals sign, so the line must
    // be refused.
    if (value[0] == '|') {
        if (result != 0)
            std::abort();
        return;
    }
    std::vector<unsigned char> want = after_round_trip(value);
    if (result != 1 || std::strcmp(reinterpret_cast<char*>(name.area), "x") != 0)
        std::abort();
    if (std::strlen(reinterpret_cast<char*>(back.area)) != want.size() ||
        !std::equal(want.begin(), want.end(), back.area))
        std::abort();
}

// The parser gives the reference's result and, for a good line, its name and value.
void check_against_reference(const char* line, int result, const unsigned char* name, const unsigned char* value)
{
    std::string want_name;
    std::vector<unsigned char> want_value;
    int want = parser_reference::check(reinterpret_cast<const unsigned char*>(line), &want_name, &want_value);
    if (want != result)
        std::abort();
    if (result == 1 && (want_name != reinterpret_cast<const char*>(name) ||
                        std::strlen(reinterpret_cast<const char*>(value)) != want_value.size() ||
                        !std::equal(want_value.begin(), want_value.end(), value)))
        std::abort();
}

// An in-place result for the n bytes at text, held against what check_line
// gives for a copy of them.
void check_as_plain(const unsigned char* text, std::size_t n, int result, const char* name,
                    const unsigned char* value, entry_lengths lengths)
{
    std::string line(reinterpret_cast<const char*>(text), n);
    char plain_name[capability_name_max + 1];
    unsigned char plain_value[capability_value_max + 1];
    int plain = check_line(line.c_str(), plain_name, plain_value);
    if (result != plain)
        std::abort();
    const auto* value_text = reinterpret_cast<const char*>(value);
    if (plain == 1 && (std::strcmp(plain_name, name) != 0 ||
                       std::strcmp(reinterpret_cast<const char*>(plain_value), value_text) != 0 ||
                       lengths.name != static_cast<int>(std::strlen(plain_name)) ||
                       lengths.value != static_cast<int>(std::strlen(value_text))))
        std::abort();
}

// The first line of block, first bytes long, and the one after it when that
// too lies whole in the block: walked in step, each in an exact-size copy,
// they give what check_line gives each alone.
void check_two_in_place(const unsigned char* block, std::size_t room, std::size_t first)
{
    std::size_t second = in_place_line_length(block + first, room - first);
    if (second == 0)
        return;
    const std::size_t lengths[2] = {first, second};
    unsigned char* exact[2];
    std::size_t at = 0;
    for (int k = 0; k < 2; ++k) {
        exact[k] = new unsigned char[lengths[k]];
        std::memcpy(exact[k], block + at, lengths[k]);
        at += lengths[k];
    }
    checked_entry results[2];
    check_two_lines_in_place(exact[0], first, exact[1], second, results);
    at = 0;
    for (int k = 0; k < 2; ++k) {
        const checked_entry& r = results[k];
        check_as_plain(block + at, lengths[k], r.result, r.name, r.value, r.lengths);
        at += lengths[k];
        delete[] exact[k];
    }
}

// The line at the start of data, found where it lies: the bytes after it
// (the rest of the input, then filler) in an exact-size heap block of at
// least the scan's reach, so that a read past that reach is caught. The
// line is then checked in place in a block of its own length, as the parser
// reads nothing past the newline.
void check_in_place(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t reach = 128;
    std::size_t room = std::max(size, reach);
    auto* block = new unsigned char[room];
    std::memcpy(block, data, size);
    std::memset(block + size, 'x', room - size);
    std::size_t want = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(capability_line_limit) && i < size; ++i) {
        if (block[i] == '\n') {
            want = i + 1;
            break;
        }
        if (block[i] == 0 || block[i] >= 0x80)
            break;
    }
    std::size_t n = in_place_line_length(block, room);
    if (n != want)
        std::abort();
    if (n != 0) {
        auto* exact = new unsigned char[n];
        std::memcpy(exact, block, n);
        guarded<capability_name_max + 1> name;
        guarded<capability_value_max + 1> value;
        name.arm();
        value.arm();
        entry_lengths lengths{-1, -1};
        auto* name_area = reinterpret_cast<char*>(name.area);
        int result = check_line_in_place(exact, n, name_area, value.area, &lengths);
        name.check();
        value.check();
        if (std::memcmp(exact, data, n) != 0)
            std::abort();
        check_as_plain(block, n, result, name_area, value.area, lengths);
        delete[] exact;
        check_two_in_place(block, room, n);
    }
    delete[] block;
}

}  // namespace

// libFuzzer calls this once for each input, and an abort is what reports a failure. No state is
// carried from one input to the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size heap copy, so that reading past the NUL is caught.
    char* line = new char[size + 1];
    std::memcpy(line, data, size);
    line[size] = '\0';
    // The size is given because the input may hold NULs of its own; the terminator is compared
    // too.
    std::string before(line, size + 1);

    guarded<capability_name_max + 1> name;
    guarded<capability_value_max + 1> value;
    name.arm();
    value.arm();
    int result = check_line(line, reinterpret_cast<char*>(name.area), value.area);
    name.check();
    value.check();
    if (before != std::string(line, size + 1) || (result != 0 && result != 1))
        std::abort();
    check_against_reference(line, result, name.area, value.area);
    if (result == 1) {
        if (std::strlen(reinterpret_cast<char*>(name.area)) > capability_name_max ||
            std::strlen(reinterpret_cast<char*>(value.area)) > capability_value_max)
            std::abort();
        check_round_trip(value.area);
    }
    delete[] line;
    // This takes the raw input, without the added NUL, because an in-place line is bounded by its
    // newline and the bytes after it.
    check_in_place(data, size);
    return 0;
}
