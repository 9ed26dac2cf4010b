// Saved games in the Quetzal format, which other interpreters read and write,
// and the checks that a saved machine can be resumed.
//
// This machine's stack and its frames are drawn in core/control.h: the
// frames link down from fp through each caller's fp to the top level, and
// each routine's evaluation stack runs down to the next frame, or to sp.
//
// A Quetzal "Stks" chunk lists the same frames oldest first, each as
//
//   return address (3 bytes, past the store byte) | flags (L in bits 0-3,
//   bit 4: the result is discarded) | result variable | arguments supplied
//   (bit k: argument k + 1) | word n | L locals | n evaluation words, oldest
//   first
//
// behind a first dummy frame, of no locals, that holds the top level's
// evaluation stack. Version 6 has no dummy frame: its first frame is the
// main routine's, return address 0, called discarding.
#include "files/quetzal.h"

#include <bit>
#include <cstring>

#include "base/bytes.h"
#include "core/control.h"

namespace corvek {

namespace {

// Version 6's main routine: the first frame, with no stack below it.
constexpr int MAIN_FRAME = TOP_LEVEL_FP - FRAME_WORDS;
// The "IFhd" chunk: the story's release, serial number and checksum as its
// header has them, and the program counter in three bytes.
constexpr int IFHD_RELEASE = 0;
constexpr int IFHD_SERIAL = 2;
constexpr int IFHD_CHECKSUM = IFHD_SERIAL + H_SERIAL_LENGTH;
constexpr int IFHD_PC = IFHD_CHECKSUM + 2;
constexpr std::uint32_t IFHD_LENGTH = IFHD_PC + 3;

// A restored stack leaves words 0 to 4 free, as this machine's own saves need.
constexpr int LOWEST_SP = 5;
constexpr zbyte DISCARDS_RESULT = 0x10;

constexpr file_result DAMAGED = file_result::failure(SAVE_DAMAGED);
constexpr file_result OTHER_GAME = file_result::failure(WRONG_GAME);
constexpr file_result NOT_RESUMABLE = file_result::failure(RESTORE_FAILED);

void put_bytes(std::vector<zbyte>& out, std::uint32_t value, int count) {
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<zbyte>(value >> shift));
}

// Starts a chunk and gives the place of its length, which end_chunk fills.
std::size_t begin_chunk(std::vector<zbyte>& out, const char* type) {
    out.insert(out.end(), type, type + 4);
    put_bytes(out, 0, 4);
    return out.size() - 4;
}
void end_chunk(std::vector<zbyte>& out, std::size_t length_at) {
    const auto length = static_cast<std::uint32_t>(out.size() - length_at - 4);
    put_be32(out.data() + length_at, length);
    if (length & 1)
        out.push_back(0);
}

// The words of the frame above fp.
const zword* frame_words(const zword* stack, int fp) { return stack + fp + 1; }

std::uint32_t return_address(const zword* stack, int fp) {
    const zword* frame = frame_words(stack, fp);
    return address_from(frame[FRAME_RETURN_PAGE], frame[FRAME_RETURN_OFFSET]);
}

// The lowest word above the frame at fp: the bottom of its caller's
// evaluation stack.
int above_frame(int fp) { return fp + 1 + FRAME_WORDS; }

// Memory XOR-ed with the story's own, then zero runs as 0 and the run's
// length less one; zeros at the end are left out.
void compress_memory(const std::vector<zbyte>& dynamic, const zbyte* original, std::vector<zbyte>& out) {
    std::size_t zeros = 0;
    for (std::size_t i = 0; i < dynamic.size(); ++i) {
        const auto b = static_cast<zbyte>(dynamic[i] ^ original[i]);
        if (b == 0) {
            ++zeros;
            continue;
        }
        for (; zeros > 0; zeros -= zeros > 256 ? 256 : zeros) {
            out.push_back(0);
            out.push_back(static_cast<zbyte>((zeros > 256 ? 256 : zeros) - 1));
        }
        out.push_back(b);
    }
}

file_result expand_memory(const zbyte* data, std::uint32_t length, const story_facts& story,
                          std::vector<zbyte>& dynamic) {
    dynamic.assign(story.original, story.original + story.memory_size);
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        if (data[i] != 0) {
            if (at >= dynamic.size())
                return DAMAGED;
            dynamic[at++] ^= data[i];
        } else {
            if (i + 1 >= length)
                return DAMAGED;
            at += data[++i] + 1u;
            if (at > dynamic.size())
                return DAMAGED;
        }
    }
    return file_result::success();
}

