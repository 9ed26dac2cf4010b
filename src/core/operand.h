// Operand fetch by type, result store and branch decoding.
#pragma once

#include "core/extern.h"
#include "core/variable.h"
#include "memory/memory.h"

namespace corvek {

// Operand types of the type bytes.
inline constexpr int OPERAND_LARGE = 0;
inline constexpr int OPERAND_SMALL = 1;
inline constexpr int OPERAND_VARIABLE = 2;
inline constexpr int OPERAND_OMITTED = 3;

inline zword load_operand(int type) {
    if (type == OPERAND_LARGE)
        return read_code_word();
    if (type == OPERAND_SMALL)
        return read_code_byte();
    const zbyte number = read_code_byte();
    return number == 0 ? pop() : load_variable(number);
}
// Reads the store byte at pc and stores value there (0 pushes).
void store_operand(zword value);
// Reads the branch bytes at pc and branches when condition matches the sense.
void conditional_jump(zword condition);

} // namespace corvek
