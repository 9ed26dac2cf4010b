// The console driver on the memory console: start-up screen, colours and
// styles, scrolling that keeps the upper window, cursor memory, clears, the
// key reader, timed waits on the test clock, and the line editor.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "core/control.h"
#include "core/extern.h"
#include "files/fileio.h"
#include "host/osdepend.h"
#include "platform/console.h"
#include "screen/bccio.h"
#include "screen/screen.h"
#include "text/text.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

using platform::memory_cell;

// Keys for the memory console: the characters of UTF-8 text, then special keys.
std::vector<int> keys(const std::string& text, std::initializer_list<int> then = {}) {
    std::vector<int> all;
    for (char32_t c : std::u32string(from_utf8(text)))
        all.push_back(static_cast<int>(c));
    all.insert(all.end(), then);
    return all;
}

void push(const std::vector<int>& all, std::int64_t at_ms = -1) {
    for (int k : all)
        platform::memory_push_key(k, at_ms);
}

class BccioTest : public ::testing::Test {
protected:
    void start(int rows = 25, int cols = 80, bool mono = false, bool classic = false) {
        reset_machine();
        platform::use_memory_console(rows, cols);
        screen.monochrome = mono ? 1 : 0;
        screen.classic_colours = classic ? 1 : 0;
        initialize_screen();
    }
    void TearDown() override { reset_machine(); }

    static void write_row(int row, const std::string& text) {
        move_cursor(static_cast<std::int16_t>(row), 1);
        platform::cputs(text.c_str());
    }
    static std::pair<int, int> cursor() {
        std::int16_t row = 0, column = 0;
        get_cursor_position(row, column);
        return {row, column};
    }
};

TEST_F(BccioTest, StartupShowsTheBannerInTheDefaultColours) {
    start();
    EXPECT_EQ(screen.screen_rows, 25);
    EXPECT_EQ(screen.screen_cols, 80);
    EXPECT_EQ(screen_row(11), std::string(32, ' ') + VERSION_STRING);
    EXPECT_EQ(screen_row(12), std::string(27, ' ') + "The story is loading...");
    EXPECT_EQ(screen.screen_started, 1);
    EXPECT_EQ(header.h_interpreter, 6);

    // The display's own colours; with -b the classic look, and with -m too
    // its black background.
    struct look_case {
        bool mono, classic;
        int fg, bg;
    };
    for (const look_case c : {look_case{false, false, platform::DISPLAY_FG, platform::DISPLAY_BG},
                              look_case{true, false, platform::DISPLAY_FG, platform::DISPLAY_BG},
                              look_case{false, true, 7, 1}, look_case{true, true, 7, 0}}) {
        SCOPED_TRACE(std::to_string(c.mono) + std::to_string(c.classic));
        start(25, 80, c.mono, c.classic);
        for (auto [row, column] :
             {std::pair{1, 1}, std::pair{25, 80}, std::pair{11, 33}, std::pair{12, 28}}) {
            EXPECT_EQ(memory_cell(row, column).fg, c.fg);
            EXPECT_EQ(memory_cell(row, column).bg, c.bg);
        }
    }
}

TEST_F(BccioTest, CommandLineSizeWinsButNeverPassesTheDisplay) {
    reset_machine();
    platform::use_memory_console(25, 80);
    screen.screen_rows = 30;
    screen.screen_cols = 40;
    initialize_screen();
    EXPECT_EQ(screen.screen_rows, 25);
    EXPECT_EQ(screen.screen_cols, 40);
    platform::text_info info{};
    platform::gettextinfo(&info);
    EXPECT_EQ(info.winbottom, 25);
    EXPECT_EQ(info.winright, 40);
    EXPECT_EQ(info.screenwidth, 40);
    // Banner at row 11, column (40 - 13) / 2 = 13, and row 12, column 8.
    EXPECT_EQ(screen_row(11), std::string(12, ' ') + VERSION_STRING);
    EXPECT_EQ(screen_row(12), std::string(7, ' ') + "The story is loading...");
}

constexpr int BOLD = platform::style_bold;
constexpr int ITALIC = platform::style_italic;

struct colour_case {
    const char* rule;
    int fg, bg, style;
    int cell_fg, cell_bg, cell_style;
};

