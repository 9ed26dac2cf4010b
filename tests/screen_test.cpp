// Windows, cursor, status line, paging and the screen opcodes, checked on the
// memory console cell by cell; and the verify banner with its checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/extern.h"
#include "core/variable.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "screen/bccio.h"
#include "screen/screen.h"
#include "screen/windows.h"
#include "support/assemble.h"
#include "support/machine.h"
#include "text/text.h"

namespace corvek::test {
namespace {

constexpr std::uint32_t NAME_TABLE = 0x0400;

// A story whose object 1 is called name; bit 1 of flags byte 1 marks a time game.
story_image named_story(int version, const std::string& name, bool time_game = false) {
    story_image image(version);
    const std::vector<std::uint8_t> text = zstring(name, version);
    const std::uint32_t entry = version <= 3 ? OBJECTS + 62 : OBJECTS + 126;
    const std::uint32_t table_field = version <= 3 ? entry + 7 : entry + 12;
    image.word(table_field, static_cast<std::uint16_t>(NAME_TABLE));
    image.byte(NAME_TABLE, static_cast<std::uint8_t>(text.size() / 2));
    image.code(NAME_TABLE + 1, text);
    if (time_game)
        image.byte(0x01, 0x02);
    return image;
}

// A row as screen_row shows it: blanks with texts placed at 0-based indexes.
std::string row_of(int cols, const std::vector<std::pair<int, std::string>>& texts) {
    std::string row(static_cast<std::size_t>(cols), ' ');
    for (const auto& [at, s] : texts)
        row.replace(static_cast<std::size_t>(at), s.size(), s);
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row;
}

void set_globals(zword location, zword second, zword third) {
    store_variable(16, location);
    store_variable(17, second);
    store_variable(18, third);
}

// Reverse video of the display's own colours.
bool row_reversed(int row, int cols) {
    for (int c = 1; c <= cols; ++c) {
        const platform::cell cell = platform::memory_cell(row, c);
        if (cell.fg != platform::DISPLAY_BG || cell.bg != platform::DISPLAY_FG)
            return false;
    }
    return true;
}

// Stands in for the status line buffer, with guard bytes past its last cell.
class guarded_status_line {
public:
    explicit guarded_status_line(int cols)
        : size_(static_cast<std::size_t>(cols) + 1), bytes_(size_ + 128, U'#'),
          original_(screen.status_line) {
        screen.status_line = bytes_.data();
    }
    ~guarded_status_line() { screen.status_line = original_; }
    bool guard_intact() const {
        return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(size_), bytes_.end(),
                           [](char32_t b) { return b == U'#'; });
    }

private:
    std::size_t size_;
    std::vector<char32_t> bytes_;
    char32_t* original_;
};

std::pair<int, int> cursor() {
    std::int16_t row = 0, column = 0;
    get_cursor_position(row, column);
    return {row, column};
}

// What the screen showed while the "[MORE]" pause waited for its key.
int pauses = 0;
std::string screen_at_pause;
void count_pause() {
    ++pauses;
    screen_at_pause = screen_text();
}

class Screen : public ::testing::Test {
protected:
    void SetUp() override { reset_machine(); }
    void TearDown() override {
        platform::set_input_end_handler(nullptr);
        reset_machine();
    }
};

struct status_case {
    const char* rule;
    std::string name;
    bool time_game;
    zword location, second, third;
    std::vector<std::pair<int, std::string>> expected;
};

TEST_F(Screen, StatusLineFieldsOnEightyColumns) {
    const std::string long_name(60, 'a');
    const std::string longer_than_line = std::string(50, 'b') + std::string(50, 'c');
    const status_case cases[] = {
        {"score game", "West of House", false, 1, 10, 5,
         {{1, "West of House"}, {49, " Score: 10"}, {65, " Moves: 5"}}},
        {"negative score, six-character moves", "Attic", false, 1, static_cast<zword>(-3),
         static_cast<zword>(-32768), {{1, "Attic"}, {49, " Score: -3"}, {65, " Moves: -32768"}}},
        {"no location", "Attic", false, 0, 0, 0, {{49, " Score: 0"}, {65, " Moves: 0"}}},
        {"time game", "Kitchen", true, 1, 13, 7, {{1, "Kitchen"}, {59, " Time:  1:07 pm"}}},
        {"name cut where score starts", long_name, false, 1, 2, 3,
         {{1, long_name.substr(0, 48)}, {49, " Score: 2"}, {65, " Moves: 3"}}},
        {"name longer than the line", longer_than_line, false, 1, 4, 9,
         {{1, longer_than_line.substr(0, 48)}, {49, " Score: 4"}, {65, " Moves: 9"}}},
        {"time name cut where time starts", long_name, true, 1, 0, 0,
         {{1, long_name.substr(0, 58)}, {59, " Time: 12:00 am"}}},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start_machine(named_story(3, c.name, c.time_game));
        set_globals(c.location, c.second, c.third);
        const auto before = cursor();
        const guarded_status_line buffer(80);
        display_status_line();
        EXPECT_TRUE(buffer.guard_intact());
        EXPECT_EQ(screen_row(1), row_of(80, c.expected));
        EXPECT_TRUE(row_reversed(1, 80));
        EXPECT_EQ(cursor(), before); // back in the lower window where it was
        EXPECT_EQ(screen.screen_window, 0);
        EXPECT_EQ(output.formatting, 1);
        EXPECT_EQ(output.redirecting, 0);
    }
}

TEST_F(Screen, StatusLineOnNarrowScreensStaysInsideTheLine) {
    struct narrow_case {
        int cols;
        bool time_game;
        std::string expected;
    };
    // Fields that would start before the location are pulled to index 1 and
    // cut where the next field starts; the line ends at the screen width.
    const narrow_case cases[] = {
        {30, false, row_of(30, {{1, " Score: 0"}, {15, " Moves: 0"}})},
        {20, false, "  Sco Moves: 0"},
        {10, false, "  Moves: 0"},
        {15, true, "  Time: 12:00 a"},
        {3, false, "  M"},
        {1, true, ""},
    };
    for (const narrow_case& c : cases) {
        SCOPED_TRACE(c.cols);
        start_machine(named_story(3, "West of House", c.time_game), 25, c.cols);
        set_globals(1, 0, 0);
        const guarded_status_line buffer(c.cols);
        display_status_line();
        EXPECT_TRUE(buffer.guard_intact());
        EXPECT_EQ(screen_row(1), c.expected);
        EXPECT_TRUE(row_reversed(1, c.cols));
        EXPECT_EQ(std::char_traits<char32_t>::length(screen.status_line), static_cast<std::size_t>(c.cols));
        EXPECT_EQ(screen_row(2), ""); // nothing spilled onto the next row
    }
}

TEST_F(Screen, PadStatusLineMovesTheFieldStartWithinTheLine) {
    start_machine(named_story(3, "Attic"));
    const guarded_status_line buffer(80);
    set_print_modes(3, 0);
    write_string("abcdef");
    pad_status_line(3); // back over text already written
    EXPECT_EQ(screen.status_pos, 3);
    pad_status_line(10);
    EXPECT_EQ(utf8(screen.status_line, 10), "abc       ");
    pad_status_line(300); // past the last cell: the line end is as far as it goes
    EXPECT_EQ(screen.status_pos, 80);
    set_print_modes(-3, 0);
    EXPECT_TRUE(buffer.guard_intact());
}

TEST_F(Screen, ShowStatusDrawsTheLineWhenTheStoryAsks) {
    // The score changes after show_status: the line keeps what it showed.
    run_code(named_story(3, "West of House"),
             {{"store", 16, 1}, {"store", 17, 10}, {"store", 18, 5}, {"show_status"}, {"store", 17, 99}});
    EXPECT_EQ(screen_row(1), row_of(80, {{1, "West of House"}, {49, " Score: 10"}, {65, " Moves: 5"}}));
    EXPECT_TRUE(row_reversed(1, 80));
}

TEST_F(Screen, BlankStatusLineAfterRestartIsReversedBlanks) {
    story_image image = named_story(3, "Attic");
    start_machine(image);
    EXPECT_EQ(screen_row(1), "");
    EXPECT_TRUE(row_reversed(1, 80));
    EXPECT_EQ(screen.status_size, 1);
    EXPECT_EQ(platform::memory_cell(2, 1).bg, platform::DISPLAY_BG); // the lower window is not reversed
}

TEST_F(Screen, ShowStatusInLaterVersionsLeavesMemoryAndScreenAlone) {
    for (int version : {4, 5, 8}) {
        SCOPED_TRACE(version);
        start_machine(named_story(version, "Attic"));
        set_globals(1, 5, 6);
        const std::vector<zbyte> before(memory.datap, memory.datap + memory.data_size);
        const std::string shown = screen_text();
        display_status_line();
        blank_status_line();
        EXPECT_EQ(std::vector<zbyte>(memory.datap, memory.datap + memory.data_size), before);
        EXPECT_EQ(screen_text(), shown);
        EXPECT_EQ(output.redirecting, 0);
    }
}

struct paging_case {
    const char* rule;
    int version;
    int split; // -1: no split_window
    std::int16_t margin;
    int line_ends; // line ends up to and including the pause
};

TEST_F(Screen, MorePauseComesAtTheThreshold) {
    const paging_case cases[] = {
        {"status row only", 3, -1, 0, 23},
        {"no upper window", 5, -1, 0, 24},
        {"three-row upper window", 5, 3, 0, 21},
        {"top margin", 5, -1, 2, 22},
        {"status row and two upper rows", 3, 2, 0, 21},
    };
    for (const paging_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start_machine(named_story(c.version, "Attic"));
        platform::set_input_end_handler(count_pause);
        if (c.split >= 0)
            set_status_size(static_cast<zword>(c.split));
        move_cursor(25, 1);
        screen.top_margin = c.margin;
        pauses = 0;
        for (int i = 1; i < c.line_ends; ++i)
            output_new_line();
        EXPECT_EQ(pauses, 0);
        EXPECT_EQ(screen.lines_written, c.line_ends - 1);
        output_new_line();
        EXPECT_EQ(pauses, 1);
        EXPECT_NE(screen_at_pause.find("[MORE]"), std::string::npos);
        EXPECT_EQ(screen_text().find("[MORE]"), std::string::npos); // erased after the key
        EXPECT_EQ(cursor(), std::make_pair(25, 1));
        EXPECT_EQ(screen.lines_written, 0);
    }
}

TEST_F(Screen, MorePauseTakesAKeyAndRedrawsTheStatusLine) {
    start_machine(named_story(3, "Attic"));
    platform::set_input_end_handler(count_pause);
    set_globals(1, 7, 2);
    platform::memory_push_keys("x");
    pauses = 0;
    for (int i = 0; i < 22; ++i)
        output_new_line();
    EXPECT_TRUE(platform::key_waiting());
    EXPECT_EQ(screen_row(1), "");
    output_new_line();
    EXPECT_FALSE(platform::key_waiting()); // the pause used the key
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(screen_row(1), row_of(80, {{1, "Attic"}, {49, " Score: 7"}, {65, " Moves: 2"}}));
    EXPECT_EQ(screen_row(25), "");
}

TEST_F(Screen, NoPauseWhileReplayingButTheCountStillResets) {
    for (int version : {3, 5}) {
        SCOPED_TRACE(version);
        start_machine(named_story(version, "Attic"));
        platform::set_input_end_handler(count_pause);
        set_globals(1, 42, 1);
        input.replaying = 1;
        pauses = 0;
        const int threshold = version == 3 ? 23 : 24;
        for (int i = 0; i < threshold; ++i)
            output_new_line();
        EXPECT_EQ(screen.lines_written, 0);
        for (int i = 0; i < 2 * threshold; ++i)
            output_new_line();
        EXPECT_EQ(pauses, 0);
        EXPECT_EQ(screen_text().find("[MORE]"), std::string::npos);
        // The status line is still brought up to date at each threshold.
        EXPECT_EQ(screen_row(1).find("Score: 42") != std::string::npos, version == 3);
    }
}

TEST_F(Screen, LineEndsOutsideTheBufferedLowerWindowAreNotCounted) {
    start_machine(named_story(5, "Attic"));
    platform::set_input_end_handler(count_pause);
    pauses = 0;
    for (zword window : {zword{1}, zword{2}}) {
        select_window(window);
        for (int i = 0; i < 40; ++i)
            output_new_line();
        EXPECT_EQ(screen.lines_written, 0);
    }
    select_window(0);
    output.formatting = 0;
    for (int i = 0; i < 40; ++i)
        output_new_line();
    EXPECT_EQ(screen.lines_written, 0);
    EXPECT_EQ(pauses, 0);
}

TEST_F(Screen, UnbufferedLowerWindowTextGoesOnAtTheNextRow) {
    // Text with buffering off (or the interpreter's own messages) that runs
    // past the last column continues on the next row, scrolling the lower
    // window at the bottom; the upper window keeps its one-row clipping.
    struct wrap_case {
        const char* rule;
        zword window;
        int start_row;
        int length;
        std::vector<std::pair<int, std::string>> rows; // row, text expected
        std::pair<int, int> cursor_after;
    };
    const std::string a80(80, 'a');
    const wrap_case cases[] = {
        {"lower window, mid screen", 0, 10, 100, {{10, a80}, {11, std::string(20, 'b')}}, {11, 21}},
        {"exactly one row", 0, 10, 80, {{10, a80}, {11, ""}}, {10, 1}},
        {"lower window, bottom row", 0, 25, 100, {{24, a80}, {25, std::string(20, 'b')}, {1, "  S"}},
         {25, 21}},
        {"upper window stays on its row", 1, 2, 100,
         {{2, std::string(20, 'b') + std::string(60, 'a')}, {3, ""}}, {2, 21}},
    };
    for (const wrap_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start_machine(named_story(5, "Attic"));
        set_status_size(2);
        move_cursor(1, 3);
        display_char('S');
        select_window(c.window);
        output.formatting = 0;
        move_cursor(static_cast<std::int16_t>(c.start_row), 1);
        for (int i = 0; i < c.length; ++i)
            output_char(i < 80 ? 'a' : 'b');
        for (const auto& [row, text] : c.rows)
            EXPECT_EQ(screen_row(row), text) << "row " << row;
        EXPECT_EQ(cursor(), c.cursor_after);
    }
}

struct erase_case {
    const char* rule;
    int version;
    zword window;
    bool upper_kept, lower_kept;
    std::pair<int, int> cursor_after; // {0, 0}: where it was
};

TEST_F(Screen, EraseWindowClearsAndPlacesTheCursorByVersion) {
    const erase_case cases[] = {
        {"-1 in version 3", 3, 0xFFFF, false, false, {25, 1}},
        {"-1 in version 5", 5, 0xFFFF, false, false, {4, 1}},
        {"-2 in version 4", 4, 0xFFFE, true, true, {25, 1}},
        {"-2 in version 5", 5, 0xFFFE, true, true, {4, 1}},
        {"0 in version 3", 3, 0, true, false, {25, 1}},
        {"0 in version 4", 4, 0, true, false, {25, 1}},
        {"0 in version 5", 5, 0, true, false, {4, 1}},
        {"0 in version 8", 8, 0, true, false, {4, 1}},
        {"1 in version 4", 4, 1, false, true, {0, 0}},
        {"1 in version 5", 5, 1, false, true, {0, 0}},
        {"7 in version 5", 5, 7, true, true, {4, 1}},
    };
    for (const erase_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start_machine(named_story(c.version, "Attic"));
        set_status_size(c.version <= 3 ? 2 : 3); // upper window rows 1 to 3
        move_cursor(2, 5);
        display_char('U');
        move_cursor(10, 5);
        display_char('L');
        move_cursor(12, 7);
        erase_window(c.window);
        EXPECT_EQ(screen_row(2), c.upper_kept ? "    U" : "");
        EXPECT_EQ(screen_row(10), c.lower_kept ? "    L" : "");
        const std::pair<int, int> expected =
            c.cursor_after.first == 0 ? std::make_pair(12, 7) : c.cursor_after;
        EXPECT_EQ(cursor(), expected);
        // Only clearing the whole screen unsplits it, from version 4 on.
        const bool unsplit = c.window == 0xFFFF && c.version >= 4;
        EXPECT_EQ(screen.status_size, unsplit ? 0 : 3);
    }
}

TEST_F(Screen, ClearedScreenLeavesNoMenuRowsBehindAndTheStatusLineItsRows) {
    // The Inform library clears the screen (leaving its menu, or at a
    // story's request), then draws its status line in the upper window
    // without splitting again, as high as it was before.
    struct cleared_case {
        const char* rule;
        int version;
        zword split_before;
        int status_rows;
    };
    const cleared_case cases[] = {
        {"a menu's ten rows, version 4", 4, 10, 1},
        {"a menu's ten rows, version 5", 5, 10, 1},
        {"a menu's ten rows, version 8", 8, 10, 1},
        {"a status line of three rows", 5, 3, 3},
    };
    for (const cleared_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start_machine(named_story(c.version, "Attic"));
        set_status_size(c.split_before);
        select_window(1);
        for (char ch : std::string("Help menu"))
            output_char(static_cast<unsigned char>(ch));
        erase_window(0xFFFF);
        select_window(0);
        move_cursor(static_cast<std::int16_t>(c.status_rows + 4), 1);
        display_char('L');
        select_window(1);
        for (int row = 1; row <= c.status_rows; ++row) {
            set_cursor_position(static_cast<zword>(row), 1);
            for (char ch : std::string(" Attic"))
                output_char(static_cast<unsigned char>(ch));
        }
        select_window(0);
        EXPECT_EQ(screen.status_size, c.status_rows);
        move_cursor(25, 1);
        output_new_line(); // the lower window scrolls from below the status line
        for (int row = 1; row <= c.status_rows; ++row)
            EXPECT_EQ(screen_row(row), " Attic") << "row " << row;
        EXPECT_EQ(screen_row(c.status_rows + 3), "L");
        EXPECT_EQ(screen_row(c.status_rows + 4), "");
    }
}

TEST_F(Screen, EraseWindowKeepsTheLowerCursorBelowTheUpperWindow) {
    // A story that clears its main window and prints a heading keeps that
    // line when the status line is drawn again; the upper window's own
    // cursor still goes to its top left.
    for (zword window : {zword{0}, zword{0xFFFF}}) {
        SCOPED_TRACE(window);
        start_machine(named_story(5, "Attic"));
        set_status_size(1);
        erase_window(window);
        for (char c : std::string("Chapter Two"))
            output_char(static_cast<unsigned char>(c));
        select_window(1);
        EXPECT_EQ(cursor(), std::make_pair(1, 1));
        for (char c : std::string(" Attic"))
            output_char(static_cast<unsigned char>(c));
        select_window(0);
        EXPECT_EQ(screen_row(1), " Attic");
        EXPECT_EQ(screen_row(2), "Chapter Two");
        select_window(1);
        erase_window(window);
        EXPECT_EQ(cursor(), std::make_pair(1, 1));
        // The lower window's place, remembered while the upper one is
        // selected, went with the text erased (a menu leaving the screen).
        select_window(0);
        EXPECT_EQ(cursor(), std::make_pair(2, 1));
    }
}

// --- A display that changes size ---------------------------------------------

// Every screen shown while a read waited with no key left.
std::vector<std::string> screens_at_reads;
void note_screen() { screens_at_reads.push_back(screen_text()); }

TEST_F(Screen, ResizedScreenIsToldToTheStoryAndPagesAndWrapsAtItsSize) {
    const std::string words = "abcde fghij klmno pqrst uvwxy abcde fghij klmno pqrst uvwxy "
                              "abcde fghij klmno pqrst uvwxy abcde fghij klmno pqrst uvwxy";
    // A key, 40 lines, a key, then twenty words of five letters.
    start_code(story_image(5), {{"read_char", 1, into(16)},
                                label("line"),
                                {"inc", 17},
                                {"print", text("line")},
                                {"new_line"},
                                {"jl", var(17), 40, if_true("line")},
                                {"read_char", 1, into(18)},
                                {"print", text(words)},
                                {"new_line"}});
    move_cursor(25, 1);
    platform::memory_resize(15, 60);
    platform::memory_push_keys("x");
    screens_at_reads.clear();
    platform::set_input_end_handler(note_screen);
    run();
    EXPECT_EQ(screen.screen_rows, 15);
    EXPECT_EQ(screen.screen_cols, 60);
    // The story finds the new size in its header.
    EXPECT_EQ(get_byte(H_SCREEN_ROWS), 15);
    EXPECT_EQ(get_byte(H_SCREEN_COLS), 60);
    EXPECT_EQ(get_word(H_SCREEN_WIDTH), 60);
    EXPECT_EQ(get_word(H_SCREEN_HEIGHT), 15);
    // [MORE] after each 14 line ends, on the bottom row of 15: twice in 40
    // lines, then the read.
    ASSERT_EQ(screens_at_reads.size(), 3u);
    for (std::size_t pause = 0; pause < 2; ++pause) {
        const std::string& shown = screens_at_reads[pause];
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 14) << shown;
        EXPECT_EQ(shown.substr(shown.rfind('\n') + 1), "[MORE]") << shown;
    }
    // Ten words fill a line of 60 columns (the last one's blank dropped).
    const std::string line = words.substr(0, 59);
    EXPECT_EQ(screen_row(13), line);
    EXPECT_EQ(screen_row(14), line);
    EXPECT_EQ(screen_row(15), "");
}

