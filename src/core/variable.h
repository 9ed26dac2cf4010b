// Variables, the stack primitives and the variable opcodes.
#pragma once

#include "base/bytes.h"
#include "core/extern.h"
#include "memory/memory.h"

namespace corvek {

// Stack primitives: every push and pop of the machine goes through these,
// which stop the story on overflow and underflow.
[[noreturn]] void stack_overflow();
[[noreturn]] void stack_underflow();
// Word 0 of the stack is kept free: saved games put the stack pointer there.
CORVEK_HOT void push(zword value) {
    if (registers.sp <= 1)
        stack_overflow();
    registers.stack[--registers.sp] = value;
}
CORVEK_HOT zword pop() {
    if (registers.sp >= STACK_SIZE)
        stack_underflow();
    return registers.stack[registers.sp++];
}

// Variable 0 is the top of the stack, 1-15 the running routine's locals
// (local n is stack[fp - (n - 1)]), 16-255 the globals in resident memory.
[[noreturn]] void local_outside_stack();
[[noreturn]] void bad_variable_number();
CORVEK_HOT zword& local_variable(zword number) {
    const unsigned index = static_cast<unsigned>(registers.fp) + 1u - number;
    if (index >= static_cast<unsigned>(STACK_SIZE))
        local_outside_stack();
    return registers.stack[index];
}
// Global n (16 to 255) is word n - 16 of the table at h_globals_offset; the
// words of it that lie in resident memory (load_cache counts them) are read,
// and those in dynamic memory written, without more tests; any other stops
// the story as an access outside those parts would.
CORVEK_HOT zword global_variable(zword number) {
    const unsigned index = number - 16u;
    if (index >= memory.global_words)
        outside_resident_memory(static_cast<std::uint32_t>(header.h_globals_offset) + 2 * index);
    return be16(memory.globals + 2 * index);
}
CORVEK_HOT void set_global_variable(zword number, zword value) {
    const unsigned index = number - 16u;
    if (index >= memory.writable_global_words)
        store_outside_dynamic_memory(static_cast<std::uint32_t>(header.h_globals_offset) + 2 * index);
    put_be16(memory.globals + 2 * index, value);
}
inline zword& stack_top() {
    if (registers.sp >= STACK_SIZE)
        stack_underflow();
    return registers.stack[registers.sp];
}

// Variable 0 reads or overwrites the top word in place.
inline zword load_variable(zword number) {
    if (number == 0)
        return stack_top();
    if (number < 16)
        return local_variable(number);
    if (number > 255)
        bad_variable_number();
    return global_variable(number);
}
inline void store_variable(zword number, zword value) {
    if (number == 0) {
        stack_top() = value;
    } else if (number < 16) {
        local_variable(number) = value;
    } else {
        if (number > 255)
            bad_variable_number();
        set_global_variable(number, value);
    }
}

// Variable operands and results: variable 0 pops and pushes.
CORVEK_HOT zword variable_operand(zbyte number) {
    if (number == 0)
        return pop();
    if (number < 16)
        return local_variable(number);
    return global_variable(number);
}
CORVEK_HOT void store_result(zbyte number, zword value) {
    if (number == 0)
        push(value);
    else if (number < 16)
        local_variable(number) = value;
    else
        set_global_variable(number, value);
}

// Variable opcodes; inline for the instruction loop, as math's are.
void load(zword number);
inline void push_var(zword value) { push(value); }
void pop_var(zword number);
// pull: in version 6 it stores what it pulls, from the user stack table
// given (if any) instead of the game stack.
void pull(int count, const zword* operands);
// Version 6's user stacks: a table whose word 0 counts the free slots above
// which the items lie, the top item in word free + 1. push_stack branches
// unless the table is full; pop_stack drops items from the table, or from
// the game stack when no table is given.
void push_stack(zword value, zword table);
void pop_stack(int count, const zword* operands);
inline void increment(zword number) {
    store_variable(number, static_cast<zword>(load_variable(number) + 1));
}
inline void decrement(zword number) {
    store_variable(number, static_cast<zword>(load_variable(number) - 1));
}
void increment_check(zword number, zword value);
void decrement_check(zword number, zword value);

} // namespace corvek