TEST_F(BccioTest, ColoursAndStylesBecomeConsoleColoursAndAttributes) {
    const std::vector<colour_case> cases = {
        {"default pair", 1, 1, 0, 7, 1, 0},
        {"red on blue", 3, 6, 0, 4, 1, 0},
        {"black on white", 2, 9, 0, 0, 7, 0},
        {"yellow on cyan", 5, 8, 0, 6, 3, 0},
        {"green on magenta", 4, 7, 0, 2, 5, 0},
        {"reverse swaps the pair", 1, 1, 1, 1, 7, 0},
        {"bold is bright and bold", 1, 1, 2, 15, 1, BOLD},
        {"italic keeps its colour", 1, 1, 4, 7, 1, ITALIC},
        {"fixed pitch is the plain pair", 1, 1, 8, 7, 1, 0},
        {"reverse and bold combine", 1, 1, 3, 9, 7, BOLD},
        {"fixed pitch keeps reverse", 1, 1, 9, 1, 7, 0},
        {"bold and italic combine", 1, 1, 6, 15, 1, BOLD | ITALIC},
        {"reverse of black on white", 2, 9, 1, 7, 0, 0},
        {"bold on red", 3, 2, 2, 12, 0, BOLD},
        // Two colours the console shows alike: the text is brightened, not hidden.
        {"light grey on medium grey", 10, 11, 0, 15, 7, 0},
        {"light grey on white", 10, 9, 0, 15, 7, 0},
        {"white on light grey", 9, 10, 0, 15, 7, 0},
        {"one colour twice stays as asked", 2, 2, 0, 0, 0, 0},
    };
    start(25, 80, false, true);
    auto expect_cell = [](int fg, int bg, int style) {
        write_row(5, "x");
        EXPECT_EQ(memory_cell(5, 1).fg, fg);
        EXPECT_EQ(memory_cell(5, 1).bg, bg);
        EXPECT_EQ(memory_cell(5, 1).style, style);
    };
    for (const colour_case& c : cases) {
        SCOPED_TRACE(c.rule);
        set_colours(static_cast<std::int16_t>(c.fg), static_cast<std::int16_t>(c.bg));
        set_attribute(static_cast<std::int16_t>(c.style));
        expect_cell(c.cell_fg, c.cell_bg, c.cell_style);
    }
    // The style stays in force when the colours change: bold text stays bold.
    set_colours(1, 1);
    set_attribute(2);
    set_colours(3, 2);
    expect_cell(12, 0, BOLD);
    set_attribute(0);
    expect_cell(4, 0, 0);
    // Clears blank in the colours without the attributes.
    set_attribute(6);
    clear_screen();
    EXPECT_EQ(memory_cell(1, 1).style, 0);
    EXPECT_EQ(memory_cell(1, 1).fg, 12);

    // Without -b, story colour 1 is the display's own, in either place.
    constexpr int OWN_FG = platform::DISPLAY_FG, OWN_BG = platform::DISPLAY_BG;
    const std::vector<colour_case> own = {
        {"default pair", 1, 1, 0, OWN_FG, OWN_BG, 0},
        {"reverse swaps the display's pair", 1, 1, 1, OWN_BG, OWN_FG, 0},
        {"bold keeps the display's colour", 1, 1, 2, OWN_FG, OWN_BG, BOLD},
        {"red on the display's background", 3, 1, 0, 4, OWN_BG, 0},
        {"reverse of the display's text on green", 1, 4, 1, 2, OWN_FG, 0},
    };
    start();
    for (const colour_case& c : own) {
        SCOPED_TRACE(c.rule);
        set_colours(static_cast<std::int16_t>(c.fg), static_cast<std::int16_t>(c.bg));
        set_attribute(static_cast<std::int16_t>(c.style));
        expect_cell(c.cell_fg, c.cell_bg, c.cell_style);
    }

    // Monochrome shows no story colours, only its own pair, reversed or bold.
    start(25, 80, true, true);
    set_colours(3, 6);
    expect_cell(7, 0, 0);
    set_true_colours(0x001F, 0x7C00);
    expect_cell(7, 0, 0);
    set_attribute(1);
    expect_cell(0, 7, 0);
    set_attribute(2);
    expect_cell(15, 0, BOLD);
}

TEST_F(BccioTest, TrueColoursShowTheNearestColourOfThePalette) {
    struct true_case {
        const char* rule;
        zword fg, bg;
        int cell_fg, cell_bg;
    };
    const std::vector<true_case> cases = {
        {"pure red and blue", 0x001F, 0x7C00, 4, 1},
        {"white and black", 0x7FFF, 0x0000, 15, 0},
        {"green and white: the background has no bright colours", 0x03E0, 0x7FFF, 2, 7},
        {"yellow is the bright one", 0x03FF, 0x0000, 14, 0},
        {"mid grey", 0x5294, 0x5294, 7, 7},
        {"light grey on mid grey: the text is brightened, not hidden", 0x56B5, 0x5294, 15, 7},
        {"defaults", TRUE_COLOUR_DEFAULT, TRUE_COLOUR_DEFAULT, 7, 1},
        {"current colours kept", TRUE_COLOUR_CURRENT, 0x03E0, 7, 2},
        {"current background kept", 0x7C1F, TRUE_COLOUR_CURRENT, 13, 2},
    };
    start(25, 80, false, true);
    for (const true_case& c : cases) {
        SCOPED_TRACE(c.rule);
        set_true_colours(c.fg, c.bg);
        write_row(5, "x");
        EXPECT_EQ(memory_cell(5, 1).fg, c.cell_fg);
        EXPECT_EQ(memory_cell(5, 1).bg, c.cell_bg);
    }
}

TEST_F(BccioTest, RestartGivesTheHeaderExtensionTheDefaultTrueColours) {
    struct table_case {
        const char* rule;
        int version;
        zword words; // word 0 of the table
        bool mono, classic;
        zword fg, bg; // words 5 and 6 afterwards
    };
    const std::vector<table_case> cases = {
        {"the display's own colours, taken as grey on black", 5, 6, false, false, 0x56B5, 0x0000},
        {"classic: grey on blue", 5, 6, false, true, 0x56B5, 0x5400},
        {"classic monochrome: grey on black", 5, 8, true, true, 0x56B5, 0x0000},
        {"a table of three words keeps its words 5 and 6", 5, 3, false, false, 0x1111, 0x2222},
        {"version 4 has no table", 4, 6, false, false, 0x1111, 0x2222},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.rule);
        story_image image(c.version);
        image.word(0x36, 0x700).word(0x700, c.words).word(0x70A, 0x1111).word(0x70C, 0x2222);
        start_machine(image);
        if (c.mono || c.classic) {
            screen.monochrome = c.mono ? 1 : 0;
            screen.classic_colours = c.classic ? 1 : 0;
            initialize_screen();
            restart();
        }
        EXPECT_EQ(memory.datap[0x70A] << 8 | memory.datap[0x70B], c.fg);
        EXPECT_EQ(memory.datap[0x70C] << 8 | memory.datap[0x70D], c.bg);
    }
    // A table whose words would lie past the end of memory is left alone.
    story_image image(5);
    image.word(0x36, RESIDENT_END - 4).word(RESIDENT_END - 4, 6);
    start_machine(image);
    EXPECT_EQ(memory.datap[RESIDENT_END - 4] << 8 | memory.datap[RESIDENT_END - 3], 6);
}

TEST_F(BccioTest, ScrollLineMovesOnlyTheLowerWindow) {
    start(6, 10);
    clear_screen();
    for (int r = 1; r <= 6; ++r)
        write_row(r, "row" + std::to_string(r));
    screen.status_size = 2;

    move_cursor(4, 5);
    scroll_line();
    EXPECT_EQ(cursor(), std::make_pair(5, 1));
    EXPECT_EQ(screen_row(3), "row3");

    move_cursor(6, 7);
    set_colours(1, 4); // the new row is blank in the current colours
    scroll_line();
    EXPECT_EQ(cursor(), std::make_pair(6, 1));
    const std::vector<std::string> expected = {"row1", "row2", "row4", "row5", "row6", ""};
    for (int r = 1; r <= 6; ++r)
        EXPECT_EQ(screen_row(r), expected[static_cast<std::size_t>(r - 1)]) << "row " << r;
    EXPECT_EQ(memory_cell(6, 1).bg, 2);
    EXPECT_EQ(memory_cell(5, 1).bg, platform::DISPLAY_BG);

    // A one-row lower window: only the bottom row is cleared.
    write_row(6, "last");
    screen.status_size = 5;
    move_cursor(6, 3);
    scroll_line();
    EXPECT_EQ(screen_row(5), "row6");
    EXPECT_EQ(screen_row(6), "");
    EXPECT_EQ(cursor(), std::make_pair(6, 1));
    platform::text_info info{};
    platform::gettextinfo(&info);
    EXPECT_EQ(info.wintop, 1);
    EXPECT_EQ(info.winbottom, 6);
}

