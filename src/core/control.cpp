// Routine calls, frames, return, jump, catch and throw, restart.
#include "core/control.h"

#include <ctime>

#include "core/interpre.h"
#include "core/math.h"
#include "core/operand.h"
#include "core/variable.h"
#include "files/fileio.h"
#include "host/osdepend.h"
#include "memory/memory.h"
#include "screen/bccio.h"
#include "screen/screen.h"
#include "text/text.h"

namespace corvek {

namespace {

// A frame occupies fp + 1 to fp + 4 above its locals.
constexpr int FRAME_WORDS = 4;

// Set when the machine was replaced inside a nested loop, until the call
// that started that loop has thrown.
bool replaced_in_nested_loop = false;

} // namespace

zword call(int count, const zword* operands, zword kind) {
    if (operands[0] == 0) {
        if (kind == CALL_STORES)
            store_operand(0);
        return 0;
    }

    // The frame's four words, with the room for them checked once as push
    // checks it (word 0 stays free).
    if (sp <= FRAME_WORDS)
        stack_overflow();
    const std::uint32_t return_pc = pc;
    stack[sp - 1] = static_cast<zword>(return_pc >> 9);
    stack[sp - 2] = static_cast<zword>(return_pc & 0x1FF);
    stack[sp - 3] = fp;
    stack[sp - 4] = static_cast<zword>((count - 1) | kind);
    sp = static_cast<zword>(sp - FRAME_WORDS);
    fp = static_cast<zword>(sp - 1);

    open_code_window_at(static_cast<std::uint32_t>(operands[0]) * story_scaler);
    const zbyte locals = read_code_byte();
    // The frame word also keeps the number of locals (15 at most counted),
    // which a Quetzal save needs.
    stack[fp + 1] |= static_cast<zword>((locals < 15 ? locals : 15) << FRAME_LOCALS_SHIFT);
    if (h_type <= 4) {
        for (int i = 1; i <= locals; ++i) {
            const zword initial = read_code_word();
            push(i < count ? operands[i] : initial);
        }
    } else {
        // Arguments, then zeros, with the room for all checked once.
        if (sp <= locals)
            stack_overflow();
        const int given = count - 1 < locals ? count - 1 : locals;
        zword* local = stack + sp;
        for (int i = 1; i <= given; ++i)
            *--local = operands[i];
        for (int i = given; i < locals; ++i)
            *--local = 0;
        sp = static_cast<zword>(sp - locals);
    }

    if (kind != CALL_INTERRUPT)
        return 0;
    const zword result = interpret();
    resume_innermost_loop();
    interpreter_status = 1;
    if (replaced_in_nested_loop) {
        replaced_in_nested_loop = false;
        throw machine_replaced_unwind{};
    }
    return result;
}

void machine_replaced() {
    if (loop_depth() > 1) {
        replaced_in_nested_loop = true;
        end_innermost_loop();
    }
}

void ret(zword value) {
    if (fp > STACK_SIZE - 1 - FRAME_WORDS)
        fatal("Return with no routine to return from");
    // The frame's words, popped in place: the stack is as before the call.
    const zword frame = stack[fp + 1];
    const std::uint32_t return_pc =
        stack[fp + 3] + (static_cast<std::uint32_t>(stack[fp + 4]) << 9);
    sp = static_cast<zword>(fp + 1 + FRAME_WORDS);
    fp = stack[fp + 2];

    const zword kind = frame & CALL_KIND_MASK;
    if (kind == CALL_STORES) {
        open_code_window_at(return_pc); // the store byte is fetched at once
        store_operand(value);
        return;
    }
    pc = return_pc;
    if (kind == CALL_INTERRUPT) {
        end_innermost_loop();
        interpreter_status = value;
    }
}

void jump(zword offset) {
    pc = static_cast<std::uint32_t>(pc + static_cast<std::uint32_t>(static_cast<std::int16_t>(offset)) - 2);
}

void check_argument(zword n) {
    if (fp >= STACK_SIZE - 1)
        fatal("check_arg_count outside a routine");
    conditional_jump((stack[fp + 1] & 0xFF) >= n);
}

void get_fp() {
    if (h_type <= 4)
        pop();
    else
        store_operand(fp);
}

void unwind(zword value, zword frame) {
    if (frame < fp)
        fatal("Bad frame for unwind");
    fp = frame;
    ret(value);
}

void restart() {
    flush_buffer(1);
    formatting = 1;
    outputting = 1;
    redirecting = 0;
    scripting_disable = 0;

    // A fixed seed makes a scripted session replay the same way anywhere.
    seed_random(random_seed_fixed ? random_seed : static_cast<zword>(std::time(nullptr)));

    const bool transcript = get_byte(H_FLAGS2_LOW) & 0x01;

    const zword pages = static_cast<zword>((h_restart_size + PAGE_SIZE - 1) / PAGE_SIZE);
    // Dynamic memory must lie in the resident part that receives it.
    if (static_cast<std::uint32_t>(pages) * PAGE_SIZE > data_size)
        fatal("Dynamic memory larger than the resident part");
    for (zword n = 0; n < pages; ++n)
        read_page(n, datap + n * PAGE_SIZE);

    set_status_size(0);
    set_colours(1, 1);
    set_attribute(0);
    erase_window(0xFF);
    restart_screen();

    if (transcript)
        set_byte(H_FLAGS2_LOW, get_byte(H_FLAGS2_LOW) | 0x01);

    set_byte(0x1E, h_interpreter);
    set_byte(0x1F, h_interpreter_version);
    set_byte(0x20, static_cast<zbyte>(screen_rows));
    set_byte(0x21, static_cast<zbyte>(screen_cols));
    set_byte(0x22, 0);
    set_byte(0x23, static_cast<zbyte>(screen_cols));
    set_byte(0x24, 0);
    set_byte(0x25, static_cast<zbyte>(screen_rows));
    set_byte(0x26, 1);
    set_byte(0x27, 1);

    if (h_type < 4) {
        set_status_size(0);
        blank_status_line();
    }

    set_alphabet_table();
    set_unicode_table();

    pc = h_start_pc;
    sp = STACK_SIZE;
    fp = STACK_SIZE - 1;
    machine_replaced();
}

} // namespace corvek
