// Properties and the table and memory opcodes.
#pragma once

#include "core/extern.h"
#include "core/operand.h"
#include "memory/memory.h"

namespace corvek {

void load_property(zword object, zword property);
void store_property(zword object, zword property, zword value);
void load_next_property(zword object, zword property);
void load_property_address(zword object, zword property);
void load_property_length(zword address);

// loadw and loadb: the word or byte index of a table at a 16-bit address.
// Inline, as the instruction loop compiles them into its rows.
inline void load_word(zword array, zword index) {
    std::uint32_t address = static_cast<zword>(array + 2 * index);
    store_operand(read_data_word(address));
}
inline void load_byte(zword array, zword index) {
    std::uint32_t address = static_cast<zword>(array + index);
    store_operand(read_data_byte(address));
}
void store_word(zword array, zword index, zword value);
void store_byte(zword array, zword index, zword value);
void scan_data(int count, const zword* operands);
void move_data(zword first, zword second, zword size);

} // namespace corvek