TEST_F(BccioTest, SavedCursorKeepsTheFirstPosition) {
    start();
    move_cursor(10, 5);
    save_cursor_position();
    move_cursor(3, 3);
    save_cursor_position();
    move_cursor(1, 1);
    restore_cursor_position();
    EXPECT_EQ(cursor(), std::make_pair(10, 5));
    // Nothing saved any more: restore leaves the cursor alone.
    move_cursor(7, 7);
    restore_cursor_position();
    EXPECT_EQ(cursor(), std::make_pair(7, 7));
    // restart forgets a saved position.
    save_cursor_position();
    restart_screen();
    move_cursor(2, 2);
    restore_cursor_position();
    EXPECT_EQ(cursor(), std::make_pair(2, 2));
}

TEST_F(BccioTest, ClearsKeepTheCursorAndTheOtherWindow) {
    start(6, 10);
    auto fill = [] {
        for (int r = 1; r <= 6; ++r)
            write_row(r, "##########");
    };
    fill();
    move_cursor(3, 4);
    clear_line();
    EXPECT_EQ(screen_row(3), "###");
    EXPECT_EQ(screen_row(4), "##########");
    EXPECT_EQ(cursor(), std::make_pair(3, 4));

    fill();
    screen.status_size = 2;
    move_cursor(4, 6);
    clear_text_window();
    EXPECT_EQ(screen_row(2), "##########");
    EXPECT_EQ(screen_row(3), "");
    EXPECT_EQ(screen_row(6), "");
    EXPECT_EQ(cursor(), std::make_pair(4, 6));

    fill();
    move_cursor(5, 2);
    clear_status_window();
    EXPECT_EQ(screen_row(1), "");
    EXPECT_EQ(screen_row(2), "");
    EXPECT_EQ(screen_row(3), "##########");
    EXPECT_EQ(cursor(), std::make_pair(5, 2));

    // Without an upper window there is nothing to clear.
    fill();
    screen.status_size = 0;
    clear_status_window();
    EXPECT_EQ(screen_row(1), "##########");
    EXPECT_EQ(screen_row(6), "##########");
    platform::text_info info{};
    platform::gettextinfo(&info);
    EXPECT_EQ(info.wintop, 1);
    EXPECT_EQ(info.winbottom, 6);
}

TEST_F(BccioTest, LineFeedReturnsToColumnOneAndCursorMovesOffScreenAreRefused) {
    start(5, 10);
    move_cursor(2, 4);
    display_char('a');
    display_char(10);
    EXPECT_EQ(cursor(), std::make_pair(3, 1));
    move_cursor(6, 1);
    EXPECT_EQ(cursor(), std::make_pair(3, 1));
    move_cursor(1, 11);
    EXPECT_EQ(cursor(), std::make_pair(3, 1));
}

TEST_F(BccioTest, ExtraCharactersShowAsTheirUnicodeCharacters) {
    struct code_case {
        int code;
        const char* shown;
    };
    const std::vector<code_case> cases = {
        {155, "ä"}, {163, "«"}, {164, "ë"}, {169, "á"}, {170, "é"}, {182, "è"}, {200, "Û"},
        {211, "æ"}, {219, "£"}, {220, "œ"}, {223, "¿"}, {24, "↑"}, {27, "←"},
        {224, "?"}, {251, "?"}, {154, "?"}, {127, "?"},
    };
    for (const code_case& c : cases) {
        SCOPED_TRACE(c.code);
        start_machine(story_image(5));
        select_window(1);
        move_cursor(1, 1);
        write_zchar(static_cast<zword>(c.code));
        EXPECT_EQ(screen_row(1), c.shown);
    }
}

TEST_F(BccioTest, StoryUnicodeTableGivesTheExtraCharacters) {
    story_image image(5);
    // Header extension table at 0x700 with three words; word 3 the table.
    image.word(0x36, 0x700).word(0x700, 3).word(0x706, 0x710);
    image.byte(0x710, 2).word(0x711, 0x03A9).word(0x713, 0x20AC);
    start_machine(image);
    select_window(1);
    move_cursor(1, 1);
    for (int code : {155, 156, 157})
        write_zchar(static_cast<zword>(code));
    EXPECT_EQ(screen_row(1), "Ω€?");
    EXPECT_EQ(unicode_to_zscii(U'€'), 156);
    EXPECT_EQ(unicode_to_zscii(U'ä'), -1); // the default table is not used
}

TEST_F(BccioTest, RestartSetsTheHeaderBitsOfTheConsole) {
    struct header_case {
        int version;
        bool mono;
        zbyte flags1; // as the story has it
        zbyte expected1;
    };
    const std::vector<header_case> cases = {
        // Screen splitting; the story's own time-game bit 1 stays.
        {3, false, 0x02, 0x22},
        // Colours, bold, italic, fixed pitch and timed input; no sound. Bit 1
        // means pictures only in version 6: before that it is the story's
        // time-game bit (Inform's "Statusline time"), which its library reads.
        {5, false, 0x22, 0x9F},
        {5, false, 0x20, 0x9D},
        {8, false, 0x02, 0x9F},
        {6, false, 0x02, 0x9D},
        {4, false, 0x00, 0x9D},
        // Monochrome: no colours.
        {5, true, 0x00, 0x9C},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.version);
        story_image image(c.version);
        image.byte(0x01, c.flags1);
        image.byte(0x11, 0xBB); // transcript, pictures, undo, mouse, sound asked for
        image.byte(0x10, 0x01); // and menus, which only version 6 reads so
        start_machine(image);
        if (c.mono) {
            screen.monochrome = 1;
            restart();
        }
        EXPECT_EQ(memory.datap[0x01], c.expected1);
        EXPECT_EQ(memory.datap[0x11], 0x13); // transcript and undo stay; the rest cleared
        EXPECT_EQ(memory.datap[0x10], c.version == 6 ? 0 : 1); // there is no menu bar
        // Standard 1.1, in every version.
        EXPECT_EQ(memory.datap[0x32], 1);
        EXPECT_EQ(memory.datap[0x33], 1);
    }
}

