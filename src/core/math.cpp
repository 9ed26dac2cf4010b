// Arithmetic, logic, shift, comparison and random-number opcodes.
#include "core/math.h"

#include "host/osdepend.h"

namespace corvek {

namespace {

std::uint32_t random_state = 0;

std::int16_t s16(zword w) { return static_cast<std::int16_t>(w); }

// Counts from 16 up give 0 here, since C++ leaves a shift by the full int width or more undefined;
// the cast drops bits pushed past bit 15.
zword shifted_left(zword a, int places) {
    return places >= 16 ? 0 : static_cast<zword>(a << places);
}

} // namespace

void division_by_zero() { fatal("Division by zero"); }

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
        // Capping at 15 leaves only copies of the sign bit: 0x8000 with b = -20 gives 0xFFFF,
        // where shift gives 0.
        const int right = -places >= 16 ? 15 : -places;
        store_operand(static_cast<zword>(s16(a) >> right));
    }
}

void seed_random(zword seed) { random_state = seed; }

zword next_random() {
    random_state = random_state * 0x015A4E35u + 1u;
    return static_cast<zword>((random_state >> 16) & 0x7FFF);
}

void random_number(zword a) {
    const int range = s16(a);
    if (range > 0) {
        // The draw is 0 to 32767, so the result is 1 to range: a draw of 20 with range 6 stores 3.
        store_operand(static_cast<zword>(next_random() % range + 1));
    } else if (range == 0) {
        store_operand(0);
    } else {
        // Negated as an int, so -32768 seeds with 32768.
        seed_random(static_cast<zword>(-range));
        store_operand(0);
    }
}

} // namespace corvek
