// The instruction loop: forms, operands, variables, branches, calls, frames,
// catch and throw, arithmetic, random numbers, restart and the fatal exits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/control.h"
#include "core/extern.h"
#include "core/interpre.h"
#include "core/variable.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "support/assemble.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

constexpr std::uint8_t QUIT = 0xBA;
constexpr std::uint8_t G16 = 0x10; // store byte / variable number of global 16

using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t hi(std::uint32_t v) { return static_cast<std::uint8_t>(v >> 8); }
constexpr std::uint8_t lo(std::uint32_t v) { return static_cast<std::uint8_t>(v); }

zword global(int n) { return get_word(static_cast<zword>(GLOBALS + 2 * (n - 16))); }

bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Code that ends in a branch byte, followed by "global 16 := 2; quit" and,
// at the branch target, "global 16 := 1; quit": global 16 then tells
// whether the branch was taken. The short branch on true has offset 6.
bytes branch_probe(const bytes& test, std::uint8_t branch_byte = 0xC6) {
    return test + bytes{branch_byte, 0x0D, G16, 2, QUIT, 0x0D, G16, 1, QUIT};
}

// The same in names: the code's last instruction branches to "taken".
std::vector<instruction> probe(std::vector<instruction> code) {
    code.insert(code.end(), {{"store", G16, 2}, {"quit"}, label("taken"), {"store", G16, 1}});
    return code;
}

struct Machine : ::testing::Test {
    void TearDown() override { reset_machine(); }

    // Starts a machine with the main code at CODE and optional routines, and
    // runs it to quit.
    void run_story(int version, const bytes& main_code,
                   const std::vector<std::pair<std::uint32_t, bytes>>& routines = {}) {
        story_image image(version);
        image.code(CODE, main_code);
        for (const auto& [address, body] : routines)
            image.code(address, body);
        start_machine(image);
        run();
    }

    zword taken() { return global(16); }
};

// --- Forms and operand types ---------------------------------------------------

TEST_F(Machine, OperandFormsAndTypes) {
    struct form_case {
        const char* what;
        int version;
        bytes code;
        zword expected;
    };
    const form_case cases[] = {
        {"long form, two small constants", 3, {0x14, 3, 4, G16}, 7},
        {"variable form, type byte 0x0F gives two large constants", 3,
         {0xD4, 0x0F, 0x12, 0x34, 0x00, 0x01, G16}, 0x1235},
        {"short form, large constant", 3, {0x8F, 0x00, 0xFF, G16}, 0xFF00},
        {"short form, small constant", 3, {0x9F, 0x0F, G16}, 0xFFF0},
        {"long form, variable first operand", 3,
         {0xE8, 0x7F, 40, 0x54, 0x00, 2, G16}, 42},
        {"extended 0x42 is log_shift", 5, {0xBE, 0x42, 0x5F, 1, 3, G16}, 8},
        {"an operand the instruction leaves out is 0", 3, {0xD4, 0x7F, 5, G16}, 5},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.what);
        run_story(c.version, c.code + bytes{QUIT});
        EXPECT_EQ(global(16), c.expected);
        reset_machine();
    }
}

TEST_F(Machine, TypeByteEndsAtTheFirstOmittedPair) {
    // je 5 5 would branch; with 0x33 only the first operand counts, and 0xFF
    // gives none: je with fewer than two operands is false.
    struct type_case {
        std::uint8_t type;
        zword taken;
    };
    for (type_case c : {type_case{0x0F, 1}, type_case{0x33, 2}, type_case{0xFF, 2}}) {
        SCOPED_TRACE(c.type);
        bytes je = {0xC1, c.type};
        if (c.type == 0x0F)
            je = je + bytes{0, 5, 0, 5};
        else if (c.type == 0x33)
            je = je + bytes{0, 5};
        run_story(3, branch_probe(je));
        EXPECT_EQ(taken(), c.taken);
        reset_machine();
    }
}

TEST_F(Machine, JeComparesTheFirstOperandWithEachOfTheOthers) {
    run_story(3, branch_probe({0xC1, 0x55, 9, 1, 2, 9})); // only the fourth matches
    EXPECT_EQ(taken(), 1);
    reset_machine();
    run_story(3, branch_probe({0xC1, 0x55, 9, 1, 2, 3}));
    EXPECT_EQ(taken(), 2);
    reset_machine();
    // Mixed types past the second operand: g17 := 9; g18 := 9; then
    // je g17 #0001 2 g18 (0x86) and je 9 #0005 g18 (0x4B) match their last.
    const bytes set = {0x0D, 0x11, 9, 0x0D, 0x12, 9};
    run_story(3, set + branch_probe({0xC1, 0x86, 0x11, 0x00, 0x01, 2, 0x12}));
    EXPECT_EQ(taken(), 1);
    reset_machine();
    run_story(3, set + branch_probe({0xC1, 0x4B, 9, 0x00, 0x05, 0x12}));
    EXPECT_EQ(taken(), 1);
}

TEST_F(Machine, CallVs2TakesEightOperands) {
    // A routine with 7 locals that returns local 7.
    story_image image(5);
    image.code(HIGH, routine(5, 7, {{"ret", var(7)}}));
    run_code(image, {{"call_vs2", HIGH / 4, 1, 2, 3, 4, 5, 6, 70, into(G16)}});
    EXPECT_EQ(global(16), 70);
}

TEST_F(Machine, StackOperandsArePoppedInOperandOrder) {
    // push 3, push 5, sub (sp) (sp): the first operand is the old top.
    run_story(3, {0xE8, 0x7F, 3, 0xE8, 0x7F, 5, 0x75, 0x00, 0x00, G16, QUIT});
    EXPECT_EQ(global(16), 2);
    EXPECT_EQ(registers.sp, STACK_SIZE);
}

