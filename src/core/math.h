// Arithmetic, logic, shift, comparison and random-number opcodes. The
// handlers are inline: the instruction loop calls each through its table
// row with the row known when it is compiled, so they compile into it.
#pragma once

#include <cstdint>

#include "core/extern.h"
#include "core/operand.h"

namespace corvek {

[[noreturn]] void division_by_zero();

inline void add(zword a, zword b) { store_operand(static_cast<zword>(a + b)); }
inline void subtract(zword a, zword b) { store_operand(static_cast<zword>(a - b)); }
// Unsigned, as 65535 * 65535 would overflow the int the words promote to.
inline void multiply(zword a, zword b) { store_operand(static_cast<zword>(static_cast<unsigned>(a) * b)); }

// Computed in 32 bits: -32768 / -1 wraps back to -32768.
inline void divide(zword a, zword b) {
    if (b == 0)
        division_by_zero();
    store_operand(static_cast<zword>(static_cast<std::int32_t>(static_cast<std::int16_t>(a)) /
                                     static_cast<std::int16_t>(b)));
}
inline void remainder(zword a, zword b) {
    if (b == 0)
        division_by_zero();
    store_operand(static_cast<zword>(static_cast<std::int32_t>(static_cast<std::int16_t>(a)) %
                                     static_cast<std::int16_t>(b)));
}

inline void or_(zword a, zword b) { store_operand(a | b); }
inline void and_(zword a, zword b) { store_operand(a & b); }
inline void not_(zword a) { store_operand(static_cast<zword>(~a)); }

void shift(zword a, zword b);
void arith_shift(zword a, zword b);
void random_number(zword a);

inline void test(zword a, zword b) { conditional_jump((a & b) == b); }
inline void compare_zero(zword a) { conditional_jump(a == 0); }
inline void compare_je(int count, const zword* operands) {
    bool equal = false;
    for (int i = 1; i < count && !equal; ++i)
        equal = operands[0] == operands[i];
    conditional_jump(equal);
}
inline void compare_jl(zword a, zword b) {
    conditional_jump(static_cast<std::int16_t>(a) < static_cast<std::int16_t>(b));
}
inline void compare_jg(zword a, zword b) {
    conditional_jump(static_cast<std::int16_t>(a) > static_cast<std::int16_t>(b));
}

// The generator: state = state * 0x015A4E35 + 1, yielding bits 16-30.
void seed_random(zword seed);
zword next_random();

} // namespace corvek
