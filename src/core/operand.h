// Operand fetch by type, result store and branch decoding: inline, as every
// instruction goes through them.
#pragma once

#include "core/control.h"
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
    return variable_operand(read_code_byte());
}

// Reads the store byte at pc and stores value there (0 pushes).
CORVEK_HOT void store_operand(zword value) { store_result(read_code_byte(), value); }

// Reads the branch bytes at pc and branches when condition matches the
// sense; both bytes of a long branch are read either way.
CORVEK_HOT void conditional_jump(zword condition) {
    const zbyte first = read_code_byte();
    std::int32_t offset;
    if (first & 0x40) {
        offset = first & 0x3F;
    } else {
        offset = ((first & 0x3F) << 8) | read_code_byte();
        if (offset & 0x2000) // 14 bits, signed
            offset -= 0x4000;
    }
    const bool sense = (first & 0x80) != 0;
    if ((condition != 0) != sense)
        return;
    if (offset == 0 || offset == 1) // return false, return true
        ret(static_cast<zword>(offset));
    else
        pc = static_cast<std::uint32_t>(pc + static_cast<std::uint32_t>(offset) - 2);
}

} // namespace corvek
