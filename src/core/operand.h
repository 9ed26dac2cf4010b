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

// The store byte or branch bytes at the end of the window: read through the
// code reader, which goes on to the next page.
void store_operand_across_pages(zword value);
void branch_across_pages(bool condition);

// Reads the store byte at pc and stores value there (0 pushes). The rare
// paths here and below end in calls that keep nothing live across them, so
// that the handlers these compile into need no saved registers.
CORVEK_HOT void store_operand(zword value) {
    const zbyte* next = registers.code.next;
    if (next >= registers.code.end) [[unlikely]]
        return store_operand_across_pages(value);
    registers.code.next = next + 1;
    store_result(*next, value);
}

// Branches when condition matches the sense of the branch bytes first and
// (for a long branch) second, which have been read.
CORVEK_HOT void follow_branch(bool condition, zbyte first, zbyte second) {
    std::int32_t offset;
    if (first & 0x40) {
        offset = first & 0x3F;
    } else {
        offset = ((first & 0x3F) << 8) | second;
        if (offset & 0x2000) // 14 bits, signed
            offset -= 0x4000;
    }
    const bool sense = (first & 0x80) != 0;
    if (condition != sense)
        return;
    if (offset == 0 || offset == 1) // return false, return true
        return ret(static_cast<zword>(offset));
    jump_in_window(static_cast<std::uint32_t>(offset) - 2);
}

// Reads the branch bytes at pc and branches when condition matches the
// sense; both bytes of a long branch are read either way.
CORVEK_HOT void conditional_jump(zword condition) {
    const zbyte* next = registers.code.next;
    if (registers.code.end - next < 2) [[unlikely]]
        return branch_across_pages(condition != 0);
    const zbyte first = next[0];
    registers.code.next = next + ((first & 0x40) ? 1 : 2);
    follow_branch(condition != 0, first, next[1]);
}

} // namespace corvek
