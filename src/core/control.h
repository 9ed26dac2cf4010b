// Routine calls, frames, return, jump, catch and throw, restart.
#pragma once

#include "core/extern.h"
#include "memory/memory.h"

namespace corvek {

// --- The call frame ---------------------------------------------------------
// The stack grows down from index STACK_SIZE - 1. A call pushes a frame of
// FRAME_WORDS words, then the routine's locals; fp is the index just below
// the frame:
//
//   fp + 4   return address: its page (FRAME_RETURN_PAGE)
//   fp + 3   return address: its offset in the page (FRAME_RETURN_OFFSET)
//   fp + 2   the caller's fp (FRAME_CALLER_FP)
//   fp + 1   the frame word (FRAME_WORD): arguments supplied in the low byte,
//            the call kind in bits 8 and 9, the routine's number of locals
//            (at most 15, which a Quetzal save needs) in bits 12 to 15
//   fp ...   locals 1 to L, then the routine's evaluation stack
//
// The return address of a call that stores is that of its store byte. The
// top level has no frame: its fp is TOP_LEVEL_FP, and its evaluation stack
// lies below STACK_SIZE.
inline constexpr int FRAME_WORDS = 4;
inline constexpr zword TOP_LEVEL_FP = STACK_SIZE - 1;
// A frame's words, from its first, at fp + 1.
inline constexpr int FRAME_WORD = 0;
inline constexpr int FRAME_CALLER_FP = 1;
inline constexpr int FRAME_RETURN_OFFSET = 2;
inline constexpr int FRAME_RETURN_PAGE = 3;

inline constexpr zword CALL_STORES = 0x000;
inline constexpr zword CALL_DISCARDS = 0x100;
inline constexpr zword CALL_INTERRUPT = 0x200;
// Version 6: the main routine's frame, the outermost, from which there is no
// return.
inline constexpr zword CALL_MAIN = 0x300;
inline constexpr zword CALL_KIND_MASK = 0x0300;
inline constexpr zword FRAME_ARGUMENTS_MASK = 0x00FF;
inline constexpr int FRAME_LOCALS_SHIFT = 12;

// A return address as the frame keeps it, in two words (a saved game's
// program counter too).
constexpr zword address_page(std::uint32_t address) { return static_cast<zword>(address / PAGE_BYTES); }
constexpr zword address_offset(std::uint32_t address) { return static_cast<zword>(address % PAGE_BYTES); }
constexpr std::uint32_t address_from(zword page, zword offset) {
    return offset + static_cast<std::uint32_t>(page) * PAGE_BYTES;
}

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
// Story memory, screen and stack as at the start; version 6 then runs in a
// call of its main routine.
void restart();

// Program-start state of this module (for tests).
void reset_control();

// Restart, restore and undo call this once they have replaced memory, stack
// and pc. Inside a timeout routine, the nested loop ends after the current
// instruction, and every reading opcode that started a nested loop ends
// with it (call throws machine_replaced_unwind through them); the outermost
// loop catches it and goes on with the new state.
void machine_replaced();
struct machine_replaced_unwind {};

} // namespace corvek