// A right margin the screen had room for leaves 20 columns of text when the
// terminal narrows under it, not a line one letter wide.
TEST_F(Screen, NarrowedScreenKeepsTwentyColumnsInsideTheRightMargin) {
    start_code(story_image(5), {{"print", text("Key:")},
                                {"new_line"},
                                {"read_char", 1, into(16)},
                                {"print", text("abcde fghij klmno pqrst")},
                                {"new_line"}});
    screen.right_margin = 55; // 25 columns of text at 80
    move_cursor(25, 1);
    platform::memory_resize(25, 40);
    platform::memory_push_keys("x");
    run();
    EXPECT_EQ(screen_row(22), "Key:");
    EXPECT_EQ(screen_row(23), "abcde fghij klmno");
    EXPECT_EQ(screen_row(24), "pqrst");
    EXPECT_EQ(screen_row(25), "");
}

// Version 6 lays its windows out itself: a resize asks it to draw the
// screen again (Flags 2 bit 2), which no other version is told.
TEST_F(Screen, ResizeAsksAVersionSixStoryToRedraw) {
    for (int version : {5, 6}) {
        SCOPED_TRACE(version);
        start_code(story_image(version), {{"read_char", 1, into(16)}});
        platform::memory_resize(20, 60);
        platform::memory_push_keys("x");
        run();
        EXPECT_EQ(get_byte(H_SCREEN_COLS), 60);
        EXPECT_EQ(get_byte(H_SCREEN_ROWS), 20);
        EXPECT_EQ((get_byte(H_FLAGS2_LOW) & F2_REDRAW) != 0, version == 6);
    }
}

