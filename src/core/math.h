// Arithmetic, logic, shift, comparison and random-number opcodes.
#pragma once

#include "core/extern.h"

namespace corvek {

void add(zword a, zword b);
void subtract(zword a, zword b);
void multiply(zword a, zword b);
void divide(zword a, zword b);
void remainder(zword a, zword b);
void or_(zword a, zword b);
void and_(zword a, zword b);
void not_(zword a);
void shift(zword a, zword b);
void arith_shift(zword a, zword b);
void malq_random(zword a);
void test(zword a, zword b);
void compare_zero(zword a);
void compare_je(int count, const zword* operands);
void compare_jl(zword a, zword b);
void compare_jg(zword a, zword b);

// The generator: state = state * 0x015A4E35 + 1, yielding bits 16-30.
void seed_random(zword seed);
zword next_random();

} // namespace corvek