TEST_F(Machine, InstructionsAcrossTheEndOfAPage) {
    // jump to 0x11FD, where "add 0x1234 0x0101 -> g16" (variable form, six
    // bytes) runs into the next page; then inc g16; quit. In a page of the
    // cache, decoded with the bytes that follow it; in a resident page, run
    // through the cache's empty block, byte by byte.
    for (std::uint32_t at : {0x11FDu, 0x09FDu}) {
        SCOPED_TRACE(at);
        story_image image(3);
        image.word(0x06, static_cast<zword>(at - 0x10));
        image.code(at - 0x10, {0x8C, 0x00, 0x0F}); // jump +15 lands at `at`
        image.code(at, {0xD4, 0x0F, 0x12, 0x34, 0x01, 0x01, G16, 0x95, G16, QUIT});
        start_machine(image);
        run();
        EXPECT_EQ(global(16), 0x1336);
        reset_machine();
    }
}

TEST_F(Machine, CallsWithATypeWordAcrossTheEndOfAResidentPage) {
    // call_vs2 -> g16 and call_vn2 with six arguments at 0x09F8, in a
    // resident page, run into the next one, so the byte-by-byte decoder
    // reads their two type bytes. The routine copies locals 1 to 7 to g17 to g23.
    bytes body = {7};
    for (int i = 1; i <= 7; ++i)
        body = body + bytes{0x2D, static_cast<std::uint8_t>(0x10 + i), static_cast<std::uint8_t>(i)};
    body.push_back(0xB0); // rtrue
    const zword routine = HIGH / 4;
    for (std::uint8_t opcode : {0xEC, 0xFA}) {
        SCOPED_TRACE(opcode);
        bytes call = {opcode, 0x15, 0x57, hi(routine), lo(routine), 11, 12, 13, 14, 15, 16};
        if (opcode == 0xEC)
            call.push_back(G16);
        story_image image(5);
        image.word(0x06, 0x09F8);
        image.code(0x09F8, call + bytes{QUIT});
        image.code(HIGH, body);
        start_machine(image);
        run();
        for (int i = 1; i <= 7; ++i)
            EXPECT_EQ(global(16 + i), i <= 6 ? 10 + i : 0) << "local " << i;
        EXPECT_EQ(global(16), opcode == 0xEC ? 1 : 0);
        EXPECT_EQ(registers.sp, STACK_SIZE);
        reset_machine();
    }
}

// --- Variables -----------------------------------------------------------------

TEST_F(Machine, StackVariableRulesDifferByAccessPath) {
    struct stack_case {
        const char* what;
        bytes code;
        zword depth;
        zword top;
    };
    const stack_case cases[] = {
        // push 5; load [0] -> (sp): the top is copied, not popped.
        {"load copies the top", {0xE8, 0x7F, 5, 0x9E, 0x00, 0x00}, 2, 5},
        // push 0; dec [0]: changed in place.
        {"dec changes the top in place", {0xE8, 0x7F, 0, 0x96, 0x00}, 1, 0xFFFF},
        // push 9; push 7; pull [0]: 7 overwrites 9.
        {"pull into the stack variable", {0xE8, 0x7F, 9, 0xE8, 0x7F, 7, 0xE9, 0x7F, 0x00}, 1, 7},
        // push 1; store [0] 8: overwritten in place.
        {"store overwrites the top", {0xE8, 0x7F, 1, 0x0D, 0x00, 8}, 1, 8},
    };
    for (const stack_case& c : cases) {
        SCOPED_TRACE(c.what);
        run_story(3, c.code + bytes{QUIT});
        EXPECT_EQ(STACK_SIZE - registers.sp, c.depth);
        EXPECT_EQ(registers.stack[registers.sp], c.top);
        reset_machine();
    }
}

TEST_F(Machine, IncrementOfTheLargestWordWrapsToTheSmallest) {
    // push 0x7FFF as a large constant; inc [0].
    run_story(3, {0xE8, 0x3F, 0x7F, 0xFF, 0x95, 0x00, QUIT});
    EXPECT_EQ(STACK_SIZE - registers.sp, 1);
    EXPECT_EQ(registers.stack[registers.sp], 0x8000);
}

TEST_F(Machine, IncChkAndDecChk) {
    struct check_case {
        const char* opcode;
        zword start, against, stored, taken;
    };
    const check_case cases[] = {
        {"inc_chk", 4, 5, 5, 2},
        {"inc_chk", 4, 4, 5, 1},
        {"dec_chk", 4, 3, 3, 2},
        {"dec_chk", 4, 4, 3, 1},
        {"inc_chk", 0xFFFF, 0xFFFF, 0, 1}, // signed: 0 > -1
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.opcode << " " << c.start);
        run_code(story_image(3), probe({{"store", 0x11, large(c.start)},
                                        {c.opcode, 0x11, large(c.against), if_true("taken")}}));
        EXPECT_EQ(global(17), c.stored);
        EXPECT_EQ(taken(), c.taken);
        reset_machine();
    }
}

// --- Branches --------------------------------------------------------------------

TEST_F(Machine, BranchBytes) {
    // A routine that runs "jz value ?branch", then returns 5; its result goes
    // to global 16.
    struct branch_case {
        const char* what;
        std::uint8_t value;
        bytes branch;
        zword result;
    };
    const branch_case cases[] = {
        {"0xC1 with a true condition returns true", 0, {0xC1}, 1},
        {"0x41 with a false condition returns true", 1, {0x41}, 1},
        {"0xC0 with a true condition returns false", 0, {0xC0}, 0},
        {"0xC2 with a true condition continues", 0, {0xC2}, 5},
        {"no branch when the sense does not match", 1, {0xC1}, 5},
        {"two-byte form, offset 1", 0, {0x80, 0x01}, 1},
        {"two-byte form, offset 4 skips ret 5", 0, {0x80, 0x04}, 7},
    };
    for (const branch_case& c : cases) {
        SCOPED_TRACE(c.what);
        bytes body = bytes{0, 0x90, c.value} + c.branch + bytes{0x9B, 0x05, 0x9B, 0x07};
        run_story(3, {0xE0, 0x3F, hi(HIGH / 2), lo(HIGH / 2), G16, QUIT}, {{HIGH, body}});
        EXPECT_EQ(global(16), c.result);
        reset_machine();
    }
}