TEST_F(Screen, ResizeLaysTheStatusLineOutForTheNewWidth) {
    start_machine(named_story(3, "West of House"));
    set_globals(1, 10, 5);
    display_status_line();
    move_cursor(25, 1);
    platform::memory_resize(20, 60);
    platform::memory_push_keys("x");
    EXPECT_EQ(input_character(0), 'x');
    EXPECT_EQ(screen_row(1), row_of(60, {{1, "West of House"}, {29, " Score: 10"}, {45, " Moves: 5"}}));
    EXPECT_TRUE(row_reversed(1, 60));
    EXPECT_EQ(cursor(), std::make_pair(20, 1)); // the lower window's rows end at the cursor
}

// A display smaller than 40 by 12 gives the story that size, and keeps it
// across a restart (the header's size is written anew there).
TEST_F(Screen, StoryIsNeverToldLessThanFortyColumnsByTwelveRows) {
    struct floor_case {
        int rows, cols;
        std::string told;
    };
    const floor_case cases[] = {{19, 24, "Screen 40 x 19"}, {5, 100, "Screen 100 x 12"}};
    for (const floor_case& c : cases) {
        SCOPED_TRACE(c.told);
        start_machine_file(source_path("tests/stories/resize.z5"));
        platform::memory_resize(c.rows, c.cols);
        platform::memory_push_keys("srsq");
        run();
        const std::string shown = screen_text();
        // After the restart the screen is clear: the story tells the size again.
        const std::string told = c.told + ", colours yes.";
        EXPECT_NE(shown.find(told + "\nKey:\n" + told), std::string::npos) << shown;
        EXPECT_EQ(get_byte(H_SCREEN_ROWS), std::max(c.rows, 12));
        EXPECT_EQ(get_byte(H_SCREEN_COLS), std::max(c.cols, 40));
    }
}

