// Fuzzes check_line: no stores past the name and value areas, the line left
// as it was, the same answer as a plain transcription of the state machine,
// and every accepted value read back the same after rendering. The in-place
// checker, by either walk, must agree with it on every line that
// in_place_line_length accepts, and that must accept just those it should.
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

// The state machine as its table reads, a character at a time; bytes above
// 127 in a value are refused, as the parser does.
enum class ref_state { line_start, in_name, after_name, in_escape, in_value, in_control, done, after_value, trailer,
                       in_octal, in_key, in_joiner, failed };

bool ref_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool ref_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The line must end with a NUL, and name and value must come in empty, because characters are
// appended and their sizes serve as the length limits. No state reads beyond the NUL.
int reference_check(const unsigned char* l, std::string& name, std::vector<unsigned char>& value)
{
    std::size_t i = 0;
    int result = 0;
    ref_state st = ref_state::line_start;
    while (st != ref_state::done) {
        unsigned char c = l[i];
        switch (st) {
        case ref_state::line_start:
            while (ref_blank(l[i])) ++i;
            c = l[i];
            if (c == '\n' || c == 0) st = ref_state::trailer;
            else if (ref_letter(c)) { name += static_cast<char>(c); ++i; st = ref_state::in_name; }
            else st = ref_state::failed;
            break;
        case ref_state::in_name:
            // The next state is set first so that the length test can replace it; the break there
            // leaves only the while loop. A 21st character fails the line, it is not cut off.
            st = ref_state::after_name;
            while (ref_letter(l[i]) || (l[i] >= '0' && l[i] <= '9') || l[i] == '_') {
                if (name.size() == 20) { st = ref_state::failed; break; }
                name += static_cast<char>(l[i++]);
            }
            break;
        case ref_state::after_name:
            while (ref_blank(l[i])) ++i;
            if (l[i] != '=') { st = ref_state::failed; break; }
            ++i;
            while (ref_blank(l[i])) ++i;
            // Only a bar is refused here. An empty value goes on to in_value, which sees the
            // newline and ends it at once.
            st = l[i] == '|' ? ref_state::failed : ref_state::in_value;
            break;
        case ref_state::in_escape: {
            const char* from = "E\\^<bfnrt";
            const unsigned char to[] = {27, 92, 94, 60, 8, 12, 10, 13, 9};
            // Failure is the default and a match replaces it. For an octal code i stays on the
            // first digit, where in_octal expects it.
            st = ref_state::failed;
            if (c >= '0' && c <= '3') { st = ref_state::in_octal; break; }
            for (int k = 0; k < 9; ++k)
                if (c == static_cast<unsigned char>(from[k])) { value.push_back(to[k]); ++i; st = ref_state::in_value; }
            break;
        }
        case ref_state::in_value:
            // The characters that end a value are tested before its size, so a value of exactly 90
            // bytes can still end. The size test below also serves the escape, control, octal and
            // key states, which add one byte each without testing again.
            if (c == '\n' || ref_blank(c) || c == '|' || c == 0) st = ref_state::after_value;
            else if (c < 33 || c >= 127 || value.size() == 90) st = ref_state::failed;
            else {
                ++i;
                if (c == '\\') st = ref_state::in_escape;
                else if (c == '^') st = ref_state::in_control;
                else if (c == '<') st = ref_state::in_key;
                else value.push_back(c);
            }
            break;
        case ref_state::in_control:
            // Both ^a and ^A give 1. The range starts at 65 because ^@ would give 0, which would
            // end the value early; 95, the underscore, gives 31.
            if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
            if (c < 65 || c > 95) st = ref_state::failed;
            else { value.push_back(static_cast<unsigned char>(c - 64)); ++i; st = ref_state::in_value; }
            break;
        case ref_state::after_value:
            while (ref_blank(l[i])) ++i;
            st = l[i] == '|' ? ref_state::in_joiner : ref_state::trailer;
            break;
        case ref_state::trailer:
            while (l[i] != '\n' && l[i] != 0) ++i;
            if (l[i] == '\n') { result = 1; st = ref_state::done; }
            else st = ref_state::failed;
            break;
        case ref_state::in_octal: {
            auto octal = [](unsigned char d) { return d >= '0' && d <= '7'; };
            // The order matters: when the second character is the newline or the NUL, the third is
            // not read.
            if (!octal(l[i + 1]) || !octal(l[i + 2])) { st = ref_state::failed; break; }
            // For \377 this is 192 + 56 + 7 = 255, the highest possible since the first digit is
            // at most 3. \000 is refused because a NUL would end the value.
            int byte = (c - '0') * 64 + (l[i + 1] - '0') * 8 + (l[i + 2] - '0');
            if (byte == 0) { st = ref_state::failed; break; }
            value.push_back(static_cast<unsigned char>(byte));
            i += 3;
            st = ref_state::in_value;
            break;
        }
        case ref_state::in_key: {
            std::size_t e = i;
            while (l[e] >= 33 && l[e] <= 126 && l[e] != '>') ++e;
            st = ref_state::failed;
            if (l[e] != '>') break;
            // i is already past the opening bracket, so the text starts one character back and
            // takes in both brackets: for <f1>, e - i is 2 and the text has 4 characters.
            std::string text(reinterpret_cast<const char*>(l + i - 1), e - i + 2);
            // Codes 161 to 191 render as octal text starting with a backslash, so they can never
            // equal a text that starts with a bracket; only 128 to 160 can match.
            for (int k = 128; k <= 191; ++k)
                if (text == render_code(k)) { value.push_back(static_cast<unsigned char>(k)); i = e + 1; st = ref_state::in_value; break; }
            break;
        }
        case ref_state::in_joiner:
            while (l[i] == '|' || ref_blank(l[i])) ++i;
            // Bars at the end of a line add nothing, so they may follow a value of 90 bytes. With
            // another item after them the joiner would be the 91st byte, and the line fails.
            if (l[i] == '\n' || l[i] == 0) st = ref_state::trailer;
            else if (value.size() == 90) st = ref_state::failed;
            else { value.push_back('|'); st = ref_state::in_value; }
            break;
        case ref_state::failed: result = 0; st = ref_state::done; break;
        case ref_state::done: break;
        }
    }
    return result;
}

