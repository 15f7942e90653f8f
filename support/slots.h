// The managed file table: what the library keeps for each descriptor it
// opened. Only the library's own sources and its tests see this.
//
// Closing runs the close-time actions, and a delete closes the other
// descriptors of its file, so the table and the actions reach each other.
// The directory records stay out of that loop: they need nothing of the
// table, and the orderly exit and the spooling call on them.
#pragma once

#include <cstdint>

#include "support/support.h"

// The flag-word bits a slot keeps: the close-time actions, the stale-slot
// choice and 0x0800, which does nothing.
constexpr unsigned MF_SLOT_BITS = 0x0F00;

constexpr int managed_table_size = 20;

// One allocation: the record, then the name copy that name points at.
struct file_slot {
    std::uint16_t flags;
    platform::stream* stream;  // qualified: the member shares the type's name
    char* name;
};

// Indexed by descriptor; nullptr for a descriptor the library did not open.
extern file_slot* managed_files[managed_table_size];

// false when no memory is left or fd lies outside the table.
bool register_slot(const char* name, unsigned slot_flags, int fd);

// Runs the close-time actions of fd's slot and frees it.
void release_slot(int fd);