TEST_F(Screen, SplitWindowSizesByVersion) {
    struct split_case {
        int version;
        zword lines;
        zword size;
    };
    const split_case cases[] = {
        {5, 257, 1}, {5, 256, 0}, {5, 3, 3}, {5, 100, 24}, {5, 0xFFFF, 24},
        {3, 0, 1},   {3, 5, 6},   {3, 256, 1}, {3, 30, 24},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v" << c.version << " split " << c.lines);
        start_machine(named_story(c.version, "Attic"));
        set_status_size(2);
        screen.lines_written = 5;
        set_status_size(c.lines);
        EXPECT_EQ(screen.status_size, c.size);
        EXPECT_EQ(screen.lines_written, c.size == 0 ? 0 : 5);
    }
}

TEST_F(Screen, SplitClearsTheUpperWindowOnlyInEarlyVersions) {
    for (int version : {3, 5}) {
        SCOPED_TRACE(version);
        start_machine(named_story(version, "Attic"));
        move_cursor(1, 3);
        display_char('S');
        move_cursor(2, 3);
        display_char('U');
        set_status_size(2);
        EXPECT_EQ(screen_row(1), version == 3 ? "" : "  S");
        EXPECT_EQ(screen_row(2), version == 3 ? "" : "  U");
    }
}

