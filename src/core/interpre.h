// The instruction loop and the five dispatch tables.
#pragma once

#include <cstdint>

#include "core/extern.h"

namespace corvek {

// One row of a dispatch table: the opcode's standard name and its handler,
// called with the operand count and the operand array. A row without a name
// is an illegal operation; its handler stops the story.
struct opcode_entry {
    const char* name;
    void (*handler)(int count, zword* operands);
};

extern const opcode_entry two_operand_table[32];
extern const opcode_entry one_operand_table[16];
extern const opcode_entry zero_operand_table[16];
extern const opcode_entry variable_table[32];
extern const opcode_entry extended_table[64];

[[noreturn]] void illegal_operation(int count, zword* operands);

#ifdef CORVEK_COUNT_INSTRUCTIONS
// Benchmark and fuzzing builds only: the instructions begun since program
// start, and a budget (0: none). When the count reaches the budget the loop
// calls budget_spent before that instruction; the default hook sets
// stop_requested, so every loop ends as at quit. A fuzzing harness may put
// its own hook in: one that sets stop_requested, or does not return.
extern std::uint64_t instruction_count;
extern std::uint64_t instruction_budget;
extern void (*budget_spent)();
#endif

// Runs instructions until the innermost interrupt routine returns or quit;
// returns interpreter_status.
zword interpret();

// Sets interpreter_state to 0: the innermost loop ends before its next
// instruction. The loop tests the state only when an instruction starts at
// or past the code window's decode_end, so this puts decode_end at the
// window's start until the state is 1 again.
void end_innermost_loop();
// Sets interpreter_state to 1 again, unless quit has stopped every loop.
void resume_innermost_loop();

// Instruction loops running: 1 in the story's own loop, one more for each
// interrupt routine that runs inside it. At most 64 loops nest inside the
// outermost one; one more stops the story.
int loop_depth();

// Program-start state of this module (for tests).
void reset_interpreter();

} // namespace corvek
