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

// The locals of a routine from version 1 to 4 whose initial values do not
// all lie in the window, or that has no room: each value is read, also where
// an argument replaces it, and the room is checked after each word, as a
// push would.
CORVEK_COLD void read_initial_values(zword* frame, int locals, int given, const zword* operands) {
    const unsigned room = sp;
    for (int i = 1; i <= locals; ++i) {
        const zword value = read_code_word();
        if (static_cast<unsigned>(i) >= room)
            stack_overflow();
        frame[-i] = i <= given ? operands[i] : value;
    }
}

CORVEK_COLD zword run_interrupt_routine() {
    const zword result = interpret();
    resume_innermost_loop();
    interpreter_status = 1;
    if (replaced_in_nested_loop) {
        replaced_in_nested_loop = false;
        throw machine_replaced_unwind{};
    }
    return result;
}

// The routine's header at pc, after its frame: its locals, and for an
// interrupt routine its run.
CORVEK_NOINLINE zword enter_routine(const zword* operands) {
    zword* const frame = stack + fp + 1; // frame[0] is the frame word
    const zbyte locals = read_code_byte();
    // The frame word also keeps the number of locals (15 at most counted),
    // which a Quetzal save needs.
    const zword word = frame[0] | static_cast<zword>((locals < 15 ? locals : 15) << FRAME_LOCALS_SHIFT);
    frame[0] = word;
    // Local 1 is frame[-1], the others below it; words 1 to room - 1 are free.
    const unsigned room = sp;
    const int arguments = word & 0xFF;
    const int given = arguments < locals ? arguments : locals;
    // Most routines have a few locals: plain loops cost least (the compiler's
    // vectorised or memset forms cost more at these counts).
    const zword* argument = operands + 1;
    const zword* const arguments_end = argument + given;
    zword* local = frame;
    zword* const locals_end = frame - locals;
    if (h_type <= 4) {
        const zbyte* initial = code.next;
        if (room > locals && code.end - initial >= 2 * locals) [[likely]] {
            for (; local != locals_end; initial += 2) {
                const auto value = static_cast<zword>((initial[0] << 8) | initial[1]);
                *--local = argument != arguments_end ? *argument++ : value;
            }
            code.next = initial;
        } else {
            read_initial_values(frame, locals, given, operands);
        }
    } else {
        if (room <= locals)
            stack_overflow();
        while (local != locals_end)
            *--local = argument != arguments_end ? *argument++ : 0;
    }
    sp = static_cast<zword>(room - locals);
    if ((word & CALL_KIND_MASK) == CALL_INTERRUPT) [[unlikely]]
        return run_interrupt_routine();
    return 0;
}

CORVEK_COLD zword call_address_zero(zword kind) {
    if (kind == CALL_STORES)
        store_operand(0);
    return 0;
}

} // namespace

// The work is split so that the common path saves few registers: a call
// of every tenth instruction or so makes that count.
zword call(int count, const zword* operands, zword kind) {
    if (operands[0] == 0)
        return call_address_zero(kind);

    // The frame's four words are written in place, with the room for them
    // checked once as push checks it (word 0 stays free).
    const unsigned top = sp;
    if (top <= FRAME_WORDS)
        stack_overflow();
    zword* const frame = stack + top - FRAME_WORDS; // frame[0] is the frame word
    const std::uint32_t return_pc = pc;
    frame[3] = static_cast<zword>(return_pc >> 9);
    frame[2] = static_cast<zword>(return_pc & 0x1FF);
    frame[1] = fp;
    frame[0] = static_cast<zword>((count - 1) | kind);
    sp = static_cast<zword>(top - FRAME_WORDS);
    fp = static_cast<zword>(top - FRAME_WORDS - 1);
    open_code_window_at(static_cast<std::uint32_t>(operands[0]) * story_scaler);
    return enter_routine(operands);
}

void machine_replaced() {
    if (loop_depth() > 1) {
        replaced_in_nested_loop = true;
        end_innermost_loop();
    }
}

void ret(zword value) {
    const unsigned at = fp;
    if (at > STACK_SIZE - 1 - FRAME_WORDS)
        fatal("Return with no routine to return from");
    // The frame's words, popped in place: the stack is as before the call.
    const zword* const frame = stack + at + 1; // frame[0] is the frame word
    const zword kind = frame[0] & CALL_KIND_MASK;
    const std::uint32_t return_pc = frame[2] + (static_cast<std::uint32_t>(frame[3]) << 9);
    sp = static_cast<zword>(at + 1 + FRAME_WORDS);
    fp = frame[1];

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

void jump(zword offset) { pc += static_cast<std::uint32_t>(static_cast<std::int16_t>(offset)) - 2; }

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