TEST_F(Screen, SelectWindowMovesAndRestoresTheCursor) {
    for (int version : {3, 5}) {
        SCOPED_TRACE(version);
        start_machine(named_story(version, "Attic"));
        set_status_size(version == 3 ? 3 : 4); // upper window rows 1 to 4
        move_cursor(20, 9);
        select_window(1);
        EXPECT_EQ(cursor(), std::make_pair(version == 3 ? 2 : 1, 1));
        EXPECT_EQ(output.formatting, 0);
        EXPECT_EQ(output.scripting_disable, 1);
        set_cursor_position(3, 6);
        EXPECT_EQ(cursor(), std::make_pair(3, 6));
        select_window(1); // a second selection keeps the first remembered place
        select_window(0);
        EXPECT_EQ(cursor(), std::make_pair(20, 9));
        EXPECT_EQ(output.formatting, 1);
        EXPECT_EQ(output.scripting_disable, 0);
    }
}

TEST_F(Screen, LowerWindowCursorInsideTheUpperRowsMovesBelowThem) {
    start_machine(named_story(5, "Attic"));
    set_status_size(4);
    move_cursor(4, 9); // a lower-window cursor left on the last upper row
    select_window(1);
    select_window(0);
    EXPECT_EQ(cursor(), std::make_pair(5, 1));
}

