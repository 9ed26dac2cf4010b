// Quetzal saved games: round trips through a story whose frames store and
// discard, the layout other interpreters read, memory held either way,
// damaged files that leave the game exactly as it was, and the own format
// still restoring with -q.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/extern.h"
#include "core/operand.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "support/assemble.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

constexpr std::uint32_t ROUTINE_1 = HIGH;          // 3 locals, called with 5 and 6
constexpr std::uint32_t ROUTINE_2 = HIGH + 0x100;  // 2 locals, called with 7
constexpr std::uint32_t SERIAL = 0x12;

zword global(int n) { return get_word(GLOBALS + 2 * n); }

// The story: the top level pushes 0x1111 and calls routine 1, storing in g0;
// routine 1 pushes 0x2222 and calls routine 2 (discarding from version 5,
// storing in g8 before); routine 2 pushes 0x3333 and saves (the result in g1
// from version 4). Then, unless g9 is set, it quits; otherwise every level
// pops its value into a global (g4, g6, g7), routine 2 copies its local 1 to
// g5 and returns true, routine 1 returns local 1 + local 2.
struct fixture {
    story_image image;
    std::uint32_t save_pc;       // the save's store or branch byte
    std::uint32_t return_1;      // routine 1's return address, past its store byte
    std::uint32_t return_2;      // routine 2's, past its store byte in version 3
};

fixture quetzal_story(int version) {
    fixture f{story_image(version), 0, 0, 0};
    story_image& image = f.image;
    image.text(SERIAL, "860509");
    const bool v3 = version <= 3;
    auto hi = [](std::uint16_t w) { return static_cast<std::uint8_t>(w >> 8); };
    auto lo = [](std::uint16_t w) { return static_cast<std::uint8_t>(w); };
    const std::uint16_t r1 = image.packed(ROUTINE_1);
    const std::uint16_t r2 = image.packed(ROUTINE_2);

    // In version 6 this is the main routine's code, and pull stores what
    // it pulls (the same three bytes: no operands and a store byte).
    const std::uint32_t top = version == 6 ? MAIN_CODE : CODE;
    const std::uint8_t pull = version == 6 ? 0xFF : 0x7F;
    image.code(top, {0xE8, 0x3F, 0x11, 0x11,                  // push 0x1111
                     0xE0, 0x17, hi(r1), lo(r1), 0x05, 0x06, 0x10, // call_vs r1 5 6 -> g0
                     0xE9, pull, 0x17,                        // pull g7
                     0xBA});
    f.return_1 = top + 11;

    std::uint32_t at = ROUTINE_1;
    image.code(at, {0x03});
    at += v3 ? 7 : 1; // initial values in version 3
    image.code(at, {0xE8, 0x3F, 0x22, 0x22});
    at += 4;
    if (v3) {
        image.code(at, {0xE0, 0x1F, hi(r2), lo(r2), 0x07, 0x18}); // call_vs r2 7 -> g8
        at += 6;
    } else {
        image.code(at, {0xF9, 0x1F, hi(r2), lo(r2), 0x07}); // call_vn r2 7
        at += 5;
    }
    f.return_2 = at;
    image.code(at, {0xE9, pull, 0x16,       // pull g6
                    0x74, 0x01, 0x02, 0x00, // add l1 l2 -> sp
                    0xB8});                 // ret_popped

    at = ROUTINE_2;
    image.code(at, {0x02});
    at += v3 ? 5 : 1;
    image.code(at, {0xE8, 0x3F, 0x33, 0x33});
    at += 4;
    if (v3) {
        image.code(at, {0xB5, 0xC3, 0xBA}); // save ?(over a quit)
        f.save_pc = at + 1;
        at += 3;
    } else {
        image.code(at, {0xBE, 0x00, 0xFF, 0x11}); // save -> g1
        f.save_pc = at + 3;
        at += 4;
    }
    image.code(at, {0xA0, 0x19, 0x43, 0xBA, // jz g9 ?~(over a quit)
                    0xE9, pull, 0x14,       // pull g4
                    0x2D, 0x15, 0x01,       // store g5 l1
                    0xB0});                 // rtrue
    image.checksum();
    return f;
}