file_result write_stacks(const saved_machine& m, const story_facts& story, std::vector<zbyte>& out) {
    // The frames, oldest first; machine_resumable has made the chain sound.
    std::vector<int> frames;
    for (int f = m.fp; f != TOP_LEVEL_FP; f = frame_words(m.stack, f)[FRAME_CALLER_FP])
        frames.insert(frames.begin(), f);
    auto put_words = [&](int from, int to) { // indices from down to to, oldest first
        for (int i = from; i >= to; --i)
            put_bytes(out, m.stack[i], 2);
    };

    // Version 6 has no dummy frame: its main routine's frame comes first.
    if (header.h_type != 6) {
        const int top_bottom = frames.empty() ? m.sp : above_frame(frames.front());
        put_bytes(out, 0, 3); // the dummy frame: no return address,
        out.insert(out.end(), {0, 0, 0}); // flags, result or arguments
        put_bytes(out, static_cast<std::uint32_t>(STACK_SIZE - top_bottom), 2);
        put_words(TOP_LEVEL_FP, top_bottom);
    }

    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int f = frames[i];
        const int bottom = i + 1 < frames.size() ? above_frame(frames[i + 1]) : m.sp;
        const zword word = frame_words(m.stack, f)[FRAME_WORD];
        const int locals = word >> FRAME_LOCALS_SHIFT;
        const int arguments = word & FRAME_ARGUMENTS_MASK;
        const int span = f + 1 - bottom;
        if (locals > span || arguments > 7)
            return file_result::failure();
        const std::uint32_t address = return_address(m.stack, f);
        std::uint32_t quetzal_address;
        zbyte flags = static_cast<zbyte>(locals);
        zbyte result = 0;
        switch (word & CALL_KIND_MASK) {
        case CALL_STORES:
            result = story.code_byte(address);
            quetzal_address = address + 1;
            break;
        case CALL_DISCARDS:
        case CALL_MAIN: // called with nothing to store, and returning nowhere
            flags |= DISCARDS_RESULT;
            quetzal_address = address;
            break;
        default: // an interrupt routine's frame has no Quetzal form
            return file_result::failure();
        }
        put_bytes(out, quetzal_address, 3);
        out.push_back(flags);
        out.push_back(result);
        out.push_back(static_cast<zbyte>((1u << arguments) - 1));
        put_bytes(out, static_cast<std::uint32_t>(span - locals), 2);
        put_words(f, bottom);
    }
    return file_result::success();
}