// The parser gives the reference's result and, for a good line, its name and value.
void check_against_reference(const char* line, int result, const unsigned char* name, const unsigned char* value)
{
    std::string want_name;
    std::vector<unsigned char> want_value;
    int want = reference_check(reinterpret_cast<const unsigned char*>(line), want_name, want_value);
    if (want != result)
        std::abort();
    // Name and value are compared only for a good line, as they mean nothing after a format error.
    if (result == 1 && (want_name != reinterpret_cast<const char*>(name) ||
                        std::strlen(reinterpret_cast<const char*>(value)) != want_value.size() ||
                        !std::equal(want_value.begin(), want_value.end(), value)))
        std::abort();
}

// The line at the start of data, checked where it lies: bytes after it (the
// rest of the input, then filler) in an exact-size heap block, so that a
// read past the reach promised is caught.
void check_in_place(const std::uint8_t* data, std::size_t size)
{
    // The longest line that counts has 121 bytes, so a block of 160 leaves at least 39 after it.
    // The rule of 16 bytes after the line is thus met in each run, and acceptance depends on the
    // line alone.
    constexpr std::size_t least = 160;
    std::size_t room = std::max(size, least);
    auto* block = new unsigned char[room];
    std::memcpy(block, data, size);
    std::memset(block + size, 'x', room - size);
    std::size_t want = 0;
    // The expected length is worked out from the rules: 4 for "a=b\n", and 0 when a NUL or high
    // byte comes first. The search can stop at size because the filler holds no newline.
    for (std::size_t i = 0; i < static_cast<std::size_t>(capability_line_limit) && i < size; ++i) {
        if (block[i] == '\n') {
            want = i + 1;
            break;
        }
        if (block[i] == 0 || block[i] >= 0x80)
            break;
    }
    std::size_t n = in_place_line_length(block, room);
    if (n != want || (n != 0 && room - n < 16))
        std::abort();
    if (n != 0) {
        // check_line needs a NUL at the end, which the block does not have, so it gets a copy of
        // just the line.
        std::string line(reinterpret_cast<const char*>(block), n);
        char plain_name[capability_name_max + 1];
        unsigned char plain_value[capability_value_max + 1];
        int plain = check_line(line.c_str(), plain_name, plain_value);
        // Walk 0 takes the ordinary entry, and 1 and 2 each force one walk. The areas are new in
        // each round, so one walk's output cannot pass for another's.
        for (int walk = 0; walk < 3; ++walk) {
            guarded<capability_name_max + 1> name;
            guarded<capability_value_max + 1> value;
            name.arm();
            value.arm();
            // No length is -1, so a walk that succeeds without setting both lengths is caught.
            entry_lengths lengths{-1, -1};
            auto* name_area = reinterpret_cast<char*>(name.area);
            int result = walk == 0   ? check_line_in_place(block, n, name_area, value.area, &lengths)
                         : walk == 1 ? check_line_in_place_walking(line_walk::by_steps, block, n, name_area, value.area, &lengths)
                                     : check_line_in_place_walking(line_walk::by_bytes, block, n, name_area, value.area, &lengths);
            name.check();
            value.check();
            if (std::memcmp(block, data, size) != 0 || result != plain)
                std::abort();
            if (result == 1 && (std::strcmp(plain_name, name_area) != 0 ||
                                std::strcmp(reinterpret_cast<char*>(plain_value), reinterpret_cast<char*>(value.area)) != 0 ||
                                lengths.name != static_cast<int>(std::strlen(plain_name)) ||
                                lengths.value != static_cast<int>(std::strlen(reinterpret_cast<char*>(plain_value)))))
                std::abort();
        }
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