struct machine_state {
    std::vector<zword> live_stack;
    zword sp, fp;
    std::uint32_t pc;
    std::vector<zbyte> dynamic;
    bool operator==(const machine_state&) const = default;
};

machine_state state_now() {
    return {std::vector<zword>(registers.stack + registers.sp, registers.stack + STACK_SIZE), registers.sp, registers.fp, pc,
            std::vector<zbyte>(memory.datap, memory.datap + header.h_restart_size)};
}

// --- IFF files as chunks -------------------------------------------------------

struct chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

std::uint32_t be(const std::vector<std::uint8_t>& b, std::size_t at, int count) {
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i)
        v = (v << 8) | b.at(at + i);
    return v;
}

void put_be(std::vector<std::uint8_t>& b, std::uint32_t v, int count) {
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> shift));
}

void write_here(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<chunk> chunks_of(const std::vector<std::uint8_t>& file) {
    std::vector<chunk> chunks;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t length = be(file, at + 4, 4);
        chunks.push_back({std::string(file.begin() + at, file.begin() + at + 4),
                          std::vector<std::uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + length)});
        at += 8 + length + (length & 1);
    }
    return chunks;
}

std::vector<std::uint8_t> file_of(const std::vector<chunk>& chunks) {
    std::vector<std::uint8_t> body{'I', 'F', 'Z', 'S'};
    for (const chunk& c : chunks) {
        body.insert(body.end(), c.type.begin(), c.type.end());
        put_be(body, static_cast<std::uint32_t>(c.data.size()), 4);
        body.insert(body.end(), c.data.begin(), c.data.end());
        if (c.data.size() & 1)
            body.push_back(0);
    }
    std::vector<std::uint8_t> file{'F', 'O', 'R', 'M'};
    put_be(file, static_cast<std::uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

chunk* find(std::vector<chunk>& chunks, const std::string& type) {
    for (chunk& c : chunks)
        if (c.type == type)
            return &c;
    return nullptr;
}

struct frame {
    std::uint32_t pc;
    int flags, result, arguments;
    std::vector<zword> locals, evaluation;
    bool operator==(const frame&) const = default;
};

std::vector<frame> frames_of(const std::vector<std::uint8_t>& stks) {
    std::vector<frame> frames;
    for (std::size_t at = 0; at < stks.size();) {
        frame f{be(stks, at, 3), stks.at(at + 3), stks.at(at + 4), stks.at(at + 5), {}, {}};
        const std::uint32_t n = be(stks, at + 6, 2);
        at += 8;
        for (int i = 0; i < (f.flags & 0x0F); ++i, at += 2)
            f.locals.push_back(static_cast<zword>(be(stks, at, 2)));
        for (std::uint32_t i = 0; i < n; ++i, at += 2)
            f.evaluation.push_back(static_cast<zword>(be(stks, at, 2)));
        frames.push_back(f);
    }
    return frames;
}

// --- Round trips -------------------------------------------------------------------

class Quetzal : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { reset_machine(); }
    test_directory directory;

    // Plays the story up to its quit after the save, with -q.
    void play_to_the_save(const std::string& name) {
        start_machine(story.image);
        files.use_quetzal = 1;
        platform::memory_push_keys(name + "\r");
        run();
        at_save = state_now();
        at_save.pc = story.save_pc;
        if (GetParam() > 3)
            at_save.dynamic[GLOBALS + 3] = 0; // g1 was still 0 when memory was taken
    }
    // A fresh game that restores the file through the restore opcode's
    // prompt, then plays on to its end.
    void restore_and_play_on(const std::string& name) {
        start_machine(story.image);
        platform::memory_push_keys(name + "\r");
        ASSERT_EQ(restore(), 0) << screen_text();
        set_word(GLOBALS + 18, 1); // g9: go on
        run();
    }
    void expect_the_story_went_on() {
        EXPECT_EQ(global(0), 11) << "routine 1's locals";
        EXPECT_EQ(global(4), 0x3333);
        EXPECT_EQ(global(5), 7) << "routine 2's local";
        EXPECT_EQ(global(6), 0x2222);
        EXPECT_EQ(global(7), 0x1111);
        EXPECT_EQ(global(1), GetParam() > 3 ? 2 : 0) << "the save completes with 2";
        EXPECT_EQ(global(8), GetParam() > 3 ? 0 : 1) << "routine 2 stored through g8 in version 3";
        // Version 6 is still in its main routine, whose frame is all the stack holds.
        const bool main_frame = GetParam() == 6;
        EXPECT_EQ(registers.sp, main_frame ? STACK_SIZE - 4 : STACK_SIZE);
        EXPECT_EQ(registers.fp, main_frame ? STACK_SIZE - 5 : STACK_SIZE - 1);
    }

    fixture story = quetzal_story(GetParam());
    machine_state at_save;
};

TEST_P(Quetzal, RoundTripGivesTheSameMachineAndTheStoryGoesOn) {
    play_to_the_save("game.qzl");
    start_machine(story.image);
    ASSERT_EQ(transfer_game_state("game.qzl", MODE_RESTORE), 0) << screen_text();
    EXPECT_EQ(state_now(), at_save);

    restore_and_play_on("game.qzl");
    expect_the_story_went_on();
}

TEST_P(Quetzal, FileHasTheLayoutOtherInterpretersRead) {
    play_to_the_save("layout.qzl");
    const std::vector<std::uint8_t> file = read_file("layout.qzl");
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "FORM");
    EXPECT_EQ(be(file, 4, 4), file.size() - 8);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "IFZS");
    std::vector<chunk> chunks = chunks_of(file);
    ASSERT_EQ(chunks.size(), 3u);

    const chunk* header = find(chunks, "IFhd");
    ASSERT_NE(header, nullptr);
    std::vector<std::uint8_t> expected{0x00, 0x01, '8', '6', '0', '5', '0', '9'};
    put_be(expected, story.image.get_word(0x1C), 2);
    put_be(expected, story.save_pc, 3);
    EXPECT_EQ(header->data, expected);

    // Memory as changed from the story file, run-length coded: a few
    // globals and header bytes take a few bytes.
    const chunk* memory = find(chunks, "CMem");
    ASSERT_NE(memory, nullptr);
    EXPECT_LT(memory->data.size(), 64u) << "zero runs are coded, the zero tail left out";

    const chunk* stacks = find(chunks, "Stks");
    ASSERT_NE(stacks, nullptr);
    const bool v3 = GetParam() <= 3;
    // The first frame holds the stack below the first call: a dummy one, or
    // in version 6 the main routine's own (no locals, called discarding).
    const std::vector<frame> frames = {
        {0, GetParam() == 6 ? 0x10 : 0, 0, 0, {}, {0x1111}},
        {story.return_1, 3, 0x10, 0b11, {5, 6, 0}, {0x2222}},
        {story.return_2 , v3 ? 2 : 0x12, v3 ? 0x18 : 0, 0b1, {7, 0}, {0x3333}},
    };
    EXPECT_EQ(frames_of(stacks->data), frames);
}

