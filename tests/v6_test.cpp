// Version 6 and 7 stories: the start in version 6's main routine with the
// routines and strings offsets, the opcodes of version 6 and those that
// gain operands, user stacks, and the windows as the fixture stories lay
// them out on the memory console and in the stream back-end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/control.h"
#include "core/extern.h"
#include "core/interpre.h"
#include "core/variable.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "screen/windows.h"
#include "text/text.h"
#include "support/assemble.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

using bytes = std::vector<std::uint8_t>;


zword global(int n) { return get_word(static_cast<zword>(GLOBALS + 2 * (n - 16))); }

// Lines a command wrote, without the empty ones that rows passed over give.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

class Version6 : public ::testing::Test {
protected:
    void TearDown() override {
        platform::set_input_end_handler(nullptr);
        reset_machine();
    }
};

// A version 6 story whose routines lie 0x800 and strings 0x1000 bytes past
// their packed addresses times 4: the main routine (two locals) at CODE
// calls a routine at HIGH that prints a string at 0x3000 and returns 7.
story_image offset_story(const std::vector<instruction>& after_the_call) {
    story_image image(6);
    image.word(0x28, 0x100).word(0x2A, 0x200);
    image.word(0x06, (CODE - 0x800) / 4);
    std::vector<instruction> main = {{"call_vs", large((HIGH - 0x800) / 4), into(16)}};
    main.insert(main.end(), after_the_call.begin(), after_the_call.end());
    image.code(CODE, routine(6, 2, main));
    image.code(HIGH, routine(6, 0, {{"print_paddr", large((0x3000 - 0x1000) / 4)}, {"new_line"}, {"ret", 7}}));
    image.code(0x3000, zstring("offsets"));
    return image;
}

TEST_F(Version6, StartsInItsMainRoutineThroughTheOffsets) {
    start_machine(offset_story({{"quit"}}));
    // The main routine's frame is the first on the stack; it has its locals.
    EXPECT_EQ(registers.fp, STACK_SIZE - 5);
    EXPECT_EQ(registers.sp, STACK_SIZE - 6);
    EXPECT_EQ(registers.stack[registers.fp + 1] & CALL_KIND_MASK, CALL_MAIN);
    EXPECT_EQ(static_cast<std::uint32_t>(pc), CODE + 1);
    run();
    EXPECT_EQ(global(16), 7);
    EXPECT_EQ(screen_row(1), "offsets");

    // A restart calls it again, on an empty stack.
    push(0x1234);
    restart();
    EXPECT_EQ(registers.fp, STACK_SIZE - 5);
    EXPECT_EQ(registers.sp, STACK_SIZE - 6);
    EXPECT_EQ(static_cast<std::uint32_t>(pc), CODE + 1);
}

TEST_F(Version6, NoReturnFromTheMainRoutineAndNoStartWithoutOne) {
    EXPECT_EXIT(
        {
            start_machine(offset_story({{"rtrue"}}));
            run();
        },
        ::testing::ExitedWithCode(1), "Fatal error: Return from the main routine");
    story_image none = offset_story({{"quit"}});
    none.word(0x06, 0);
    EXPECT_EXIT(start_machine(none), ::testing::ExitedWithCode(1), "Fatal error: No main routine in the story");
}

// The opcodes of version 6 alone stay illegal in the others, version 7 too.
TEST_F(Version6, ItsOwnOpcodesAreIllegalInOtherVersions) {
    for (int version : {5, 7, 8}) {
        SCOPED_TRACE(version);
        EXPECT_EXIT(run_code(story_image(version), {{"move_window", 1, 2, 3}}), ::testing::ExitedWithCode(1),
                    "Fatal error: Illegal operation");
    }
    run_code(story_image(6), {{"move_window", 1, 2, 3}});
    EXPECT_EQ(windows.at[1].y, 2);
    EXPECT_EQ(windows.at[1].x, 3);
}

