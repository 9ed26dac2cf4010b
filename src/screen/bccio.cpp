// The console driver: maps the story's windows, colours and styles onto the
// text console, and reads keys and lines from its keyboard.
#include "screen/bccio.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "text/text.h"

namespace corvek {

namespace console = platform;

namespace {

// The driver's state, with its start values (reset_bccio: driver = {}).
struct driver_state {
    std::int16_t cursor_saved = 0; // 1 while a lower-window position is remembered
    std::int16_t saved_row = 0;
    std::int16_t saved_col = 0;
    std::int16_t current_fg = console::DISPLAY_FG; // console colours set_colours chose last
    std::int16_t current_bg = console::DISPLAY_BG;
    std::int16_t current_style = 0;
    // Console colours of story colour 1: the display's own, or with -b the
    // classic light grey on blue.
    std::int16_t default_fg = console::DISPLAY_FG;
    std::int16_t default_bg = console::DISPLAY_BG;
    // A character drew in the lower window's last column: the console keeps
    // the cursor on that row, so the next character starts the next row.
    bool wrap_pending = false;
    std::deque<std::vector<zbyte>> history; // lines typed, oldest first, kept for the session
    // What ends a typed line on the screen (set_input_new_line), and the
    // last column the line editor may use, 0 for the screen's.
    void (*input_new_line)() = scroll_line;
    int input_last_column = 0;
};
driver_state driver;

// Console colour of story colours 2 to 9.
constexpr std::int16_t colour_map[8] = {console::BLACK, console::RED,  console::GREEN, console::BROWN,
                                        console::BLUE,  console::MAGENTA, console::CYAN, console::LIGHTGRAY};

// Story colours 10 to 12, light, medium and dark grey, as the palette's
// greys come nearest: two in front (medium apart from light), and behind,
// where there is one grey, light grey or black.
constexpr std::int16_t FIRST_GREY = 10;
constexpr std::int16_t LAST_GREY = 12;
constexpr std::int16_t grey_map[2][3] = {
    {console::LIGHTGRAY, console::DARKGRAY, console::DARKGRAY},
    {console::LIGHTGRAY, console::LIGHTGRAY, console::BLACK},
};

// The console's palette as red, green and blue, for true colours.
struct rgb {
    int r, g, b;
};
constexpr rgb palette[16] = {
    {0, 0, 0},      {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
    {170, 0, 0},    {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
    {85, 85, 85},   {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
    {255, 85, 85},  {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
};

// The nearest of the first count palette colours to a 15-bit colour.
std::int16_t nearest_colour(zword true_colour, int count) {
    auto channel = [true_colour](int shift) { return ((true_colour >> shift) & 31) * 255 / 31; };
    const int r = channel(0), g = channel(5), b = channel(10);
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < count; ++i) {
        const long dr = r - palette[i].r, dg = g - palette[i].g, db = b - palette[i].b;
        const long distance = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return static_cast<std::int16_t>(best);
}

zword true_colour_of(std::int16_t colour) {
    auto five = [](int value) { return (value * 31 + 127) / 255; };
    // What the display's own colours are nobody can ask: taken as the
    // light grey on black most terminals show.
    if (colour == console::DISPLAY_FG)
        colour = console::LIGHTGRAY;
    else if (colour == console::DISPLAY_BG)
        colour = console::BLACK;
    const rgb& c = palette[colour & 15];
    return static_cast<zword>(five(c.r) | (five(c.g) << 5) | (five(c.b) << 10));
}

// The console colours and attributes of the current colours and style. A
// style may combine reverse video, bold and italic; fixed pitch shows as
// it is.
void apply_colours_and_style() {
    int fg = driver.current_fg;
    int bg = driver.current_bg;
    int attributes = 0;
    if (driver.current_style & STYLE_REVERSE) {
        fg = driver.current_bg;
        bg = driver.current_fg;
    }
    if (driver.current_style & STYLE_BOLD) {
        if (fg < console::BRIGHT)
            fg |= console::BRIGHT;
        attributes |= console::style_bold;
    }
    if (driver.current_style & STYLE_ITALIC)
        attributes |= console::style_italic;
    console::textcolor(fg);
    console::textbackground(bg);
    console::textstyle(attributes);
}

// What a console that cannot show a character writes instead.
struct stand_in {
    char32_t ch;
    const char* text;
};
constexpr stand_in stand_ins[] = {
    {0x2191, "\\"}, {0x2193, "/"}, {0x2192, "+"}, {0x2190, "-"},
    {0xE4, "ae"}, {0xF6, "oe"}, {0xFC, "ue"}, {0xC4, "Ae"}, {0xD6, "Oe"},
    {0xDC, "Ue"}, {0xDF, "ss"}, {0xBB, ">>"}, {0xAB, "<<"},
};

// The box-drawing and block characters as plain text: lines as - and |,
// their corners and crossings as +, blocks as #; "?" for anything else.
const char* line_stand_in(char32_t c) {
    switch (c) {
    case 0x2500: case 0x2501: case 0x2504: case 0x2505: case 0x2508: case 0x2509:
    case 0x254C: case 0x254D: case 0x2550:
        return "-";
    case 0x2502: case 0x2503: case 0x2506: case 0x2507: case 0x250A: case 0x250B:
    case 0x254E: case 0x254F: case 0x2551:
        return "|";
    default:
        break;
    }
    if (c >= 0x2500 && c <= 0x257F)
        return "+";
    if (c >= 0x2580 && c <= 0x259F)
        return "#";
    return "?";
}

// Keeps the stream back-end's echo to the scrolling window's rows.
void note_lower_window() { console::set_lower_top(screen.status_size + 1); }

void ring() { console::bell(); }

// ZSCII codes of the extra characters, which are text in the line editor.
constexpr int FIRST_EXTRA_CODE = 155;
constexpr int LAST_EXTRA_CODE = 251;


// --- Keys -----------------------------------------------------------------------
constexpr int CTRL_L = 12;
constexpr std::int64_t NO_DEADLINE = std::numeric_limits<std::int64_t>::max();
// A wait longer than this is made of several (a deadline may be 109 minutes off).
constexpr std::int64_t LONGEST_WAIT_MS = 60000;

std::int64_t deadline_after(std::int16_t tenths) {
    if (tenths <= 0)
        return NO_DEADLINE;
    return console::read_clock() + 100 * static_cast<std::int64_t>(tenths);
}

bool follow_display();

// The next key from the console, or -1 once the deadline has come. The wait
// blocks in the console; a key already waiting wins over the deadline, and a
// late look at the clock ends the wait at once.
int read_key_until(std::int64_t deadline) {
    for (;;) {
        if (deadline != NO_DEADLINE && !console::key_waiting()) {
            const std::int64_t now = console::read_clock();
            if (now >= deadline)
                return -1;
            console::idle_wait(static_cast<int>(std::min(deadline - now, LONGEST_WAIT_MS)));
            continue;
        }
        const int key = console::read_key();
        if (key == CTRL_L) {
            console::redraw();
            continue;
        }
        if (key == console::key_resize && !follow_display())
            continue;
        return key;
    }
}

// The console's keys to the story's codes: the special keys, each a code or
// a run of codes, and the console's Delete, which the story knows only as
// Backspace. A character is its own code (ASCII) or its ZSCII code.
struct story_key {
    int first, last; // console keys
    int code;        // the story's code of first
};
constexpr story_key story_keys[] = {
    {console::key_delete, console::key_delete, ZKEY_BACKSPACE},
    {console::key_up, console::key_up, ZKEY_UP},
    {console::key_down, console::key_down, ZKEY_DOWN},
    {console::key_left, console::key_left, ZKEY_LEFT},
    {console::key_right, console::key_right, ZKEY_RIGHT},
    {console::key_f1, console::key_f12, ZKEY_F1},
    {console::key_keypad_0, console::key_keypad_9, ZKEY_KEYPAD_0},
    // The PC's grey keys give the codes of the keypad keys they share.
    {console::key_insert, console::key_insert, ZKEY_KEYPAD_0},
    {console::key_end, console::key_end, ZKEY_END},
    {console::key_page_down, console::key_page_down, ZKEY_PAGE_DOWN},
    {console::key_home, console::key_home, ZKEY_HOME},
    {console::key_page_up, console::key_page_up, ZKEY_PAGE_UP},
};

// The story's code for a key, or 0 for a key it has none for.
int story_code(int key) {
    for (const story_key& k : story_keys)
        if (key >= k.first && key <= k.last)
            return k.code + (key - k.first);
    if (key > 0 && key < 0x80)
        return key;
    // A typed character reaches the story as its ZSCII code.
    if (key >= 0x80 && key < console::key_up) {
        const int code = unicode_to_zscii(static_cast<char32_t>(key));
        if (code >= 0)
            return code;
    }
    return 0;
}

// --- The line editor's view ------------------------------------------------------
// The line is shown from its start column to the end of the row; a longer
// line scrolls sideways so that the cursor stays in view.

int view_width(const line_edit& e) { return e.last_column - e.column + 1; }

// Moves the view so that the cursor is in it and as much of the line as
// fits is shown; true when it moved.
bool follow_cursor(line_edit& e, int count) {
    const int width = view_width(e);
    int first = std::min(e.first_shown, e.cursor);
    first = std::max(first, e.cursor - (width - 1));
    first = std::min(first, std::max(0, count - (width - 1)));
    const bool moved = first != e.first_shown;
    e.first_shown = first;
    return moved;
}

// Draws the line from character from on, blanks what is left of the last
// view, and puts the cursor in its place.
void draw_line(line_edit& e, const zbyte* buffer, int count, int from) {
    if (e.plain)
        return;
    const int width = view_width(e);
    const int shown_end = std::min(count, e.first_shown + width);
    const int now_drawn = std::max(0, shown_end - e.first_shown);
    from = std::max(from, e.first_shown);
    const int from_cell = from - e.first_shown;
    if (from_cell < std::max(now_drawn, e.drawn)) {
        move_cursor(e.row, static_cast<std::int16_t>(e.column + from_cell));
        for (int i = from; i < shown_end; ++i)
            display_char(typed_char(buffer[i]));
        for (int cell = std::max(from_cell, now_drawn); cell < e.drawn; ++cell)
            display_char(' ');
    }
    e.drawn = now_drawn;
    move_cursor(e.row, static_cast<std::int16_t>(e.column + (e.cursor - e.first_shown)));
}

void redraw_line(line_edit& e, const zbyte* buffer, int count, int from) {
    draw_line(e, buffer, count, follow_cursor(e, count) ? e.first_shown : from);
}

// A console that is a pipe shows the line as it arrives, and what an edit
// changed once, as the line ends (or as a timeout leaves it): nobody
// watches it being edited, and it is as long as it is.
void echo_line(line_edit& e, const zbyte* buffer, int count) {
    for (int i = std::min(e.echoed, count); i < count; ++i)
        display_char(typed_char(buffer[i]));
    e.echoed = count;
}

// The view starts at the cursor, after the shown characters of the line
// that the story put there; what is left of it on the row is the prompt.
void start_view(line_edit& e, const zbyte* buffer, int count, int shown) {
    if (driver.wrap_pending)
        driver.input_new_line();
    std::int16_t row = 0, column = 0;
    get_cursor_position(row, column);
    e.echoed = shown;
    if (e.plain)
        return;
    console::text_info info{};
    console::gettextinfo(&info);
    e.row = row;
    e.column = static_cast<std::int16_t>(std::max(1, column - shown));
    const int last = driver.input_last_column > 0 ? std::min<int>(driver.input_last_column, info.winright)
                                                  : info.winright;
    e.last_column = static_cast<std::int16_t>(std::max<int>(e.column, std::min<int>(screen.screen_cols, last)));
    e.prompt.clear();
    for (int c = 1; c < e.column; ++c) {
        const console::cell cell = console::cell_at(row, c);
        e.prompt.push_back({cell.ch, cell.fg, cell.bg, cell.style});
    }
    e.first_shown = 0;
    e.drawn = std::min(shown, view_width(e));
    if (follow_cursor(e, count) || shown < count)
        draw_line(e, buffer, count, std::min(e.first_shown, shown));
}

// The story showed the characters already in the buffer before the cursor.
void begin_line(line_edit& e, const zbyte* buffer, int count) {
    e.started = true;
    e.plain = !console::is_interactive();
    e.cursor = count;
    start_view(e, buffer, count, count);
}

// What a timeout routine prints follows the line, not the cursor in it.
void leave_line(line_edit& e, const zbyte* buffer, int count) {
    if (e.plain) {
        echo_line(e, buffer, count);
    } else {
        const int end = std::min(e.column + (count - e.first_shown), static_cast<int>(e.last_column));
        move_cursor(e.row, static_cast<std::int16_t>(end));
    }
    get_cursor_position(e.left_row, e.left_column);
}

// After a timeout routine: if it printed, the line goes on after its text,
// shown there again once; else the cursor goes back into the line.
void resume_line(line_edit& e, const zbyte* buffer, int count) {
    std::int16_t row = 0, column = 0;
    get_cursor_position(row, column);
    if (row == e.left_row && column == e.left_column && !driver.wrap_pending) {
        if (!e.plain)
            move_cursor(e.row, static_cast<std::int16_t>(e.column + (e.cursor - e.first_shown)));
        return;
    }
    start_view(e, buffer, count, 0);
}

// --- History -------------------------------------------------------------------------
constexpr std::size_t HISTORY_SIZE = 100;

void remember_line(const zbyte* buffer, int count) {
    if (count <= 0)
        return;
    std::vector<zbyte> text(buffer, buffer + count);
    if (!driver.history.empty() && driver.history.back() == text)
        return;
    driver.history.push_back(std::move(text));
    if (driver.history.size() > HISTORY_SIZE)
        driver.history.pop_front();
}

void show_text(line_edit& e, zbyte* buffer, std::int16_t& count, int capacity,
               const std::vector<zbyte>& text) {
    const int length = std::min(static_cast<int>(text.size()), std::max(0, capacity - 1));
    std::copy(text.begin(), text.begin() + length, buffer);
    count = static_cast<std::int16_t>(length);
    e.cursor = length;
    redraw_line(e, buffer, count, 0);
}

// Up (-1) or down (+1) through the history; false when there is no entry there.
bool recall(line_edit& e, zbyte* buffer, std::int16_t& count, int capacity, int step) {
    const int size = static_cast<int>(driver.history.size());
    int at = e.recalled < 0 ? size : std::min(e.recalled, size);
    at += step;
    if (at < 0 || at > size || (at == size && e.recalled < 0))
        return false;
    if (e.recalled < 0)
        e.draft.assign(buffer, buffer + count);
    if (at == size) {
        e.recalled = -1;
        show_text(e, buffer, count, capacity, e.draft);
    } else {
        e.recalled = at;
        show_text(e, buffer, count, capacity, driver.history[static_cast<std::size_t>(at)]);
    }
    return true;
}

void clear_rows(int top, int bottom) {
    std::int16_t row = 0, column = 0;
    get_cursor_position(row, column);
    console::text_info info{};
    console::gettextinfo(&info);
    console::window(info.winleft, top, info.winright, bottom);
    console::text_info inner{};
    console::gettextinfo(&inner);
    // A refused window (no such rows) clears nothing.
    if (inner.wintop == top && inner.winbottom == bottom)
        console::clrscr();
    console::window(info.winleft, info.wintop, info.winright, info.winbottom);
    move_cursor(row, column);
}

// The display changed size: from now on the screen has the size it can take
// (as wide as the line buffers at most). False when that is the size it has.
bool follow_display() {
    int rows = 0, cols = 0;
    console::display_size(rows, cols);
    if (screen.widest_cols > 0)
        cols = std::min<int>(cols, screen.widest_cols);
    if (rows == screen.screen_rows && cols == screen.screen_cols)
        return false;
    const int moved = console::resize_screen(rows, cols);
    // A remembered place in the lower window moved with its row.
    if (driver.cursor_saved == 1 && driver.saved_row > static_cast<int>(screen.status_size))
        driver.saved_row = static_cast<std::int16_t>(std::clamp(driver.saved_row + moved, 1, rows));
    driver.saved_col = static_cast<std::int16_t>(std::min<int>(driver.saved_col, cols));
    const std::int16_t old_rows = screen.screen_rows;
    const std::int16_t old_cols = screen.screen_cols;
    screen.screen_rows = static_cast<std::int16_t>(rows);
    screen.screen_cols = static_cast<std::int16_t>(cols);
    screen_resized(old_rows, old_cols, moved);
    // Version 6's windows say where the scrolling rows start.
    if (header.h_type != 6)
        note_lower_window();
    return true;
}

// The line is laid out again on its row (which moved with the lower
// window) for the new width.
void relay_line(line_edit& e, const zbyte* buffer, int count) {
    std::int16_t row = 0, column = 0;
    get_cursor_position(row, column);
    console::text_info info{};
    console::gettextinfo(&info);
    const int right = std::max(1, std::min<int>(screen.screen_cols, info.winright));
    e.row = row;
    e.column = static_cast<std::int16_t>(std::min<int>(e.column, right));
    e.last_column = static_cast<std::int16_t>(right);
    if (static_cast<int>(e.prompt.size()) > e.column - 1)
        e.prompt.resize(static_cast<std::size_t>(e.column - 1));
    e.drawn = std::min(e.drawn, view_width(e));
    follow_cursor(e, count);
    draw_line(e, buffer, count, e.first_shown);
}

} // namespace

// --- Start, restart and exit -----------------------------------------------------
void display_size(std::int16_t asked_rows, std::int16_t asked_cols, int& rows, int& cols) {
    console::request_size(asked_rows, asked_cols);
    console::set_smallest_size(MIN_SCREEN_ROWS, MIN_SCREEN_COLS);
    console::display_size(rows, cols);
}

void initialize_screen() {
    console::request_size(screen.screen_rows, screen.screen_cols);
    console::set_smallest_size(MIN_SCREEN_ROWS, MIN_SCREEN_COLS);
    console::textmode(console::C80);
    console::text_info info{};
    console::gettextinfo(&info);
    // The screen is never larger than the display, or it would be drawn
    // wrapping over itself.
    if (screen.screen_rows <= 0 || screen.screen_rows > info.screenheight)
        screen.screen_rows = static_cast<std::int16_t>(info.screenheight);
    if (screen.screen_cols <= 0 || screen.screen_cols > info.screenwidth)
        screen.screen_cols = static_cast<std::int16_t>(info.screenwidth);
    console::window(1, 1, screen.screen_cols, screen.screen_rows);
    console::_wscroll = 0;
    if (screen.classic_colours) {
        driver.default_fg = console::LIGHTGRAY;
        driver.default_bg = screen.monochrome ? console::BLACK : console::BLUE;
    }
    clear_screen();
    move_cursor(1, 1);
    set_colours(1, 1);
    set_attribute(0);
    clear_screen();
    move_cursor(static_cast<std::int16_t>(screen.screen_rows / 2 - 1),
                static_cast<std::int16_t>(static_cast<zword>(screen.screen_cols - 13) / 2));
    console::cputs(VERSION_STRING);
    move_cursor(static_cast<std::int16_t>(screen.screen_rows / 2),
                static_cast<std::int16_t>(static_cast<zword>(screen.screen_cols - 24) / 2));
    console::cputs("The story is loading...");
    screen.screen_started = 1;
    header.h_interpreter = 6;
}

void restart_screen() {
    driver.cursor_saved = 0;
    // A pipe's reader gets the upper window's text (version 4 on), and the
    // status line of versions 1 to 3 when asked for.
    console::set_stream_upper_rows(header.h_type >= 4 ? 1 : 0,
                                   header.h_type < 4 && screen.stream_status != 0);
    if (memory.datap == nullptr || memory.data_size <= H_FLAGS2_LOW)
        return;
    zbyte& flags1 = memory.datap[H_CONFIG];
    if (header.h_type < 4) {
        flags1 |= F1_SPLIT_SCREEN;
    } else {
        // Bold, italic, fixed pitch and timed input; colours when the display
        // has them, unless the player asked for monochrome. Sound is not
        // claimed. Pictures stay as the story set them but in version 6: only
        // version 6 reads the bit so, and Inform's library reads it as the
        // time-game flag.
        const int claimed = F1_BOLD | F1_ITALIC | F1_FIXED_PITCH | F1_TIMED_INPUT;
        const int refused = F1_SOUND | (header.h_type == 6 ? F1_PICTURES : 0);
        flags1 = static_cast<zbyte>((flags1 | claimed) & ~refused);
        if (screen.monochrome || !console::has_colours())
            flags1 &= static_cast<zbyte>(~F1_COLOURS);
        else
            flags1 |= F1_COLOURS;
        // A pipe shows no colours, bold or italic: a story that knows it
        // writes its emphasis another way (Infocom's in capitals).
        if (!console::is_interactive())
            flags1 &= static_cast<zbyte>(~(F1_COLOURS | F1_BOLD | F1_ITALIC));
    }
    // No pictures, mouse or sound, whatever the story asks for.
    memory.datap[H_FLAGS2_LOW] &= static_cast<zbyte>(~(F2_PICTURES | F2_MOUSE | F2_SOUND));
    // The revision of the Z-Machine Standard followed: 1.1.
    if (memory.data_size > H_STANDARD_MINOR) {
        memory.datap[H_STANDARD_MAJOR] = 1;
        memory.datap[H_STANDARD_MINOR] = 1;
    }
    set_default_true_colours();
}

void set_default_true_colours() {
    // The true colour words of the header extension table, when it has them.
    if (header.h_type < 5 || memory.datap == nullptr || memory.data_size < H_EXTENSION + 2)
        return;
    // Only a table in dynamic memory is written: static memory never changes.
    const std::uint32_t table = be16(memory.datap + H_EXTENSION);
    if (table == 0 || table + 2 * (HX_TRUE_BACKGROUND + 1) > memory.dynamic_size)
        return;
    if (be16(memory.datap + table) < HX_TRUE_BACKGROUND)
        return;
    put_be16(memory.datap + table + 2 * HX_TRUE_FOREGROUND, true_colour_of(driver.default_fg));
    put_be16(memory.datap + table + 2 * HX_TRUE_BACKGROUND, true_colour_of(driver.default_bg));
}

bool paging_enabled() { return console::is_interactive(); }

void update_screen() { console::show_now(); }

void show_drawn_text() { console::show_drawn(); }

void hold_upper_window_rows(bool held) { console::hold_stream_upper_rows(held); }

void reset_screen() {
    // On a pipe the story just ends: nobody is there to press a key.
    if (screen.screen_started == 1 && !console::is_interactive()) {
        console::textmode(console::LASTMODE);
    } else if (screen.screen_started == 1) {
        output_new_line();
        output_string("[Hit any key to exit.]");
        // The exit prompt must end even when the keys have run out.
        console::set_input_end_handler(nullptr);
        input_character(0);
        output_new_line();
        console::textmode(console::LASTMODE);
        clear_screen();
    }
    screen.screen_started = 0;
}

// --- Windows and cursor ------------------------------------------------------------
void clear_screen() { console::clrscr(); }

// Both hooks only tell the console where the lower window starts now: a
// console with windows of its own would make or drop the upper one here.
void create_status_window() { note_lower_window(); }
void delete_status_window() { note_lower_window(); }
void select_status_window() { save_cursor_position(); }
void select_text_window() { restore_cursor_position(); }

void clear_line() {
    std::int16_t row = 0, column = 0;
    get_cursor_position(row, column);
    for (int c = column; c <= screen.screen_cols; ++c)
        display_char(' ');
    move_cursor(row, column);
}

void clear_text_window() {
    console::text_info info{};
    console::gettextinfo(&info);
    clear_rows(screen.status_size + 1, info.winbottom);
}

void clear_status_window() { clear_rows(1, screen.status_size); }

void move_cursor(std::int16_t row, std::int16_t column) {
    driver.wrap_pending = false;
    console::gotoxy(column, row);
}

void get_cursor_position(std::int16_t& row, std::int16_t& column) {
    row = static_cast<std::int16_t>(console::wherey());
    column = static_cast<std::int16_t>(console::wherex());
}

void save_cursor_position() {
    if (driver.cursor_saved == 0) {
        get_cursor_position(driver.saved_row, driver.saved_col);
        driver.cursor_saved = 1;
    }
}

void restore_cursor_position() {
    if (driver.cursor_saved == 1) {
        move_cursor(driver.saved_row, driver.saved_col);
        driver.cursor_saved = 0;
    }
}

// --- Colours and styles ---------------------------------------------------------------
namespace {

constexpr std::int16_t NO_CONSOLE_COLOUR = -1;

// The console colour of a story colour: 1 the default, 2 to 9 and the greys
// 10 to 12; NO_CONSOLE_COLOUR for 0 (the current one) and any other number,
// which leave the colour as it was (15 and -1 mean something in version 6
// only). Monochrome shows no story colours: everything keeps the default pair.
std::int16_t console_colour_of(int story, bool background) {
    if (story == 1 || (screen.monochrome && story >= 2 && story <= LAST_GREY))
        return background ? driver.default_bg : driver.default_fg;
    if (story >= 2 && story <= 9)
        return colour_map[story - 2];
    if (story >= FIRST_GREY && story <= LAST_GREY)
        return grey_map[background ? 1 : 0][story - FIRST_GREY];
    return NO_CONSOLE_COLOUR;
}

// Two different colours the story asked for that came out as the same one
// (light grey on white or on medium grey: the background has no bright
// colours) would hide the text: the text takes the other brightness.
void keep_text_apart(bool asked_apart) {
    if (asked_apart && driver.current_fg == driver.current_bg && driver.current_fg >= 0 &&
        driver.current_fg < 16)
        driver.current_fg = static_cast<std::int16_t>(driver.current_fg ^ console::BRIGHT);
}

} // namespace

void set_colours(std::int16_t foreground, std::int16_t background) {
    auto pick = [](std::int16_t story, std::int16_t current, bool behind) {
        const std::int16_t colour = console_colour_of(story, behind);
        return colour == NO_CONSOLE_COLOUR ? current : colour;
    };
    driver.current_fg = pick(foreground, driver.current_fg, false);
    driver.current_bg = pick(background, driver.current_bg, true);
    auto named = [](std::int16_t story) { return story >= 2 && story <= LAST_GREY; };
    keep_text_apart(!screen.monochrome && named(foreground) && named(background) && foreground != background);
    apply_colours_and_style();
}

void set_true_colours(zword foreground, zword background) {
    auto console_colour = [](zword colour, std::int16_t current, std::int16_t fallback,
                             int count) {
        if (colour == TRUE_COLOUR_CURRENT)
            return current;
        if (colour == TRUE_COLOUR_DEFAULT || screen.monochrome)
            return fallback;
        return nearest_colour(colour, count);
    };
    // The background takes only the eight dark colours.
    driver.current_fg = console_colour(foreground, driver.current_fg, driver.default_fg, 16);
    driver.current_bg = console_colour(background, driver.current_bg, driver.default_bg, 8);
    auto given = [](zword colour) { return colour != TRUE_COLOUR_CURRENT && colour != TRUE_COLOUR_DEFAULT; };
    keep_text_apart(!screen.monochrome && given(foreground) && given(background) && foreground != background);
    apply_colours_and_style();
}

// The style stays in force across colour changes, so that bold text stays
// bold whatever its colour.
void set_attribute(std::int16_t style) {
    driver.current_style = style;
    apply_colours_and_style();
}

// --- Characters and scrolling ------------------------------------------------------------
bool can_display(char32_t c) { return console::can_show(c); }

// A console that reads a character is one that can show it: the terminal in
// a UTF-8 locale, the stream back-end always.
bool can_type(char32_t c) { return console::can_show(c); }

void display_char(char32_t c) {
    if (c == 10 || c == 13)
        driver.wrap_pending = false;
    else if (driver.wrap_pending && c >= 0x20)
        scroll_line();
    if (c >= 0x80 && !console::can_show(c)) {
        const char* text = line_stand_in(c);
        for (const stand_in& s : stand_ins)
            if (s.ch == c)
                text = s.text;
        console::cputs(text);
    } else {
        console::putch(c);
        if (c == 10)
            console::putch('\r');
    }
    if (c >= 0x20 && screen.screen_window == 0 && console::wherex() == 1)
        driver.wrap_pending = true;
}


void scroll_line() {
    note_lower_window();
    int row = console::wherey();
    console::text_info info{};
    console::gettextinfo(&info);
    if (row == info.winbottom - info.wintop + 1) {
        int bottom = info.winbottom;
        console::window(info.winleft, screen.status_size + 1, info.winright, bottom);
        console::movetext(info.winleft, screen.status_size + 2, info.winright, bottom, info.winleft,
                          screen.status_size + 1);
        console::window(info.winleft, bottom, info.winright, bottom);
        console::clrscr();
        console::window(info.winleft, info.wintop, info.winright, info.winbottom);
    } else {
        ++row;
    }
    move_cursor(static_cast<std::int16_t>(row), 1);
}

void set_input_new_line(void (*new_line)()) { driver.input_new_line = new_line != nullptr ? new_line : scroll_line; }

void set_input_last_column(int column) { driver.input_last_column = column; }

void clear_area(int top, int left, int bottom, int right) {
    std::int16_t row = 0, column = 0;
    get_cursor_position(row, column);
    console::window(left, top, right, bottom);
    console::text_info inner{};
    console::gettextinfo(&inner);
    // A refused window (not on the screen) clears nothing.
    if (inner.wintop == top && inner.winbottom == bottom && inner.winleft == left && inner.winright == right)
        console::clrscr();
    console::window(1, 1, screen.screen_cols, screen.screen_rows);
    move_cursor(row, column);
}

void scroll_area(int top, int left, int bottom, int right, int lines) {
    const int height = bottom - top + 1;
    if (lines >= height || -lines >= height) {
        clear_area(top, left, bottom, right);
        return;
    }
    std::int16_t row = 0, column = 0;
    get_cursor_position(row, column);
    if (lines > 0) {
        console::movetext(left, top + lines, right, bottom, left, top);
        clear_area(bottom - lines + 1, left, bottom, right);
    } else {
        console::movetext(left, top, right, bottom + lines, left, top - lines);
        clear_area(top, left, top - lines - 1, right);
    }
    move_cursor(row, column);
}

void set_scroll_region_top(int row) { console::set_lower_top(row); }

void set_window_layer(int window) { console::set_layer(window); }

void show_cursor(bool shown) { console::set_cursor_shown(shown); }

zword colour_number_true(zword colour, bool background) {
    // The colour shown for the number, as set_colour shows it in version 5.
    const std::int16_t shown = console_colour_of(static_cast<std::int16_t>(colour), background);
    return shown == NO_CONSOLE_COLOUR ? NO_SUCH_COLOUR : true_colour_of(shown);
}

zword default_colour_number(bool background) {
    const std::int16_t console_colour = background ? driver.default_bg : driver.default_fg;
    for (int n = 0; n < 8; ++n)
        if (colour_map[n] == console_colour)
            return static_cast<zword>(n + 2);
    return 1;
}

// --- Keyboard ---------------------------------------------------------------------------
std::int16_t input_character(std::int16_t timeout) {
    const std::int64_t deadline = deadline_after(timeout);
    for (;;) {
        const int key = read_key_until(deadline);
        if (key == -1)
            return -1;
        if (key == console::key_resize)
            continue;
        console::drop_rest_of_line();
        const int code = story_code(key);
        if (code != 0)
            return static_cast<std::int16_t>(code);
        ring(); // no key of the story's: wait for another
    }
}

std::int16_t input_line(std::int16_t capacity, zbyte* buffer, std::int16_t timeout,
                        std::int16_t& count, line_edit& e) {
    if (count < 0)
        count = 0;
    const std::int64_t deadline = deadline_after(timeout);
    if (!e.started)
        begin_line(e, buffer, count);
    else
        resume_line(e, buffer, count);
    for (;;) {
        const int key = read_key_until(deadline);
        if (key == -1) {
            leave_line(e, buffer, count);
            return -1;
        }
        if (key == console::key_resize) {
            relay_line(e, buffer, count);
            continue;
        }
        const int code = story_code(key);
        if (code >= ZKEY_UP && code <= ZKEY_PAGE_UP && e.terminators[static_cast<std::size_t>(code)]) {
            if (e.plain)
                echo_line(e, buffer, count);
            return static_cast<std::int16_t>(code);
        }
        if (code == ZKEY_RETURN) {
            remember_line(buffer, count);
            if (e.plain)
                echo_line(e, buffer, count);
            driver.input_new_line();
            return ZKEY_ENTER;
        }
        int typed = 0; // a character to insert
        switch (key) {
        case console::key_backspace:
            if (e.cursor == 0) {
                ring();
                break;
            }
            std::copy(buffer + e.cursor, buffer + count, buffer + e.cursor - 1);
            --count;
            --e.cursor;
            redraw_line(e, buffer, count, e.cursor);
            break;
        case console::key_delete:
            if (e.cursor >= count) {
                ring();
                break;
            }
            std::copy(buffer + e.cursor + 1, buffer + count, buffer + e.cursor);
            --count;
            redraw_line(e, buffer, count, e.cursor);
            break;
        case console::key_left:
        case console::key_right:
        case console::key_home:
        case console::key_end:
            e.cursor = key == console::key_home  ? 0
                       : key == console::key_end ? count
                       : key == console::key_left ? std::max(0, e.cursor - 1)
                                                  : std::min<int>(count, e.cursor + 1);
            redraw_line(e, buffer, count, count);
            break;
        case console::key_up:
        case console::key_down:
            if (!recall(e, buffer, count, capacity, key == console::key_up ? -1 : 1))
                ring();
            break;
        default:
            if (key >= console::key_keypad_0 && key <= console::key_keypad_9)
                typed = '0' + (key - console::key_keypad_0);
            else if ((code >= 32 && code <= 126) || (code >= FIRST_EXTRA_CODE && code <= LAST_EXTRA_CODE))
                typed = code;
            else
                ring(); // Tab, Escape, Ctrl-letters and keys with no code print nothing
            break;
        }
        if (typed == 0)
            continue;
        if (count >= capacity - 1) {
            ring(); // full: only Enter, editing and the keys that end the line
            continue;
        }
        std::copy_backward(buffer + e.cursor, buffer + count, buffer + count + 1);
        buffer[e.cursor] = static_cast<zbyte>(typed);
        ++count;
        ++e.cursor;
        if (e.plain && e.echoed == count - 1 && e.cursor == count)
            echo_line(e, buffer, count); // what arrives in order shows as it comes
        redraw_line(e, buffer, count, e.cursor - 1);
    }
}

void reset_bccio() { driver = {}; }

} // namespace corvek