TEST_P(Quetzal, MemoryUncompressedAndChunksInAnyOrder) {
    play_to_the_save("game.qzl");
    std::vector<chunk> chunks = chunks_of(read_file("game.qzl"));
    const chunk header = *find(chunks, "IFhd");
    const chunk stacks = *find(chunks, "Stks");
    const chunk umem{"UMem", at_save.dynamic};
    const std::vector<chunk> reordered = {
        {"ANNO", {'o', 'd', 'd'}}, stacks, {"IntD", std::vector<std::uint8_t>(9, 0xEE)}, umem, header,
    };
    write_here("plain.qzl", file_of(reordered));
    start_machine(story.image);
    ASSERT_EQ(transfer_game_state("plain.qzl", MODE_RESTORE), 0) << screen_text();
    EXPECT_EQ(state_now(), at_save);

    restore_and_play_on("plain.qzl");
    expect_the_story_went_on();
}

TEST_P(Quetzal, OwnFormatStillRestoresWithQuetzalSaves) {
    start_machine(story.image);
    platform::memory_push_keys("own.sav\r");
    run();
    ASSERT_EQ(read_file("own.sav").size(), 2048u + DYNAMIC_END) << "written in the own format";
    files.use_quetzal = 1;
    restore_and_play_on("own.sav");
    expect_the_story_went_on();
}

