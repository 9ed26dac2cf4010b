// The instruction loop and the five dispatch tables.
#include "core/interpre.h"

#include <array>
#include <utility>

#include "base/bytes.h"
#include "core/control.h"
#include "core/math.h"
#include "core/operand.h"
#include "core/variable.h"
#include "files/fileio.h"
#include "host/osdepend.h"
#include "input/input.h"
#include "memory/memory.h"
#include "objects/object.h"
#include "objects/property.h"
#include "screen/screen.h"
#include "screen/windows.h"
#include "text/text.h"

namespace corvek {

#ifdef CORVEK_COUNT_INSTRUCTIONS
namespace {
void stop_at_budget() { registers.stop_requested = true; }
} // namespace
std::uint64_t instruction_count = 0;
std::uint64_t instruction_budget = 0;
void (*budget_spent)() = stop_at_budget;
#endif

namespace {

using operands_t = zword*;

// Adapters from the uniform row signature to the handlers' own shapes.
#define OP0(name, expr) {name, [](int, operands_t) { expr; }}
#define OP1(name, fn) {name, [](int, operands_t o) { fn(o[0]); }}
#define OP2(name, fn) {name, [](int, operands_t o) { fn(o[0], o[1]); }}
#define OP3(name, fn) {name, [](int, operands_t o) { fn(o[0], o[1], o[2]); }}
#define OP4(name, fn) {name, [](int, operands_t o) { fn(o[0], o[1], o[2], o[3]); }}
#define OPN(name, fn) {name, [](int n, operands_t o) { fn(n, o); }}
#define OPCALL(name, kind) {name, [](int n, operands_t o) { call(n, o, kind); }}
#define ILLEGAL {nullptr, illegal_operation}
// Version 6's own opcodes, illegal in the other versions.
#define OPV6(name, expr) \
    {name, [](int n, operands_t o) { \
         if (header.h_type != 6) \
             illegal_operation(n, o); \
         expr; \
     }}
// Opcodes that work otherwise in version 6, with operands of their own.
#define OP_OR_V6(name, expr, v6_expr) \
    {name, [](int n, operands_t o) { \
         (void)n; \
         if (header.h_type == 6) \
             v6_expr; \
         else \
             expr; \
     }}

} // namespace

// Every row has a handler, illegal operations included: the loop calls it
// without a test (the dispatch tests walk the tables for rows left out).
constexpr opcode_entry two_operand_table[32] = {
    ILLEGAL,
    OPN("je", compare_je),
    OP2("jl", compare_jl),
    OP2("jg", compare_jg),
    OP2("dec_chk", decrement_check),
    OP2("inc_chk", increment_check),
    OP2("jin", compare_parent_object),
    OP2("test", test),
    OP2("or", or_),
    OP2("and", and_),
    OP2("test_attr", test_attr),
    OP2("set_attr", set_attr),
    OP2("clear_attr", clear_attr),
    OP2("store", store_variable),
    OP2("insert_obj", insert_object),
    OP2("loadw", load_word),
    OP2("loadb", load_byte),
    OP2("get_prop", load_property),
    OP2("get_prop_addr", load_property_address),
    OP2("get_next_prop", load_next_property),
    OP2("add", add),
    OP2("sub", subtract),
    OP2("mul", multiply),
    OP2("div", divide),
    OP2("mod", remainder),
    OPCALL("call_2s", CALL_STORES),
    OPCALL("call_2n", CALL_DISCARDS),
    OP_OR_V6("set_colour", set_colour_attribute(o[0], o[1]), set_v6_colour(n, o)),
    OP2("throw", unwind),
    ILLEGAL,
    ILLEGAL,
    ILLEGAL,
};

constexpr opcode_entry one_operand_table[16] = {
    OP1("jz", compare_zero),
    OP1("get_sibling", load_next_object),
    OP1("get_child", load_child_object),
    OP1("get_parent", load_parent_object),
    OP1("get_prop_len", load_property_length),
    OP1("inc", increment),
    OP1("dec", decrement),
    OP1("print_addr", print_offset),
    OPCALL("call_1s", CALL_STORES),
    OP1("remove_obj", remove_object),
    OP1("print_obj", print_object),
    OP1("ret", ret),
    OP1("jump", jump),
    OP1("print_paddr", print_address),
    OP1("load", load),
    {"not/call_1n", [](int n, operands_t o) {
         if (header.h_type <= 4)
             not_(o[0]);
         else
             call(n, o, CALL_DISCARDS);
     }},
};

constexpr opcode_entry zero_operand_table[16] = {
    OP0("rtrue", ret(1)),
    OP0("rfalse", ret(0)),
    OP0("print", print_literal()),
    OP0("print_ret", println_return()),
    OP0("nop", (void)0),
    OP0("save", save()),
    OP0("restore", restore()),
    OP0("restart", restart()),
    OP0("ret_popped", ret(pop())),
    OP0("pop/catch", get_fp()),
    OP0("quit", (registers.stop_requested = true, end_innermost_loop())),
    OP0("new_line", new_line()),
    OP0("show_status", display_status_line()),
    OP0("verify", verify()),
    ILLEGAL, // the extended prefix from version 5 on
    OP0("piracy", conditional_jump(1)),
};

constexpr opcode_entry variable_table[32] = {
    OPCALL("call_vs", CALL_STORES),
    OP3("storew", store_word),
    OP3("storeb", store_byte),
    OP3("put_prop", store_property),
    OPN("sread/aread", read_line),
    OP1("print_char", print_character),
    OP1("print_num", print_number),
    OP1("random", random_number),
    OP1("push", push_var),
    OPN("pull", pull),
    OP_OR_V6("split_window", set_status_size(o[0]), split_windows(o[0])),
    OP_OR_V6("set_window", select_window(o[0]), select_v6_window(o[0])),
    OPCALL("call_vs2", CALL_STORES),
    OP_OR_V6("erase_window", erase_window(o[0]), erase_v6_window(o[0])),
    OP_OR_V6("erase_line", erase_line(o[0]), erase_v6_line(o[0])),
    OP_OR_V6("set_cursor", set_cursor_position(o[0], o[1]), set_v6_cursor(n, o)),
    OP_OR_V6("get_cursor", get_cursor(o[0]), get_v6_cursor(o[0])),
    OP_OR_V6("set_text_style", set_video_attribute(static_cast<std::int16_t>(o[0])),
             set_v6_text_style(o[0])),
    OP_OR_V6("buffer_mode", set_format_mode(o[0]), set_v6_buffer_mode(o[0])),
    OP_OR_V6("output_stream", set_print_modes(static_cast<std::int16_t>(o[0]), o[1]), set_v6_print_modes(n, o)),
    OP1("input_stream", open_playback),
    OPN("sound_effect", sound),
    OPN("read_char", read_character),
    OPN("scan_table", scan_data),
    OP1("not", not_),
    OPCALL("call_vn", CALL_DISCARDS),
    OPCALL("call_vn2", CALL_DISCARDS),
    OPN("tokenise", tokenise),
    OP4("encode_text", encode),
    OP3("copy_table", move_data),
    OPN("print_table", print_window),
    OP1("check_arg_count", check_argument),
};

constexpr opcode_entry extended_table[64] = {
    OPN("save", save),
    OPN("restore", restore),
    OP2("log_shift", shift),
    OP2("art_shift", arith_shift),
    OP_OR_V6("set_font", set_font_attribute(o[0]), set_v6_font(o[0])),
    OPV6("draw_picture", draw_picture(n, o)),
    OPV6("picture_data", picture_data(o[0], o[1])),
    OPV6("erase_picture", erase_picture(n, o)),
    OPV6("set_margins", set_window_margins(n, o)),
    OP0("save_undo", undo_save()),
    OP0("restore_undo", undo_restore()),
    OP1("print_unicode", print_unicode),
    OP1("check_unicode", check_unicode),
    OP_OR_V6("set_true_colour", set_true_colour_attribute(o[0], o[1]), set_v6_true_colour(n, o)),
    ILLEGAL, ILLEGAL, // 0x0E
    OPV6("move_window", move_window(n, o)),
    OPV6("window_size", resize_window(n, o)),
    OPV6("window_style", set_window_style(n, o)),
    OPV6("get_wind_prop", load_window_property(o[0], o[1])),
    OPV6("scroll_window", scroll_window(o[0], o[1])),
    OPV6("pop_stack", pop_stack(n, o)),
    OPV6("read_mouse", read_mouse(o[0])),
    OPV6("mouse_window", set_mouse_window(n, o)),
    OPV6("push_stack", push_stack(o[0], o[1])),
    OPV6("put_wind_prop", store_window_property(o[0], o[1], o[2])),
    OPV6("print_form", print_form(o[0])),
    OPV6("make_menu", make_menu()),
    OPV6("picture_table", (void)o),
    OPV6("buffer_screen", buffer_screen(o[0])),
    ILLEGAL, ILLEGAL, // 0x1E
    ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, // 0x20
    ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, // 0x28
    ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, // 0x30
    ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, // 0x38
};

void illegal_operation(int, zword*) { fatal("Illegal operation"); }

namespace {

int depth = 0;

// Counts the loops running, and stops a story whose interrupt routines
// (timeout routines, version 6's newline interrupts) nest without end before
// they exhaust the host's stack.
constexpr int MAX_NESTED_LOOPS = 64;
struct nested_loop {
    nested_loop() {
        if (depth > MAX_NESTED_LOOPS)
            fatal("Interrupt routines nested too deeply");
        ++depth;
    }
    ~nested_loop() { --depth; }
    nested_loop(const nested_loop&) = delete;
    nested_loop& operator=(const nested_loop&) = delete;
};

// --- Decoding through the code reader ------------------------------------------

// Fetches the operands described by type pairs, most significant first; the
// first omitted type ends the list.
int fetch_operands(zword types, int pairs, zword* operands) {
    int count = 0;
    for (int shift = 2 * (pairs - 1); shift >= 0; shift -= 2) {
        const int type = (types >> shift) & 3;
        if (type == OPERAND_OMITTED)
            break;
        operands[count++] = load_operand(type);
    }
    return count;
}

int fetch_variable_operands(int number, zword* operands) {
    if (number == 0x2C || number == 0x3A)
        return fetch_operands(read_code_word(), 8, operands);
    return fetch_operands(read_code_byte(), 4, operands);
}

// An instruction near the end of its page, or the first after pc left the
// window: decoded byte by byte through the code reader, which crosses pages.
void execute_through_the_reader() {
    zword operands[8] = {}; // what a handler reads past the count is 0
    const zbyte opcode = read_code_byte();
    if (opcode < 0x80) {
        operands[0] = load_operand(opcode & 0x40 ? OPERAND_VARIABLE : OPERAND_SMALL);
        operands[1] = load_operand(opcode & 0x20 ? OPERAND_VARIABLE : OPERAND_SMALL);
        two_operand_table[opcode & 0x1F].handler(2, operands);
    } else if (opcode < 0xB0) {
        operands[0] = load_operand((opcode >> 4) & 3);
        one_operand_table[opcode & 0x0F].handler(1, operands);
    } else if (opcode < 0xC0) {
        if (opcode == 0xBE && header.h_type > 4) {
            const int number = read_code_byte() & 0x3F;
            const int count = fetch_variable_operands(number, operands);
            extended_table[number].handler(count, operands);
        } else {
            zero_operand_table[opcode & 0x0F].handler(0, operands);
        }
    } else {
        const int number = opcode & 0x3F;
        const int count = fetch_variable_operands(number, operands);
        (number < 0x20 ? two_operand_table[number] : variable_table[number - 0x20])
            .handler(count, operands);
    }
}

// --- Decoding straight from the code window ------------------------------------

// One operand of a type known when this is compiled: a constant is a word or
// a byte, a variable is read.
template <int TYPE>
CORVEK_HOT zword window_operand(const zbyte*& ip) {
    if constexpr (TYPE == OPERAND_VARIABLE)
        return variable_operand(*ip++);
    else if constexpr (TYPE == OPERAND_SMALL)
        return *ip++;
    const zword value = be16(ip);
    ip += 2;
    return value;
}

// The decoder of each type byte: up to three operands are fetched without a
// test of their types, and code.next is left past them; of four, the third
// and fourth go through the decoder of the type byte that has them first.
// One call through this table takes the place of a branch per operand, and
// the decoders are few (49) and small, which keeps this quick to compile.
using operand_decoder = int (*)(const zbyte* ip, zword* operands, unsigned types);
template <unsigned FORM>
int decode_operands(const zbyte* ip, zword* operands, unsigned types);

// The form of a type byte: the pairs after the first omitted one are
// ignored, and of four operands only the first two count (the low pairs 0).
constexpr unsigned form_of(unsigned types) {
    if ((types >> 6) == OPERAND_OMITTED)
        return 0xFF;
    if (((types >> 4) & 3) == OPERAND_OMITTED)
        return types | 0x3F;
    if (((types >> 2) & 3) == OPERAND_OMITTED)
        return types | 0x0F;
    if ((types & 3) == OPERAND_OMITTED)
        return types;
    return types & 0xF0;
}
template <std::size_t... TYPES>
constexpr std::array<operand_decoder, sizeof...(TYPES)> decoders_for(std::index_sequence<TYPES...>) {
    return {&decode_operands<form_of(TYPES)>...};
}
#ifndef __EMSCRIPTEN__
extern const std::array<operand_decoder, 256> operand_decoders;
CORVEK_HOT int decode_types(const zbyte* ip, zword* operands, unsigned types) {
    return operand_decoders[types](ip, operands, types);
}
#else
// In WebAssembly an indirect call costs several times a direct one (the
// engine checks the table entry and its type): the browser build decodes
// and dispatches through switches instead of the tables of functions, which
// takes its bench.z5 from 43 to 21 ms.
#define CASES_4(CASE, n) CASE(n) CASE(n + 1) CASE(n + 2) CASE(n + 3)
#define CASES_16(CASE, n) CASES_4(CASE, n) CASES_4(CASE, n + 4) CASES_4(CASE, n + 8) CASES_4(CASE, n + 12)
#define CASES_64(CASE, n) CASES_16(CASE, n) CASES_16(CASE, n + 16) CASES_16(CASE, n + 32) CASES_16(CASE, n + 48)
#define CASES_256(CASE) CASES_64(CASE, 0) CASES_64(CASE, 64) CASES_64(CASE, 128) CASES_64(CASE, 192)
int decode_types(const zbyte* ip, zword* operands, unsigned types);
#endif

template <unsigned FORM>
int decode_operands(const zbyte* ip, zword* operands, unsigned types) {
    constexpr int first = FORM >> 6, second = (FORM >> 4) & 3;
    if constexpr (first == OPERAND_OMITTED) {
        registers.code.next = ip;
        return 0;
    } else {
        operands[0] = window_operand<first>(ip);
        if constexpr (second == OPERAND_OMITTED) {
            registers.code.next = ip;
            return 1;
        } else {
            operands[1] = window_operand<second>(ip);
            if constexpr ((FORM & 0x0F) == 0x0F) {
                registers.code.next = ip;
                return 2;
            } else if constexpr ((FORM & 3) == OPERAND_OMITTED) {
                operands[2] = window_operand<(FORM >> 2) & 3>(ip);
                registers.code.next = ip;
                return 3;
            } else {
                const unsigned rest = (types << 4 | 0x0F) & 0xFF;
                return 2 + decode_types(ip, operands + 2, rest);
            }
        }
    }
}
#ifndef __EMSCRIPTEN__
constexpr std::array<operand_decoder, 256> operand_decoders = decoders_for(std::make_index_sequence<256>{});
#else
#define DECODE(n) case n: return decode_operands<form_of(n)>(ip, operands, types);
int decode_types(const zbyte* ip, zword* operands, unsigned types) {
    switch (types) { CASES_256(DECODE) }
    return 0; // types is a byte
}
#undef DECODE
#endif

// The type byte at ip, or for the opcode numbers 0x2C and 0x3A the type
// word, and its operands; leaves code.next past them.
template <bool TYPE_WORD>
CORVEK_HOT int window_variable_operands(const zbyte* ip, zword* operands) {
    if constexpr (TYPE_WORD) {
        const int count = decode_types(ip + 2, operands, ip[0]);
        return count < 4 ? count : 4 + decode_types(registers.code.next, operands + 4, ip[1]);
    } else {
        return decode_types(ip + 1, operands, ip[0]);
    }
}

// One opcode byte, decoded from the window and run; ip points to it. The
// byte is a constant, so its form decides the decoding when this is
// compiled, and the handler of its row, known then too, is called directly
// (and inlined where it is small): the table stays the one place that names
// each opcode's handler. Each byte is a function of its own, and the
// variable form's operands are decoded out of it, which keeps every function
// small and quick to compile.
template <int OPCODE>
void execute(const zbyte* ip) {
    ++ip; // past the opcode byte
    if constexpr (OPCODE < 0x80) { // long form: bits 6 and 5 give the types
        zword operands[8];
        operands[0] = window_operand<(OPCODE & 0x40) ? OPERAND_VARIABLE : OPERAND_SMALL>(ip);
        operands[1] = window_operand<(OPCODE & 0x20) ? OPERAND_VARIABLE : OPERAND_SMALL>(ip);
        registers.code.next = ip;
        constexpr auto handler = two_operand_table[OPCODE & 0x1F].handler;
        handler(2, operands);
    } else if constexpr (OPCODE < 0xB0) { // short form, one operand
        zword operands[8];
        operands[0] = window_operand<(OPCODE >> 4) & 3>(ip);
        registers.code.next = ip;
        constexpr auto handler = one_operand_table[OPCODE & 0x0F].handler;
        handler(1, operands);
    } else if constexpr (OPCODE < 0xC0) { // short form, no operands
        if (OPCODE == 0xBE && header.h_type > 4) {
            zword operands[8] = {}; // what a handler reads past the count is 0
            const int number = *ip & 0x3F;
            const int count = number == 0x2C || number == 0x3A
                                  ? window_variable_operands<true>(ip + 1, operands)
                                  : window_variable_operands<false>(ip + 1, operands);
            extended_table[number].handler(count, operands);
        } else {
            registers.code.next = ip;
            constexpr auto handler = zero_operand_table[OPCODE & 0x0F].handler;
            handler(0, nullptr);
        }
    } else { // variable form
        constexpr int number = OPCODE & 0x3F;
        zword operands[8] = {}; // what a handler reads past the count is 0
        const int count = window_variable_operands<number == 0x2C || number == 0x3A>(ip, operands);
        constexpr auto handler =
            number < 0x20 ? two_operand_table[number].handler : variable_table[number - 0x20].handler;
        handler(count, operands);
    }
}

#ifndef __EMSCRIPTEN__
// Dispatch on the opcode byte is one indirect call through this table.
using opcode_function = void (*)(const zbyte* ip);
template <std::size_t... BYTES>
constexpr std::array<opcode_function, sizeof...(BYTES)> opcode_functions_for(std::index_sequence<BYTES...>) {
    return {&execute<static_cast<int>(BYTES)>...};
}
constexpr auto opcode_functions = opcode_functions_for(std::make_index_sequence<256>{});
CORVEK_HOT void dispatch(const zbyte* ip) { opcode_functions[*ip](ip); }
#else
#define EXECUTE(n) case n: execute<n>(ip); return;
CORVEK_HOT void dispatch(const zbyte* ip) {
    switch (*ip) { CASES_256(EXECUTE) }
}
#undef EXECUTE
#undef CASES_256
#undef CASES_64
#undef CASES_16
#undef CASES_4
#endif

// The loop proper. Take care to run scripts/bench after a change here: the
// order of the tests and what gets inlined are where the time goes. Kept
// out of interpret's try block: where a call inside one costs more than a
// call (the browser build's exceptions), the loop's calls are not inside it.
CORVEK_NOINLINE void run_instructions() {
    if (registers.interpreter_state != 1)
        return;
// Benchmark and fuzzing builds count each instruction as it begins.
#ifdef CORVEK_COUNT_INSTRUCTIONS
#define BEGIN_INSTRUCTION                                                                 \
    if (++instruction_count == instruction_budget) {                                      \
        budget_spent();                                                                   \
        if (registers.stop_requested)                                                     \
            return;                                                                       \
    }
#else
#define BEGIN_INSTRUCTION
#endif
    for (;;) {
        const zbyte* ip = registers.code.next;
        // One test covers the rare cases: the loop has ended (which puts
        // decode_end at the window's start), pc has left the window's page,
        // or the instruction may run past what the window holds.
        while (ip < registers.code.decode_end) [[likely]] {
            BEGIN_INSTRUCTION
            dispatch(ip);
            ip = registers.code.next;
        }
        if (registers.interpreter_state != 1)
            return;
        if (ip >= registers.code.end) {
            open_code_window();
            if (registers.code.next < registers.code.decode_end)
                continue;
        }
        BEGIN_INSTRUCTION
        execute_through_the_reader();
    }
}

#undef BEGIN_INSTRUCTION

} // namespace

int loop_depth() { return depth; }

void end_innermost_loop() {
    registers.interpreter_state = 0;
    registers.code.decode_end = registers.code.start; // open_code_window keeps it there
}

void resume_innermost_loop() {
    if (registers.stop_requested) { // quit, in an interrupt routine too, stops every loop
        end_innermost_loop();
        return;
    }
    registers.interpreter_state = 1;
    close_code_window(); // reopened with its decode_end
}

zword interpret() {
    nested_loop loop;
    registers.interpreter_status = 1;
    resume_innermost_loop();
    for (;;) {
        try {
            run_instructions();
            return registers.interpreter_status;
        } catch (const machine_replaced_unwind&) {
            // The machine was replaced inside a timeout routine: the loops
            // nested in this one have ended; only the outermost goes on.
            if (depth > 1)
                throw;
            resume_innermost_loop();
        }
    }
}

void reset_interpreter() {
    depth = 0;
    // Quit's flag too, so that a test can run the loop again after a quit.
    registers.stop_requested = false;
#ifdef CORVEK_COUNT_INSTRUCTIONS
    instruction_count = 0;
    instruction_budget = 0;
    budget_spent = stop_at_budget;
#endif
}

} // namespace corvek
