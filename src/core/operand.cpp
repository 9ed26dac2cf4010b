// Operand fetch by type, result store and branch decoding.
#include "core/operand.h"

#include "core/control.h"
#include "core/variable.h"
#include "memory/memory.h"

namespace corvek {

void store_operand(zword value) {
    const zbyte number = read_code_byte();
    if (number == 0)
        push(value);
    else
        store_variable(number, value);
}

void conditional_jump(zword condition) {
    const zbyte first = read_code_byte();
    std::int32_t offset;
    if (first & 0x40) {
        offset = first & 0x3F;
    } else {
        const zbyte second = read_code_byte();
        offset = ((first & 0x3F) << 8) | second;
        if (offset & 0x2000)
            offset -= 0x4000;
    }
    const bool sense = (first & 0x80) != 0;
    if ((condition != 0) != sense)
        return;
    if (offset == 0 || offset == 1)
        ret(static_cast<zword>(offset));
    else
        pc = static_cast<std::uint32_t>(pc + static_cast<std::uint32_t>(offset) - 2);
}

} // namespace corvek