struct key_case {
    const char* name;
    int key;
    int code;
};

TEST_F(BccioTest, KeyCodesOfReadChar) {
    using namespace platform;
    const std::vector<key_case> cases = {
        {"letter", 'a', 'a'},
        {"backspace", '\b', 8},
        {"backspace sent as DEL", 0x7F, 8},
        {"delete", key_delete, 8},
        {"enter", '\r', 13},
        {"ctrl-j", '\n', 13},
        {"escape", 27, 27},
        {"tab", '\t', 9},
        {"accented letter", U'é', 170},
        {"capital with a table code", U'Ö', 159},
        {"up", key_up, 129},
        {"down", key_down, 130},
        {"left", key_left, 131},
        {"right", key_right, 132},
        {"F1", key_f1, 133},
        {"F10", key_f1 + 9, 142},
        {"F11", key_f1 + 10, 143},
        {"F12", key_f12, 144},
        {"keypad 0", key_keypad_0, 145},
        {"keypad 5", key_keypad_0 + 5, 150},
        {"keypad 9", key_keypad_9, 154},
        {"insert", key_insert, 145},
        {"end", key_end, 146},
        {"page down", key_page_down, 148},
        {"home", key_home, 152},
        {"page up", key_page_up, 154},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        memory_push_key(c.key);
        EXPECT_EQ(input_character(0), c.code);
        EXPECT_EQ(memory_bells(), 0);
        EXPECT_FALSE(key_waiting());
    }
}

TEST_F(BccioTest, KeyReadsNeverGiveZero) {
    // A character with no ZSCII code rings and the read waits for another
    // key; Ctrl-L repaints the screen and is no key of the story's.
    start();
    push(keys("Ω\x0cq"));
    EXPECT_EQ(input_character(0), 'q');
    EXPECT_EQ(platform::memory_bells(), 1);
    platform::memory_push_key(0);
    platform::memory_push_keys("r");
    EXPECT_EQ(input_character(0), 'r');
}

struct timed_case {
    const char* rule;
    std::int64_t start_ms;
    int tenths;
    std::vector<int> keys;
    std::int64_t key_at; // -1: no key
    int result;
    std::int64_t end_ms; // clock when the read returns
};

TEST_F(BccioTest, TimedKeyReadsCountTenthsOfASecond) {
    const std::vector<timed_case> cases = {
        {"3 tenths pass", 10500, 3, {}, -1, -1, 10800},
        {"600 tenths are a minute", 10500, 600, {}, -1, -1, 70500},
        {"the longest time", 0, 32767, {}, -1, -1, 3276700},
        {"across a minute", 59900, 5, {}, -1, -1, 60400},
        {"a key before the deadline", 10500, 5, {'k'}, 10700, 'k', 10700},
        {"a key at the deadline wins", 10500, 2, {'k'}, 10700, 'k', 10700},
        {"a waiting key wins", 10500, 1, {'k'}, -1, 'k', 10500},
        {"a key with no code is dropped and the wait goes on", 10500, 3, {U'Ω'}, 10600, -1, 10800},
        {"a negative time waits for a key only", 0, -1, {'k'}, 300000, 'k', 300000},
    };
    for (const timed_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start();
        platform::memory_set_clock(c.start_ms);
        push(c.keys, c.key_at);
        EXPECT_EQ(input_character(static_cast<std::int16_t>(c.tenths)), c.result);
        EXPECT_EQ(platform::memory_clock(), c.end_ms);
    }
}

// A poll that comes long after the deadline (a busy machine) ends the read
// at once; it must not wait for the clock to come round to the deadline again.
TEST_F(BccioTest, LatePollEndsATimedReadAtOnce) {
    start();
    platform::memory_set_clock(10500);
    platform::memory_set_wait_slack(1500);
    EXPECT_EQ(input_character(1), -1);
    EXPECT_LE(platform::memory_clock(), 10500 + 1000 + 2 * 1500);
    zbyte buffer[8];
    std::int16_t count = 0;
    line_edit edit;
    const std::int64_t before = platform::memory_clock();
    EXPECT_EQ(input_line(8, buffer, 1, count, edit), -1);
    EXPECT_LE(platform::memory_clock(), before + 1000 + 2 * 1500);
}

struct line_case {
    const char* rule;
    int capacity;
    std::vector<int> keys;
    int result;
    std::string stored; // buffer[0..count)
    std::string echo;   // row 10 afterwards
    int bells;
    std::pair<int, int> end_cursor;
    std::vector<int> terminators = {};
};