file_result read_stacks(const zbyte* data, std::uint32_t length, const story_facts& story,
                        saved_machine& m) {
    std::memset(m.stack, 0, sizeof m.stack);
    int sp = STACK_SIZE;
    int fp = TOP_LEVEL_FP;
    bool room = true;
    auto push = [&](zword value) {
        if (sp <= LOWEST_SP)
            room = false;
        else
            m.stack[--sp] = value;
    };
    // A frame's words from its last down, as a call pushes them.
    static_assert(FRAME_RETURN_PAGE == 3 && FRAME_RETURN_OFFSET == 2 && FRAME_CALLER_FP == 1 &&
                  FRAME_WORD == 0 && FRAME_WORDS == 4);
    auto push_frame = [&](std::uint32_t resume_at, zword word) {
        push(address_page(resume_at));
        push(address_offset(resume_at));
        push(static_cast<zword>(fp));
        push(word);
        fp = sp - 1;
    };
    std::uint32_t at = 0;
    bool first = true;
    while (at < length) {
        if (length - at < 8)
            return DAMAGED;
        const zbyte* frame = data + at;
        const std::uint32_t address = be24(frame);
        const zbyte flags = frame[3];
        const zbyte result = frame[4];
        const zbyte arguments = frame[5];
        const int locals = flags & 0x0F;
        const std::uint32_t words = locals + static_cast<std::uint32_t>(be16(frame + 6));
        if ((flags & 0xE0) != 0 || length - at - 8 < 2 * words)
            return DAMAGED;
        if (first && header.h_type == 6) {
            // The main routine's frame, from which nothing returns.
            if (address != 0 || arguments != 0)
                return DAMAGED;
            push_frame(0, static_cast<zword>(CALL_MAIN | (locals << FRAME_LOCALS_SHIFT)));
        } else if (first) {
            // The top level has no locals to hold.
            if (locals != 0)
                return DAMAGED;
        } else {
            // Arguments come in order: the bits are 1 up to the last one given.
            if (arguments >= 0x80 || (arguments & (arguments + 1)) != 0)
                return DAMAGED;
            const bool discards = (flags & DISCARDS_RESULT) != 0;
            if (!discards && address == 0)
                return DAMAGED;
            const std::uint32_t resume_at = discards ? address : address - 1;
            if (resume_at >= story.length)
                return NOT_RESUMABLE;
            // A returning call stores through its own store byte, which must
            // be the variable the frame names.
            if (!discards && story.code_byte(resume_at) != result)
                return DAMAGED;
            push_frame(resume_at, static_cast<zword>(std::popcount(arguments) |
                                                     (discards ? CALL_DISCARDS : CALL_STORES) |
                                                     (locals << FRAME_LOCALS_SHIFT)));
        }
        for (std::uint32_t i = 0; i < words; ++i)
            push(be16(frame + 8 + 2 * i));
        if (!room)
            return DAMAGED;
        at += 8 + 2 * words;
        first = false;
    }
    if (first)
        return DAMAGED;
    m.sp = static_cast<zword>(sp);
    m.fp = static_cast<zword>(fp);
    return file_result::success();
}

// --- The instructions a saved machine stopped at ---------------------------------
// They are decoded from the story file as the instruction loop decodes them
// (core/interpre.cpp); the calls are the rows of its tables named call_.

constexpr zword NO_CALL = 0xFFFF;
// The longest call: call_vs2 with its type word and eight large constants.
constexpr std::uint32_t LONGEST_CALL = 1 + 2 + 8 * 2;
constexpr zbyte SAVE_0OP = 0xB5;
constexpr zbyte EXTENDED = 0xBE;

// The frame a call opcode makes, by its form's table and row.
zword two_operand_call(int number) {
    return number == 0x19 ? CALL_STORES : number == 0x1A ? CALL_DISCARDS : NO_CALL; // call_2s, call_2n
}
zword one_operand_call(int number, int version) {
    if (number == 0x08) // call_1s
        return CALL_STORES;
    return number == 0x0F && version >= 5 ? CALL_DISCARDS : NO_CALL; // call_1n, not before
}
zword variable_call(int number) {
    switch (number) {
    case 0x00: // call_vs
    case 0x0C: // call_vs2
        return CALL_STORES;
    case 0x19: // call_vn
    case 0x1A: // call_vn2
        return CALL_DISCARDS;
    default:
        return NO_CALL;
    }
}

// A call instruction as its bytes give it.
struct call_instruction {
    zword kind;           // the frame it makes
    int operands;         // the routine's included
    bool routine_constant;
    zword routine;        // packed, when a constant names it
    std::uint32_t end;    // the address past its operands
};

// The call instruction at address, if one is there.
bool decode_call(std::uint32_t address, const story_facts& story, call_instruction& call) {
    auto byte = [&](std::uint32_t at) { return at < story.length ? story.code_byte(at) : zbyte{0}; };
    const zbyte opcode = byte(address);
    std::uint32_t at = address + 1;
    unsigned types;
    int pairs = 4;
    if (opcode < 0x80) { // long form: two small constants or variables
        call.kind = two_operand_call(opcode & 0x1F);
        types = (opcode & 0x40 ? 0x80u : 0x40u) | (opcode & 0x20 ? 0x20u : 0x10u) | 0x0Fu;
    } else if (opcode < 0xB0) { // short form, one operand
        call.kind = one_operand_call(opcode & 0x0F, story.version);
        types = ((opcode >> 4) & 3u) << 6 | 0x3Fu;
    } else if (opcode < 0xC0) { // no operands: no call
        return false;
    } else { // variable form, of a two-operand opcode or a variable one
        const int number = opcode & 0x3F;
        call.kind = number < 0x20 ? two_operand_call(number) : variable_call(number - 0x20);
        if (number == 0x2C || number == 0x3A) {
            types = static_cast<unsigned>(byte(at) << 8 | byte(at + 1));
            pairs = 8;
            at += 2;
        } else {
            types = byte(at++);
        }
    }
    if (call.kind == NO_CALL)
        return false;
    call.operands = 0;
    for (int shift = 2 * (pairs - 1); shift >= 0; shift -= 2) {
        const unsigned type = (types >> shift) & 3;
        if (type == 3) // omitted: the list ends
            break;
        if (call.operands == 0) {
            call.routine_constant = type != 2;
            call.routine = type == 0 ? static_cast<zword>(byte(at) << 8 | byte(at + 1)) : byte(at);
        }
        at += type == 0 ? 2 : 1;
        ++call.operands;
    }
    call.end = at;
    // A call of routine 0 makes no frame.
    return call.operands > 0 && !(call.routine_constant && call.routine == 0);
}