TEST_F(Screen, SetCursorOnlyInTheUnbufferedUpperWindow) {
    struct cursor_case {
        zword window;
        zword formatting_after;
        bool moves;
    };
    const cursor_case cases[] = {
        {1, 0, true}, {1, 1, false}, {0, 0, false}, {0, 1, false}, {2, 0, false},
    };
    for (const cursor_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.window << " formatting "
                                        << c.formatting_after);
        start_machine(named_story(5, "Attic"));
        set_status_size(5);
        select_window(c.window);
        output.formatting = c.formatting_after;
        const auto before = cursor();
        set_cursor_position(4, 7);
        EXPECT_EQ(cursor(), c.moves ? std::make_pair(4, 7) : before);
    }
}

TEST_F(Screen, QuotationBoxNearlyAsWideAsTheScreenKeepsItsQuote) {
    // Inform's box: each row is padded from two columns left of the quote,
    // which for a quote of 78 columns is column -1.
    const std::string pad(82, ' ');
    const std::string quote = "Q" + std::string(76, '-') + "Q";
    run_code(named_story(5, "Attic"), {{"split_window", 8},
                                       {"set_window", 1},
                                       {"set_cursor", 4, -1},
                                       {"print", text(pad)},
                                       {"set_cursor", 5, -1},
                                       {"print", text(pad)},
                                       {"set_cursor", 5, 1},
                                       {"print", text(quote)},
                                       {"set_cursor", 6, -1},
                                       {"print", text(pad)}});
    EXPECT_EQ(screen_row(5), quote);
    EXPECT_EQ(cursor().first, 6);
}

TEST_F(Screen, EraseLineBlanksToTheEndOnlyForOne) {
    for (int value : {1, 2, 0}) {
        SCOPED_TRACE(value);
        run_code(named_story(5, "Attic"), {{"split_window", 8},
                                           {"set_window", 1},
                                           {"set_cursor", 5, 1},
                                           {"print", text("abcdef")},
                                           {"set_cursor", 5, 3},
                                           {"erase_line", value}});
        EXPECT_EQ(screen_row(5), value == 1 ? "ab" : "abcdef");
        EXPECT_EQ(cursor(), std::make_pair(5, 3));
    }
}

