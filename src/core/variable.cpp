// Variables, the stack primitives and the variable opcodes.
#include "core/variable.h"

#include "core/operand.h"
#include "host/osdepend.h"

namespace corvek {

void stack_overflow() { fatal("Stack overflow"); }

void stack_underflow() { fatal("Stack underflow"); }

void local_outside_stack() { fatal("Local variable outside the stack"); }

void bad_variable_number() { fatal("Bad variable number"); }

void load(zword number) { store_operand(load_variable(number)); }

void pop_var(zword number) {
    const zword value = pop();
    store_variable(number, value);
}

void increment_check(zword number, zword value) {
    const auto updated = static_cast<zword>(load_variable(number) + 1);
    store_variable(number, updated);
    conditional_jump(static_cast<std::int16_t>(updated) > static_cast<std::int16_t>(value));
}

void decrement_check(zword number, zword value) {
    const auto updated = static_cast<zword>(load_variable(number) - 1);
    store_variable(number, updated);
    conditional_jump(static_cast<std::int16_t>(updated) < static_cast<std::int16_t>(value));
}

} // namespace corvek
