// Fuzzes the capability line's parser and reader. check_line: no stores past
// the name and value areas, the line left as it was, the same answer as a
// plain transcription of the state machine, and every accepted value read
// back the same after rendering. plain_lines, at every position of the
// input: just the lines it should find, each of which both walks check as
// the transcription does, alone and together. The reader, over the input as
// a stream: every line as a byte-at-a-time reader takes it, checked.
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
#include "tests/helpers/memory_stream.h"
#include "tests/reference/parser_reference.h"

namespace {

constexpr std::size_t canary_size = 16;
constexpr unsigned char canary = 0xA5;

void require(bool holds)
{
    if (!holds)
        std::abort();
}

// The name or value area with canaries after its terminator's room.
template <std::size_t room>
struct guarded {
    unsigned char area[room];
    unsigned char guard[canary_size];

    void arm()
    {
        std::memset(area, 0x5A, room);
        std::memset(guard, canary, canary_size);
    }
    void check() const
    {
        for (unsigned char g : guard)
            require(g == canary);
    }
};

// What a value becomes when rendered and read back: a bar run is one
// joiner, and a joiner at the end adds nothing.
std::vector<unsigned char> after_round_trip(const unsigned char* value)
{
    std::vector<unsigned char> out;
    for (const unsigned char* v = value; *v != 0; ++v) {
        if (*v == '|' && !out.empty() && out.back() == '|')
            continue;
        out.push_back(*v);
    }
    while (!out.empty() && out.back() == '|')
        out.pop_back();
    return out;
}

void check_round_trip(const unsigned char* value)
{
    std::vector<char> rendered(std::strlen(reinterpret_cast<const char*>(value)) * rendered_byte_max + 16);
    char* end = render_value_end(value, rendered.data());
    std::string line = "x=" + std::string(rendered.data(), end) + "\n";
    guarded<capability_name_max + 1> name;
    guarded<capability_value_max + 1> back;
    name.arm();
    back.arm();
    int result = check_line(line.c_str(), reinterpret_cast<char*>(name.area), back.area);
    name.check();
    back.check();
    if (value[0] == '|') {
        require(result == 0);
        return;
    }
    std::vector<unsigned char> want = after_round_trip(value);
    require(result == 1 && std::strcmp(reinterpret_cast<char*>(name.area), "x") == 0);
    require(std::strlen(reinterpret_cast<char*>(back.area)) == want.size() &&
            std::equal(want.begin(), want.end(), back.area));
}

// The reference's answer for the n bytes at text (a line's text, ending with
// its newline or a NUL).
struct answer {
    int result;
    std::string name;
    std::vector<unsigned char> value;
};

answer reference_of(const unsigned char* text, std::size_t n)
{
    std::string line(reinterpret_cast<const char*>(text), n);
    answer a{0, "", {}};
    a.result = parser_reference::check(reinterpret_cast<const unsigned char*>(line.c_str()), &a.name, &a.value);
    if (a.result == 0) {
        a.name.clear();
        a.value.clear();
    }
    return a;
}

void check_entry(const checked_entry& e, const answer& want)
{
    require(e.result == want.result);
    require(e.lengths.name == static_cast<int>(want.name.size()) && want.name == e.name);
    require(e.lengths.value == static_cast<int>(want.value.size()) && e.value[e.lengths.value] == 0 &&
            std::equal(want.value.begin(), want.value.end(), e.value));
}

// check_line on the input as one NUL-terminated line, in an exact-size heap
// copy so that a read past the NUL is caught.
void check_one_line(const std::uint8_t* data, std::size_t size)
{
    char* line = new char[size + 1];
    std::memcpy(line, data, size);
    line[size] = '\0';
    std::string before(line, size + 1);
    guarded<capability_name_max + 1> name;
    guarded<capability_value_max + 1> value;
    name.arm();
    value.arm();
    int result = check_line(line, reinterpret_cast<char*>(name.area), value.area);
    name.check();
    value.check();
    require(before == std::string(line, size + 1) && (result == 0 || result == 1));
    std::size_t end = std::strcspn(line, "\n");
    if (line[end] != '\n' || end >= static_cast<std::size_t>(capability_line_limit)) {
        // No line a reader hands on.
        require(result == 0);
    } else {
        answer want = reference_of(reinterpret_cast<const unsigned char*>(line), end + 1);
        require(result == want.result);
        if (result == 1) {
            require(want.name == reinterpret_cast<const char*>(name.area));
            require(std::strlen(reinterpret_cast<const char*>(value.area)) == want.value.size() &&
                    std::equal(want.value.begin(), want.value.end(), value.area));
            check_round_trip(value.area);
        }
    }
    delete[] line;
}

constexpr walk walks[] = {walk::table, walk::steps};

// The line at each position of the input, found where it lies as the reader
// finds it in its buffer, the buffer an exact-size heap block that ends
// with the input, so that a read past the parser's room is caught. Only the
// first bytes, twice the parser's room and more: past them positions hold
// nothing new, and each costs some walks.
void check_every_position(const std::uint8_t* data, std::size_t size)
{
    size = std::min(size, 2 * line_room + 64);
    auto* block = new unsigned char[size];
    std::memcpy(block, data, size);
    // The reference's answer for the line that starts at each position,
    // worked out once.
    std::vector<answer> wanted(size);
    std::vector<bool> known(size);
    auto want = [&](const line_text& line) -> const answer& {
        auto start = static_cast<std::size_t>(line.at - block);
        if (!known[start]) {
            wanted[start] = reference_of(line.at, line.length);
            known[start] = true;
        }
        return wanted[start];
    };
    for (std::size_t at = 0; at < size; ++at) {
        line_text found[lines_at_once];
        int n = plain_lines(block + at, size - at, lines_at_once, found);
        std::size_t start = at;
        for (int k = 0; k < n; ++k) {
            require(found[k].at == block + start && size - start >= line_room);
            require(found[k].length >= 1 && found[k].length <= static_cast<std::size_t>(capability_line_limit));
            std::size_t end = start + found[k].length - 1;
            require(block[end] == '\n');
            for (std::size_t i = start; i < end; ++i)
                require(block[i] != 0 && block[i] < 0x80 && block[i] != '\n');
            start = end + 1;
        }
        if (n == 0 && size - at >= line_room) {
            const auto* newline = static_cast<const unsigned char*>(std::memchr(block + at, '\n', size - at));
            bool plain = newline != nullptr && static_cast<std::size_t>(newline - (block + at)) <
                                                   static_cast<std::size_t>(capability_line_limit);
            for (const unsigned char* c = block + at; plain && c < newline; ++c)
                plain = *c != 0 && *c < 0x80;
            require(!plain);
        }
        for (walk how : walks) {
            checked_entry results[lines_at_once];
            if (n > 0)
                check_lines(how, found, n, results);
            for (int k = 0; k < n; ++k)
                check_entry(results[k], want(found[k]));
        }
    }
    delete[] block;
}

// The input as a stream, read line by line: each line as a byte-at-a-time
// reader takes it (7 bits, at most the limit with its newline, the rest of a
// longer line dropped), checked as the reference says.
void check_stream(const std::uint8_t* data, std::size_t size)
{
    std::vector<unsigned char> area(data, data + size);
    std::size_t area_size = size;
    platform::stream* input = platform::open_memory_stream(area.data(), &area_size, size, "rb");
    require(input != nullptr);
    line_reader reader{input};
    std::string line;
    bool dropping = false;
    for (std::size_t i = 0; i < size; ++i) {
        auto c = static_cast<unsigned char>(data[i] & 127);
        if (dropping) {
            if (c == '\n') {
                const checked_entry* e = next_line(&reader);
                require(e != nullptr && e->result == -1);
                dropping = false;
            }
            continue;
        }
        line += static_cast<char>(c);
        if (c == '\n') {
            const checked_entry* e = next_line(&reader);
            require(e != nullptr);
            std::size_t text = std::min(line.find('\0'), line.size() - 1) + 1;
            check_entry(*e, reference_of(reinterpret_cast<const unsigned char*>(line.data()), text));
            line.clear();
        } else if (line.size() == static_cast<std::size_t>(capability_line_limit)) {
            dropping = true;
            line.clear();
        }
    }
    require(next_line(&reader) == nullptr && platform::stream_eof(input) && !platform::stream_error(input));
    (void)platform::close_stream(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_one_line(data, size);
    check_every_position(data, size);
    check_stream(data, size);
    return 0;
}