TEST_F(BccioTest, LineEditorKeys) {
    using namespace platform;
    const std::pair<int, int> next_row = {11, 1};
    const std::vector<line_case> cases = {
        {"enter ends the line", 10, keys("look\r"), 10, "look", "look", 0, next_row},
        {"ctrl-j ends the line", 10, keys("go\n"), 10, "go", "go", 0, next_row},
        {"backspace removes the last character", 10, keys("abc\b\bX\r"), 10, "aX", "aX", 0, next_row},
        {"DEL acts as backspace", 10, keys("ab\x7f\r"), 10, "a", "a", 0, next_row},
        {"backspace on an empty line rings", 10, keys("\bz\r"), 10, "z", "z", 1, next_row},
        {"a full line refuses characters and Enter ends it", 4, keys("abcd\r"), 10, "abc",
         "abc", 1, next_row},
        {"a line with no room takes no text but can be ended", 1, keys("x\r"), 10, "", "", 1,
         next_row},
        {"typing goes in at the cursor", 10, keys("nrth", {key_left, key_left, key_left, 'o', '\r'}),
         10, "north", "north", 0, next_row},
        {"home and end", 10, keys("bc", {key_home, 'a', key_end, 'd', '\r'}), 10, "abcd", "abcd",
         0, next_row},
        {"backspace deletes before the cursor", 10, keys("abcd", {key_left, '\b', '\r'}), 10,
         "abd", "abd", 0, next_row},
        {"delete deletes at the cursor", 10, keys("abcd", {key_left, key_left, key_delete, '\r'}),
         10, "abd", "abd", 0, next_row},
        {"delete at the end rings", 10, keys("ab", {key_delete, '\r'}), 10, "ab", "ab", 1, next_row},
        {"the cursor stops at both ends", 10,
         keys("ab", {key_right, key_home, key_left, 'x', '\r'}), 10, "xab", "xab", 0, next_row},
        {"a full line refuses insertion mid-line", 4, keys("abc", {key_left, 'x', '\r'}), 10,
         "abc", "abc", 1, next_row},
        {"keys that print nothing are not inserted", 10, keys("a\tb\x1b" "c\x01" "d\r"), 10, "abcd",
         "abcd", 3, next_row},
        {"ctrl-l repaints and inserts nothing", 10, keys("a\x0c" "b\r"), 10, "ab", "ab", 0, next_row},
        {"keypad digits are digits", 10, keys("n", {key_keypad_0 + 4, '\r'}), 10, "n4", "n4", 0,
         next_row},
        {"function keys end no line by themselves", 10, keys("ab", {key_f1, key_page_up, '\r'}), 10,
         "ab", "ab", 2, next_row},
        {"an accented letter is text", 10, keys("abé\r"), 10, "ab\xAA", "abé", 0, next_row},
        {"a character with no ZSCII code rings and is ignored", 10, keys("aΩb\r"), 10, "ab",
         "ab", 1, next_row},
        {"a listed key ends the line where the cursor is", 10, keys("ab", {key_left, key_f1}),
         ZKEY_F1, "ab", "ab", 0, {10, 2}, {ZKEY_F1}},
        {"a listed cursor key ends the line instead of moving", 10, keys("ab", {key_left}),
         ZKEY_LEFT, "ab", "ab", 0, {10, 3}, {ZKEY_LEFT}},
        {"a full line still ends at a listed key", 3, keys("abc", {key_down}), ZKEY_DOWN, "ab",
         "ab", 1, {10, 3}, {ZKEY_DOWN}},
        // The first and last of the keys a story may list.
        {"a listed cursor up ends the line", 10, keys("ab", {key_up}), ZKEY_UP, "ab", "ab", 0,
         {10, 3}, {ZKEY_UP}},
        {"a listed keypad 9 ends the line", 10, keys("ab", {key_keypad_0 + 9}), ZKEY_KEYPAD_0 + 9,
         "ab", "ab", 0, {10, 3}, {ZKEY_KEYPAD_0 + 9}},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start();
        clear_screen();
        move_cursor(10, 1);
        push(c.keys);
        zbyte buffer[16];
        std::memset(buffer, '.', sizeof buffer);
        std::int16_t count = 0;
        line_edit edit;
        for (int k : c.terminators)
            edit.terminators.set(static_cast<std::size_t>(k));
        EXPECT_EQ(input_line(static_cast<std::int16_t>(c.capacity), buffer, 0, count, edit),
                  c.result);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(count)),
                  c.stored);
        EXPECT_EQ(screen_row(10), c.echo);
        EXPECT_EQ(platform::memory_bells(), c.bells);
        EXPECT_EQ(cursor(), c.end_cursor);
        EXPECT_FALSE(platform::key_waiting());
    }
}

// Reads one line from keys after a prompt on row 10; gives the line.
std::string edit_line(const std::vector<int>& typed, int capacity = 40) {
    move_cursor(10, 1);
    platform::cputs(">");
    push(typed);
    zbyte buffer[64];
    std::int16_t count = 0;
    line_edit edit;
    input_line(static_cast<std::int16_t>(capacity), buffer, 0, count, edit);
    return std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(count));
}

TEST_F(BccioTest, UpAndDownRecallEarlierLines) {
    using platform::key_down;
    using platform::key_up;
    start();
    EXPECT_EQ(edit_line(keys("north\r")), "north");
    EXPECT_EQ(edit_line(keys("take lamp\r")), "take lamp");
    EXPECT_EQ(edit_line(keys("", {key_up, '\r'})), "take lamp");
    // The same line twice is kept once.
    EXPECT_EQ(edit_line(keys("", {key_up, key_up, '\r'})), "north");
    // A recalled line is edited like a typed one and shown in full.
    EXPECT_EQ(edit_line(keys("", {key_up, 'e', 'a', 's', 't', '\r'})), "northeast");
    EXPECT_EQ(screen_row(10), ">northeast");
    // Down goes back to the line as it was typed before the recall.
    EXPECT_EQ(edit_line(keys("lo", {key_up, key_up, key_down, key_down, 'o', 'k', '\r'})), "look");
    EXPECT_EQ(platform::memory_bells(), 0);
    // Nothing further up than the oldest line, nothing below the typed one.
    EXPECT_EQ(edit_line(keys("", {key_down, key_up, key_up, key_up, key_up, key_up, key_up, '\r'})),
              "north");
    EXPECT_EQ(platform::memory_bells(), 2);
    // A recalled line longer than the buffer takes is cut to fit.
    EXPECT_EQ(edit_line(keys("", {key_up, key_up, key_up, key_up, key_up, '\r'}), 5), "take");
}

TEST_F(BccioTest, HistoryKeepsTheLastHundredLines) {
    start();
    for (int i = 1; i <= 120; ++i)
        edit_line(keys("line " + std::to_string(i) + "\r"));
    std::vector<int> ups(100, platform::key_up);
    ups.push_back('\r');
    EXPECT_EQ(edit_line(ups), "line 21");
    EXPECT_EQ(platform::memory_bells(), 0);
    // That line is the newest now, and line 21 has gone from the oldest end.
    ups.insert(ups.begin(), platform::key_up);
    EXPECT_EQ(edit_line(ups), "line 22");
    EXPECT_EQ(platform::memory_bells(), 1);
}