// Whether the frame (its frame word, its return address) was made by a call
// instruction that ends at that address, with the frame's kind and number of
// arguments, and of a routine with the frame's locals when the call names it.
bool made_by_a_call(zword word, std::uint32_t return_at, const story_facts& story) {
    const zword kind = word & CALL_KIND_MASK;
    const int arguments = word & FRAME_ARGUMENTS_MASK;
    const int locals = word >> FRAME_LOCALS_SHIFT;
    for (std::uint32_t length = 2; length <= LONGEST_CALL && length <= return_at; ++length) {
        call_instruction call{};
        if (!decode_call(return_at - length, story, call) || call.end != return_at || call.kind != kind ||
            call.operands - 1 != arguments)
            continue;
        if (call.routine_constant) {
            const std::uint32_t routine = routine_address(call.routine);
            if (routine >= story.length || story.code_byte(routine) != locals)
                continue;
        }
        return true;
    }
    return false;
}

} // namespace

bool machine_resumable(const zword* stack, zword sp, zword fp, std::uint32_t resume_pc,
                       const story_facts& story) {
    if (resume_pc >= story.length || sp < 1 || sp > STACK_SIZE)
        return false;
    int bottom = sp; // the lowest live word of the routine at hand
    int frame = fp;
    // Each caller's frame lies above its callee's, so the walk ends.
    while (frame != TOP_LEVEL_FP) {
        if (frame > TOP_LEVEL_FP - FRAME_WORDS || bottom > frame + 1)
            return false;
        const zword word = frame_words(stack, frame)[FRAME_WORD];
        // The locals lie above the frame's evaluation stack.
        const bool locals_fit = (word >> FRAME_LOCALS_SHIFT) <= frame + 1 - bottom;
        // The machine goes on in the outermost loop, where the return of an
        // interrupt routine would end the game.
        const zword kind = word & CALL_KIND_MASK;
        // Version 6's main routine, the outermost frame, which no call made.
        if (kind == CALL_MAIN)
            return header.h_type == 6 && frame == MAIN_FRAME && locals_fit;
        if (kind != CALL_STORES && kind != CALL_DISCARDS)
            return false;
        const std::uint32_t return_at = return_address(stack, frame);
        if (!locals_fit || return_at >= story.length || !made_by_a_call(word, return_at, story))
            return false;
        bottom = above_frame(frame);
        frame = frame_words(stack, frame)[FRAME_CALLER_FP];
    }
    // Version 6 runs inside its main routine, whose frame holds everything.
    return header.h_type != 6;
}

bool saved_by_a_save(std::uint32_t saved_pc, const story_facts& story) {
    if (saved_pc < 1 || saved_pc >= story.length)
        return false;
    // The short form in every version, as the instruction loop runs it; from
    // version 5 the extended one, with no operands (with some it saves a
    // table, not the game).
    if (story.code_byte(saved_pc - 1) == SAVE_0OP)
        return true;
    return story.version >= 5 && saved_pc >= 3 && story.code_byte(saved_pc - 3) == EXTENDED &&
           (story.code_byte(saved_pc - 2) & 0x3F) == 0 && (story.code_byte(saved_pc - 1) >> 6) == 3;
}

