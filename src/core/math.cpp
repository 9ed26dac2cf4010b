// Arithmetic, logic, shift, comparison and random-number opcodes.
#include "core/math.h"

#include "core/operand.h"
#include "host/osdepend.h"

namespace corvek {

namespace {

std::uint32_t random_state = 0;

std::int16_t s16(zword w) { return static_cast<std::int16_t>(w); }

zword shifted_left(zword a, int places) {
    return places >= 16 ? 0 : static_cast<zword>(a << places);
}

} // namespace

void add(zword a, zword b) { store_operand(static_cast<zword>(a + b)); }
void subtract(zword a, zword b) { store_operand(static_cast<zword>(a - b)); }
// Unsigned, as 65535 * 65535 would overflow the int the words promote to.
void multiply(zword a, zword b) { store_operand(static_cast<zword>(static_cast<unsigned>(a) * b)); }

void divide(zword a, zword b) {
    if (b == 0)
        fatal("Division by zero");
    // Computed in 32 bits: -32768 / -1 wraps back to -32768.
    store_operand(static_cast<zword>(static_cast<std::int32_t>(s16(a)) / s16(b)));
}

void remainder(zword a, zword b) {
    if (b == 0)
        fatal("Division by zero");
    store_operand(static_cast<zword>(static_cast<std::int32_t>(s16(a)) % s16(b)));
}

void or_(zword a, zword b) { store_operand(a | b); }
void and_(zword a, zword b) { store_operand(a & b); }
void not_(zword a) { store_operand(static_cast<zword>(~a)); }

void shift(zword a, zword b) {
    const int places = s16(b);
    if (places > 0)
        store_operand(shifted_left(a, places));
    else
        store_operand(-places >= 16 ? 0 : static_cast<zword>(a >> -places));
}

void arith_shift(zword a, zword b) {
    const int places = s16(b);
    if (places > 0) {
        store_operand(shifted_left(a, places));
    } else {
        const int right = -places >= 16 ? 15 : -places;
        store_operand(static_cast<zword>(s16(a) >> right));
    }
}

void seed_random(zword seed) { random_state = seed; }

zword next_random() {
    random_state = random_state * 0x015A4E35u + 1u;
    return static_cast<zword>((random_state >> 16) & 0x7FFF);
}

void malq_random(zword a) {
    const int range = s16(a);
    if (range > 0) {
        store_operand(static_cast<zword>(next_random() % range + 1));
    } else if (range == 0) {
        store_operand(0);
    } else {
        seed_random(static_cast<zword>(-range));
        store_operand(0);
    }
}

void test(zword a, zword b) { conditional_jump((a & b) == b); }
void compare_zero(zword a) { conditional_jump(a == 0); }

void compare_je(int count, const zword* operands) {
    bool equal = false;
    for (int i = 1; i < count && !equal; ++i)
        equal = operands[0] == operands[i];
    conditional_jump(equal);
}

void compare_jl(zword a, zword b) { conditional_jump(s16(a) < s16(b)); }
void compare_jg(zword a, zword b) { conditional_jump(s16(a) > s16(b)); }

} // namespace corvek