TEST_F(BccioTest, LongLinesScrollSidewaysInTheirRow) {
    start(12, 10);
    clear_screen();
    // The view is columns 3 to 10 after the prompt "> ".
    EXPECT_EQ(edit_line(keys("abcdefghijklmno", {platform::key_home, platform::key_end,
                                                 platform::key_home, '\r'})),
              "abcdefghijklmno");
    EXPECT_EQ(screen_row(10), ">abcdefghi");
    start(12, 10);
    clear_screen();
    move_cursor(10, 1);
    platform::cputs("> ");
    push(keys("abcdefghijklmno"));
    zbyte buffer[32];
    std::int16_t count = 0;
    line_edit edit;
    EXPECT_EQ(input_line(32, buffer, 5, count, edit), -1);
    EXPECT_EQ(screen_row(10), "> ijklmno");
    EXPECT_EQ(cursor(), std::make_pair(10, 10));
    push({platform::key_home});
    EXPECT_EQ(input_line(32, buffer, 5, count, edit), -1);
    EXPECT_EQ(screen_row(10), "> abcdefgh");
    push({platform::key_end, '\b', '\b', '\b', '\b', '\b', '\b', '\b', '\b'});
    EXPECT_EQ(input_line(32, buffer, 5, count, edit), -1);
    EXPECT_EQ(screen_row(10), "> abcdefg");
    EXPECT_EQ(cursor(), std::make_pair(10, 10));
}

// The display changes size while a line is typed: the line moves with its
// row, keeps what was typed, and scrolls sideways in the new width.
TEST_F(BccioTest, LineEditorFollowsAResize) {
    start();
    clear_screen();
    screen.status_size = 1;
    move_cursor(25, 1);
    platform::cputs("> ");
    const std::string typed(50, 'a');
    push(keys(typed));
    platform::memory_resize(20, 40);
    push(keys("bc"));
    zbyte buffer[64];
    std::int16_t count = 0;
    line_edit edit;
    EXPECT_EQ(input_line(64, buffer, 5, count, edit), -1);
    EXPECT_EQ(screen.screen_rows, 20);
    EXPECT_EQ(screen.screen_cols, 40);
    // The end of the line and the cursor in view, in the 38 columns after the prompt.
    EXPECT_EQ(screen_row(20), "> " + (typed + "bc").substr(52 - 37));
    EXPECT_EQ(cursor(), std::make_pair(20, 40));
    push({platform::key_home});
    EXPECT_EQ(input_line(64, buffer, 5, count, edit), -1);
    EXPECT_EQ(screen_row(20), "> " + typed.substr(0, 38));
    // Wider again: the whole line fits after the prompt.
    platform::memory_resize(20, 80);
    push({platform::key_end, '\r'});
    EXPECT_EQ(input_line(64, buffer, 0, count, edit), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(count)), typed + "bc");
    EXPECT_EQ(screen_row(19), "> " + typed + "bc");
    EXPECT_EQ(cursor(), std::make_pair(20, 1));
}

TEST_F(BccioTest, LineEditorEnterOnTheBottomRowScrollsTheLowerWindow) {
    start(5, 20);
    clear_screen();
    write_row(1, "status");
    write_row(2, "older");
    screen.status_size = 1;
    move_cursor(5, 1);
    platform::memory_push_keys("hi\r");
    zbyte buffer[8];
    std::int16_t count = 0;
    line_edit edit;
    EXPECT_EQ(input_line(8, buffer, 0, count, edit), 10);
    EXPECT_EQ(screen_row(1), "status");
    EXPECT_EQ(screen_row(4), "hi");
    EXPECT_EQ(screen_row(5), "");
    EXPECT_EQ(cursor(), std::make_pair(5, 1));
}

TEST_F(BccioTest, LineAfterAPromptThatFillsTheRowStartsOnTheNextRow) {
    // A prompt that ends in the last column leaves the cursor on its row:
    // the typed line must not overwrite the prompt's start.
    for (int row : {7, 25}) {
        SCOPED_TRACE(row);
        start();
        move_cursor(static_cast<std::int16_t>(row), 1);
        const std::string prompt = std::string(79, 'p') + "?";
        for (char c : prompt)
            display_char(static_cast<unsigned char>(c));
        platform::memory_push_keys("hi\r");
        zbyte buffer[8];
        std::int16_t count = 0;
        line_edit edit;
        EXPECT_EQ(input_line(8, buffer, 0, count, edit), 10);
        const int prompt_row = row == 25 ? 23 : row; // Enter scrolls at the bottom
        EXPECT_EQ(screen_row(prompt_row), prompt);
        EXPECT_EQ(screen_row(prompt_row + 1), "hi");
    }

    // After a timeout routine whose text ended in the last column, the line
    // goes on at the start of the next row.
    start();
    clear_screen();
    move_cursor(10, 1);
    platform::cputs("> ");
    platform::memory_push_keys("ab");
    zbyte buffer[16];
    std::int16_t count = 0;
    line_edit edit;
    EXPECT_EQ(input_line(16, buffer, 3, count, edit), -1);
    const std::string tick(76, 't');
    for (char c : tick)
        display_char(static_cast<unsigned char>(c));
    platform::memory_push_keys("c\r");
    EXPECT_EQ(input_line(16, buffer, 3, count, edit), 10);
    EXPECT_EQ(screen_row(10), "> ab" + tick);
    EXPECT_EQ(screen_row(11), "abc");
}

TEST_F(BccioTest, CharactersAlreadyInTheBufferAreEditedWhereTheStoryShowedThem) {
    start();
    write_row(7, ">Zy");
    move_cursor(7, 4);
    zbyte buffer[8] = {'Z', 'y'};
    std::int16_t count = 2;
    platform::memory_push_keys("\b\bX\r");
    line_edit edit;
    EXPECT_EQ(input_line(8, buffer, 0, count, edit), 10);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(buffer[0], 'X');
    EXPECT_EQ(screen_row(7), ">X");
}

