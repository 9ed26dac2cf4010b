// Routine calls, frames, return, jump, catch and throw, restart.
#pragma once

#include "core/extern.h"
#include "memory/memory.h"

namespace corvek {

inline constexpr zword CALL_STORES = 0x000;
inline constexpr zword CALL_DISCARDS = 0x100;
inline constexpr zword CALL_INTERRUPT = 0x200;
// Version 6: the main routine's frame, the outermost, from which there is no
// return.
inline constexpr zword CALL_MAIN = 0x300;
// The frame word: arguments supplied in the low byte, the call kind in bits 8
// and 9, and the routine's number of locals (at most 15 counted) in bits 12
// to 15, which a saved game in another interpreter's format needs.
inline constexpr zword CALL_KIND_MASK = 0x0300;
inline constexpr int FRAME_LOCALS_SHIFT = 12;

// count includes the routine address operands[0]; returns the routine's
// result for CALL_INTERRUPT, otherwise 0. A call of each kind is a function
// of its own (control.cpp has the three), so that the kind costs nothing.
template <zword KIND>
zword call_of_kind(int count, const zword* operands);
extern template zword call_of_kind<CALL_STORES>(int count, const zword* operands);
extern template zword call_of_kind<CALL_DISCARDS>(int count, const zword* operands);
extern template zword call_of_kind<CALL_INTERRUPT>(int count, const zword* operands);
extern template zword call_of_kind<CALL_MAIN>(int count, const zword* operands);
inline zword call(int count, const zword* operands, zword kind) {
    if (kind == CALL_STORES)
        return call_of_kind<CALL_STORES>(count, operands);
    if (kind == CALL_DISCARDS)
        return call_of_kind<CALL_DISCARDS>(count, operands);
    return call_of_kind<CALL_INTERRUPT>(count, operands);
}
void ret(zword value);
// Inline: the instruction loop compiles it into its row.
inline void jump(zword offset) {
    jump_in_window(static_cast<std::uint32_t>(static_cast<std::int16_t>(offset)) - 2);
}
void check_argument(zword n);
void get_fp();
void unwind(zword value, zword frame);
void restart();
// Version 6: the stack emptied, the main routine (header word 6) is called.
void call_main_routine();

// Restart, restore and undo call this once they have replaced memory, stack
// and pc. Inside a timeout routine, the nested loop ends after the current
// instruction, and every reading opcode that started a nested loop ends
// with it (call throws machine_replaced_unwind through them); the outermost
// loop catches it and goes on with the new state.
void machine_replaced();
struct machine_replaced_unwind {};

} // namespace corvek
