// The instruction loop and the five dispatch tables.
#pragma once

#include <cstdint>

#include "core/extern.h"

namespace corvek {

// One row of a dispatch table: the opcode's standard name and its handler,
// called with the operand count and the operand array. A null handler is an
// illegal operation.
struct opcode_entry {
    const char* name;
    void (*handler)(int count, zword* operands);
};

extern const opcode_entry two_operand_table[32];
extern const opcode_entry one_operand_table[16];
extern const opcode_entry zero_operand_table[16];
extern const opcode_entry variable_table[32];
extern const opcode_entry extended_table[64];

// Set by quit; never cleared during a run.
extern bool stop_requested;

#ifdef CORVEK_COUNT_INSTRUCTIONS
// Benchmark and fuzzing builds only: the instructions begun since program
// start, and a budget (0: none). When the count reaches the budget the loop
// calls budget_spent before that instruction; the default hook sets
// stop_requested, so every loop ends as at quit. A fuzzing harness may put
// its own hook in (one that does not return, for instance).
extern std::uint64_t instruction_count;
extern std::uint64_t instruction_budget;
extern void (*budget_spent)();
#endif

// Runs instructions until the innermost interrupt routine returns or quit;
// returns interpreter_status.
zword interpret();

// Program-start state of this module (for tests).
void reset_interpreter();

} // namespace corvek
