// Properties and the table and memory opcodes.
#pragma once

#include "core/extern.h"

namespace corvek {

void load_property(zword object, zword property);
void store_property(zword object, zword property, zword value);
void load_next_property(zword object, zword property);
void load_property_address(zword object, zword property);
void load_property_length(zword address);

void load_word(zword array, zword index);
void load_byte(zword array, zword index);
void store_word(zword array, zword index, zword value);
void store_byte(zword array, zword index, zword value);
void scan_data(int count, const zword* operands);
void move_data(zword first, zword second, zword size);

} // namespace corvek