TEST_F(Machine, LongBranchAndJumpOffsets) {
    // 0x1000: inc g17; 0x1002: jl g17 3 ?0x1000; quit. The two-byte offset
    // 0x3FFB is -5: target = 0x1007 - 5 - 2.
    run_story(3, {0x95, 0x11, 0x42, 0x11, 0x03, 0xBF, 0xFB, QUIT});
    EXPECT_EQ(global(17), 3);
    reset_machine();
    // 0x1000: jz 0 ?+0x1800, forward: only bit 13 of the 14 bits is the
    // sign, so the branch lands at 0x1004 + 0x1800 - 2 = 0x2802.
    run_story(3, {0x90, 0x00, 0x98, 0x00, 0x0D, G16, 2, QUIT}, {{0x2802, {0x0D, G16, 1, QUIT}}});
    EXPECT_EQ(taken(), 1);
    reset_machine();
    // 0x1000: inc g17; 0x1002: jg g17 2 ?0x1009; 0x1006: jump -7; 0x1009: quit.
    run_story(3, {0x95, 0x11, 0x43, 0x11, 0x02, 0xC5, 0x8C, 0xFF, 0xF9, QUIT});
    EXPECT_EQ(global(17), 3);
}

// --- Calls and frames -----------------------------------------------------------

TEST_F(Machine, LocalsTakeInitialValuesOnlyBeforeVersion5) {
    // Routine: 3 locals (1, 2, 3 in versions 1 to 4); g17 := L2; g18 := L3;
    // ret L1. Called with one argument 9.
    for (int version : {3, 4, 5}) {
        SCOPED_TRACE(version);
        const int scaler = version == 3 ? 2 : 4;
        bytes header = version <= 4 ? bytes{3, 0, 1, 0, 2, 0, 3} : bytes{3};
        bytes body = header + bytes{0x2D, 0x11, 0x02, 0x2D, 0x12, 0x03, 0xAB, 0x01};
        const zword packed = static_cast<zword>(HIGH / scaler);
        run_story(version, {0xE0, 0x1F, hi(packed), lo(packed), 9, G16, QUIT},
                  {{HIGH, body}});
        EXPECT_EQ(global(16), 9);
        EXPECT_EQ(global(17), version <= 4 ? 2 : 0);
        EXPECT_EQ(global(18), version <= 4 ? 3 : 0);
        EXPECT_EQ(registers.sp, STACK_SIZE);
        EXPECT_EQ(registers.fp, STACK_SIZE - 1);
        reset_machine();
    }
}

TEST_F(Machine, LocalsOnEveryPathOfACall) {
    // The routine ends "g17 := local a; g18 := local b; ret L1"; the call
    // stores into g16.
    struct call_case {
        const char* what;
        int version;
        std::uint32_t routine;
        bytes header;    // locals and (before version 5) initial values
        bytes call;      // the call instruction up to its store byte
        std::uint8_t a, b;
        zword l1, la, lb;
    };
    auto initial = [](int count) {
        bytes header = {static_cast<std::uint8_t>(count)};
        for (int i = 1; i <= count; ++i)
            header = header + bytes{0, static_cast<std::uint8_t>(i)};
        return header;
    };
    const zword v3 = HIGH / 2, v5 = HIGH / 4, across = (HIGH + 0x1FC) / 2;
    const call_case cases[] = {
        {"more than 8 locals, before version 5", 3, HIGH, initial(10),
         {0xE0, 0x17, hi(v3), lo(v3), 9, 8}, 3, 10, 9, 3, 10},
        {"initial values across the end of a page", 3, HIGH + 0x1FC, initial(3),
         {0xE0, 0x1F, hi(across), lo(across), 9}, 2, 3, 9, 2, 3},
        {"more than 8 locals, version 5", 5, HIGH, {12},
         {0xEC, 0x15, 0x55, hi(v5), lo(v5), 1, 2, 3, 4, 5, 6, 7}, 7, 12, 1, 7, 0},
        {"five operands through the type word", 5, HIGH, {8},
         {0xEC, 0x15, 0x7F, hi(v5), lo(v5), 1, 2, 3, 4}, 4, 5, 1, 4, 0},
        {"15 locals, the most a routine has", 5, HIGH, {15},
         {0xE0, 0x1F, hi(v5), lo(v5), 9}, 15, 14, 9, 0, 0},
    };
    // Sixteen pushes of 0x99 and as many pulls first leave words below the
    // stack that a local not set would show.
    bytes dirty;
    for (int i = 0; i < 16; ++i)
        dirty = dirty + bytes{0xE8, 0x7F, 0x99};
    for (int i = 0; i < 16; ++i)
        dirty = dirty + bytes{0xE9, 0x7F, 0x13};
    for (const call_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes body = c.header + bytes{0x2D, 0x11, c.a, 0x2D, 0x12, c.b, 0xAB, 0x01};
        run_story(c.version, dirty + c.call + bytes{G16, QUIT}, {{c.routine, body}});
        EXPECT_EQ(global(16), c.l1);
        EXPECT_EQ(global(17), c.la);
        EXPECT_EQ(global(18), c.lb);
        EXPECT_EQ(registers.sp, STACK_SIZE);
        reset_machine();
    }
}

TEST_F(Machine, EveryCountOfLocalsAndArgumentsInVersion5) {
    // A routine of 0 to 8 locals, called with 0 to 7 arguments (11, 12, ...)
    // through call_vs2, copies locals 1 to 8 to g17 to g24. The first locals
    // take the arguments, the rest are 0, and the words below the last local,
    // dirtied with 0x99 by pushes and pulls first, stay as they were.
    bytes dirty;
    for (int i = 0; i < 16; ++i)
        dirty = dirty + bytes{0xE8, 0x7F, 0x99};
    for (int i = 0; i < 16; ++i)
        dirty = dirty + bytes{0xE9, 0x7F, 0x13};
    const zword packed = HIGH / 4;
    for (int locals = 0; locals <= 8; ++locals) {
        for (int arguments = 0; arguments <= 7; ++arguments) {
            SCOPED_TRACE(testing::Message() << locals << " locals, " << arguments << " arguments");
            unsigned types = 0; // large for the routine, small for each argument, the rest omitted
            for (int i = 1; i < 8; ++i)
                types = types << 2 | (i <= arguments ? 1u : 3u);
            bytes call = {0xEC, static_cast<std::uint8_t>(types >> 8), static_cast<std::uint8_t>(types), hi(packed),
                          lo(packed)};
            for (int i = 1; i <= arguments; ++i)
                call.push_back(static_cast<std::uint8_t>(10 + i));
            bytes body = {static_cast<std::uint8_t>(locals)};
            for (int i = 1; i <= 8; ++i)
                body = body + bytes{0x2D, static_cast<std::uint8_t>(0x10 + i), static_cast<std::uint8_t>(i)};
            body.push_back(0xB0); // rtrue
            run_story(5, dirty + call + bytes{G16, QUIT}, {{HIGH, body}});
            for (int i = 1; i <= 8; ++i) {
                const zword expected = i > locals ? 0x99 : i <= arguments ? 10 + i : 0;
                EXPECT_EQ(global(16 + i), expected) << "local " << i;
            }
            EXPECT_EQ(global(16), 1);
            EXPECT_EQ(registers.sp, STACK_SIZE);
            reset_machine();
        }
    }
}