INSTANTIATE_TEST_SUITE_P(Versions, Quetzal, ::testing::Values(3, 5, 6, 7, 8));

// --- Damaged files --------------------------------------------------------------

class DamagedQuetzal : public ::testing::Test {
protected:
    void TearDown() override { reset_machine(); }
    test_directory directory;
};

TEST_F(DamagedQuetzal, EachRefusalLeavesTheGameExactlyAsItWas) {
    const fixture story = quetzal_story(5);
    start_machine(story.image);
    files.use_quetzal = 1;
    platform::memory_push_keys("good.qzl\r");
    run();
    const std::vector<std::uint8_t> good = read_file("good.qzl");
    const std::vector<chunk> chunks = chunks_of(good);

    using edit = std::function<void(std::vector<chunk>&)>;
    auto changed = [&](const edit& e) {
        std::vector<chunk> c = chunks;
        e(c);
        return file_of(c);
    };
    auto without = [&](const std::string& type) {
        return changed([type](std::vector<chunk>& c) { std::erase_if(c, [&](const chunk& k) { return k.type == type; }); });
    };
    auto in = [](const std::string& type, const std::function<void(std::vector<std::uint8_t>&)>& e) {
        return [type, e](std::vector<chunk>& c) { e(find(c, type)->data); };
    };
    // Stks bytes of each frame: the dummy 10, routine 1 16, routine 2 14.
    constexpr std::size_t FRAME_1 = 10, FRAME_2 = 26;
    auto stks_byte = [&](std::size_t at, std::uint8_t value) {
        return changed(in("Stks", [=](std::vector<std::uint8_t>& d) { d.at(at) = value; }));
    };
    std::vector<std::uint8_t> long_form = good;
    long_form[7] += 100;
    std::vector<std::uint8_t> long_chunk = changed(in("CMem", [](std::vector<std::uint8_t>& d) { d.push_back(1); }));
    // The same file whose CMem length claims more than there is.
    long_chunk[12 + 4 + 3] += 40;

    const std::string wrong = "Wrong game or version";
    const std::string damaged = "Damaged SAVE file";
    const std::string failed = "Restore failed";
    struct damage_case {
        std::string rule;
        std::vector<std::uint8_t> file;
        std::string message;
    };
    const damage_case cases[] = {
        {"another release", changed(in("IFhd", [](auto& d) { d[1] = 2; })), wrong},
        {"another serial number", changed(in("IFhd", [](auto& d) { d[7] = '8'; })), wrong},
        {"another checksum", changed(in("IFhd", [](auto& d) { d[9] ^= 1; })), wrong},
        {"pc outside the story", changed(in("IFhd", [](auto& d) { d[10] = 0x7F; })), failed},
        {"return address outside the story", stks_byte(FRAME_1, 0x7F), failed},
        // The pc where the save leaves it, each return address where its
        // call returns, and the frame as its call made it.
        {"pc a byte past the save's", changed(in("IFhd", [](auto& d) { ++d[12]; })), failed},
        {"pc a byte before the save's", changed(in("IFhd", [](auto& d) { --d[12]; })), failed},
        {"return address a byte past the call's",
         changed(in("Stks", [](auto& d) { ++d[FRAME_2 + 2]; })), failed},
        {"return address a byte before the call's",
         changed(in("Stks", [](auto& d) { --d[FRAME_2 + 2]; })), failed},
        {"a frame that discards from a call that stores", changed(in("Stks", [](auto& d) {
             d[FRAME_1 + 3] |= 0x10;
             d[FRAME_1 + 4] = 0;
         })), failed},
        {"two arguments for a call that gives one", stks_byte(FRAME_2 + 5, 0b11), failed},
        {"no arguments for a call that gives two", stks_byte(FRAME_1 + 5, 0), failed},
        // Routine 1 declares 3 locals: its frame's 4 words as 4 locals, or
        // as 2 and 2 words of evaluation stack.
        {"4 locals for a routine of 3", changed(in("Stks", [](auto& d) {
             d[FRAME_1 + 3] = 4;
             d[FRAME_1 + 7] = 0;
         })), failed},
        {"2 locals for a routine of 3", changed(in("Stks", [](auto& d) {
             d[FRAME_1 + 3] = 2;
             d[FRAME_1 + 7] = 2;
         })), failed},
        {"memory decoded past its end",
         changed(in("CMem", [](auto& d) { for (int i = 0; i < 9; ++i) d.insert(d.end(), {0, 0xFF}); })), damaged},
        {"a zero run without its count", changed(in("CMem", [](auto& d) { d.push_back(0); })), damaged},
        {"uncompressed memory of another size", changed([&](auto& c) {
             find(c, "CMem")->type = "UMem";
             find(c, "UMem")->data.assign(DYNAMIC_END - 1, 0);
         }), damaged},
        {"flags beyond the locals and discard bits", stks_byte(FRAME_1 + 3, 0x23), damaged},
        {"locals in the top level's frame", stks_byte(3, 0x01), damaged},
        {"arguments not in order", stks_byte(FRAME_1 + 5, 0b101), damaged},
        {"an eighth argument", stks_byte(FRAME_1 + 5, 0xFF), damaged},
        {"result variable not the call's store byte", stks_byte(FRAME_1 + 4, 0x11), damaged},
        {"more words than the chunk holds", stks_byte(FRAME_2 + 7, 3), damaged},
        {"a frame cut short", changed(in("Stks", [](auto& d) { d.resize(d.size() - 1); })), damaged},
        {"a storing frame returning to address 0", changed(in("Stks", [](auto& d) { d[FRAME_1] = d[FRAME_1 + 1] = d[FRAME_1 + 2] = 0; })), damaged},
        {"frames that do not fit the stack", changed(in("Stks", [](auto& d) {
             d[8] = 0x04; // the dummy frame's count: 0x0401 words
             d.insert(d.begin() + 10, 2 * 0x400, 0x42);
         })), damaged},
        {"no frames", changed(in("Stks", [](auto& d) { d.clear(); })), damaged},
        {"no IFhd", without("IFhd"), damaged},
        {"no memory", without("CMem"), damaged},
        {"no Stks", without("Stks"), damaged},
        {"a short IFhd", changed(in("IFhd", [](auto& d) { d.resize(12); })), damaged},
        {"form longer than the file", long_form, damaged},
        {"chunk longer than the form", long_chunk, damaged},
        {"cut in the middle", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2), damaged},
        {"nothing after the form type", std::vector<std::uint8_t>(good.begin(), good.begin() + 12), damaged},
    };

    // A game elsewhere in its play: every refusal must leave it as it is.
    start_machine(story.image);
    set_word(GLOBALS + 4, 0xBEEF);
    pc = CODE + 4;
    const machine_state before = state_now();
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.rule);
        platform::clrscr();
        write_here("bad.qzl", c.file);
        EXPECT_EQ(transfer_game_state("bad.qzl", MODE_RESTORE), 1);
        EXPECT_NE(screen_text().find(c.message), std::string::npos) << screen_text();
        EXPECT_EQ(state_now(), before);
    }
    // The good file itself is accepted.
    EXPECT_EQ(transfer_game_state("good.qzl", MODE_RESTORE), 0) << screen_text();
}

