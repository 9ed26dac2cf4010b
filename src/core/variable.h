// Variables, the stack primitives and the variable opcodes.
#pragma once

#include "core/extern.h"

namespace corvek {

// Stack primitives: every push and pop of the machine goes through these,
// which stop the story on overflow and underflow.
[[noreturn]] void stack_overflow();
[[noreturn]] void stack_underflow();
// Word 0 of the stack is kept free: saved games put the stack pointer there.
inline void push(zword value) {
    if (sp <= 1)
        stack_overflow();
    stack[--sp] = value;
}
inline zword pop() {
    if (sp >= STACK_SIZE)
        stack_underflow();
    return stack[sp++];
}

// Variable 0 reads or overwrites the top word in place; 1-15 locals; 16+ globals.
zword load_variable(zword number);
void store_variable(zword number, zword value);

// Variable opcodes.
void load(zword number);
void push_var(zword value);
void pop_var(zword number);
void increment(zword number);
void decrement(zword number);
void increment_check(zword number, zword value);
void decrement_check(zword number, zword value);

} // namespace corvek