TEST_F(Machine, CallAndReturnThroughAPageOutsideTheCache) {
    // Code in a resident page runs through the cache's one spare block: the
    // call leaves it, and the return comes back to it for its store byte.
    story_image image(3);
    image.word(0x06, 0x0900);
    image.code(0x0900, {0xE0, 0x1F, hi(HIGH / 2), lo(HIGH / 2), 5, G16, QUIT});
    image.code(HIGH, {1, 0, 0, 0x54, 0x01, 1, 0x00, 0xB8}); // add L1 1 -> sp; ret_popped
    start_machine(image);
    run();
    EXPECT_EQ(global(16), 6);
}

TEST_F(Machine, InitialValuesThatEndOnTheFirstByteOfTheNextPage) {
    // A version 3 routine at 0x0DFA, in a resident page, whose three initial
    // values end on byte 0x0E00: the last byte comes from the next page, not
    // from what the spare block holds past its page (0xEE here, as a page it
    // held before may have left). It puts L1 and L2 in g17 and g18 and
    // returns L3.
    const std::uint32_t routine = 0x0DFA;
    story_image image(3);
    image.code(routine, {3, 0x11, 0x11, 0x22, 0x22, 0x33});
    image.code(0x0E00, {0x33, 0x2D, 0x11, 0x01, 0x2D, 0x12, 0x02, 0xAB, 0x03});
    image.code(CODE, {0xE0, 0x3F, hi(routine / 2), lo(routine / 2), G16, QUIT});
    start_machine(image);
    for (cache_block* block = cache_list(); block != nullptr; block = block->next) {
        if (block->page == 0)
            std::memset(block->bytes + PAGE_BYTES, 0xEE, LONGEST_DECODE);
    }
    run();
    EXPECT_EQ(global(16), 0x3333);
    EXPECT_EQ(global(17), 0x1111);
    EXPECT_EQ(global(18), 0x2222);
}

TEST_F(Machine, CallToAddressZero) {
    // call 0 -> g16 stores 0; call_vn 0 does nothing; g16 held 7 first.
    run_story(5, {0x0D, G16, 7, 0xE0, 0x3F, 0, 0, G16, 0x0D, 0x11, 7, 0xF9, 0x3F, 0, 0, QUIT});
    EXPECT_EQ(global(16), 0);
    EXPECT_EQ(global(17), 7);
    EXPECT_EQ(registers.sp, STACK_SIZE);
}

TEST_F(Machine, ArgumentCountSeesEveryArgumentSupplied) {
    // A routine with 1 local called with 3 arguments: check_arg_count 3
    // branches even though arguments 2 and 3 were dropped; 4 does not.
    struct arg_case {
        std::uint8_t n;
        zword result;
    };
    for (arg_case c : {arg_case{0, 1}, arg_case{3, 1}, arg_case{4, 0}}) {
        SCOPED_TRACE(c.n);
        bytes body = {1, 0xFF, 0x7F, c.n, 0xC1, 0xB1};
        run_story(5, {0xE0, 0x15, hi(HIGH / 4), lo(HIGH / 4), 1, 2, 3, G16, QUIT},
                  {{HIGH, body}});
        EXPECT_EQ(global(16), c.result);
        reset_machine();
    }
    // One argument supplied: check_arg_count 2 does not branch.
    run_story(5, {0xE0, 0x1F, hi(HIGH / 4), lo(HIGH / 4), 1, G16, QUIT},
              {{HIGH, {1, 0xFF, 0x7F, 2, 0xC1, 0xB1}}});
    EXPECT_EQ(global(16), 0);
}

TEST_F(Machine, ThrowReturnsFromTheRoutineThatCaught) {
    // A catches, passes its frame to B and would return 99; B throws 42 to it.
    const zword a = HIGH / 4, b = (HIGH + 0x40) / 4;
    story_image image(5);
    image.code(HIGH, routine(5, 1, {{"catch", into(1)}, {"call_vn", b, var(1)}, {"ret", 99}}));
    image.code(HIGH + 0x40, routine(5, 1, {{"throw", 42, var(1)}}));
    run_code(image, {{"call_vs", a, into(G16)}});
    EXPECT_EQ(global(16), 42);
    EXPECT_EQ(registers.sp, STACK_SIZE);
    reset_machine();
    // throw with the current frame returns from the current routine.
    image.code(HIGH, routine(5, 1, {{"catch", into(1)}, {"throw", 17, var(1)}, {"ret", 99}}));
    run_code(image, {{"call_vs", a, into(G16)}});
    EXPECT_EQ(global(16), 17);
}

TEST_F(Machine, NopDoesNothing) {
    // g16 := 5; push 9; nop; add g16 1 -> g16: the add runs as the next
    // instruction and the stack keeps its word.
    for (int version : {3, 5}) {
        SCOPED_TRACE(version);
        run_story(version, {0x0D, G16, 5, 0xE8, 0x7F, 9, 0xB4, 0x54, G16, 1, G16, QUIT});
        EXPECT_EQ(global(16), 6);
        EXPECT_EQ(STACK_SIZE - registers.sp, 1);
        EXPECT_EQ(registers.stack[registers.sp], 9);
        reset_machine();
    }
}

