// Variables, the stack primitives and the variable opcodes.
#include "core/variable.h"

#include "core/operand.h"
#include "memory/memory.h"
#include "host/osdepend.h"

namespace corvek {

void stack_overflow() { fatal("Stack overflow"); }

void stack_underflow() { fatal("Stack underflow"); }

void local_outside_stack() { fatal("Local variable outside the stack"); }

void bad_variable_number() { fatal("Bad variable number"); }

void load(zword number) { store_operand(load_variable(number)); }

void pop_var(zword number) {
    // The pop comes first, so for variable 0 the value overwrites the word beneath it: the stack
    // ends one word shorter, and must have held two.
    const zword value = pop();
    store_variable(number, value);
}

void pull(int count, const zword* operands) {
    if (header.h_type != 6) {
        pop_var(operands[0]);
        return;
    }
    if (count == 0) {
        store_operand(pop());
        return;
    }
    const std::uint32_t table = operands[0];
    const zword free = get_word(table);
    // With free = 3 the top item is word 4, at byte table + 8; raising the count to 4 then
    // releases that slot.
    const zword value = get_word(table + 2u * (free + 1u));
    set_word(table, static_cast<zword>(free + 1));
    store_operand(value);
}

void push_stack(zword value, zword table) {
    const zword free = get_word(table);
    if (free != 0) {
        // The item goes into the highest free slot: free = 3 fills word 3 and leaves 2. At 0
        // nothing is written, which keeps the count word intact.
        set_word(static_cast<std::uint32_t>(table) + 2u * free, value);
        set_word(table, static_cast<zword>(free - 1));
    }
    conditional_jump(free != 0);
}

void pop_stack(int count, const zword* operands) {
    const zword items = count > 0 ? operands[0] : 0;
    if (count < 2) {
        for (zword i = 0; i < items; ++i)
            pop();
        return;
    }
    const zword table = operands[1];
    // Dropping items only raises the free count; their words stay in the table until a later push
    // overwrites them.
    set_word(table, static_cast<zword>(get_word(table) + items));
}

void increment_check(zword number, zword value) {
    // The sum wraps at 16 bits before the signed test: 32767 becomes -32768, which is not greater
    // than 0. Variable 0 is updated in place, not popped.
    const auto updated = static_cast<zword>(load_variable(number) + 1);
    store_variable(number, updated);
    conditional_jump(static_cast<std::int16_t>(updated) > static_cast<std::int16_t>(value));
}

void decrement_check(zword number, zword value) {
    // Likewise -32768 wraps to 32767, so no branch is taken as "less".
    const auto updated = static_cast<zword>(load_variable(number) - 1);
    store_variable(number, updated);
    conditional_jump(static_cast<std::int16_t>(updated) < static_cast<std::int16_t>(value));
}

} // namespace corvek