TEST_F(BccioTest, TimedOutLineKeepsItsTextAndGoesOnLater) {
    start();
    move_cursor(10, 1);
    platform::memory_set_clock(20000);
    platform::memory_push_keys("abd", 20300);
    platform::memory_push_key(platform::key_left, 20300);
    zbyte buffer[16];
    std::int16_t count = 0;
    line_edit edit;
    EXPECT_EQ(input_line(16, buffer, 30, count, edit), -1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(platform::memory_clock(), 23000);
    // Left for whatever comes next, the cursor is after the line.
    EXPECT_EQ(cursor(), std::make_pair(10, 4));

    // The next call takes a fresh deadline and goes on where the line and
    // its cursor stopped.
    platform::memory_push_keys("c\r", 24500);
    EXPECT_EQ(input_line(16, buffer, 20, count, edit), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
    EXPECT_EQ(screen_row(10), "abcd");
}

TEST_F(BccioTest, LineGoesOnAfterWhatATimeoutPrinted) {
    start();
    clear_screen();
    move_cursor(10, 1);
    set_attribute(2);
    platform::cputs("> ");
    set_attribute(0);
    platform::memory_push_keys("nrth");
    push({platform::key_left, platform::key_left, platform::key_left});
    zbyte buffer[16];
    std::int16_t count = 0;
    line_edit edit;
    EXPECT_EQ(input_line(16, buffer, 3, count, edit), -1);
    // What the timeout routine prints follows the line.
    for (char32_t c : std::u32string(U" Tick."))
        display_char(c);
    scroll_line();
    for (char32_t c : std::u32string(U"A bell rings."))
        display_char(c);
    platform::memory_push_keys("o\r");
    EXPECT_EQ(input_line(16, buffer, 3, count, edit), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(count)),
              "north");
    // The line is shown again once, after the routine's text (a story
    // prints its prompt again there), and edited there.
    EXPECT_EQ(screen_row(10), "> nrth Tick.");
    EXPECT_EQ(screen_row(11), "A bell rings.north");
    EXPECT_EQ(screen_row(12), "");
    EXPECT_EQ(memory_cell(11, 14).fg, platform::DISPLAY_FG);
    EXPECT_EQ(cursor(), std::make_pair(12, 1));
}

int end_calls = 0;
void note_end() { ++end_calls; }

TEST_F(BccioTest, ResetScreenPromptsWaitsAndLeavesTheScreenBlank) {
    start_machine(story_image(5));
    end_calls = 0;
    platform::set_input_end_handler(note_end);
    platform::memory_push_keys("x");
    platform::memory_push_keys("y", 50000);
    move_cursor(5, 1);
    reset_screen();
    EXPECT_EQ(screen.screen_started, 0);
    EXPECT_EQ(end_calls, 0);
    // One key was taken; the second stays queued.
    EXPECT_EQ(platform::read_key(), 'y');
    EXPECT_EQ(screen_text(), "");
    EXPECT_EQ(memory_cell(1, 1).bg, platform::DISPLAY_BG);

    // A second call does nothing, not even wait.
    platform::memory_push_keys("z");
    reset_screen();
    EXPECT_TRUE(platform::key_waiting());

    // With no keys left the prompt still ends, without the end handler.
    start_machine(story_image(5));
    platform::set_input_end_handler(note_end);
    reset_screen();
    EXPECT_EQ(end_calls, 0);
    EXPECT_EQ(screen.screen_started, 0);
}


// --- The stream back-end, in a child process whose standard streams are pipes --
struct child_run {
    int status;
    std::string out, err;
};

std::string read_all(int fd) {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return all;
}

// Runs body with standard input holding input and standard output and error
// captured; the child ends with body's result as its exit status.
child_run run_in_stream_child(const std::string& input, const std::function<int()>& body) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return {-1, "", "pipe failed"};
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20); // a read that never ends fails the test instead of hanging it
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        reset_machine();
        int status = body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Small inputs fit in the pipe: write all, then read both streams. A
    // child that has already ended took none of it: its status tells.
    {
        const sigpipe_ignored guard;
        if (!input.empty() && write(in[1], input.data(), input.size()) < 0 && errno != EPIPE)
            ADD_FAILURE() << "write to child failed";
    }
    close(in[1]);
    child_run result{0, read_all(out[0]), read_all(err[0])};
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void write_text(const char* text) {
    for (char32_t c : from_utf8(text))
        display_char(c);
}