TEST_F(Machine, PopDiscardsTheTopBeforeVersion5) {
    // push 1; push 2; pop; quit. Read as catch, the quit would be its store
    // byte, and the second quit ends the story with both words on the stack.
    for (int version : {1, 2, 3, 4}) {
        SCOPED_TRACE(version);
        run_story(version, {0xE8, 0x7F, 1, 0xE8, 0x7F, 2, 0xB9, QUIT, QUIT});
        EXPECT_EQ(STACK_SIZE - registers.sp, 1);
        EXPECT_EQ(registers.stack[registers.sp], 1);
        reset_machine();
    }
}

TEST_F(Machine, OpcodeEightFOfOneOperandByVersion) {
    // Versions 3 and 4: not. Version 5: call_1n of a routine that sets g16 := 7.
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        run_story(version, {0x8F, 0x12, 0x34, G16, QUIT});
        EXPECT_EQ(global(16), 0xEDCB);
        reset_machine();
    }
    run_story(5, {0x8F, hi(HIGH / 4), lo(HIGH / 4), QUIT}, {{HIGH, {0, 0x0D, G16, 7, 0xB0}}});
    EXPECT_EQ(global(16), 7);
    EXPECT_EQ(registers.sp, STACK_SIZE);
    reset_machine();
    // From version 5 on not has a variable-form opcode of its own.
    for (int version : {3, 4, 5}) {
        SCOPED_TRACE(version);
        run_code(story_image(version), {{"push", 0x1234}, {"not", SP, into(G16)}});
        EXPECT_EQ(global(16), 0xEDCB);
        EXPECT_EQ(registers.sp, STACK_SIZE);
        reset_machine();
    }
}

// --- Arithmetic, logic, shifts ----------------------------------------------------

TEST_F(Machine, Arithmetic) {
    struct arith_case {
        const char* what;
        const char* op;
        zword a, b, result;
    };
    const char *ADD = "add", *SUB = "sub", *MUL = "mul", *DIV = "div", *MOD = "mod", *OR = "or",
               *AND = "and", *LOG = "log_shift", *ART = "art_shift";
    const arith_case cases[] = {
        {"add overflows", ADD, 32767, 1, 0x8000},
        {"sub wraps", SUB, 0, 1, 0xFFFF},
        {"mul keeps low bits", MUL, 256, 256, 0},
        {"mul -1 -1", MUL, 0xFFFF, 0xFFFF, 1},
        {"mul -32768 -1 wraps", MUL, 0x8000, 0xFFFF, 0x8000},
        {"div -7 2", DIV, 0xFFF9, 2, 0xFFFD},
        {"mod -7 2", MOD, 0xFFF9, 2, 0xFFFF},
        {"div 7 -2", DIV, 7, 0xFFFE, 0xFFFD},
        {"mod 7 -2", MOD, 7, 0xFFFE, 1},
        {"div -32768 -1 wraps", DIV, 0x8000, 0xFFFF, 0x8000},
        {"mod -32768 -1", MOD, 0x8000, 0xFFFF, 0},
        {"or", OR, 0xF0F0, 0x0F00, 0xFFF0},
        {"and", AND, 0xF0F0, 0x0FF0, 0x00F0},
        {"log_shift 1 15", LOG, 1, 15, 0x8000},
        {"log_shift 0x8000 -15", LOG, 0x8000, 0xFFF1, 1},
        {"log_shift 1 16", LOG, 1, 16, 0},
        {"log_shift 0x8000 -40", LOG, 0x8000, static_cast<zword>(-40), 0},
        {"art_shift 0x8000 -15", ART, 0x8000, 0xFFF1, 0xFFFF},
        {"art_shift 0 -3", ART, 0, 0xFFFD, 0},
        {"art_shift -1 -16", ART, 0xFFFF, 0xFFF0, 0xFFFF},
        {"art_shift -7 -1 rounds down", ART, 0xFFF9, 0xFFFF, 0xFFFC},
        {"art_shift 3 2", ART, 3, 2, 12},
        {"art_shift 0x4000 -20", ART, 0x4000, static_cast<zword>(-20), 0},
    };
    for (const arith_case& c : cases) {
        SCOPED_TRACE(c.what);
        run_code(story_image(5), {{c.op, c.a, c.b, into(G16)}});
        EXPECT_EQ(global(16), c.result);
        reset_machine();
    }
}

TEST_F(Machine, ComparisonsAndTest) {
    struct compare_case {
        const char* what;
        int version;
        instruction test; // branches to "taken"
        zword taken;
    };
    const compare_case cases[] = {
        {"jl signed", 3, {"jl", -1, 1, if_true("taken")}, 1},
        {"jl equal", 3, {"jl", 5, 5, if_true("taken")}, 2},
        {"jg signed", 3, {"jg", 1, -1, if_true("taken")}, 1},
        {"jg on false", 3, {"jg", 1, -1, if_false("taken")}, 2},
        {"test 0x0F 0x03", 3, {"test", 0x0F, 0x03, if_true("taken")}, 1},
        {"test 0x0F 0x13", 3, {"test", 0x0F, 0x13, if_true("taken")}, 2},
        {"test with no bits", 3, {"test", 0, 0, if_true("taken")}, 1},
        {"piracy: the copy is genuine", 5, {"piracy", if_true("taken")}, 1},
    };
    for (const compare_case& c : cases) {
        SCOPED_TRACE(c.what);
        run_code(story_image(c.version), probe({c.test}));
        EXPECT_EQ(taken(), c.taken);
        reset_machine();
    }
}

// --- Random numbers ---------------------------------------------------------------

zword expected_draw(std::uint32_t& state, zword range) {
    state = state * 0x015A4E35u + 1;
    return static_cast<zword>(((state >> 16) & 0x7FFF) % range + 1);
}

TEST_F(Machine, RandomAfterANegativeSeedIsRepeatable) {
    run_code(story_image(3), {{"random", -5, into(16)},
                              {"random", 100, into(17)},
                              {"random", 0, into(18)},
                              {"random", 100, into(19)}});
    std::uint32_t state = 5;
    EXPECT_EQ(global(16), 0);
    EXPECT_EQ(global(17), expected_draw(state, 100));
    EXPECT_EQ(global(18), 0);
    EXPECT_EQ(global(19), expected_draw(state, 100));
}