bool is_quetzal(const zbyte* bytes, std::size_t count) {
    return count >= 12 && std::memcmp(bytes, "FORM", 4) == 0 && std::memcmp(bytes + 8, "IFZS", 4) == 0;
}

file_result write_quetzal(const saved_machine& machine, const story_facts& story, std::vector<zbyte>& file) {
    if (!machine_resumable(machine.stack, machine.sp, machine.fp, machine.pc, story))
        return file_result::failure();
    file.clear();
    const std::size_t form = begin_chunk(file, "FORM");
    file.insert(file.end(), {'I', 'F', 'Z', 'S'});

    std::size_t chunk = begin_chunk(file, "IFhd");
    file.insert(file.end(), story.header + H_RELEASE, story.header + H_RELEASE + 2);
    file.insert(file.end(), story.header + H_SERIAL, story.header + H_SERIAL + H_SERIAL_LENGTH);
    file.insert(file.end(), story.header + H_CHECKSUM, story.header + H_CHECKSUM + 2);
    put_bytes(file, machine.pc, 3);
    end_chunk(file, chunk);

    chunk = begin_chunk(file, "CMem");
    compress_memory(machine.memory, story.original, file);
    end_chunk(file, chunk);

    chunk = begin_chunk(file, "Stks");
    if (write_stacks(machine, story, file).failed())
        return file_result::failure();
    end_chunk(file, chunk);

    end_chunk(file, form);
    return file_result::success();
}

file_result read_quetzal(const std::vector<zbyte>& file, const story_facts& story, saved_machine& machine) {
    if (!is_quetzal(file.data(), file.size()))
        return DAMAGED;
    const std::uint64_t form_end = 8 + static_cast<std::uint64_t>(be32(file.data() + 4));
    if (form_end > file.size())
        return DAMAGED;
    struct chunk {
        const zbyte* data = nullptr;
        std::uint32_t length = 0;
        bool compressed = false;
    } header_chunk, memory_chunk, stacks_chunk;
    std::uint64_t at = 12;
    while (at + 8 <= form_end) {
        const zbyte* type = file.data() + at;
        const std::uint32_t length = be32(type + 4);
        if (at + 8 + length > form_end)
            return DAMAGED;
        const chunk found{type + 8, length, std::memcmp(type, "CMem", 4) == 0};
        // The first of each kind counts; unknown chunks are skipped.
        if (std::memcmp(type, "IFhd", 4) == 0 && header_chunk.data == nullptr)
            header_chunk = found;
        else if ((found.compressed || std::memcmp(type, "UMem", 4) == 0) && memory_chunk.data == nullptr)
            memory_chunk = found;
        else if (std::memcmp(type, "Stks", 4) == 0 && stacks_chunk.data == nullptr)
            stacks_chunk = found;
        at += 8 + static_cast<std::uint64_t>(length) + (length & 1);
    }
    if (header_chunk.data == nullptr || memory_chunk.data == nullptr || stacks_chunk.data == nullptr ||
        header_chunk.length < IFHD_LENGTH)
        return DAMAGED;

    const zbyte* h = header_chunk.data;
    if (std::memcmp(h + IFHD_RELEASE, story.header + H_RELEASE, 2) != 0 ||
        std::memcmp(h + IFHD_SERIAL, story.header + H_SERIAL, H_SERIAL_LENGTH) != 0 ||
        std::memcmp(h + IFHD_CHECKSUM, story.header + H_CHECKSUM, 2) != 0)
        return OTHER_GAME;
    machine.pc = be24(h + IFHD_PC);

    if (memory_chunk.compressed) {
        if (expand_memory(memory_chunk.data, memory_chunk.length, story, machine.memory).failed())
            return DAMAGED;
    } else {
        if (memory_chunk.length != story.memory_size)
            return DAMAGED;
        machine.memory.assign(memory_chunk.data, memory_chunk.data + memory_chunk.length);
    }
    if (const file_result stacks = read_stacks(stacks_chunk.data, stacks_chunk.length, story, machine);
        stacks.failed())
        return stacks;
    if (!saved_by_a_save(machine.pc, story) ||
        !machine_resumable(machine.stack, machine.sp, machine.fp, machine.pc, story))
        return NOT_RESUMABLE;
    return file_result::success();
}

} // namespace corvek
