// Saved games in the Quetzal format, which other interpreters read and write,
// and the checks that a saved machine can be resumed.
//
// The two stack layouts, oldest at the top. This machine's stack array grows
// down from index 1023; a call pushes four words and then the locals:
//
//   1023 ...   evaluation stack of the top level (no frame, fp = 1023)
//   fp + 4     return address >> 9          the routine's frame
//   fp + 3     return address & 0x1FF
//   fp + 2     caller's fp
//   fp + 1     frame word: arguments supplied (low byte), call kind (bits 8-9),
//              number of locals (bits 12-15)
//   fp ...     locals 1 to L
//   ...        evaluation stack, down to the next frame's fp + 5, or to sp
//
// The return address of a call that stores is that of its store byte.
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

#include "core/control.h"

namespace corvek {

namespace {

constexpr int FRAME_WORDS = 4;
constexpr int TOP_LEVEL = STACK_SIZE - 1;
// Version 6's main routine: the first frame, with no stack below it.
constexpr int MAIN_FRAME = TOP_LEVEL - FRAME_WORDS;
// A restored stack leaves words 0 to 4 free, as this machine's own saves need.
constexpr int LOWEST_SP = 5;
constexpr zbyte DISCARDS_RESULT = 0x10;

const char* const DAMAGED = "Damaged SAVE file";
const char* const WRONG_GAME = "Wrong game or version";

std::uint32_t be32(const zbyte* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
std::uint32_t be24(const zbyte* p) {
    return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
}
zword be16(const zbyte* p) { return static_cast<zword>((p[0] << 8) | p[1]); }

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
    for (int i = 0; i < 4; ++i)
        out[length_at + i] = static_cast<zbyte>(length >> (24 - 8 * i));
    if (length & 1)
        out.push_back(0);
}

std::uint32_t return_address(const zword* stack, int frame) {
    return stack[frame + 3] + (static_cast<std::uint32_t>(stack[frame + 4]) << 9);
}

// Memory XOR-ed with the story's own, then zero runs as 0 and the run's
// length less one; zeros at the end are left out.
void compress_memory(const std::vector<zbyte>& memory, const zbyte* original, std::vector<zbyte>& out) {
    std::size_t zeros = 0;
    for (std::size_t i = 0; i < memory.size(); ++i) {
        const auto b = static_cast<zbyte>(memory[i] ^ original[i]);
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

bool expand_memory(const zbyte* data, std::uint32_t length, const story_facts& story,
                   std::vector<zbyte>& memory) {
    memory.assign(story.original, story.original + story.memory_size);
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        if (data[i] != 0) {
            if (at >= memory.size())
                return false;
            memory[at++] ^= data[i];
        } else {
            if (i + 1 >= length)
                return false;
            at += data[++i] + 1u;
            if (at > memory.size())
                return false;
        }
    }
    return true;
}

bool write_stacks(const saved_machine& m, const story_facts& story, std::vector<zbyte>& out) {
    // The frames, oldest first; machine_resumable has made the chain sound.
    std::vector<int> frames;
    for (int f = m.fp; f != TOP_LEVEL; f = m.stack[f + 2])
        frames.insert(frames.begin(), f);
    auto put_words = [&](int from, int to) { // indices from down to to, oldest first
        for (int i = from; i >= to; --i)
            put_bytes(out, m.stack[i], 2);
    };

    // Version 6 has no dummy frame: its main routine's frame comes first.
    if (header.h_type != 6) {
        const int top_bottom = frames.empty() ? m.sp : frames.front() + FRAME_WORDS + 1;
        put_bytes(out, 0, 3); // the dummy frame: no return address,
        out.insert(out.end(), {0, 0, 0}); // flags, result or arguments
        put_bytes(out, static_cast<std::uint32_t>(STACK_SIZE - top_bottom), 2);
        put_words(TOP_LEVEL, top_bottom);
    }

    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int f = frames[i];
        const int bottom = i + 1 < frames.size() ? frames[i + 1] + FRAME_WORDS + 1 : m.sp;
        const zword word = m.stack[f + 1];
        const int locals = word >> FRAME_LOCALS_SHIFT;
        const int arguments = word & 0xFF;
        const int span = f + 1 - bottom;
        if (locals > span || arguments > 7)
            return false;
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
            return false;
        }
        put_bytes(out, quetzal_address, 3);
        out.push_back(flags);
        out.push_back(result);
        out.push_back(static_cast<zbyte>((1u << arguments) - 1));
        put_bytes(out, static_cast<std::uint32_t>(span - locals), 2);
        put_words(f, bottom);
    }
    return true;
}

const char* read_stacks(const zbyte* data, std::uint32_t length, const story_facts& story,
                        saved_machine& m) {
    std::memset(m.stack, 0, sizeof m.stack);
    int sp = STACK_SIZE;
    int fp = TOP_LEVEL;
    bool room = true;
    auto push = [&](zword value) {
        if (sp <= LOWEST_SP)
            room = false;
        else
            m.stack[--sp] = value;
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
            push(0);
            push(0);
            push(static_cast<zword>(fp));
            push(static_cast<zword>(CALL_MAIN | (locals << FRAME_LOCALS_SHIFT)));
            fp = sp - 1;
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
                return WRONG_GAME;
            // A returning call stores through its own store byte, which must
            // be the variable the frame names.
            if (!discards && story.code_byte(resume_at) != result)
                return DAMAGED;
            push(static_cast<zword>(resume_at >> 9));
            push(static_cast<zword>(resume_at & 0x1FF));
            push(static_cast<zword>(fp));
            push(static_cast<zword>(std::popcount(arguments) | (discards ? CALL_DISCARDS : CALL_STORES) |
                                    (locals << FRAME_LOCALS_SHIFT)));
            fp = sp - 1;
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
    return nullptr;
}

} // namespace

bool machine_resumable(const zword* stack, zword sp, zword fp, std::uint32_t pc,
                       std::uint32_t story_length) {
    if (pc >= story_length || sp < 1 || sp > STACK_SIZE)
        return false;
    int bottom = sp; // the lowest live word of the routine at hand
    int frame = fp;
    // Each caller's frame lies above its callee's, so the walk ends.
    while (frame != TOP_LEVEL) {
        if (frame > TOP_LEVEL - FRAME_WORDS || bottom > frame + 1 ||
            return_address(stack, frame) >= story_length)
            return false;
        // The machine goes on in the outermost loop, where the return of an
        // interrupt routine would end the game.
        const zword kind = stack[frame + 1] & CALL_KIND_MASK;
        if (kind == CALL_MAIN)
            return header.h_type == 6 && frame == MAIN_FRAME;
        if (kind != CALL_STORES && kind != CALL_DISCARDS)
            return false;
        bottom = frame + FRAME_WORDS + 1;
        frame = stack[frame + 2];
    }
    // Version 6 runs inside its main routine, whose frame holds everything.
    return header.h_type != 6;
}

bool is_quetzal(const zbyte* bytes, std::size_t count) {
    return count >= 12 && std::memcmp(bytes, "FORM", 4) == 0 && std::memcmp(bytes + 8, "IFZS", 4) == 0;
}

bool write_quetzal(const saved_machine& machine, const story_facts& story, std::vector<zbyte>& file) {
    if (!machine_resumable(machine.stack, machine.sp, machine.fp, machine.pc, story.length))
        return false;
    file.clear();
    const std::size_t form = begin_chunk(file, "FORM");
    file.insert(file.end(), {'I', 'F', 'Z', 'S'});

    std::size_t chunk = begin_chunk(file, "IFhd");
    file.insert(file.end(), story.header + 0x02, story.header + 0x04); // release
    file.insert(file.end(), story.header + 0x12, story.header + 0x18); // serial number
    file.insert(file.end(), story.header + 0x1C, story.header + 0x1E); // checksum
    put_bytes(file, machine.pc, 3);
    end_chunk(file, chunk);

    chunk = begin_chunk(file, "CMem");
    compress_memory(machine.memory, story.original, file);
    end_chunk(file, chunk);

    chunk = begin_chunk(file, "Stks");
    if (!write_stacks(machine, story, file))
        return false;
    end_chunk(file, chunk);

    end_chunk(file, form);
    return true;
}

const char* read_quetzal(const std::vector<zbyte>& file, const story_facts& story,
                         saved_machine& machine) {
    if (!is_quetzal(file.data(), file.size()))
        return DAMAGED;
    const std::uint64_t form_end = 8 + static_cast<std::uint64_t>(be32(file.data() + 4));
    if (form_end > file.size())
        return DAMAGED;
    struct chunk {
        const zbyte* data = nullptr;
        std::uint32_t length = 0;
        bool compressed = false;
    } header, memory, stacks;
    std::uint64_t at = 12;
    while (at + 8 <= form_end) {
        const zbyte* type = file.data() + at;
        const std::uint32_t length = be32(type + 4);
        if (at + 8 + length > form_end)
            return DAMAGED;
        const chunk found{type + 8, length, std::memcmp(type, "CMem", 4) == 0};
        // The first of each kind counts; unknown chunks are skipped.
        if (std::memcmp(type, "IFhd", 4) == 0 && header.data == nullptr)
            header = found;
        else if ((found.compressed || std::memcmp(type, "UMem", 4) == 0) && memory.data == nullptr)
            memory = found;
        else if (std::memcmp(type, "Stks", 4) == 0 && stacks.data == nullptr)
            stacks = found;
        at += 8 + static_cast<std::uint64_t>(length) + (length & 1);
    }
    if (header.data == nullptr || memory.data == nullptr || stacks.data == nullptr || header.length < 13)
        return DAMAGED;

    const zbyte* h = header.data;
    if (std::memcmp(h, story.header + 0x02, 2) != 0 || std::memcmp(h + 2, story.header + 0x12, 6) != 0 ||
        std::memcmp(h + 8, story.header + 0x1C, 2) != 0)
        return WRONG_GAME;
    machine.pc = be24(h + 10);

    if (memory.compressed) {
        if (!expand_memory(memory.data, memory.length, story, machine.memory))
            return DAMAGED;
    } else {
        if (memory.length != story.memory_size)
            return DAMAGED;
        machine.memory.assign(memory.data, memory.data + memory.length);
    }
    if (const char* failure = read_stacks(stacks.data, stacks.length, story, machine))
        return failure;
    if (!machine_resumable(machine.stack, machine.sp, machine.fp, machine.pc, story.length))
        return WRONG_GAME;
    return nullptr;
}

} // namespace corvek