TEST_F(Machine, FixedSeedGivesTheSameDrawsAfterEveryRestart) {
    start_code(story_image(3), {{"random", 1000, into(16)}, {"random", 1000, into(17)}});
    input.random_seed_fixed = 1;
    input.random_seed = 4242;
    for (int run_number = 0; run_number < 2; ++run_number) {
        SCOPED_TRACE(run_number);
        restart();
        run();
        std::uint32_t state = 4242;
        EXPECT_EQ(global(16), expected_draw(state, 1000));
        EXPECT_EQ(global(17), expected_draw(state, 1000));
        reset_interpreter(); // quit stopped the loop
    }
}

TEST_F(Machine, RandomSeedOfTheMostNegativeNumber) {
    run_code(story_image(3), {{"random", -32768, into(16)}, {"random", 32767, into(17)}});
    std::uint32_t state = 32768;
    EXPECT_EQ(global(17), expected_draw(state, 32767));
}

// --- Restart ----------------------------------------------------------------------

TEST_F(Machine, RestartReloadsDynamicMemoryAndWritesTheHeader) {
    // The byte counts of lines and characters stop at 255 (which stands for
    // "more than that"); the two words hold the whole size.
    struct size_case {
        int rows, cols;
        std::uint8_t header[10];
    };
    const size_case cases[] = {
        {25, 80, {header.h_interpreter, header.h_interpreter_version, 25, 80, 0, 80, 0, 25, 1, 1}},
        {300, 260, {header.h_interpreter, header.h_interpreter_version, 255, 255, 0x01, 0x04, 0x01, 0x2C, 1, 1}},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        story_image image(5);
        image.word(GLOBALS, 0x1234);
        image.code(CODE, {QUIT});
        start_machine(image, c.rows, c.cols);
        set_word(GLOBALS, 0x9999);
        set_byte(H_FLAGS2_LOW, 0x01); // transcript bit
        set_byte(0x1E, 0);
        push(1);
        pc = 0x1234;
        restart();
        EXPECT_EQ(get_word(GLOBALS), 0x1234);
        EXPECT_EQ(get_byte(H_FLAGS2_LOW) & 1, 1);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(get_byte(static_cast<zword>(0x1E + i)), c.header[i]) << "byte " << 0x1E + i;
        EXPECT_EQ(registers.sp, STACK_SIZE);
        EXPECT_EQ(registers.fp, STACK_SIZE - 1);
        EXPECT_EQ(pc, CODE);
        reset_machine();
    }
}

// Bits 0 and 1 of Flags 2 (transcript, fixed pitch) stay as they were, set
// or clear; the story file's own bit 2 comes back with the rest.
TEST_F(Machine, RestartKeepsTheTranscriptAndFixedPitchBits) {
    for (zbyte in_file : {zbyte{0x04}, zbyte{0x07}}) {
        story_image image(5);
        image.byte(H_FLAGS2_LOW, in_file);
        image.code(CODE, {QUIT});
        start_machine(image);
        for (zbyte before = 0; before <= 3; ++before) {
            SCOPED_TRACE(std::to_string(in_file) + " " + std::to_string(before));
            set_byte(H_FLAGS2_LOW, before);
            restart();
            EXPECT_EQ(get_byte(H_FLAGS2_LOW), before | 0x04);
        }
    }
}

TEST_F(Machine, RestartReloadsExactlyTheDynamicPages) {
    // Dynamic memory ends at 0x800, a whole number of pages: byte 0x7FF is
    // reloaded, byte 0x800 (resident, but static) is not.
    story_image image(3);
    image.byte(DYNAMIC_END - 1, 0x11).byte(DYNAMIC_END, 0x22);
    image.code(CODE, {QUIT});
    start_machine(image);
    memory.datap[DYNAMIC_END - 1] = 0x99;
    memory.datap[DYNAMIC_END] = 0x99;
    restart();
    EXPECT_EQ(memory.datap[DYNAMIC_END - 1], 0x11);
    EXPECT_EQ(memory.datap[DYNAMIC_END], 0x99);
}

// --- Nested loops -------------------------------------------------------------------

// A version 5 story whose main code runs `prologue`, then reads a key into
// g18 with a timeout of 1 (100 ms of the memory console's clock) and the
// routine at HIGH, and then quits. The routine counts in g17 and runs
// `replace`.
story_image timeout_story(std::vector<instruction> prologue, std::vector<instruction> replace) {
    std::vector<instruction> main = std::move(prologue);
    main.insert(main.end(), {{"read_char", 1, 1, HIGH / 4, into(0x12)}, {"quit"}});
    std::vector<instruction> count = {{"inc", 0x11}};
    count.insert(count.end(), replace.begin(), replace.end());
    count.push_back({"rtrue"});
    story_image image(5);
    image.code(CODE, assemble(5, main));
    image.code(HIGH, routine(5, 0, count));
    return image;
}

TEST_F(Machine, TimeoutRoutinesThatReplaceTheMachineEndTheirLoops) {
    // More timeouts than loops may nest: each replacement must end the nested
    // loop and the read_char that started it, or the bound would stop the
    // story. The key q after the last timeout ends the story.
    constexpr int TIMEOUTS = 100;
    struct replace_case {
        const char* what;
        std::vector<instruction> prologue; // result in g16
        std::vector<instruction> replace;
        zword g16;      // what the story holds when it quits
        bool prompts;   // for a file name
    };
    const replace_case cases[] = {
        {"restart", {{"store", G16, 5}}, {{"restart"}}, 5, false},
        {"restore", {{"save", into(G16)}}, {{"restore", into(0)}}, 2, true},
        // Each undo takes a state, so the story saves a fresh one after each.
        {"restore_undo",
         {label("mark"), {"save_undo", into(G16)}, {"je", var(G16), 2, if_true("mark")}},
         {{"restore_undo", into(0)}},
         1,
         false},
    };
    for (const replace_case& c : cases) {
        SCOPED_TRACE(c.what);
        start_machine(timeout_story(c.prologue, c.replace));
        platform::memory_set_clock(0);
        // Answers for the file-name prompts: the save's at once, each
        // restore's after the timeout that runs it, in seconds or tenths.
        std::int64_t last = 100 * TIMEOUTS;
        if (c.prompts) {
            platform::memory_push_keys("\r");
            for (int k = 0; k < TIMEOUTS; ++k)
                platform::memory_push_keys("\r", last = 1500 + 2000 * k);
        }
        // Before the next timeout: a restore's answer has reset the clock's count.
        platform::memory_push_keys("q", last + 50);
        run();
        EXPECT_EQ(global(18), 'q') << "every answer and timeout came before it";
        EXPECT_GE(platform::memory_clock(), 100 * TIMEOUTS);
        EXPECT_EQ(global(16), c.g16);
        EXPECT_EQ(registers.sp, STACK_SIZE);
        EXPECT_EQ(registers.fp, STACK_SIZE - 1);
        EXPECT_EQ(loop_depth(), 0);
        reset_machine();
    }
}