TEST_F(Screen, OutputCharTurnsStyleCodesIntoAttributes) {
    start_machine(named_story(5, "Attic"));
    move_cursor(3, 1);
    output_string("a\x02" "b\x03" "c\x01" "d");
    EXPECT_EQ(screen_row(3), "abcd");
    const platform::cell plain = platform::memory_cell(3, 1);
    const platform::cell reverse = platform::memory_cell(3, 2);
    const platform::cell bold = platform::memory_cell(3, 3);
    constexpr std::uint8_t own_fg = platform::DISPLAY_FG, own_bg = platform::DISPLAY_BG;
    EXPECT_EQ(std::make_pair(plain.fg, plain.bg), std::make_pair(own_fg, own_bg));
    EXPECT_EQ(std::make_pair(reverse.fg, reverse.bg), std::make_pair(own_bg, own_fg));
    EXPECT_EQ(bold.fg, own_fg);
    EXPECT_EQ(bold.style, platform::style_bold);
    EXPECT_EQ(platform::memory_cell(3, 4).style, 0);

    output.outputting = 0;
    output_line("hidden");
    EXPECT_EQ(screen_row(3), "abcd");
    EXPECT_EQ(cursor(), std::make_pair(3, 5));
}

TEST_F(Screen, PrintTableRowsStartUnderTheNotedColumn) {
    story_image image = named_story(5, "Attic");
    image.text(0x0600, "abcdefghi");
    // Three rows of three; then one row, the height left out; then no width.
    run_code(image, {{"split_window", 5},
                     {"set_window", 1},
                     {"set_cursor", 2, 4},
                     {"print_table", 0x0600, 3, 3},
                     {"set_cursor", 1, 1},
                     {"print_table", 0x0603, 4},
                     {"print_table", 0x0600, 0, 3}});
    EXPECT_EQ(screen_row(1), "defg");
    EXPECT_EQ(screen_row(2), "   abc");
    EXPECT_EQ(screen_row(3), "   def");
    EXPECT_EQ(screen_row(4), "   ghi");
    EXPECT_EQ(cursor(), std::make_pair(1, 5));
}

TEST_F(Screen, PrintTableSkipsBytesAfterEachRow) {
    story_image image = named_story(5, "Attic");
    image.text(0x0600, "ab.cd.ef.");
    run_code(image,
             {{"split_window", 5}, {"set_window", 1}, {"set_cursor", 2, 2}, {"print_table", 0x0600, 2, 3, 1}});
    EXPECT_EQ(screen_row(2), " ab");
    EXPECT_EQ(screen_row(3), " cd");
    EXPECT_EQ(screen_row(4), " ef");
}

// In the buffered lower window too the rows stand one under the other from
// where the text so far ends, each with the width of the row it is on, and
// the text after the table follows its last row.
TEST_F(Screen, PrintTableInTheLowerWindowKeepsItsRows) {
    struct table_case {
        int lines_before;
        std::string before;
        std::string table;
        zword width, height;
        std::string shown;
    };
    const std::string wide(30, 'x');
    const table_case cases[] = {
        {0, "Start", "abcdef", 3, 2, "Startabc\n     def!"},
        // At the bottom of the window it scrolls for the next row.
        {40, "Start", "abcdef", 3, 2, "Startabc\n     def!"},
        {0, "", wide + wide + wide, 30, 3, wide + "\n" + wide + "\n" + wide + "!"},
        // A last row that reaches the right edge leaves no room on its line.
        {0, std::string(50, 'y'), wide + wide, 30, 2,
         std::string(50, 'y') + wide + "\n" + std::string(50, ' ') + wide + "\n!"},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.shown);
        story_image image = named_story(5, "Attic");
        image.text(0x0600, c.table);
        start_machine(image);
        for (int i = 0; i < c.lines_before; ++i)
            new_line();
        write_string(c.before.c_str());
        const zword rows[] = {0x0600, c.width, c.height};
        print_window(3, rows);
        write_string("!");
        new_line();
        EXPECT_NE(screen_text().find(c.shown), std::string::npos) << screen_text();
    }
}

// Each set_font stores into the next global; the story ends in the font
// given. The picture font and the character graphics font are not there: a
// story that asks for them is told so (0) and keeps its font, and draws its
// pictures in letters instead of in codes that would show as the wrong letters.
TEST_F(Screen, SetFontStoresThePreviousFontAndRefusesTheFontsItDoesNotHave) {
    struct font_case {
        const char* rule;
        std::vector<int> requested;
        std::vector<zword> stored;
        zword font_after;
    };
    const font_case cases[] = {
        {"each stores the font before it", {4, 4, 0, 1}, {1, 4, 4, 0}, 1},
        {"fonts 2, 3 and 5 are refused", {4, 3, 2, 5, 1}, {1, 0, 0, 0, 4}, 1},
    };
    for (const font_case& c : cases) {
        SCOPED_TRACE(c.rule);
        std::vector<instruction> code;
        for (std::size_t i = 0; i < c.requested.size(); ++i)
            code.push_back({"set_font", c.requested[i], into(16 + static_cast<int>(i))});
        run_code(named_story(5, "Attic"), code);
        for (std::size_t i = 0; i < c.stored.size(); ++i)
            EXPECT_EQ(get_word(GLOBALS + 2 * static_cast<zword>(i)), c.stored[i])
                << "set_font " << c.requested[i];
        EXPECT_EQ(screen.font, c.font_after);
    }
}