// User stacks, pull in its version 6 form, print_form and stream 3 with a
// width, as the fixture reads them back.
TEST_F(Version6, UserStacksPullPrintFormAndStream3Widths) {
    const run_result r = run_command({corvek_binary(), source_path("tests/stories/v6_stacks.z6")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {
        "push_stack 33: full, no branch",
        "slots: 0 22 11",
        "pull from the user stack: 22, free 1",
        "pop_stack 1, then pull from the game stack: 5",
        "pop_stack freed: 2",
        "push again: 44",
        "print_form: [one",
        "two]",
        "stream 3, width 10: [The quick",
        "brown fox",
        "jumps over",
        "the lazy",
        "dog.], widest 10",
        "width 4, a long word and a line end: [abcd",
        "efgh",
        "ij",
        "kl]",
        "no width: 6 characters, widest 3",
    };
    EXPECT_EQ(lines_of(r.out), expected) << r.out;
}

// Undo in version 6 returns to the main routine's frame as it was.
TEST_F(Version6, UndoReturnsToTheStateSaved) {
    run_code(story_image(6), {{"save_undo", into(16)},
                              {"inc", 17},
                              {"je", var(17), 1, if_false("done")},
                              {"restore_undo", into(18)},
                              label("done")});
    EXPECT_EQ(global(16), 2) << "the save_undo completes again, with 2";
    EXPECT_EQ(global(17), 1) << "memory as it was at the save_undo, then one inc";
    EXPECT_EQ(global(18), 0) << "the second restore_undo finds no state left";
    EXPECT_EQ(registers.fp, STACK_SIZE - 5);
}

TEST_F(Version6, PicturesWithoutAFileOfThem) {
    // No pictures: picture_data gives none and does not branch, the header
    // claims none, draw_picture does nothing.
    story_image image(6);
    image.byte(H_FLAGS2_LOW, F2_PICTURES); // the story asks for pictures
    image.word(0x0500, 0xAAAA).word(0x0502, 0xBBBB);
    start_code(image, {{"picture_data", 0, large(0x0500), if_true("some")},
                       {"store", 16, 1},
                       {"draw_picture", 1},
                       label("some")});
    EXPECT_EQ(get_byte(H_CONFIG) & F1_PICTURES, 0);
    EXPECT_EQ(get_byte(H_FLAGS2_LOW) & F2_PICTURES, 0);
    run();
    EXPECT_EQ(global(16), 1);
    EXPECT_EQ(get_word(0x0500), 0);
    EXPECT_EQ(get_word(0x0502), 0);
    EXPECT_EQ(screen_text(), "");
}

// The window opcodes and properties, as the fixture reads them back.
TEST_F(Version6, WindowOpcodesAndProperties) {
    const run_result r =
        run_command({corvek_binary(), "-l", "25", source_path("tests/stories/v6_windows.z6")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Colour data 257 is the default on the default (1 on 1: the display's
    // own colours); their true colours 22197 and 0 take them as light grey
    // on black; font size 257 is 1 x 1. Window 0's cursor stands after the
    // text of its own line printed so far.
    const std::vector<std::string> expected = {
        "start window 0: 1 1 25 80 1 28 0 0 0 0 0 257 1 257 15 0 22197 0",
        "start window 3: 1 1 0 0 1 1 0 0 0 0 0 257 1 257 0 0 22197 0",
        "split 5, window 1: 1 1 5 80 1 1",
        "split 5, window 0: 6 1 20 80 2 31",
        "moved and sized: 10 20 4 30",
        "margins 2 3, cursor to the margin: 2 3 2 3",
        "style set 5: 5",
        "style or 10: 15",
        "style clear 3: 12",
        "style toggle 9: 5",
        "cursor 3 7 in window 3: 3 7",
        "colours 4 on 6: 1540",
        "every property put: 2 3 6 40 2 9 1 4 1234 7 2 2307 4 257 15 -999 31 31744",
        "window 3's own style and font: 4 2307 4",
        "window 0 kept its own: 0 257 1",
        "the current window as -3: 2 40",
        "get_cursor: 5 6",
        "erase -1 unsplits, window 1: 0 80",
        "erase -1 unsplits, window 0: 1 1 25 80",
        "buffer_screen 1 was 0, then 1",
        "read_mouse: 0 0 0 0",
        "make_menu: no menus",
        "picture_data 0: none, 0 0",
    };
    EXPECT_EQ(lines_of(r.out), expected) << r.out;
}

TEST_F(Version6, BadWindowNumbersAndPropertiesStopTheStory) {
    struct bad_case {
        const char* rule;
        instruction code;
        const char* message;
    };
    const bad_case cases[] = {
        {"window 8", {"set_window", 8}, "Bad window number 8"},
        {"window -1 for set_window", {"set_window", -1}, "Bad window number -1"},
        {"property 18", {"get_wind_prop", 0, 18, into(16)}, "Bad window property 18"},
        {"put property 40", {"put_wind_prop", 0, 40, 1}, "Bad window property 40"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EXIT(run_code(story_image(6), {c.code}), ::testing::ExitedWithCode(1),
                    std::string("Fatal error: ") + c.message);
    }
}

// A newline interrupt whose own line end sets off the next one stops the
// story with a clear message before the host's stack runs out.
TEST_F(Version6, NewlineInterruptsWithoutEndStopTheStory) {
    story_image image(6);
    image.code(HIGH, routine(6, 0, {{"put_wind_prop", 0, 9, 1}, {"new_line"}, {"rtrue"}}));
    EXPECT_EXIT(run_code(image, {{"put_wind_prop", 0, 8, large(image.packed(HIGH))},
                                 {"put_wind_prop", 0, 9, 1},
                                 {"new_line"}}),
                ::testing::ExitedWithCode(1), "Fatal error: Interrupt routines nested too deeply");
}

// Places, sizes, margins and counts out of any range are taken and cut to
// the screen: the story goes on, and text lands only in the window's cells
// that are on it (a 5 x 20 screen; window 2, which does not wrap, is given
// "abcdefgh").
TEST_F(Version6, OutOfRangeValuesAreCutToTheScreen) {
    struct range_case {
        const char* rule;
        std::vector<instruction> code; // before the text, in window 2
        std::vector<std::string> rows;
    };
    const range_case cases[] = {
        {"a window of 65535 x 65535", {{"window_size", 2, -1, -1}}, {"abcdefgh", "", "", "", ""}},
        {"above and left of the screen", {{"move_window", 2, -2, -5}, {"window_size", 2, 4, 10}},
         {"", "", "", "", ""}},
        {"its last rows on the screen",
         {{"move_window", 2, -2, -5}, {"window_size", 2, 4, 10}, {"set_cursor", 4, 7, 2}},
         {"abcd", "", "", "", ""}},
        {"off the bottom right", {{"move_window", 2, 5, 18}, {"window_size", 2, 9, 9}},
         {"", "", "", "", "                 abc"}},
        {"margins wider than the window", {{"window_size", 2, 5, 20}, {"set_margins", -1, -1, 2}},
         {"", "", "", "", ""}},
        {"a cursor far off", {{"window_size", 2, 5, 20}, {"set_cursor", 30000, 30000, 2}},
         {"", "", "", "", ""}},
        {"scrolled by 32767 and -32768",
         {{"window_size", 2, 5, 20}, {"scroll_window", 2, 32767}, {"scroll_window", 2, large(0x8000)}},
         {"abcdefgh", "", "", "", ""}},
        {"a split of 65535 and an erase_line of 65535",
         {{"split_window", -1}, {"window_size", 2, 5, 20}, {"erase_line", -1}}, {"abcdefgh", "", "", "", ""}},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.rule);
        std::vector<instruction> code = c.code;
        code.insert(code.end(), {{"set_window", 2}, {"window_style", 2, 0, 0}, {"print", text("abcdefgh")},
                                 {"store", 16, 1}});
        start_code(story_image(6), code, 5, 20);
        run();
        EXPECT_EQ(global(16), 1) << "the story went on";
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(screen_row(static_cast<int>(i) + 1), c.rows[i]) << "row " << i + 1 << "\n" << screen_text();
    }
}

// Text in three windows, each where the story put it: a status line in
// window 1, window 0's paragraph between its margins until the newline
// interrupt takes them away, and the box of window 2 wrapped at its edge
// and cut at its last row.
TEST_F(Version6, SplitScreenWithTextInThreeWindows) {
    start_machine_file(source_path("tests/stories/v6_split.z6"), 25, 80);
    platform::memory_push_keys("hi\r");
    platform::set_input_end_handler([] {});
    run();
    std::vector<std::string> rows = v6_split_screen("hi");
    rows.push_back(""); // the text below it was not drawn over
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(screen_row(static_cast<int>(i) + 1), rows[i]) << "row " << i + 1 << "\n" << screen_text();
    // Window 1's first row is in reverse video to its last column: the
    // display's own colours swapped, as in the other versions.
    EXPECT_EQ(platform::memory_cell(1, 80).bg, platform::DISPLAY_FG);
}

// The same screen through a pipe: window 0's text as lines, without the
// box that overlaps its rows; before the prompt, the rows of the other
// windows' text, top row first.
TEST_F(Version6, SplitScreenThroughAPipe) {
    const run_result r = run_command({corvek_binary(), source_path("tests/stories/v6_split.z6")}, "hi\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = v6_split_screen("hi");
    const std::string box_indent(49, ' ');
    std::string expected;
    for (const std::string& line :
         {rows[3], rows[4], rows[5], rows[6], rows[7], rows[0], rows[1], box_indent + rows[9].substr(49),
          rows[10], rows[11], rows[8], std::string("You typed 2 characters.")})
        expected += line + "\n";
    EXPECT_EQ(r.out, expected);
}

// On a pipe a prompt stays open while the story draws its status line in
// window 1 before the read, as Inform's games do: the status row goes out,
// then the prompt with the command after it.
TEST_F(Version6, PromptThroughAPipeWaitsForTheStatusLine) {
    auto status = [](const char* shown) {
        return std::vector<instruction>{{"set_window", 1}, {"set_cursor", 1, 1}, {"print", text(shown)}, {"set_window", 0}};
    };
    const instruction read = {"aread", large(0x0500), 0, into(16)};
    std::vector<instruction> code = {{"split_window", 1}, {"print", text("Text")}, {"new_line"}, {"print", text(">")}};
    for (const instruction& i : status("Moves 0"))
        code.push_back(i);
    code.insert(code.end(), {read, {"print", text("Sure? ")}});
    for (const instruction& i : status("Moves 1"))
        code.push_back(i);
    code.insert(code.end(), {read, {"quit"}});
    story_image image(6);
    image.byte(0x0500, 20);
    image.code(MAIN_CODE, assemble(6, code));
    const run_result r = run_command({corvek_binary(), write_file("prompt.z6", image.bytes)}, "look\ny\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Text\nMoves 0\n>look\nMoves 1\nSure? y\n");
}

// Erasing and scrolling act on the window named and nothing outside it: on
// a screen of 10 rows by 20 columns, window 1 is rows 1 to 3 and window 2 a
// box of rows 5 to 7, columns 5 to 10, over window 0's text.
TEST_F(Version6, EraseAndScrollActOnTheirWindowOnly) {
    struct draw_case {
        const char* rule;
        void (*act)();
        std::vector<std::string> rows;
    };
    const std::string full(20, '0');
    const draw_case cases[] = {
        {"as drawn", [] {},
         {"11111111111100000000", "11111111111100000000", "11111111111100000000", full, "0000aaaaaa0000000000", "0000bbbbbb0000000000",
          "0000cccccc0000000000", full, full, full}},
        {"erase window 2", [] { erase_v6_window(2); },
         {"11111111111100000000", "11111111111100000000", "11111111111100000000", full, "0000      0000000000", "0000      0000000000",
          "0000      0000000000", full, full, full}},
        {"erase window 1", [] { erase_v6_window(1); },
         {"            00000000", "            00000000", "            00000000", full, "0000aaaaaa0000000000", "0000bbbbbb0000000000", "0000cccccc0000000000", full, full, full}},
        {"scroll window 2 up by 1", [] { scroll_window(2, 1); },
         {"11111111111100000000", "11111111111100000000", "11111111111100000000", full, "0000bbbbbb0000000000", "0000cccccc0000000000",
          "0000      0000000000", full, full, full}},
        {"scroll window 2 down by 2", [] { scroll_window(2, 0xFFFE); },
         {"11111111111100000000", "11111111111100000000", "11111111111100000000", full, "0000      0000000000", "0000      0000000000",
          "0000aaaaaa0000000000", full, full, full}},
        {"erase_line 1 on window 2's second row from its column 3", [] {
             select_v6_window(2);
             const zword at[3] = {2, 3, 2};
             set_v6_cursor(3, at);
             erase_v6_line(1);
         },
         {"11111111111100000000", "11111111111100000000", "11111111111100000000", full, "0000aaaaaa0000000000", "0000bb    0000000000",
          "0000cccccc0000000000", full, full, full}},
        {"erase_line 3 clears two columns", [] {
             select_v6_window(2);
             const zword at[3] = {3, 2, 2};
             set_v6_cursor(3, at);
             erase_v6_line(3);
         },
         {"11111111111100000000", "11111111111100000000", "11111111111100000000", full, "0000aaaaaa0000000000", "0000bbbbbb0000000000",
          "0000c  ccc0000000000", full, full, full}},
        {"erase -2: every window, the layout kept; cells of no window stay", [] { erase_v6_window(0xFFFE); },
         {"            00000000", "            00000000", "            00000000", "", "", "", "", "", "", ""}},
        {"erase -1: the whole screen, one window again", [] { erase_v6_window(0xFFFF); },
         {"", "", "", "", "", "", "", "", "", ""}},
    };
    for (const draw_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start_code(story_image(6), {}, 10, 20);
        // Window 0 full of 0s, window 1 (3 x 12) of 1s, window 2 of a, b, c.
        for (int r = 1; r <= 10; ++r) {
            const zword at[3] = {static_cast<zword>(r), 1, 0};
            set_v6_cursor(3, at);
            for (int i = 0; i < 20; ++i)
                window_output_char('0');
        }
        split_windows(3);
        const zword narrow[3] = {1, 3, 12};
        resize_window(3, narrow);
        const zword place[3] = {2, 5, 5};
        move_window(3, place);
        const zword box[3] = {2, 3, 6};
        resize_window(3, box);
        for (zword w : {zword{1}, zword{2}}) {
            select_v6_window(w);
            for (int r = 1; r <= 3; ++r) {
                const zword at[3] = {static_cast<zword>(r), 1, w};
                set_v6_cursor(3, at);
                for (int i = 0; i < static_cast<int>(windows.at[w].width); ++i)
                    window_output_char(w == 1 ? U'1' : static_cast<char32_t>('a' + r - 1));
            }
        }
        select_v6_window(0);
        c.act();
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(screen_row(static_cast<int>(i) + 1), c.rows[i]) << "row " << i + 1 << "\n" << screen_text();
    }
}

// print_table in version 6: the rows below each other in the current
// window, from its cursor's column; in a buffered window too.
TEST_F(Version6, PrintTableRowsStartAtTheCursorsColumn) {
    for (const zword attributes : {zword{0x00}, zword{0x0F}}) {
        SCOPED_TRACE(attributes);
        story_image image(6);
        image.text(0x0500, "abcXdefXghiX");
        start_code(image, {}, 10, 20);
        split_windows(5);
        select_v6_window(1);
        const zword style[3] = {1, attributes, 0};
        set_window_style(3, style);
        const zword at[2] = {2, 5};
        set_v6_cursor(2, at);
        const zword table[4] = {0x0500, 3, 3, 1}; // 3 x 3, skipping the Xs
        print_window(4, table);
        flush_buffer(0);
        EXPECT_EQ(screen_row(1), "");
        EXPECT_EQ(screen_row(2), "    abc");
        EXPECT_EQ(screen_row(3), "    def");
        EXPECT_EQ(screen_row(4), "    ghi");
    }
}

// A line typed into a window narrower than the screen stays left of the
// window's right margin: the line editor scrolls it sideways there.
TEST_F(Version6, TypedLineStaysInsideTheWindow) {
    story_image image(6);
    image.byte(0x0500, 60);
    start_code(image, {{"window_size", 0, 25, 40}, {"set_margins", 0, 5, 0}, {"aread", large(0x0500), 0, into(16)}});
    platform::memory_push_keys(std::string(50, 'a') + "\r");
    run();
    EXPECT_EQ(get_byte(0x0501), 50) << "the whole line was taken";
    // The last 34 characters, and the cursor's cell in column 35.
    EXPECT_EQ(screen_row(1), std::string(34, 'a')) << screen_text();
}

// The cursor a story reads with get_wind_prop stands after the text it has
// printed: Inform's status line puts window 0's cursor back where it read
// it, and the command is then typed after the prompt, not over it.
TEST_F(Version6, WindowCursorReadAfterThePromptKeepsThePrompt) {
    story_image image(6);
    image.byte(0x0500, 20);
    start_code(image, {{"split_window", 1},
                       {"print", text("Prompt>")},
                       {"get_wind_prop", 0, 4, into(16)},
                       {"get_wind_prop", 0, 5, into(17)},
                       {"split_window", 1},
                       {"set_cursor", var(16), var(17), 0},
                       {"aread", large(0x0500), 0, into(18)}});
    platform::memory_push_keys("look\r");
    run();
    EXPECT_EQ(global(17), 8);
    EXPECT_EQ(screen_row(2), "Prompt>look") << screen_text();
}

// What the screen showed while a "[MORE]" pause waited for its key.
int pauses = 0;
std::string screen_at_pause;
void count_pause() {
    ++pauses;
    screen_at_pause = screen_text();
}

// A story that does not lay its screen out again after a resize plays on
// in it: the windows that reached the screen's bottom or right edge still
// do, window 0's cursor stays on its text, and window 1 keeps its row
// through the next resize too. Window 3, at the bottom, keeps its size once
// it starts below the screen.
TEST_F(Version6, WindowsAtTheScreensEdgesFollowAResize) {
    start_code(story_image(6), {{"split_window", 1},
                                {"set_window", 1},
                                {"print", text("Status")},
                                {"set_window", 0},
                                {"set_cursor", 24, 1},
                                {"print", text("last")},
                                {"move_window", 2, 5, 10},
                                {"window_size", 2, 3, 20},
                                {"move_window", 3, 18, 1},
                                {"window_size", 3, 8, 80},
                                {"read_char", 1, into(16)},
                                {"print", text(" after")},
                                {"read_char", 1, into(16)}, // the second resize comes after this read
                                {"read_char", 1, into(16)},
                                {"new_line"},
                                {"print", text("below")},
                                {"read_char", 1, into(16)}});
    platform::memory_resize(20, 60);
    platform::memory_push_keys("x");
    static bool resized;
    resized = false;
    platform::set_input_end_handler([] {
        if (resized)
            return;
        resized = true;
        platform::memory_resize(15, 60);
        platform::memory_push_keys("y");
    });
    run();
    EXPECT_EQ(screen.screen_rows, 15);
    EXPECT_EQ(screen_row(1), "Status");
    EXPECT_EQ(screen_row(14), "last after") << screen_text();
    EXPECT_EQ(screen_row(15), "below");
    const std::vector<std::vector<zword>> places = {{2, 1, 14, 60}, {1, 1, 1, 60}, {5, 10, 3, 20}, {18, 1, 3, 60}};
    for (std::size_t n = 0; n < places.size(); ++n) {
        const window& w = windows.at[n];
        EXPECT_EQ((std::vector<zword>{w.y, w.x, w.height, w.width}), places[n]) << "window " << n;
    }
}

// A window shrunk to no rows that scrolls keeps its cursor on a row of its
// own: once it is given rows again, its first line is seen.
TEST_F(Version6, WindowOfNoRowsGivenRowsAgainShowsItsFirstLine) {
    start_code(story_image(6), {{"window_style", 2, 2, 0},
                                {"move_window", 2, 5, 1},
                                {"window_size", 2, 0, 20},
                                {"set_window", 2},
                                {"new_line"},
                                {"window_size", 2, 3, 20},
                                {"print", text("seen")},
                                {"read_char", 1, into(16)}});
    platform::memory_push_keys("x");
    run();
    EXPECT_EQ(screen_row(5), "seen") << screen_text();
}

// The [MORE] pause of a window comes when the lines since the last input
// fill it but one: window 0 below a split of 5 rows holds 20.
TEST_F(Version6, MorePauseByEachWindowsLineCount) {
    struct more_case {
        const char* rule;
        zword window;
        zword attributes;
        zword line_count; // as the story sets it
        int line_ends;    // before the pause; 0: none comes
    };
    const more_case cases[] = {
        {"window 0 after 19 of its 20 rows", 0, 0x0F, 0, 19},
        {"a count set to -5 puts it off by 5", 0, 0x0F, 0xFFFB, 24},
        {"a count set to 10 brings it sooner", 0, 0x0F, 10, 9},
        {"a window that does not scroll never pauses", 0, 0x0D, 0, 0},
        {"window 2, of 4 rows, after 3", 2, 0x02, 0, 3},
    };
    for (const more_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start_code(story_image(6), {});
        platform::set_input_end_handler(count_pause);
        split_windows(5);
        const zword sized[3] = {2, 4, 30};
        resize_window(3, sized);
        select_v6_window(c.window);
        const zword style[3] = {c.window, c.attributes, 0};
        set_window_style(3, style);
        windows.at[c.window].line_count = c.line_count;
        pauses = 0;
        const int ends = c.line_ends == 0 ? 60 : c.line_ends;
        for (int i = 1; i < ends; ++i)
            window_new_line();
        EXPECT_EQ(pauses, 0);
        window_new_line();
        EXPECT_EQ(pauses, c.line_ends == 0 ? 0 : 1);
        if (c.line_ends != 0) {
            EXPECT_NE(screen_at_pause.find("[MORE]"), std::string::npos);
            EXPECT_EQ(screen_text().find("[MORE]"), std::string::npos) << "erased after the key";
        }
    }
    // An input starts every window's count afresh.
    windows.at[0].line_count = 7;
    windows.at[3].line_count = 2;
    windows_before_input();
    EXPECT_EQ(windows.at[0].line_count, 0);
    EXPECT_EQ(windows.at[3].line_count, 0);
}

// A version 6 game played through a pipe: moves, undo, and a save and a
// restore in each format.
TEST_F(Version6, GameThroughAPipeSavesRestoresAndUndoes) {
    test_directory directory;
    const std::string story = source_path("tests/stories/v6_game.z6");
    struct format_case {
        std::vector<std::string> options;
        std::string file;
    };
    for (const format_case& c : {format_case{{}, "own.sav"}, format_case{{"-q"}, "game.qzl"}}) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> command = {corvek_binary()};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.push_back(story);
        const run_result r = run_command(command, "count\ncount\nundo\ncount\nsave\n" + c.file +
                                                      "\ncount\nrestore\n" + c.file + "\ncount\nquit\n");
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> replies;
        for (const std::string& line : lines_of(r.out))
            if ((line.back() == '.' || line.find("Counted") == 0) && line != "Enter a file name.")
                replies.push_back(line);
        const std::vector<std::string> expected = {
            "A version 6 game. Commands: count, save, restore, undo, quit.",
            "Counted: 1", "Counted: 2", "Undone.", "Counted: 2", "Saved.", "Counted: 3", "Restored.",
            "Counted: 3", "Bye.",
        };
        EXPECT_EQ(replies, expected) << r.out;
    }
    const std::vector<std::uint8_t> story_bytes = read_file(story);
    EXPECT_EQ(read_file("own.sav").size(), 2048u + (story_bytes.at(0x0E) << 8 | story_bytes.at(0x0F)));
    EXPECT_EQ(file_text("game.qzl").substr(8, 4), "IFZS");
}

// verify sums the story over its length, which counts in units of 8 from
// version 6 on; a changed byte fails it.
TEST(Version6And7, VerifySumsTheWholeLength) {
    for (int version : {6, 7}) {
        for (const bool changed : {false, true}) {
            SCOPED_TRACE(std::to_string(version) + (changed ? ", a byte changed" : ""));
            story_image image(version);
            image.code(version == 6 ? MAIN_CODE : CODE,
                       assemble(version, {{"verify", if_true("good")},
                                          {"store", 16, 2},
                                          {"quit"},
                                          label("good"),
                                          {"store", 16, 1},
                                          {"quit"}}));
            image.checksum();
            if (changed)
                image.byte(static_cast<std::uint32_t>(image.bytes.size()) - 1, 0x55); // the last byte
            start_machine(image);
            run();
            EXPECT_EQ(global(16), changed ? 2 : 1);
            reset_machine();
        }
    }
}

// A version 7 story: version 5 with the routines and strings offsets.
TEST(Version7, RunsThroughTheOffsets) {
    const run_result r = run_command({corvek_binary(), source_path("tests/stories/v7.z7")}, "hello\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Version 7, through the routines and strings offsets.\nType a word: hello\n"
                     "You typed 5 characters.\n");
}

// A Blorb resource file of pictures: 1 a PNG image of 100 x 50 pixels, 2 a
// placeholder of 16 x 16, 3 a JPEG image of 640 x 400, 4 of a kind whose
// size cannot be read; release 7.
bytes picture_file() {
    auto put32 = [](bytes& b, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    put32(png, 100);
    put32(png, 50);
    png.insert(png.end(), {8, 6, 0, 0, 0});
    bytes rect;
    put32(rect, 16);
    put32(rect, 16);
    const bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46,         // start, a segment
                        0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x01, 0x90, 0x02, 0x80,   // frame: 400 x 640
                        0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
    const bytes gif = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0};
    const std::vector<std::tuple<std::uint32_t, const char*, bytes>> pictures = {
        {1, "PNG ", png}, {2, "Rect", rect}, {3, "JPEG", jpeg}, {4, "GIF ", gif}};

    bytes chunks;
    std::vector<std::uint32_t> offsets;
    const std::uint32_t first = 12 + 8 + 4 + 12 * static_cast<std::uint32_t>(pictures.size());
    for (const auto& [number, type, data] : pictures) {
        offsets.push_back(first + static_cast<std::uint32_t>(chunks.size()));
        chunks.insert(chunks.end(), type, type + 4);
        put32(chunks, static_cast<std::uint32_t>(data.size()));
        chunks.insert(chunks.end(), data.begin(), data.end());
        if (data.size() & 1)
            chunks.push_back(0);
    }
    chunks.insert(chunks.end(), {'R', 'e', 'l', 'N', 0, 0, 0, 2, 0, 7});
    bytes body = {'I', 'F', 'R', 'S', 'R', 'I', 'd', 'x'};
    put32(body, 4 + 12 * static_cast<std::uint32_t>(pictures.size()));
    put32(body, static_cast<std::uint32_t>(pictures.size()));
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        body.insert(body.end(), {'P', 'i', 'c', 't'});
        put32(body, std::get<0>(pictures[i]));
        put32(body, offsets[i]);
    }
    body.insert(body.end(), chunks.begin(), chunks.end());
    bytes file = {'F', 'O', 'R', 'M'};
    put32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// picture_data gives each picture's size in cells (8 x 16 pixels, rounded
// up); draw_picture marks the cells of the picture in its window, cut to
// the window; erase_picture clears them again.
TEST_F(Version6, PicturesFromABlorbFileBesideTheStory) {
    test_directory directory;
    std::filesystem::copy_file(source_path("tests/stories/v6_pictures.z6"), "pictures.z6");
    const bytes blorb = picture_file();
    std::ofstream("pictures.blb", std::ios::binary)
        .write(reinterpret_cast<const char*>(blorb.data()), static_cast<std::streamsize>(blorb.size()));
    start_machine_file(directory.path() + "/pictures.z6", 25, 80);
    platform::memory_push_keys(" ");
    run();
    const std::string shade = "\u2592";
    auto shades = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += shade;
        return s;
    };
    const std::vector<std::string> rows = {
        "",
        "  1" + shades(12),
        "  " + shades(13),
        "  " + shades(13),
        "  " + shades(13),
        "",
        "",
        std::string(74, ' ') + "1" + shades(5),
        std::string(74, ' ') + shades(6),
        std::string(74, ' ') + shades(6),
        "pictures claimed: 1",
        "pictures: 3, release 7",
        "picture 1: 4 x 13",
        "picture 2: 1 x 2",
        "picture 3: 25 x 80",
        "picture 4: none",
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(screen_row(static_cast<int>(i) + 1), rows[i]) << "row " << i + 1 << "\n" << screen_text();
}

// A timeout routine that prints during a line read in a window that starts
// at column 11: the line goes on after its text, inside the window.
TEST_F(Version6, TimedLineGoesOnAfterTheRoutinesTextInsideItsWindow) {
    struct timeout_case {
        const char* rule;
        std::vector<instruction> routine_code;
        std::vector<std::string> rows;
    };
    const std::string indent(10, ' ');
    const timeout_case cases[] = {
        {"text and a line end: the line goes on below", {{"print", text("tick")}, {"new_line"}, {"rfalse"}},
         {indent + ">abtick", indent + "abc"}},
        {"text only: the line goes on after it", {{"print", text("tick")}, {"rfalse"}}, {indent + ">abtickabc", ""}},
    };
    for (const timeout_case& c : cases) {
        SCOPED_TRACE(c.rule);
        story_image image(6);
        image.byte(0x0500, 20);
        image.code(HIGH, routine(6, 0, c.routine_code));
        start_code(image, {{"move_window", 0, 1, 11},
                           {"window_size", 0, 25, 60},
                           {"print", text(">")},
                           {"aread", large(0x0500), 0, 10, large(image.packed(HIGH)), into(16)}});
        platform::memory_set_clock(0);
        platform::memory_push_keys("ab", 0);
        platform::memory_push_keys("c\r", 1500);
        run();
        EXPECT_EQ(get_byte(0x0501), 3);
        EXPECT_EQ(get_byte(0x0502), 'a');
        EXPECT_EQ(get_byte(0x0504), 'c');
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(screen_row(static_cast<int>(i) + 1), c.rows[i]) << screen_text();
    }
}

} // namespace
} // namespace corvek::test