// A frame of an interrupt routine (a timer's) has no Quetzal form, and in
// neither format could a restore resume it: the save fails in both.
TEST_F(DamagedQuetzal, SaveInsideAnInterruptRoutineFailsAndChangesNothing) {
    for (const auto& [quetzal, name] : {std::pair<zword, const char*>{1, "timer.qzl"}, {0, "timer.sav"}}) {
        SCOPED_TRACE(name);
        start_machine(quetzal_story(5).image);
        files.use_quetzal = quetzal;
        // A frame at 1018 called from the top level as a timer routine.
        registers.sp = 1019;
        registers.fp = 1018;
        registers.stack[1019] = 0x0200;
        registers.stack[1020] = STACK_SIZE - 1;
        registers.stack[1021] = CODE % 512;
        registers.stack[1022] = CODE / 512;
        pc = CODE;
        const machine_state before = state_now();
        EXPECT_EQ(transfer_game_state(name, MODE_SAVE), 1);
        EXPECT_NE(screen_text().find("Write to SAVE file failed"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(name));
        EXPECT_EQ(state_now(), before);
    }
}

// --- Saves inside every call --------------------------------------------------------

// The main code calls a routine of two locals (its address also in g17) by
// one call instruction; the routine saves and returns 7. A save made there,
// in either format, restores, and the routine returns through the frame
// the call made: every call instruction in each of its forms is found at
// the frame's return address.
TEST(SavedCalls, ASaveInsideEveryKindOfCallRestores) {
    const test_directory directory;
    struct call_case {
        int version;
        instruction call; // the routine as g17 or as a constant
        bool stores;      // into g16
    };
    const operand r = var(17);
    auto routine_at = [](int version) {
        return static_cast<long>(HIGH / (version <= 3 ? 2 : version == 8 ? 8 : 4));
    };
    const call_case cases[] = {
        {3, {"call_vs", routine_at(3), 5, into(16)}, true},
        {3, {"call_vs", r, into(16)}, true},
        {4, {"call_1s", routine_at(4), into(16)}, true},
        {4, {"call_2s", r, 5, into(16)}, true},
        {5, {"call_vs", routine_at(5), 5, 6, 7, into(16)}, true},
        {5, {"call_vs2", routine_at(5), 1, 2, 3, 4, 5, 6, into(16)}, true},
        {5, {"call_vn", r, 5}, false},
        {5, {"call_vn2", routine_at(5), 1, 2, 3, 4, 5}, false},
        {5, {"call_1s", r, into(16)}, true},
        {5, {"call_1n", routine_at(5)}, false},
        {5, {"call_1n", r}, false},
        {5, {"call_2s", routine_at(5), 5, into(16)}, true},
        {5, {"call_2s", r, 5, into(16)}, true},
        {5, {"call_2n", routine_at(5), r}, false},
        {5, {"call_2n", r, 5}, false},
        {8, {"call_vs", routine_at(8), into(16)}, true},
    };
    for (const call_case& c : cases) {
        for (zword quetzal : {0, 1}) {
            const bool in_g17 = c.call.operands[0].kind == operand::variable;
            SCOPED_TRACE(testing::Message() << "version " << c.version << ", " << c.call.name << " "
                                            << (in_g17 ? "g17" : "constant") << (quetzal ? ", Quetzal" : ""));
            story_image image(c.version);
            image.word(GLOBALS + 2, static_cast<std::uint16_t>(routine_at(c.version)));
            const std::vector<instruction> save =
                c.version <= 3 ? std::vector<instruction>{{"save", if_true("saved")}, label("saved")}
                               : std::vector<instruction>{{"save", into(18)}};
            std::vector<instruction> body = save;
            body.push_back({"ret", 7});
            image.code(HIGH, routine(c.version, 2, body));
            std::filesystem::remove("call.sav");
            start_code(image, {c.call});
            files.use_quetzal = quetzal;
            platform::memory_push_keys("call.sav\r");
            run();
            ASSERT_EQ(global(0), c.stores ? 7 : 0) << screen_text();

            start_code(image, {c.call});
            platform::memory_push_keys("call.sav\r");
            ASSERT_EQ(restore(), 0) << screen_text();
            run();
            EXPECT_EQ(global(0), c.stores ? 7 : 0);
            if (c.version > 3) {
                EXPECT_EQ(global(2), 2) << "the save completes as a restore";
            }
            EXPECT_EQ(registers.fp, STACK_SIZE - 1);
        }
    }
    reset_machine();
}

// --- Saves damaged where the game goes on from ---------------------------------------

// What the fixture does with a saved game: refuses it, or restores it and
// plays on to its quit as from the good save, or otherwise, or ends in a
// fatal error, or runs on without end.
enum class restored { refused, as_saved, otherwise, fatal, endless, crashed, count };
constexpr const char* RESTORED_NAMES[] = {"refused", "played on as saved", "played on otherwise",
                                          "ended in a fatal error", "ran on without end", "crashed"};

// Exit codes of the child that tries a file; a fatal error exits with 1.
constexpr int REFUSED = 10, REFUSED_BUT_CHANGED = 11, AS_SAVED = 12, OTHERWISE = 13;

// The globals and registers the fixture ends with after a restore.
std::vector<zword> ending_now() {
    std::vector<zword> e;
    for (int n = 0; n < 10; ++n)
        e.push_back(global(n));
    e.push_back(registers.sp);
    e.push_back(registers.fp);
    return e;
}

// Restores the file, as the restore opcode does, then plays on to the quit.
// Returns what restore and play gave: true when restored.
bool restore_and_play(const fixture& story, const std::string& name, machine_state& before) {
    start_machine(story.image);
    pc = CODE + 4;
    before = state_now();
    if (transfer_game_state(name.c_str(), MODE_RESTORE) != 0)
        return false;
    if (story.image.version <= 3)
        conditional_jump(1);
    else
        store_operand(2);
    set_word(GLOBALS + 18, 1); // g9: go on
    run();
    return true;
}

// Tries one file in a child process of its own, which a file that makes
// the game run on for ever cannot stop.
restored outcome_of(const fixture& story, const std::vector<zbyte>& file,
                    const std::vector<zword>& reference) {
    write_here("damaged.sav", file);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        int code = OTHERWISE;
        try {
            machine_state before;
            if (!restore_and_play(story, "damaged.sav", before))
                code = state_now() == before ? REFUSED : REFUSED_BUT_CHANGED;
            else if (ending_now() == reference)
                code = AS_SAVED;
        } catch (...) { // the story read more keys than there are
        }
        _exit(code);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return restored::endless;
        }
        usleep(1000);
    }
    if (!WIFEXITED(status))
        return restored::crashed;
    switch (WEXITSTATUS(status)) {
    case REFUSED: return restored::refused;
    case AS_SAVED: return restored::as_saved;
    case OTHERWISE: return restored::otherwise;
    case 1: return restored::fatal;
    default: return restored::crashed; // a refusal that changed the game included
    }
}

