// Variables, the stack primitives and the variable opcodes.
#include "core/variable.h"

#include "core/operand.h"
#include "host/osdepend.h"
#include "memory/memory.h"

namespace corvek {

namespace {

// Index of local n (1 to 15) of the running routine.
int local_index(zword number) {
    const int index = static_cast<int>(fp) - (static_cast<int>(number) - 1);
    if (index < 0 || index >= STACK_SIZE)
        fatal("Local variable outside the stack");
    return index;
}

std::uint32_t global_address(zword number) {
    return static_cast<std::uint32_t>(h_globals_offset) + 2u * (number - 16u);
}

void check_number(zword number) {
    if (number > 255)
        fatal("Bad variable number");
}

} // namespace

void stack_overflow() { fatal("Stack overflow"); }

void stack_underflow() { fatal("Stack underflow"); }

zword load_variable(zword number) {
    if (number == 0) {
        if (sp >= STACK_SIZE)
            stack_underflow();
        return stack[sp];
    }
    if (number < 16)
        return stack[local_index(number)];
    check_number(number);
    return get_word(global_address(number));
}

void store_variable(zword number, zword value) {
    if (number == 0) {
        if (sp >= STACK_SIZE)
            stack_underflow();
        stack[sp] = value;
    } else if (number < 16) {
        stack[local_index(number)] = value;
    } else {
        check_number(number);
        set_word(global_address(number), value);
    }
}

void load(zword number) { store_operand(load_variable(number)); }

void push_var(zword value) { push(value); }

void pop_var(zword number) {
    const zword value = pop();
    store_variable(number, value);
}

void increment(zword number) {
    store_variable(number, static_cast<zword>(load_variable(number) + 1));
}

void decrement(zword number) {
    store_variable(number, static_cast<zword>(load_variable(number) - 1));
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
