// Resident story memory, the page cache and the code and data readers.
#pragma once

#include <cstdint>

#include "core/extern.h"

namespace corvek {

inline constexpr int PAGE_SIZE = 512;

struct cache_block {
    cache_block* next;
    zword page; // 0: empty
    zbyte bytes[PAGE_SIZE];
};

// Inspection of the cache for tests and diagnostics.
extern cache_block* cache_head;
extern zword last_code_page;
extern cache_block* last_code_block;
extern zword last_data_page;
extern cache_block* last_data_block;

// Most blocks the cache takes at load, the first empty one included; 0 takes
// every page the story has. Tests use it to stand for a machine short of memory.
extern std::uint32_t cache_block_limit;

void load_cache();
void unload_cache();

// Code is read through the cache on every fetch; the remembered block makes
// the common case an index. The slow path finds and remembers the block.
zbyte read_code_byte_from_new_page();
inline zbyte read_code_byte() {
    if (static_cast<zword>(pc >> 9) != last_code_page || last_code_block == nullptr)
        return read_code_byte_from_new_page();
    return last_code_block->bytes[pc++ & 0x1FF];
}
inline zword read_code_word() {
    const zword high = read_code_byte();
    return static_cast<zword>((high << 8) | read_code_byte());
}
zbyte read_data_byte(std::uint32_t& address);
zword read_data_word(std::uint32_t& address);

// Direct access to resident memory for the modules that read and write it
// with 16-bit addresses. An address outside the resident part is bad story
// data and stops the program.
[[noreturn]] void outside_resident_memory(std::uint32_t address);

inline zbyte get_byte(std::uint32_t address) {
    if (address >= data_size)
        outside_resident_memory(address);
    return datap[address];
}
inline zword get_word(std::uint32_t address) {
    if (address + 1 >= data_size)
        outside_resident_memory(address);
    return static_cast<zword>((datap[address] << 8) | datap[address + 1]);
}
inline void set_byte(std::uint32_t address, zbyte value) {
    if (address >= data_size)
        outside_resident_memory(address);
    datap[address] = value;
}
inline void set_word(std::uint32_t address, zword value) {
    if (address + 1 >= data_size)
        outside_resident_memory(address);
    datap[address] = static_cast<zbyte>(value >> 8);
    datap[address + 1] = static_cast<zbyte>(value);
}
// Stops the program unless [address, address + length) lies in resident memory.
inline void check_resident(std::uint32_t address, std::uint32_t length) {
    if (address > data_size || length > data_size - address)
        outside_resident_memory(address);
}

// Story length in bytes: h_file_size * story_scaler.
std::uint32_t story_length();

// Program-start state of this module: releases everything (for tests).
void reset_memory();

} // namespace corvek
