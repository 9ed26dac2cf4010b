// Routine calls, frames, return, jump, catch and throw, restart.
#pragma once

#include "core/extern.h"

namespace corvek {

inline constexpr zword CALL_STORES = 0x000;
inline constexpr zword CALL_DISCARDS = 0x100;
inline constexpr zword CALL_INTERRUPT = 0x200;

// count includes the routine address operands[0]; returns the routine's
// result for CALL_INTERRUPT, otherwise 0.
zword call(int count, const zword* operands, zword kind);
void ret(zword value);
void jump(zword offset);
void check_argument(zword n);
void get_fp();
void unwind(zword value, zword frame);
void restart();

} // namespace corvek
