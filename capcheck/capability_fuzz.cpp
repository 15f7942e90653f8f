// Fuzzes check_line: no stores past the name and value areas, the line left
// as it was, and every accepted value read back the same after rendering.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capcheck/capability.h"

namespace {

constexpr std::size_t canary_size = 16;
constexpr unsigned char canary = 0xA5;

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
            if (g != canary)
                std::abort();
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
    char rendered[capability_value_max * rendered_byte_max + 1];
    render_value(value, rendered);
    std::string line = std::string("x=") + rendered + "\n";
    guarded<capability_name_max + 1> name;
    guarded<capability_value_max + 1> back;
    name.arm();
    back.arm();
    int result = check_line(line.c_str(), reinterpret_cast<char*>(name.area), back.area);
    name.check();
    back.check();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size heap copy, so that reading past the NUL is caught.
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
    if (before != std::string(line, size + 1) || (result != 0 && result != 1))
        std::abort();
    if (result == 1) {
        if (std::strlen(reinterpret_cast<char*>(name.area)) > capability_name_max ||
            std::strlen(reinterpret_cast<char*>(value.area)) > capability_value_max)
            std::abort();
        check_round_trip(value.area);
    }
    delete[] line;
    return 0;
}
