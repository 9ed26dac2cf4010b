// Routine calls, frames, return, jump, catch and throw, restart.
#include "core/control.h"

#include <ctime>
#include <utility>

#include "base/bytes.h"
#include "core/interpre.h"
#include "core/math.h"
#include "core/operand.h"
#include "core/variable.h"
#include "files/fileio.h"
#include "host/osdepend.h"
#include "memory/memory.h"
#include "screen/bccio.h"
#include "screen/screen.h"
#include "screen/windows.h"
#include "text/text.h"

namespace corvek {

namespace {

// The nested loops of interrupt routines (reset_control: nesting = {}).
struct nesting_state {
    // Set when the machine was replaced inside a nested loop, until the call
    // that started that loop has thrown.
    bool replaced_in_nested_loop = false;
    // Interrupt routines whose nested loop runs, each for the read that called it.
    int interrupt_loops = 0;
};
nesting_state nesting;


CORVEK_COLD zword run_interrupt_routine() {
    struct running {
        running() { ++nesting.interrupt_loops; }
        ~running() { --nesting.interrupt_loops; }
        running(const running&) = delete;
        running& operator=(const running&) = delete;
    } loop;
    const zword result = interpret();
    resume_innermost_loop();
    registers.interpreter_status = 1;
    if (nesting.replaced_in_nested_loop) {
        nesting.replaced_in_nested_loop = false;
        throw machine_replaced_unwind{};
    }
    return result;
}

// Locals 1 to n (at most 8) take value(1) to value(n), without a loop: most
// routines have a few locals, and the compiler's loops (vectorised, or
// memset) cost more at these counts.
template <typename VALUE>
CORVEK_HOT void set_locals(zword* frame, int n, VALUE value) {
    switch (n) {
    case 8: frame[-8] = value(8); [[fallthrough]];
    case 7: frame[-7] = value(7); [[fallthrough]];
    case 6: frame[-6] = value(6); [[fallthrough]];
    case 5: frame[-5] = value(5); [[fallthrough]];
    case 4: frame[-4] = value(4); [[fallthrough]];
    case 3: frame[-3] = value(3); [[fallthrough]];
    case 2: frame[-2] = value(2); [[fallthrough]];
    case 1: frame[-1] = value(1); [[fallthrough]];
    default: break;
    }
}

CORVEK_HOT zword initial_value(const zbyte* initial, int i) {
    return be16(initial + 2 * i - 2);
}

// The end of a call: arguments replace the first locals, the stack takes
// the locals, and an interrupt routine runs.
CORVEK_HOT zword end_call(zword* frame, unsigned room, int locals, int given, const zword* operands) {
    set_locals(frame, given, [operands](int i) { return operands[i]; }); // at most 7
    registers.sp = static_cast<zword>(room - locals);
    if ((frame[FRAME_WORD] & CALL_KIND_MASK) == CALL_INTERRUPT) [[unlikely]]
        return run_interrupt_routine();
    return 0;
}

// The routine's header on the general path: the frame word takes the number
// of locals, which a Quetzal save needs.
struct routine_header {
    zword* frame;  // frame[0] is the frame word, frame[-1] local 1
    unsigned room; // words 1 to room - 1 are free
    int locals;
    int given;     // arguments that reach a local
};

CORVEK_HOT routine_header read_routine_header() {
    const int locals = *registers.code.next++;
    zword* const frame = registers.stack + registers.fp + 1;
    frame[FRAME_WORD] |= static_cast<zword>(locals << FRAME_LOCALS_SHIFT);
    const int arguments = frame[FRAME_WORD] & FRAME_ARGUMENTS_MASK;
    return {frame, registers.sp, locals, arguments < locals ? arguments : locals};
}

CORVEK_COLD zword enter_routine_in_general(const zword* operands, const zbyte* routine) {
    registers.code.next = routine;
    // A routine has 15 locals at most: variables 1 to 15 name no more.
    if (*routine > 15)
        fatal("Routine with more than 15 locals");
    const routine_header r = read_routine_header();
    if (header.h_type <= 4) {
        // Each initial value is read, and the room is checked after each
        // word, as a push would.
        for (int i = 1; i <= r.locals; ++i) {
            const zword value = read_code_word();
            if (static_cast<unsigned>(i) >= r.room)
                stack_overflow();
            r.frame[-i] = value;
        }
    } else {
        if (r.room <= static_cast<unsigned>(r.locals))
            stack_overflow();
        for (int i = 1; i <= r.locals; ++i)
            r.frame[-i] = 0;
    }
    return end_call(r.frame, r.room, r.locals, r.given, operands);
}

// Version 5 and later: locals 1 to given take the arguments, the others up
// to locals are 0, in one jump on the pair (8 * locals + given, given at
// most locals) rather than one on each count.
template <int LOCALS, int GIVEN, int... I>
CORVEK_HOT void set_locals_and_arguments(zword* frame, const zword* operands,
                                         std::integer_sequence<int, I...>) {
    ((frame[-(I + 1)] = I < GIVEN ? operands[I + 1] : zword{0}), ...);
}
#define CORVEK_LOCALS_CASE(L, G)                                                                   \
    case 8 * (L) + (G):                                                                            \
        set_locals_and_arguments<L, ((G) < (L) ? (G) : (L))>(frame, operands,                      \
                                                            std::make_integer_sequence<int, L>{}); \
        break;
#define CORVEK_LOCALS_CASES(L)                                                                     \
    CORVEK_LOCALS_CASE(L, 0) CORVEK_LOCALS_CASE(L, 1) CORVEK_LOCALS_CASE(L, 2)                     \
    CORVEK_LOCALS_CASE(L, 3) CORVEK_LOCALS_CASE(L, 4) CORVEK_LOCALS_CASE(L, 5)                     \
    CORVEK_LOCALS_CASE(L, 6) CORVEK_LOCALS_CASE(L, 7)
CORVEK_HOT void set_zero_locals_and_arguments(zword* frame, int locals, int given, const zword* operands) {
    switch (8 * locals + given) {
        CORVEK_LOCALS_CASES(0)
        CORVEK_LOCALS_CASES(1)
        CORVEK_LOCALS_CASES(2)
        CORVEK_LOCALS_CASES(3)
        CORVEK_LOCALS_CASES(4)
        CORVEK_LOCALS_CASES(5)
        CORVEK_LOCALS_CASES(6)
        CORVEK_LOCALS_CASES(7)
        CORVEK_LOCALS_CASE(8, 0)
        CORVEK_LOCALS_CASE(8, 1)
        CORVEK_LOCALS_CASE(8, 2)
        CORVEK_LOCALS_CASE(8, 3)
        CORVEK_LOCALS_CASE(8, 4)
        CORVEK_LOCALS_CASE(8, 5)
        CORVEK_LOCALS_CASE(8, 6)
        CORVEK_LOCALS_CASE(8, 7)
        CORVEK_LOCALS_CASE(8, 8)
    default: break;
    }
}
#undef CORVEK_LOCALS_CASES
#undef CORVEK_LOCALS_CASE

// Versions 1 to 4, out of the common path of the later ones: each local's
// initial value is read, also where an argument replaces it.
template <zword KIND>
CORVEK_NOINLINE zword enter_routine_before_version_5(const zword* operands, zword word,
                                                     const zbyte* routine) {
    zword* const frame = registers.stack + registers.fp + 1;
    const unsigned room = registers.sp;
    const int arguments = word & FRAME_ARGUMENTS_MASK;
    const int locals = routine[0];
    if (locals > 8 || room <= static_cast<unsigned>(locals) || routine + 2 * locals >= registers.code.end)
        [[unlikely]]
        return enter_routine_in_general(operands, routine);
    frame[FRAME_WORD] = static_cast<zword>(word | locals << FRAME_LOCALS_SHIFT);
    const zbyte* initial = routine + 1;
    set_locals(frame, locals, [initial](int i) { return initial_value(initial, i); });
    registers.code.next = initial + 2 * locals;
    const int given = arguments < locals ? arguments : locals;
    set_locals(frame, given, [operands](int i) { return operands[i]; }); // at most 7
    registers.sp = static_cast<zword>(room - locals);
    if (KIND == CALL_INTERRUPT)
        return run_interrupt_routine();
    return 0;
}

// The routine's header, at routine in the window just opened on it (so its
// first byte is there; code.next is set here): the frame word takes the
// number of locals, the locals their values, and an interrupt routine runs.
// Word is the frame word as the call of kind KIND wrote it. Routines with more than 8
// locals, and in versions 1 to 4 those whose initial values do not all lie
// in the window or that have no room, take the general path.
template <zword KIND>
CORVEK_HOT zword enter_routine(const zword* operands, zword word, const zbyte* routine) {
    const int arguments = word & FRAME_ARGUMENTS_MASK;
    const int locals = routine[0];
    zword* const frame = registers.stack + registers.fp + 1;
    const unsigned room = registers.sp;
    const int given = arguments < locals ? arguments : locals;
    if (header.h_type > 4) {
        if (locals > 8) [[unlikely]]
            return enter_routine_in_general(operands, routine);
        frame[FRAME_WORD] = static_cast<zword>(word | locals << FRAME_LOCALS_SHIFT);
        registers.code.next = routine + 1;
        if (room <= static_cast<unsigned>(locals))
            stack_overflow();
        set_zero_locals_and_arguments(frame, locals, given, operands);
    } else {
        return enter_routine_before_version_5<KIND>(operands, word, routine);
    }
    registers.sp = static_cast<zword>(room - locals);
    if (KIND == CALL_INTERRUPT)
        return run_interrupt_routine();
    return 0;
}

// The result goes to the read that runs the routine's loop. A state taken
// inside a timeout routine and resumed outside one has no such read: ending
// the loop there would end the game as quit does.
CORVEK_COLD void return_to_read(zword value) {
    if (nesting.interrupt_loops == 0)
        fatal("Return from a timeout routine with no read to resume");
    end_innermost_loop();
    registers.interpreter_status = value;
}

// The return of an interrupt routine, or of version 6's main routine.
CORVEK_COLD void return_outside_the_story(zword kind, std::uint32_t return_pc, zword value) {
    if (kind == CALL_MAIN)
        fatal("Return from the main routine");
    pc = return_pc;
    return_to_read(value);
}

CORVEK_COLD zword call_address_zero(zword kind) {
    if (kind == CALL_STORES)
        store_operand(0);
    return 0;
}

template <zword KIND>
CORVEK_COLD zword call_on_uncached_page(const zword* operands, zword word, std::uint32_t address) {
    open_code_window_at(address);
    return enter_routine<KIND>(operands, word, registers.code.next);
}

CORVEK_COLD void store_on_uncached_page(std::uint32_t address, zword value) {
    open_code_window_at(address);
    store_operand(value);
}

} // namespace

// A call of every tenth instruction or so makes this count: the common path
// is one function for each kind that calls nothing (the rare ones end in
// calls).
template <zword KIND>
zword call_of_kind(int count, const zword* operands) {
    if (operands[0] == 0)
        return call_address_zero(KIND);

    // The frame's four words are written in place, with the room for them
    // checked once as push checks it (word 0 stays free).
    const unsigned top = registers.sp;
    if (top <= FRAME_WORDS)
        stack_overflow();
    zword* const frame = registers.stack + top - FRAME_WORDS; // its first word, at the new fp + 1
    const std::uint32_t return_pc = pc;
    frame[FRAME_RETURN_PAGE] = address_page(return_pc);
    frame[FRAME_RETURN_OFFSET] = address_offset(return_pc);
    frame[FRAME_CALLER_FP] = registers.fp;
    const auto word = static_cast<zword>((count - 1) | KIND);
    frame[FRAME_WORD] = word;
    registers.sp = static_cast<zword>(top - FRAME_WORDS);
    registers.fp = static_cast<zword>(top - FRAME_WORDS - 1);
    const std::uint32_t address = routine_address(operands[0]);
    const zbyte* const routine = open_cached_code_window_on(address);
    if (routine == nullptr) [[unlikely]]
        return call_on_uncached_page<KIND>(operands, word, address);
    return enter_routine<KIND>(operands, word, routine);
}
template zword call_of_kind<CALL_STORES>(int count, const zword* operands);
template zword call_of_kind<CALL_DISCARDS>(int count, const zword* operands);
template zword call_of_kind<CALL_INTERRUPT>(int count, const zword* operands);
template zword call_of_kind<CALL_MAIN>(int count, const zword* operands);

void reset_control() { nesting = {}; }

void machine_replaced() {
    if (loop_depth() > 1) {
        nesting.replaced_in_nested_loop = true;
        end_innermost_loop();
    }
}

void ret(zword value) {
    const unsigned at = registers.fp;
    if (at > TOP_LEVEL_FP - FRAME_WORDS)
        fatal("Return with no routine to return from");
    // The frame's words, popped in place: the stack is as before the call.
    const zword* const frame = registers.stack + at + 1;
    const zword kind = frame[FRAME_WORD] & CALL_KIND_MASK;
    const std::uint32_t return_pc = address_from(frame[FRAME_RETURN_PAGE], frame[FRAME_RETURN_OFFSET]);
    registers.sp = static_cast<zword>(at + 1 + FRAME_WORDS);
    registers.fp = frame[FRAME_CALLER_FP];

    if (kind == CALL_STORES) {
        // The store byte is fetched at once: it is the first byte of the
        // window opened on it.
        const zbyte* const next = open_cached_code_window_on(return_pc);
        if (next == nullptr) [[unlikely]]
            return store_on_uncached_page(return_pc, value);
        registers.code.next = next + 1;
        return store_result(*next, value);
    }
    if (kind != CALL_DISCARDS) [[unlikely]]
        return return_outside_the_story(kind, return_pc, value);
    pc = return_pc;
}

void check_argument(zword n) {
    if (registers.fp >= TOP_LEVEL_FP)
        fatal("check_arg_count outside a routine");
    conditional_jump((registers.stack[registers.fp + 1 + FRAME_WORD] & FRAME_ARGUMENTS_MASK) >= n);
}

void get_fp() {
    if (header.h_type <= 4)
        pop();
    else
        store_operand(registers.fp);
}

void unwind(zword value, zword frame) {
    // The frame must be one that catch could have given: the running
    // routine's or one of its callers', found down the chain of frames.
    zword f = registers.fp;
    while (f != frame) {
        if (f > TOP_LEVEL_FP - FRAME_WORDS)
            fatal("Bad frame for unwind");
        const zword caller = registers.stack[f + 1 + FRAME_CALLER_FP];
        if (caller <= f)
            fatal("Bad frame for unwind");
        f = caller;
    }
    if (frame > TOP_LEVEL_FP - FRAME_WORDS)
        fatal("Bad frame for unwind");
    registers.fp = frame;
    ret(value);
}

namespace {

// Version 6 starts in a call of the main routine (header word 6), on an
// empty stack.
void call_main_routine() {
    const zword operand = header.h_start_pc;
    if (operand == 0 || routine_address(operand) >= story_length())
        fatal("No main routine in the story");
    pc = 0; // the frame's return address: nothing to return to
    call_of_kind<CALL_MAIN>(1, &operand);
}

} // namespace

void restart() {
    flush_buffer(1);
    output.formatting = 1;
    output.outputting = 1;
    output.redirecting = 0;
    output.scripting_disable = 0;

    // A fixed seed makes a scripted session replay the same way anywhere.
    seed_random(input.random_seed_fixed ? input.random_seed : static_cast<zword>(std::time(nullptr)));

    const zbyte kept = get_byte(H_FLAGS2_LOW) & F2_KEPT;

    const zword pages = static_cast<zword>((header.h_restart_size + PAGE_BYTES - 1) / PAGE_BYTES);
    // Dynamic memory must lie in the resident part that receives it.
    if (static_cast<std::uint32_t>(pages) * PAGE_BYTES > memory.data_size)
        fatal("Dynamic memory larger than the resident part");
    for (zword n = 0; n < pages; ++n)
        read_page(n, memory.datap + n * PAGE_BYTES);

    set_status_size(0);
    set_colours(1, 1);
    set_attribute(0);
    erase_window(0xFF);
    restart_screen();

    set_byte(H_FLAGS2_LOW, static_cast<zbyte>((get_byte(H_FLAGS2_LOW) & ~F2_KEPT) | kept));

    set_byte(H_INTERPRETER, header.h_interpreter);
    set_byte(H_INTERPRETER_VERSION, header.h_interpreter_version);
    write_screen_size();

    if (header.h_type < 4) {
        set_status_size(0);
        blank_status_line();
    }

    set_alphabet_table();
    set_unicode_table();

    registers.sp = STACK_SIZE;
    registers.fp = TOP_LEVEL_FP;
    if (header.h_type == 6) {
        start_windows();
        call_main_routine();
    } else {
        pc = header.h_start_pc;
    }
    registers.started = true;
    machine_replaced();
}

} // namespace corvek
