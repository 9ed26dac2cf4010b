// Test support: Z-code written with the dispatch tables' own opcode names,
// so that a test reads as the story's code and runs through the decoder:
//
//     assemble(5, {{"scan_table", 0x1234, TABLE, SP, into(16), if_true("found")},
//                  {"quit"},
//                  label("found"),
//                  {"print", text("found")}})
//
// The assembler picks the shortest form for the operands given: the long
// form for a two-operand opcode with two small constants or variables, the
// variable form otherwise. A name written "a/b" in a table is a before
// version 5 and b from version 5 on; a name in two tables (save, restore,
// not) is the short form's before version 5 and the other one's from 5 on.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/machine.h"

namespace corvek::test {

// An operand: a constant (small when it is 0 to 255, large otherwise; -1 is
// 0xFFFF), a variable (0 the stack, 1 to 15 locals, 16 on globals), or the
// offset a jump takes to a label.
struct operand {
    enum kind_t : std::uint8_t { large, small, variable, label_offset } kind;
    std::uint16_t value;
    std::string label;

    operand(long constant);
    operand(kind_t k, std::uint16_t v, std::string l = "") : kind(k), value(v), label(std::move(l)) {}
};
operand large(long constant);
operand var(int number);
inline const operand SP = operand(operand::variable, 0); // the stack
operand to_label(const std::string& name);

// The variable an instruction stores its result in.
struct into {
    int variable;
    explicit into(int v) : variable(v) {}
};

// The label an instruction branches to when its condition is `when` (in
// the two-byte form).
struct branch {
    std::string label;
    bool when;
};
inline branch if_true(const std::string& label) { return {label, true}; }
inline branch if_false(const std::string& label) { return {label, false}; }

// The string that follows print and print_ret.
struct text {
    std::string s;
    explicit text(std::string t) : s(std::move(t)) {}
};

// A place that branches and jumps name.
struct label {
    std::string name;
    explicit label(std::string n) : name(std::move(n)) {}
};

// An opcode's name, then its operands, store variable, branch and string in
// any order; or a label.
struct instruction {
    std::string name; // empty for a label
    std::string placed; // the label's name
    std::vector<operand> operands;
    int store = -1;
    bool branches = false;
    branch target{};
    bool has_text = false;
    std::string printed;

    template <typename... Parts>
    instruction(const char* opcode, Parts... parts) : name(opcode) {
        (add(parts), ...);
    }
    instruction(const label& l) : placed(l.name) {}

private:
    void add(const operand& o) { operands.push_back(o); }
    void add(const into& s) { store = s.variable; }
    void add(const branch& b) {
        branches = true;
        target = b;
    }
    void add(const text& t) {
        has_text = true;
        printed = t.s;
    }
};

// The code's bytes for a story of this version. An unknown name, operands
// the form cannot hold or a label never placed throw std::invalid_argument.
std::vector<std::uint8_t> assemble(int version, const std::vector<instruction>& code);

// A routine: its count of locals (before version 5 each with the initial
// value 0), then its code.
std::vector<std::uint8_t> routine(int version, int locals, const std::vector<instruction>& code);

// start_machine on the image with the code at CODE (in version 6, that of
// the main routine at CODE) and a quit after it; run() then runs the code.
void start_code(story_image image, const std::vector<instruction>& code, int rows = 25, int cols = 80);
// The same, run to that quit (or to one of the code's own).
void run_code(const story_image& image, const std::vector<instruction>& code);

} // namespace corvek::test
