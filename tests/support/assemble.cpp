// Test support: Z-code from the dispatch tables' opcode names.
#include "support/assemble.h"

#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/interpre.h"

namespace corvek::test {

// Turns a list of named instructions into Z-code bytes and runs them in a test machine. Operands
// first become typed values; a constant must lie between -32768 and 0xFFFF and takes one byte if
// it is 0 to 255, else two. assemble then looks up each name in the dispatch tables and emits the
// instruction, leaving two-byte gaps where labels are used, and fills the gaps once the position
// of each label is known. routine puts a locals header before such code, and start_code places it
// in a story image, which run_code runs to its quit.
operand::operand(long constant) : kind(small), value(static_cast<std::uint16_t>(constant)) {
    if (constant < -32768 || constant > 0xFFFF)
        throw std::invalid_argument("constant out of range: " + std::to_string(constant));
    if (constant < 0 || constant > 255)
        kind = large;
}

// Forces the two-byte form on a constant that would fit one byte: large(5) is emitted as 00 05,
// and a two-operand opcode that has it takes the variable form.
operand large(long constant) {
    operand o(constant);
    o.kind = operand::large;
    return o;
}

operand var(int number) {
    if (number < 0 || number > 255)
        throw std::invalid_argument("no variable " + std::to_string(number));
    return {operand::variable, static_cast<std::uint16_t>(number)};
}

operand to_label(const std::string& name) { return {operand::label_offset, 0, name}; }

namespace {

enum form { TWO, ONE, ZERO, VARIABLE, EXTENDED };

// number is the row in the table for that form, which is also the opcode number put into the
// instruction.
struct opcode {
    form kind;
    int number;
};

// "a/b" names a before version 5 and b from then on.
bool names(const char* row, const std::string& name, int version) {
    // A row without a name matches nothing.
    if (row == nullptr)
        return false;
    const char* slash = std::strchr(row, '/');
    if (slash == nullptr)
        return name == row;
    return version <= 4 ? name == std::string(row, slash) : name == slash + 1;
}

opcode find(const std::string& name, int version) {
    const struct {
        form kind;
        const opcode_entry* rows;
        int size;
    } tables[] = {
        {TWO, two_operand_table, 32},     {ONE, one_operand_table, 16},
        {ZERO, zero_operand_table, 16},   {VARIABLE, variable_table, 32},
        {EXTENDED, extended_table, 64},
    };
    // Collects the matches in table order, and the choice below depends on that order: a short
    // form must come before the variable or extended form of the same name.
    std::vector<opcode> found;
    for (const auto& t : tables)
        for (int i = 0; i < t.size; ++i)
            if (names(t.rows[i].name, name, version))
                found.push_back({t.kind, i});
    if (found.empty())
        throw std::invalid_argument("no opcode " + name + " in version " + std::to_string(version));
    // For a name in two tables, such as save, front() is the short form and back() the later one.
    // A name found once gives the same entry either way.
    const opcode chosen = version <= 4 ? found.front() : found.back();
    if (chosen.kind == EXTENDED && version <= 4)
        throw std::invalid_argument(name + " is an extended opcode, from version 5 on");
    return chosen;
}

// The two-bit operand types of the instruction format; 3, for an omitted operand, is added by
// types_of.
int type_bits(const operand& o) {
    switch (o.kind) {
    case operand::small: return 1;
    case operand::variable: return 2;
    default: return 0; // large constants and label offsets
    }
}

// The type byte (or word) of up to `most` operands, omitted ones 3.
std::vector<std::uint8_t> types_of(const std::vector<operand>& operands, std::size_t most,
                                   const std::string& name) {
    if (operands.size() > most)
        throw std::invalid_argument(name + " takes at most " + std::to_string(most) + " operands");
    unsigned types = 0;
    // The first operand ends up in the highest bits. A small constant and a variable out of four
    // give 01 10 11 11, or 0x6F.
    for (std::size_t i = 0; i < most; ++i)
        types = types << 2 | (i < operands.size() ? static_cast<unsigned>(type_bits(operands[i])) : 3u);
    if (most == 8)
        return {static_cast<std::uint8_t>(types >> 8), static_cast<std::uint8_t>(types)};
    return {static_cast<std::uint8_t>(types)};
}

// A label may be placed after the instruction that uses it, so each use is noted here and filled
// in when all the code has been emitted.
struct fixup {
    std::size_t at;    // where the offset goes
    std::size_t after; // the end of the branch or jump: offset = target - after + 2
    std::string label;
    bool branch; // a branch's two bytes, else a jump's operand word
    bool when;
};

} // namespace

std::vector<std::uint8_t> assemble(int version, const std::vector<instruction>& code) {
    std::vector<std::uint8_t> out;
    std::map<std::string, std::size_t> labels;
    std::vector<fixup> fixups;
    for (const instruction& i : code) {
        if (i.name.empty()) {
            // A label emits no bytes; it records the position of the next instruction. emplace
            // does not overwrite, so a second placing is noticed.
            if (!labels.emplace(i.placed, out.size()).second)
                throw std::invalid_argument("label placed twice: " + i.placed);
            continue;
        }
        const opcode op = find(i.name, version);
        const std::vector<operand>& operands = i.operands;
        auto count_must_be = [&](std::size_t n) {
            if (operands.size() != n)
                throw std::invalid_argument(i.name + " takes " + std::to_string(n) + " operands");
        };
        switch (op.kind) {
        case TWO:
            // The long form has one type bit per operand, for small constant or variable, so a
            // large constant or a label offset needs the variable form. Opcode 0x14 with a
            // variable and a small constant gives 0x40 | 0x14 = 0x54.
            if (operands.size() == 2 && type_bits(operands[0]) != 0 && type_bits(operands[1]) != 0) {
                out.push_back(static_cast<std::uint8_t>((operands[0].kind == operand::variable ? 0x40 : 0) |
                                                        (operands[1].kind == operand::variable ? 0x20 : 0) |
                                                        op.number));
            } else {
                out.push_back(static_cast<std::uint8_t>(0xC0 | op.number));
                for (std::uint8_t b : types_of(operands, 4, i.name))
                    out.push_back(b);
            }
            break;
        case ONE:
            count_must_be(1);
            out.push_back(static_cast<std::uint8_t>(0x80 | type_bits(operands[0]) << 4 | op.number));
            break;
        case ZERO:
            count_must_be(0);
            out.push_back(static_cast<std::uint8_t>(0xB0 | op.number));
            break;
        case VARIABLE:
            out.push_back(static_cast<std::uint8_t>(0xE0 | op.number));
            // Opcodes 0x0C and 0x1A take up to eight operands and have two type bytes even when
            // fewer are given.
            for (std::uint8_t b : types_of(operands, op.number == 0x0C || op.number == 0x1A ? 8 : 4, i.name))
                out.push_back(b);
            break;
        case EXTENDED:
            out.push_back(0xBE);
            out.push_back(static_cast<std::uint8_t>(op.number));
            for (std::uint8_t b : types_of(operands, 4, i.name))
                out.push_back(b);
            break;
        }
        // Held back until the store byte and branch are out, because a jump's offset counts from
        // the end of its instruction.
        std::vector<std::pair<std::size_t, std::string>> jumps; // label offsets among the operands
        for (const operand& o : operands) {
            if (o.kind == operand::small || o.kind == operand::variable) {
                out.push_back(static_cast<std::uint8_t>(o.value));
            } else {
                if (o.kind == operand::label_offset)
                    jumps.emplace_back(out.size(), o.label);
                out.push_back(static_cast<std::uint8_t>(o.value >> 8));
                out.push_back(static_cast<std::uint8_t>(o.value));
            }
        }
        // Store byte, branch and text follow the operands in this fixed order, whatever order the
        // test named them in. A store of -1 means that there is none.
        if (i.store >= 0)
            out.push_back(static_cast<std::uint8_t>(i.store));
        if (i.branches) {
            fixups.push_back({out.size(), out.size() + 2, i.target.label, true, i.target.when});
            out.resize(out.size() + 2);
        }
        for (const auto& [at, name] : jumps)
            fixups.push_back({at, out.size(), name, false, false});
        if (i.has_text)
            for (std::uint8_t b : zstring(i.printed, version))
                out.push_back(b);
    }
    for (const fixup& f : fixups) {
        const auto place = labels.find(f.label);
        if (place == labels.end())
            throw std::invalid_argument("no label " + f.label);
        // An offset of 2 means the byte right after the branch or jump, hence the + 2: with after
        // = 12, a label at 12 gives 2 and one at 20 gives 10.
        const long offset = static_cast<long>(place->second) - static_cast<long>(f.after) + 2;
        if (f.branch) {
            // The two-byte branch form holds a signed offset of 14 bits.
            if (offset < -8192 || offset > 8191)
                throw std::invalid_argument("branch to " + f.label + " too far");
            // Bit 7 is the condition to branch on, and bit 6 stays clear to mark the two-byte
            // form. An offset of -10 taken when true becomes BF F6.
            out[f.at] = static_cast<std::uint8_t>((f.when ? 0x80 : 0) | ((offset >> 8) & 0x3F));
        } else {
            out[f.at] = static_cast<std::uint8_t>(offset >> 8);
        }
        out[f.at + 1] = static_cast<std::uint8_t>(offset);
    }
    return out;
}

std::vector<std::uint8_t> routine(int version, int locals, const std::vector<instruction>& code) {
    // Sized at once: growing a one-byte vector trips a false -Warray-bounds
    // of GCC 12 in Release builds.
    std::vector<std::uint8_t> out(1 + (version <= 4 ? 2 * static_cast<std::size_t>(locals) : 0), 0);
    // The count comes first, then the zeroed initial values in old versions: two locals give 02 00
    // 00 00 00 in version 3, but only 02 in version 5.
    out[0] = static_cast<std::uint8_t>(locals);
    for (std::uint8_t b : assemble(version, code))
        out.push_back(b);
    return out;
}

// The image is taken by value, so the code goes into a copy and the caller can use its own image
// again.
void start_code(story_image image, const std::vector<instruction>& code, int rows, int cols) {
    std::vector<instruction> with_quit = code;
    // Stops code that runs off its end, so a test needs no quit of its own.
    with_quit.push_back({"quit"});
    // Version 6 runs it as its main routine's code.
    image.code(image.version == 6 ? MAIN_CODE : CODE, assemble(image.version, with_quit));
    start_machine(image, rows, cols);
}

void run_code(const story_image& image, const std::vector<instruction>& code) {
    start_code(image, code);
    run();
}

} // namespace corvek::test
