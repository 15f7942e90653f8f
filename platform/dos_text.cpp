// DOS text translation of a block in place: CR LF to LF, Ctrl-Z as the end.
#include "platform/dos_text.h"

#include <cstdint>
#include <cstring>

namespace platform {

namespace {

constexpr unsigned char ctrl_z = 26;

// Copies bytes from in to *out up to the next CR or to last, whichever
// comes first; eight at a time while a word holds no CR, since text lines
// are too short for a call per line to pay. Where the copy stopped.
const unsigned char* skip_to_cr(const unsigned char* in, const unsigned char* last, unsigned char** out)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    unsigned char* to = *out;
    while (last - in >= 8) {
        std::uint64_t word;
        std::memcpy(&word, in, 8);
        std::uint64_t x = word ^ (ones * '\r');
        if (((x - ones) & ~x & (ones << 7)) != 0)
            break;  // a CR somewhere in the word
        // The word is in hand and wholly used, so its copy may overlap
        // where it came from.
        std::memcpy(to, &word, 8);
        to += 8;
        in += 8;
    }
    while (in < last && *in != '\r')
        *to++ = *in++;
    *out = to;
    return in;
}

}  // namespace

dos_text_block translate_dos_text(unsigned char* block, std::size_t n)
{
    dos_text_block made{n, 0, false, false};
    if (auto* z = static_cast<unsigned char*>(std::memchr(block, ctrl_z, n))) {
        n = made.length = static_cast<std::size_t>(z - block);
        made.ended = true;
    }
    auto* cr = static_cast<unsigned char*>(std::memchr(block, '\r', n));
    if (cr == nullptr)
        return made;
    const unsigned char* last = block + n - 1;  // its next byte is not here yet
    const unsigned char* in = cr;
    unsigned char* out = cr;
    for (;;) {
        in = skip_to_cr(in, last, &out);
        if (in >= last)
            break;
        if (in[1] == '\n')
            ++made.dropped;
        else
            *out++ = '\r';
        ++in;
    }
    if (*last != '\r' || made.ended)
        *out++ = *last;
    else
        made.cr_held = true;
    made.length = static_cast<std::size_t>(out - block);
    return made;
}

}  // namespace platform