// The values a damaged byte or word takes: one or two more or less, each
// bit flipped, all clear and all set; none the same as the good value.
std::vector<unsigned> damaged_values(unsigned value, int bits) {
    const unsigned mask = (1u << bits) - 1;
    std::vector<unsigned> values = {value + 1, value - 1, value + 2, value - 2, 0, mask};
    for (int bit = 0; bit < bits; ++bit)
        values.push_back(value ^ (1u << bit));
    std::vector<unsigned> out;
    for (unsigned v : values)
        if ((v & mask) != value && std::find(out.begin(), out.end(), v & mask) == out.end())
            out.push_back(v & mask);
    return out;
}

// Every save of the fixture damaged in its program counter and in each
// word or byte of its frames, in both formats: what the game does with
// them. A file the game goes on from goes on as saved, with one exception
// that no check can tell from a good save: the own format's fp moved to an
// outer frame, as if the routines called from it had returned. Every other
// file is refused and leaves the game as it was.
TEST(DamagedFrames, EveryFileTheGameGoesOnFromGoesOnAsSaved) {
    const test_directory directory;
    constexpr int KINDS = static_cast<int>(restored::count);
    int total[KINDS] = {};
    int outer_frame[KINDS] = {};
    for (int version : {3, 5, 8}) {
        for (zword quetzal : {0, 1}) {
            const fixture story = quetzal_story(version);
            std::filesystem::remove("good.sav");
            start_machine(story.image);
            files.use_quetzal = quetzal;
            platform::memory_push_keys("good.sav\r");
            run();
            const std::vector<zbyte> good = read_file("good.sav");
            machine_state ignored;
            ASSERT_TRUE(restore_and_play(story, "good.sav", ignored));
            const std::vector<zword> reference = ending_now();

            struct damaged_file {
                std::vector<zbyte> bytes;
                bool outer_frame;
            };
            std::vector<damaged_file> made;
            if (quetzal == 0) {
                // The registers' fp and pc words, and the four words of each frame.
                auto word_at = [&](int i) {
                    return static_cast<unsigned>(good[2 * i] << 8 | good[2 * i + 1]);
                };
                const int s = static_cast<int>(word_at(0));
                std::vector<int> words = {s + 1, s + 2, s + 3};
                std::vector<unsigned> frames;
                for (int f = static_cast<int>(word_at(s + 1)); f < STACK_SIZE - 1;
                     f = static_cast<int>(word_at(f + 2))) {
                    frames.push_back(static_cast<unsigned>(f));
                    for (int w = 1; w <= 4; ++w)
                        words.push_back(f + w);
                }
                for (int i : words)
                    for (unsigned v : damaged_values(word_at(i), 16)) {
                        std::vector<zbyte> b = good;
                        b[2 * i] = static_cast<zbyte>(v >> 8);
                        b[2 * i + 1] = static_cast<zbyte>(v);
                        const bool outer =
                            i == s + 1 && std::find(frames.begin(), frames.end(), v) != frames.end();
                        made.push_back({b, outer});
                    }
            } else {
                // The program counter's bytes, and the first eight of each
                // frame but the dummy one: return address, flags, result
                // variable, arguments, count of evaluation words.
                const std::vector<chunk> chunks = chunks_of(good);
                auto damage = [&](const std::string& type, std::size_t at) {
                    std::vector<chunk> c = chunks;
                    for (unsigned v : damaged_values(find(c, type)->data.at(at), 8)) {
                        find(c, type)->data[at] = static_cast<zbyte>(v);
                        made.push_back({file_of(c), false});
                    }
                };
                for (std::size_t at = 10; at < 13; ++at)
                    damage("IFhd", at);
                std::vector<chunk> c = chunks;
                const std::vector<zbyte>& stks = find(c, "Stks")->data;
                std::size_t at = 8 + 2 * (static_cast<std::size_t>(stks[6] << 8 | stks[7])); // past the dummy
                while (at < stks.size()) {
                    for (std::size_t i = 0; i < 8; ++i)
                        damage("Stks", at + i);
                    const std::size_t words = static_cast<std::size_t>(stks[at + 6] << 8 | stks[at + 7]);
                    at += 8 + 2 * ((stks[at + 3] & 0x0F) + words);
                }
            }

            int counts[KINDS] = {};
            for (const damaged_file& file : made) {
                const int r = static_cast<int>(outcome_of(story, file.bytes, reference));
                ++counts[r];
                ++(file.outer_frame ? outer_frame : total)[r];
            }
            std::printf("version %d, %s: %zu damaged files:", version, quetzal ? "Quetzal" : "own format",
                        made.size());
            for (int k = 0; k < KINDS; ++k)
                std::printf(" %d %s%s", counts[k], RESTORED_NAMES[k], k + 1 < KINDS ? "," : "\n");
        }
    }
    std::printf("of them with the fp of an outer frame:");
    for (int k = 0; k < KINDS; ++k)
        std::printf(" %d %s%s", outer_frame[k], RESTORED_NAMES[k], k + 1 < KINDS ? "," : "\n");
    EXPECT_EQ(outer_frame[static_cast<int>(restored::crashed)], 0);
    EXPECT_EQ(total[static_cast<int>(restored::crashed)], 0);
    EXPECT_EQ(total[static_cast<int>(restored::otherwise)], 0);
    EXPECT_EQ(total[static_cast<int>(restored::fatal)], 0);
    EXPECT_EQ(total[static_cast<int>(restored::endless)], 0);
    reset_machine();
}

} // namespace
} // namespace corvek::test