// Any machine replaced goes on in the outermost loop, where the return of a
// timeout routine's frame would end the game: an undo state taken inside
// one fails, and the story goes on.
TEST_F(Machine, UndoSaveInATimeoutRoutineFailsAndTheStoryGoesOn) {
    // The routine's rtrue ends the read, after which the story quits.
    start_machine(timeout_story({}, {{"save_undo", into(G16)}, {"restore_undo", into(0x14)}}));
    platform::memory_set_clock(0);
    run();
    EXPECT_TRUE(registers.stop_requested) << "the story reached its own quit";
    EXPECT_EQ(global(17), 1);
    EXPECT_EQ(global(16), 0) << "save_undo failed";
    EXPECT_EQ(global(20), 0) << "with no state to return to";
    EXPECT_EQ(files.undo_held, 0);
}

TEST_F(Machine, QuitInATimeoutRoutineStopsEveryLoop) {
    story_image image(5);
    image.code(HIGH, routine(5, 0, {{"store", 0x11, 1}, {"quit"}}));
    start_code(image, {{"read_char", 1, 1, HIGH / 4, into(0x12)}, {"store", 0x13, 7}});
    platform::memory_set_clock(0);
    run();
    EXPECT_EQ(global(17), 1);
    EXPECT_EQ(global(19), 0) << "the outer loop stops before its next instruction";
    EXPECT_TRUE(registers.stop_requested);
    EXPECT_EQ(loop_depth(), 0);
}

TEST_F(Machine, ForgedFrameOfATimeoutRoutineCannotBeResumed) {
    // Saves and undo states refuse a timeout routine's frame, and a story
    // cannot forge one either: main pushes the four words of a frame whose
    // kind is a timeout routine's (frame word 0x0200, link to the top level,
    // return address CODE), then calls a routine that throws to it. No call
    // made that frame, so the throw is refused; its return would have ended
    // the game as a quit does.
    story_image image(5);
    image.code(HIGH, routine(5, 0, {{"throw", 0, 1019}}));
    EXPECT_EXIT(
        {
            run_code(image, {{"push", CODE >> 9},
                             {"push", CODE & 0x1FF},
                             {"push", 1023},
                             {"push", 0x0200},
                             {"call_vn", HIGH / 4},
                             {"store", 0x14, 9}});
            std::exit(registers.stop_requested ? 2 : 3); // the loop ended without a fatal error
        },
        ::testing::ExitedWithCode(1), "Fatal error: Bad frame for unwind");
}

TEST_F(Machine, TimeoutRoutinesNestedWithoutEndStopTheStory) {
    // The routine reads a key with itself as the timeout routine.
    EXPECT_EXIT(
        {
            start_machine(timeout_story({}, {{"read_char", 1, 1, HIGH / 4, into(0)}}));
            platform::memory_set_clock(0);
            run();
        },
        ::testing::ExitedWithCode(1), "Fatal error: Interrupt routines nested too deeply");
}

// --- Fatal exits ------------------------------------------------------------------

