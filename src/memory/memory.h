// Resident story memory, the page cache and the code and data readers.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "core/extern.h"

namespace corvek {

inline constexpr int PAGE_BYTES = 512;
// The longest run of instruction bytes the loop decodes at once: 0xBE, the
// opcode, a type word and eight large constants.
inline constexpr int LONGEST_DECODE = 20;

struct cache_block {
    cache_block* next;
    zword page; // 0: empty
    // The page, and when `following` is set the first bytes of the next page
    // of the story file after it, so that an instruction that starts near
    // the end of the page is decoded without crossing blocks.
    zbyte bytes[PAGE_BYTES + LONGEST_DECODE];
    bool following;
    // Where the code window's decode_end lies in this block: the end of the
    // page when the following bytes are there, else LONGEST_DECODE before it.
    const zbyte* decode_end;
    std::uint64_t last_used; // the block's place in the list (memory.cpp)
};

// Inspection of the cache for tests and diagnostics: the first block of the
// list, which this puts in its order (most recently used first) through next.
// The readers' remembered pages and the block limit are in memory
// (core/extern.h).
cache_block* cache_list();

void load_cache();
void unload_cache();

// Code is read through the cache: the code window (core/extern.h) points
// into the block of pc's page, so that a fetch inside the page is a compare
// and a load. At the end of the page, or after pc went to another page, the
// window is opened on the block of pc's page: the remembered block when it
// is that page's, else the one find_cache_block gives. Its decode_end lies
// LONGEST_DECODE bytes before the end of the page, or at the end when the
// block holds the bytes that follow the page.
void open_code_window();
// Sets pc and opens the window at once, for a fetch that follows at once.
void open_code_window_at(std::uint32_t address);

// The common case of open_code_window_at, for calls and returns to compile
// in: a page that the code reader remembers, or one of the story that the
// cache holds. Returns false, having done nothing, in the other cases.
// What it reads belongs to this module (memory.cpp keeps it up to date).
// The window's fields but code.next, which the caller sets at once to the
// byte at address that this returns (or to a byte after it on the page), so
// that the pointer is stored once; null, having done nothing, in the other
// cases.
CORVEK_HOT const zbyte* open_cached_code_window_on(std::uint32_t address) {
    const auto page = static_cast<zword>(address >> 9);
    cache_block* block = memory.last_code_block;
    if (page != memory.last_code_page || block == nullptr) {
        // Page 0 has no block here: it is the empty marker.
        if (page >= memory.page_count || (block = memory.page_blocks[page]) == nullptr) [[unlikely]]
            return nullptr;
        block->last_used = ++memory.cache_uses; // to the front of the list
        memory.last_code_block = block;
        memory.last_code_page = page;
    }
    const zbyte* start = block->bytes;
    registers.code.start = start;
    registers.code.end = start + PAGE_BYTES;
    // While the loop is to end, before its next instruction, decode_end
    // stays at the start.
    registers.code.decode_end = registers.interpreter_state == 1 ? block->decode_end : start;
    registers.code.start_pc = address & ~static_cast<std::uint32_t>(0x1FF);
    return start + (address & 0x1FF);
}
CORVEK_HOT bool open_cached_code_window_at(std::uint32_t address) {
    const zbyte* next = open_cached_code_window_on(address);
    if (next == nullptr) [[unlikely]]
        return false;
    registers.code.next = next;
    return true;
}
inline void close_code_window() { close_code_window_at(pc); }
// pc + delta in 32 bits, for a jump or branch whose bytes came from the
// window: it is open on a page, so a move inside it is one compare.
CORVEK_HOT void jump_in_window(std::uint32_t delta) {
    code_window& code = registers.code;
    const std::uint32_t offset = static_cast<std::uint32_t>(code.next - code.start) + delta;
    if (offset < PAGE_BYTES)
        code.next = code.start + offset;
    else
        close_code_window_at(code.start_pc + offset);
}
CORVEK_HOT zbyte read_code_byte() {
    if (registers.code.next >= registers.code.end) [[unlikely]]
        open_code_window();
    return *registers.code.next++;
}
inline zword read_code_word() {
    if (registers.code.end - registers.code.next >= 2) [[likely]] {
        const zword word = be16(registers.code.next);
        registers.code.next += 2;
        return word;
    }
    const zword high = read_code_byte();
    return static_cast<zword>((high << 8) | read_code_byte());
}

// Data below data_size comes from resident memory, the rest through the
// cache with the data reader's own remembered page. The addresses go to the
// calls by value, so that the common case keeps them in registers.
zbyte data_byte_from_cache(std::uint32_t address);
zword data_word_beyond_resident(std::uint32_t address);
inline zbyte read_data_byte(std::uint32_t& address) {
    const std::uint32_t at = address++;
    if (at < memory.data_size) [[likely]]
        return memory.datap[at];
    return data_byte_from_cache(at);
}
inline zword read_data_word(std::uint32_t& address) {
    const std::uint32_t at = address;
    address = at + 2;
    if (at + 1 < memory.data_size) [[likely]]
        return be16(memory.datap + at);
    return data_word_beyond_resident(at);
}

// Direct access to resident memory for the modules that read and write it
// with 16-bit addresses. An address outside the resident part is bad story
// data and stops the program; so is a store outside dynamic memory, which
// every write of the story goes through.
[[noreturn]] void outside_resident_memory(std::uint32_t address);
[[noreturn]] void store_outside_dynamic_memory(std::uint32_t address);

inline zbyte get_byte(std::uint32_t address) {
    if (address >= memory.data_size)
        outside_resident_memory(address);
    return memory.datap[address];
}
CORVEK_HOT zword get_word(std::uint32_t address) {
    if (address + 1 >= memory.data_size)
        outside_resident_memory(address);
    return be16(memory.datap + address);
}
inline void set_byte(std::uint32_t address, zbyte value) {
    if (address >= memory.dynamic_size)
        store_outside_dynamic_memory(address);
    memory.datap[address] = value;
}
CORVEK_HOT void set_word(std::uint32_t address, zword value) {
    if (address + 1 >= memory.dynamic_size)
        store_outside_dynamic_memory(address);
    put_be16(memory.datap + address, value);
}
// Stops the program unless [address, address + length) lies in resident memory.
inline void check_resident(std::uint32_t address, std::uint32_t length) {
    if (address > memory.data_size || length > memory.data_size - address)
        outside_resident_memory(address);
}
// The same for a story table that is to be written: in dynamic memory.
inline void check_dynamic(std::uint32_t address, std::uint32_t length) {
    if (address > memory.dynamic_size || length > memory.dynamic_size - address)
        store_outside_dynamic_memory(address);
}

// Story length in bytes: h_file_size * length_scaler.
std::uint32_t story_length();

// Program-start state of this module: releases everything (for tests).
void reset_memory();

} // namespace corvek