TEST_F(Screen, ColourChangesFlushEarlierTextInItsColours) {
    struct colour_case {
        const char* opcode;
        int fg, bg;       // of the story
        int cell_fg, cell_bg; // on the console
    };
    const colour_case cases[] = {
        {"set_colour", 3, 6, 4, 1},                 // red on blue
        {"set_colour", 3, 1, 4, platform::DISPLAY_BG}, // red on the display's background
        {"set_true_colour", 0x03E0, 0x7FFF, 2, 7},  // green on white
    };
    for (const colour_case& c : cases) {
        SCOPED_TRACE(c.opcode);
        run_code(named_story(5, "Attic"), {{"print", text("a")},
                                           {c.opcode, c.fg, c.bg},
                                           {"print", text("b")},
                                           {"set_colour", 9, 2}, // white on black
                                           {"print", text("c")},
                                           {"new_line"}});
        EXPECT_EQ(screen_row(1), "abc");
        EXPECT_EQ(platform::memory_cell(1, 1).fg, platform::DISPLAY_FG);
        EXPECT_EQ(platform::memory_cell(1, 1).bg, platform::DISPLAY_BG);
        EXPECT_EQ(platform::memory_cell(1, 2).fg, c.cell_fg);
        EXPECT_EQ(platform::memory_cell(1, 2).bg, c.cell_bg);
        EXPECT_EQ(platform::memory_cell(1, 3).fg, 7);
        EXPECT_EQ(platform::memory_cell(1, 3).bg, 0);
    }
}

TEST_F(Screen, SoundEffectRingsTheBellForTheBeepsAndToStartASound) {
    struct sound_case {
        std::vector<operand> operands;
        int bells;
    };
    const sound_case cases[] = {{{1}, 1}, {{5, 2}, 1}, {{1, 3}, 0}, {{3, 1}, 0}, {{}, 1}};
    for (const sound_case& c : cases) {
        instruction sound("sound_effect");
        sound.operands = c.operands;
        run_code(named_story(5, "Attic"), {sound});
        EXPECT_EQ(platform::memory_bells(), c.bells) << c.operands.size() << " operands";
    }
}

// Every number a version 5 story gives is taken: 0 keeps the colour, 1 is
// the default, the greys are shown as the nearest of the palette, and a
// number without a colour leaves it as it was. Version 6 shows them alike.
TEST_F(Screen, SetColourTakesEveryNumber) {
    struct colour_step {
        const char* rule;
        zword foreground, background;
        int fg, bg; // console colours after it
    };
    const colour_step steps[] = {
        {"red on blue", 3, 6, 4, 1},
        {"0 keeps the foreground", 0, 2, 4, 0},
        {"0 keeps the background", 9, 0, 7, 0},
        {"light grey on dark grey", 10, 12, 7, 0},
        {"medium grey in front is the darker grey, behind the lighter", 11, 11, 8, 7},
        {"dark grey in front", 12, 2, 8, 0},
        {"15 and -1 only mean something in version 6", 15, 0xFFFF, 8, 0},
        {"numbers without a colour", 13, 200, 8, 0},
        {"1 is the default: the display's own", 1, 1, platform::DISPLAY_FG, platform::DISPLAY_BG},
    };
    for (int version : {5, 6}) {
        SCOPED_TRACE(version);
        start_machine(story_image(version));
        int column = 1;
        for (const colour_step& step : steps) {
            SCOPED_TRACE(step.rule);
            const zword operands[2] = {step.foreground, step.background};
            if (version == 6)
                set_v6_colour(2, operands);
            else
                set_colour_attribute(step.foreground, step.background);
            write_char('x');
            flush_buffer(0);
            const platform::cell cell = platform::memory_cell(cursor().first, column++);
            EXPECT_EQ(cell.fg, step.fg);
            EXPECT_EQ(cell.bg, step.bg);
        }
    }
}

TEST_F(Screen, VerifyBannerAndChecksumOverTheFileOnDisk) {
    struct verify_case {
        int version;
        zbyte platform;
        bool good_checksum;
        const char* platform_name;
    };
    const verify_case cases[] = {
        {5, 6, true, " (DOS)."},
        {3, 12, true, " (UNIX)."},
        {8, 1, true, " ()."},
        {5, 0, false, " (Generic)."},
    };
    for (const verify_case& c : cases) {
        SCOPED_TRACE(c.platform_name);
        story_image image(c.version);
        image.byte(CODE, 0xC0 | 10); // branch on true, short offset 10
        image.byte(0x3000, 0xFF);    // a byte past the resident part counts too
        image.checksum();
        if (!c.good_checksum)
            image.word(0x1C, static_cast<std::uint16_t>(image.get_word(0x1C) + 1));
        start_machine(image);
        set_byte(0x1E, c.platform);
        set_byte(0x0700, 0x55); // a change in memory is not in the file
        pc = CODE;
        verify();
        EXPECT_EQ(pc, c.good_checksum ? CODE + 9 : CODE + 1);
        const std::string expected = "Running on " + std::string(VERSION_STRING) + c.platform_name +
                                     "\nRelease " + RELEASE_DATE + "\nPlaying a Version " +
                                     std::to_string(c.version) + " Story.";
        EXPECT_NE(screen_text().find(expected), std::string::npos) << screen_text();
    }
}

} // namespace
} // namespace corvek::test