TEST_F(Machine, FatalExits) {
    struct fatal_case {
        const char* what;
        int version;
        bytes code;
        const char* message; // regular expression on the standard error stream
    };
    const fatal_case cases[] = {
        {"0xC0 is an illegal two-operand opcode", 3, {0xC0, 0xFF}, "Fatal error: Illegal operation \\(PC = 1002\\)"},
        {"extended 0x05", 5, {0xBE, 0x05, 0xFF}, "Fatal error: Illegal operation \\(PC = 1003\\)"},
        {"0xBE before version 5", 3, {0xBE}, "Fatal error: Illegal operation \\(PC = 1001\\)"},
        {"get_cursor", 5, {0xF0, 0xFF}, "Illegal operation"},
        {"division by zero", 3, {0x17, 1, 0, G16}, "Fatal error: Division by zero"},
        {"modulo zero", 3, {0x18, 1, 0, G16}, "Fatal error: Division by zero"},
        {"return at the top level", 3, {0xB0}, "Return with no routine to return from"},
        {"check_arg_count at the top level", 5, {0xFF, 0x7F, 1, 0xC1}, "check_arg_count outside a routine"},
        {"pull from an empty stack", 3, {0xE9, 0x7F, G16}, "Fatal error: Stack underflow"},
        // push 1; jump back to the push, for ever.
        {"push onto a full stack", 3, {0xE8, 0x7F, 1, 0x8C, 0xFF, 0xFC}, "Fatal error: Stack overflow"},
        {"variable above 255", 3, {0xCD, 0x1F, 0x01, 0x00, 1}, "Bad variable number"},
    };
    for (const fatal_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(run_story(c.version, c.code), ::testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(Machine, GlobalsPastTheirPartOfMemoryStopTheStory) {
    // A table that starts 20 bytes before the end of a part: globals 16 to
    // 25 lie in it, 26 does not. They are read from resident memory and
    // written in dynamic memory only.
    struct past_case {
        const char* what;
        std::uint32_t table;
        bytes code;
        const char* message;
    };
    const past_case cases[] = {
        {"read past resident memory", RESIDENT_END - 20, {0x54, 0x1A, 0, 0x00}, // add g26 0 -> sp
         "Fatal error: Story memory access outside the resident part"},
        {"write past resident memory", RESIDENT_END - 20, {0x14, 1, 1, 0x1A}, // add 1 1 -> g26
         "Fatal error: Attempted write out of data area"},
        {"write in static memory", RESIDENT_END - 20, {0x14, 1, 1, 0x10}, // add 1 1 -> g16
         "Fatal error: Attempted write out of data area"},
        {"write past dynamic memory", DYNAMIC_END - 20, {0x14, 1, 1, 0x1A},
         "Fatal error: Attempted write out of data area"},
    };
    for (const past_case& c : cases) {
        SCOPED_TRACE(c.what);
        story_image image(3);
        image.word(0x0C, static_cast<std::uint16_t>(c.table));
        image.code(CODE, c.code + bytes{QUIT});
        EXPECT_EXIT(
            {
                start_machine(image);
                run();
            },
            ::testing::ExitedWithCode(1), c.message);
    }
    // add g25 1 -> g25 reads and writes the last word of dynamic memory;
    // add g25 g26 -> sp reads static memory's first word too.
    story_image image(3);
    image.word(0x0C, DYNAMIC_END - 20).word(DYNAMIC_END, 0xAB02);
    image.code(CODE, {0x54, 0x19, 1, 0x19, 0x74, 0x19, 0x1A, 0x00, QUIT});
    start_machine(image);
    run();
    EXPECT_EQ(get_word(DYNAMIC_END - 2), 1);
    EXPECT_EQ(registers.stack[registers.sp], 0xAB03);
}

TEST_F(Machine, StackOverflowWhileTheLocalsAreSet) {
    // 1014 pushes leave sp at 10, so a call has room for its frame and 5
    // locals. Before version 5 the overflow comes after the initial value
    // that does not fit (as pushes would), from version 5 at once.
    // 0x1000: push 0; inc_chk g17 1013 ?~0x1000; call routine -> sp.
    struct overflow_case {
        int version;
        const char* message;
    };
    for (overflow_case c : {overflow_case{3, "Fatal error: Stack overflow \\(PC = 200d\\)"},
                            overflow_case{5, "Fatal error: Stack overflow \\(PC = 2001\\)"}}) {
        SCOPED_TRACE(c.version);
        const zword packed = static_cast<zword>(HIGH / (c.version == 3 ? 2 : 4));
        const bytes header = c.version == 3 ? bytes{8, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}
                                            : bytes{8};
        EXPECT_EXIT(run_story(c.version,
                              {0xE8, 0x7F, 0, 0xC5, 0x4F, 0x11, 0x03, 0xF5, 0x3F, 0xF8, 0xE0, 0x3F, hi(packed),
                               lo(packed), 0x00},
                              {{HIGH, header + bytes{0xB0}}}),
                    ::testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(Machine, RoutineWithMoreThan15LocalsIsFatal) {
    for (int version : {3, 5}) {
        SCOPED_TRACE(version);
        story_image image(version);
        image.code(HIGH, routine(version, 16, {{"rtrue"}}));
        EXPECT_EXIT(run_code(image, {{"call_vs", image.packed(HIGH), into(G16)}}),
                    ::testing::ExitedWithCode(1), "Fatal error: Routine with more than 15 locals");
    }
}

TEST_F(Machine, ThrowToAnythingButAnActiveFrameIsFatal) {
    // A catches into g17 and calls B, which throws to g17 plus the offset:
    // below the running routine's frame, between two frames, at the top
    // level (which has none) and past it.
    const zword a = HIGH / 4, b = (HIGH + 0x40) / 4;
    for (int offset : {-10, 1, 4, 40}) {
        SCOPED_TRACE(offset);
        story_image image(5);
        image.code(HIGH, routine(5, 0, {{"catch", into(0x11)}, {"call_vn", b}, {"rtrue"}}));
        image.code(HIGH + 0x40, routine(5, 0, {{"add", var(0x11), offset, into(0)}, {"throw", 1, SP}}));
        EXPECT_EXIT(run_code(image, {{"call_vs", a, into(G16)}}), ::testing::ExitedWithCode(1),
                    "Bad frame for unwind");
    }
}

#ifdef CORVEK_COUNT_INSTRUCTIONS
TEST_F(Machine, InstructionBudgetStopsAStoryThatNeverEnds) {
    // 0x1000: inc g17; jump 0x1000.
    story_image image(3);
    image.code(CODE, {0x95, 0x11, 0x8C, 0xFF, 0xFD});
    start_machine(image);
    instruction_budget = 1001;
    run();
    EXPECT_TRUE(registers.stop_requested);
    EXPECT_EQ(instruction_count, 1001u);
    EXPECT_EQ(global(17), 500); // the 1001st instruction never ran
}
#endif

TEST(Dispatch, IllegalRowsAreExactlyTheUnassignedOpcodes) {
    auto illegal = [](const opcode_entry* table, int size) {
        std::vector<int> rows;
        for (int i = 0; i < size; ++i) {
            EXPECT_NE(table[i].handler, nullptr) << i << ": the loop calls every row";
            EXPECT_EQ(table[i].handler == illegal_operation, table[i].name == nullptr) << i;
            if (table[i].name == nullptr)
                rows.push_back(i);
        }
        return rows;
    };
    EXPECT_EQ(illegal(two_operand_table, 32), (std::vector<int>{0x00, 0x1D, 0x1E, 0x1F}));
    EXPECT_EQ(illegal(zero_operand_table, 16), (std::vector<int>{0x0E}));
    EXPECT_EQ(illegal(one_operand_table, 16), (std::vector<int>{}));
    EXPECT_EQ(illegal(variable_table, 32), (std::vector<int>{}));
    std::vector<int> extended = {0x0E, 0x0F};
    for (int i = 0x1E; i < 0x40; ++i)
        extended.push_back(i);
    EXPECT_EQ(illegal(extended_table, 64), extended);
    EXPECT_STREQ(variable_table[0x0C].name, "call_vs2");
    EXPECT_STREQ(extended_table[0x02].name, "log_shift");
}

} // namespace
} // namespace corvek::test
