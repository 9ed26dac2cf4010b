// Operand fetch, result store and branch decoding: the paths that cross a page.
#include "core/operand.h"

namespace corvek {

void store_operand_across_pages(zword value) { store_result(read_code_byte(), value); }

void branch_across_pages(bool condition) {
    const zbyte first = read_code_byte();
    const zbyte second = (first & 0x40) ? 0 : read_code_byte();
    follow_branch(condition, first, second);
}

} // namespace corvek
