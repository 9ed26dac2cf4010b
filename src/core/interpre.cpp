// The instruction loop and the five dispatch tables.
#include "core/interpre.h"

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
#include "text/text.h"

namespace corvek {

bool stop_requested = false;

#ifdef CORVEK_COUNT_INSTRUCTIONS
namespace {
void stop_at_budget() { stop_requested = true; }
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
#define ILLEGAL {nullptr, nullptr}

} // namespace

const opcode_entry two_operand_table[32] = {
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
    OP2("set_colour", set_colour_attribute),
    OP2("throw", unwind),
    ILLEGAL,
    ILLEGAL,
    ILLEGAL,
};

const opcode_entry one_operand_table[16] = {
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
         if (h_type <= 4)
             not_(o[0]);
         else
             call(n, o, CALL_DISCARDS);
     }},
};

const opcode_entry zero_operand_table[16] = {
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
    OP0("quit", stop_requested = true),
    OP0("new_line", new_line()),
    OP0("show_status", display_status_line()),
    OP0("verify", verify()),
    ILLEGAL, // the extended prefix from version 5 on
    OP0("piracy", conditional_jump(1)),
};

const opcode_entry variable_table[32] = {
    OPCALL("call_vs", CALL_STORES),
    OP3("storew", store_word),
    OP3("storeb", store_byte),
    OP3("put_prop", store_property),
    OPN("sread/aread", read_line),
    OP1("print_char", print_character),
    OP1("print_num", print_number),
    OP1("random", malq_random),
    OP1("push", push_var),
    OP1("pull", pop_var),
    OP1("split_window", set_status_size),
    OP1("set_window", select_window),
    OPCALL("call_vs2", CALL_STORES),
    OP1("erase_window", erase_window),
    OP1("erase_line", erase_line),
    OP2("set_cursor", set_cursor_position),
    OP1("get_cursor", get_cursor),
    OP1("set_text_style", [](zword s) { set_video_attribute(static_cast<std::int16_t>(s)); }),
    OP1("buffer_mode", set_format_mode),
    OP2("output_stream", [](zword s, zword t) { set_print_modes(static_cast<std::int16_t>(s), t); }),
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

const opcode_entry extended_table[64] = {
    OPN("save", save),
    OPN("restore", restore),
    OP2("log_shift", shift),
    OP2("art_shift", arith_shift),
    OP1("set_font", set_font_attribute),
    ILLEGAL, ILLEGAL, ILLEGAL, ILLEGAL, // pictures and margins
    OP0("save_undo", undo_save()),
    OP0("restore_undo", undo_restore()),
    OP1("print_unicode", print_unicode),
    OP1("check_unicode", check_unicode),
    OP2("set_true_colour", set_true_colour_attribute),
    // The rest of the rows are illegal operations.
};

namespace {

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

inline void dispatch(const opcode_entry& entry, int count, zword* operands) {
    if (entry.handler == nullptr)
        fatal("Illegal operation");
    entry.handler(count, operands);
}

} // namespace

zword interpret() {
    zword operands[8] = {};
    interpreter_status = 1;
    interpreter_state = 1;

    while (interpreter_state == 1 && !stop_requested) {
#ifdef CORVEK_COUNT_INSTRUCTIONS
        if (++instruction_count == instruction_budget) {
            budget_spent();
            if (stop_requested)
                break;
        }
#endif
        const zbyte opcode = read_code_byte();
        if (opcode < 0x80) {
            operands[0] = load_operand(opcode & 0x40 ? OPERAND_VARIABLE : OPERAND_SMALL);
            operands[1] = load_operand(opcode & 0x20 ? OPERAND_VARIABLE : OPERAND_SMALL);
            dispatch(two_operand_table[opcode & 0x1F], 2, operands);
        } else if (opcode < 0xB0) {
            operands[0] = load_operand((opcode >> 4) & 3);
            dispatch(one_operand_table[opcode & 0x0F], 1, operands);
        } else if (opcode < 0xC0) {
            if (opcode == 0xBE && h_type > 4) {
                const int number = read_code_byte() & 0x3F;
                const int count = fetch_variable_operands(number, operands);
                dispatch(extended_table[number], count, operands);
            } else {
                dispatch(zero_operand_table[opcode & 0x0F], 0, operands);
            }
        } else {
            const int number = opcode & 0x3F;
            const int count = fetch_variable_operands(number, operands);
            dispatch(number < 0x20 ? two_operand_table[number] : variable_table[number - 0x20],
                     count, operands);
        }
    }
    return interpreter_status;
}

void reset_interpreter() {
    stop_requested = false;
#ifdef CORVEK_COUNT_INSTRUCTIONS
    instruction_count = 0;
    instruction_budget = 0;
    budget_spent = stop_at_budget;
#endif
}

} // namespace corvek