TEST(BccioStream, EchoesLowerWindowLinesOnceInOrder) {
    const child_run run = run_in_stream_child("look\r\n", [] {
        initialize_screen(); // the banner is not echoed
        if (platform::current_backend() != platform::backend_kind::stream)
            return 9;
        screen.status_size = 1;
        create_status_window();
        clear_screen();
        move_cursor(1, 1);
        write_text("Status line"); // upper window: not echoed
        move_cursor(screen.screen_rows, 1);
        write_text("Hello   ");
        scroll_line();
        scroll_line(); // an empty line
        write_text("World");
        scroll_line();
        write_text(">");
        zbyte buffer[20];
        std::int16_t count = 0;
        line_edit edit;
        if (input_line(20, buffer, 0, count, edit) != 10 || count != 4)
            return 8;
        // A letter shown as UTF-8, box lines as plain text.
        write_text("\xC3\xA4 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97");
        move_cursor(1, 1);
        write_text("Score 0"); // upper window again
        platform::textmode(platform::LASTMODE); // sends the pending line
        return 0;
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Hello\n\nWorld\n>look\n\xC3\xA4 +-+\n");
    EXPECT_EQ(screen.screen_rows, 0); // the parent's state is untouched
}

TEST(BccioStream, RewrittenRowsAndMovesWithinTheLowerWindow) {
    const child_run run = run_in_stream_child("", [] {
        initialize_screen();
        screen.status_size = 0;
        delete_status_window();
        clear_screen();
        move_cursor(5, 1);
        write_text("draft");
        move_cursor(5, 1);
        write_text("final"); // same row: one line
        move_cursor(8, 1);   // rows 6 and 7 passed empty
        write_text("later");
        clear_screen(); // what was drawn still goes out, once
        move_cursor(1, 1);
        write_text("top");
        platform::textmode(platform::LASTMODE);
        platform::textmode(platform::LASTMODE);
        return 0;
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "final\n\n\nlater\ntop\n");
}

int stream_end_status = 0;
void stream_input_ended() {
    platform::textmode(platform::LASTMODE);
    std::fflush(stdout);
    _exit(stream_end_status);
}

TEST(BccioStream, KeysFromStandardInputAndTheEndOfInput) {
    const child_run run = run_in_stream_child("a\r\nb\nc\rd", []() -> int {
        initialize_screen();
        screen.status_size = 0;
        delete_status_window();
        move_cursor(screen.screen_rows, 1);
        write_text("pending");
        stream_end_status = 7;
        platform::set_input_end_handler(stream_input_ended);
        // Each key read takes a line; the codes go to the error stream.
        for (;;)
            std::fprintf(stderr, "%d ", input_character(0));
    });
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.err, "97 98 99 100 ");
    EXPECT_EQ(run.out, "pending\n");
}

// Reads a line of at most capacity - 1 characters in the child and writes it
// to the error stream in brackets.
void report_line(int capacity) {
    zbyte buffer[200];
    std::int16_t count = 0;
    line_edit edit;
    input_line(static_cast<std::int16_t>(capacity), buffer, 0, count, edit);
    std::fprintf(stderr, "[%.*s]", count, reinterpret_cast<char*>(buffer));
}

// Standard input is UTF-8 text: a NUL, or the bytes a DOS keyboard sends
// before a scan code, never take the byte after them with them.
TEST(BccioStream, InputBytesAreTextAndNeverKeyPrefixes) {
    const std::string input("a\0b\xE0" "c\n" "\xE0\x48x\n" "\0\x50y\n", 15);
    const child_run run = run_in_stream_child(input, [] {
        initialize_screen();
        for (int i = 0; i < 3; ++i)
            report_line(20);
        return 0;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "[abc][Hx][Py]");
}

// Byte sequences that give no character are none: a character written in
// more bytes than it needs (a line end or a letter spelt that way neither
// ends the line nor is typed), a surrogate, or a value past U+10FFFF, where
// the console's own codes of special keys lie (F4 90 80 80 was cursor up).
TEST(BccioStream, InputThatGivesNoCharacterIsNone) {
    const child_run run = run_in_stream_child("ab\xC0\x8D" "cd\n" "e\xE0\x80\x8A\xC1\xA1" "f\n"
                                              "\xF0\x80\x81\xA1g\n" "\xF4\x90\x80\x80z\n"
                                              "\xED\xA0\x80w\n" "\xF4\x90\x80\x80\nk\n", [] {
        initialize_screen();
        for (int i = 0; i < 5; ++i)
            report_line(20);
        std::fprintf(stderr, "%d", input_character(0)); // not 129
        return 0;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "[abcd][ef][g][z][w]107");
}

TEST(BccioStream, AKeyReadTakesOneWholeLine) {
    const child_run run = run_in_stream_child("1\nlook\n\nyes please\nok\n\xC3\xA9t\xC3\xA9\ncaf\xC3\xA9\n", [] {
        initialize_screen();
        std::fprintf(stderr, "%d ", input_character(0));
        report_line(20);
        std::fprintf(stderr, " %d", input_character(0)); // an empty line is Enter
        std::fprintf(stderr, " %d ", input_character(0));
        report_line(20);
        // UTF-8 characters with a ZSCII code arrive as that code.
        std::fprintf(stderr, " %d ", input_character(0));
        report_line(20);
        return 0;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "49 [look] 13 121 [ok] 170 [caf\xAA]");
}

TEST(BccioStream, AKeyReadDropsTheRestOfALineThatComesLater) {
    // The line of the key arrives in two parts, with a pause between them.
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        close(feed[0]);
        (void)!write(feed[1], "x", 1);
        usleep(200000);
        (void)!write(feed[1], "yz\nnext\n", 8);
        _exit(0);
    }
    close(feed[1]);
    const child_run run = run_in_stream_child("", [&] {
        dup2(feed[0], 0);
        close(feed[0]);
        initialize_screen();
        std::fprintf(stderr, "%d ", input_character(0));
        report_line(20);
        return 0;
    });
    close(feed[0]);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(run.err, "120 [next]");
}

// A line longer than the buffer is cut to what fits; the rest of that line
// is dropped and the next line is the next command. An answer at the
// file-name prompt has room for a long path.
TEST(BccioStream, LongLinesAreCutAndTheNextLineIsTheNext) {
    const std::string input = std::string(300, 'a') + "b\nlook\n" + std::string(300, 'n') +
                              "\ninventory\n";
    const child_run run = run_in_stream_child(input, [] {
        initialize_screen();
        report_line(20);
        report_line(20);
        char name[FILE_NAME_SIZE];
        get_file_name(name, "story.sav", FILE_SAVE_READ);
        std::fprintf(stderr, "[%zu]", std::strlen(name));
        report_line(20);
        return 0;
    });
    EXPECT_EQ(run.status, 0) << run.err;
    // A file name is taken whole, however much longer than the row.
    EXPECT_EQ(run.err, "[" + std::string(19, 'a') + "][look][300][inventory]");
}

TEST(BccioStream, TimedReadsWaitOnTheRealClockWithoutSpinning) {
    // Standard input stays open and silent: the timeout must come.
    int keep_open[2];
    ASSERT_EQ(pipe(keep_open), 0);
    const child_run run = run_in_stream_child("", [&] {
        dup2(keep_open[0], 0);
        close(keep_open[0]);
        close(keep_open[1]);
        initialize_screen();
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const std::int64_t start = platform::read_clock();
        int key = 0;
        for (int i = 0; i < 3; ++i)
            key = input_character(3);
        zbyte buffer[8];
        std::int16_t count = 0;
        line_edit edit;
        const int line = input_line(8, buffer, 3, count, edit);
        const std::int64_t ms = platform::read_clock() - start;
        getrusage(RUSAGE_SELF, &after);
        const auto cpu_us = [](const rusage& r) {
            return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec +
                   r.ru_stime.tv_usec;
        };
        const long cpu_ms = (cpu_us(after) - cpu_us(before)) / 1000;
        std::fprintf(stderr, "%d %d %s %s", key, line,
                     ms >= 1200 && ms <= 1500 ? "on time" : "late or early",
                     cpu_ms < 100 ? "idle" : "busy");
        if (ms < 1200 || ms > 1500 || cpu_ms >= 100)
            std::fprintf(stderr, " (%lld ms, %ld ms of CPU)", static_cast<long long>(ms), cpu_ms);
        return 0;
    });
    close(keep_open[0]);
    close(keep_open[1]);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "-1 -1 on time idle");
}

} // namespace
} // namespace corvek::test
