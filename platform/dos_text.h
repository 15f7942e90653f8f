// DOS text as the streams read it, over a block of bytes in memory: shared
// by every host, and free of any file.
#pragma once

#include <cstddef>

namespace platform {

// What translate_dos_text made of a block.
struct dos_text_block {
    std::size_t length;   // bytes of text now at the start of the block
    std::size_t dropped;  // CRs dropped, for finding the host offset again
    bool ended;           // a Ctrl-Z ended the text within the block
    bool cr_held;         // the block's last byte, a CR, is left out: see below
};

// Makes the n bytes at block DOS text in place: a Ctrl-Z ends the text
// (it and all after it are gone), a CR directly before an LF is dropped,
// every other byte stays. A CR that ends the block cannot be judged before
// the next byte is known: unless a Ctrl-Z ended the text, it is left out
// and reported held, and the caller puts it in front of the next block, or
// hands it out as it is when the input ends there.
dos_text_block translate_dos_text(unsigned char* block, std::size_t n);

}  // namespace platform
