// The console driver: maps the story's windows, colours and styles onto the
// text console, and reads keys and lines from its keyboard.
#include "screen/bccio.h"

#include <string>

#include "files/fileio.h"
#include "platform/console.h"
#include "platform/utf8.h"
#include "screen/screen.h"
#include "text/text.h"

namespace corvek {

namespace console = platform;

zword screen_started{};

namespace {

std::int16_t cursor_saved = 0;
std::int16_t saved_row = 0;
std::int16_t saved_col = 0;
std::int16_t current_fg = 7;
std::int16_t current_bg = 1;
std::int16_t current_style = 0;
std::int16_t default_fg = 7;
std::int16_t default_bg = 1;

// Console colour of story colours 2 to 9.
constexpr std::int16_t colour_map[8] = {0, 4, 2, 6, 1, 5, 3, 7};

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
    const rgb& c = palette[colour & 15];
    return static_cast<zword>(five(c.r) | (five(c.g) << 5) | (five(c.b) << 10));
}

// The console colours and attributes of the current colours and style. A
// style may combine reverse video, bold and italic; fixed pitch shows as
// it is.
void apply_colours_and_style() {
    int fg = current_fg;
    int bg = current_bg;
    int attributes = 0;
    if (current_style & 1) {
        fg = current_bg;
        bg = current_fg;
    }
    if (current_style & 2) {
        fg |= 8;
        attributes |= console::style_bold;
    }
    if (current_style & 4)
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

// Keeps the stream back-end's echo to the scrolling window's rows.
void note_lower_window() { console::set_lower_top(status_size + 1); }

void ring() { console::bell(); }

struct deadline {
    std::int16_t second;
    int millis;
};

deadline deadline_after(std::int16_t timeout) {
    console::clock_reading now = console::read_clock();
    // Signed 16-bit arithmetic, remainder with the sign of the dividend: a
    // deadline outside 0 to 59 never comes.
    auto sum = static_cast<std::int16_t>(now.second_of_minute + timeout);
    return deadline{static_cast<std::int16_t>(sum % 60), now.millis};
}

// The story's code for a key; 0 (after the bell) for a key it has none for.
int read_raw_key() {
    const int key = console::read_key();
    switch (key) {
    case 0x7F: return 8; // Delete sent as a character acts as backspace
    case console::key_up: return ZKEY_UP;
    case console::key_down: return ZKEY_DOWN;
    case console::key_left: return ZKEY_LEFT;
    case console::key_right: return ZKEY_RIGHT;
    case console::key_end: return ZKEY_END;
    case console::key_page_down: return ZKEY_PAGE_DOWN;
    case console::key_home: return ZKEY_HOME;
    case console::key_page_up: return ZKEY_PAGE_UP;
    default: break;
    }
    if (key >= console::key_f1 && key < console::key_f1 + 10)
        return ZKEY_F1 + (key - console::key_f1);
    if (key >= 0 && key < 0x80)
        return key;
    // A typed character reaches the story as its ZSCII code.
    if (key < console::key_up) {
        const int code = unicode_to_zscii(static_cast<char32_t>(key));
        if (code >= 0)
            return code;
    }
    ring();
    return 0;
}

// How long one poll of the timed wait blocks, at most: short against a
// second, long enough not to spin a core.
constexpr int POLL_MS = 10;

int read_key_until(deadline when) {
    for (;;) {
        console::clock_reading now = console::read_clock();
        if (!console::key_waiting() &&
            (now.second_of_minute != when.second || now.millis < when.millis)) {
            console::idle_wait(POLL_MS);
            continue;
        }
        if (!console::key_waiting())
            return -1;
        int key = read_raw_key();
        if (key != 0)
            return key;
    }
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

} // namespace

// --- Start, restart and exit -----------------------------------------------------
void display_size(std::int16_t asked_rows, std::int16_t asked_cols, int& rows, int& cols) {
    console::request_size(asked_rows, asked_cols);
    console::display_size(rows, cols);
}

void initialize_screen() {
    console::request_size(screen_rows, screen_cols);
    console::textmode(3);
    console::text_info info{};
    console::gettextinfo(&info);
    // The screen is never larger than the display, or it would be drawn
    // wrapping over itself.
    if (screen_rows <= 0 || screen_rows > info.screenheight)
        screen_rows = static_cast<std::int16_t>(info.screenheight);
    if (screen_cols <= 0 || screen_cols > info.screenwidth)
        screen_cols = static_cast<std::int16_t>(info.screenwidth);
    console::window(1, 1, screen_cols, screen_rows);
    console::_wscroll = 0;
    if (monochrome)
        default_bg = 0;
    clear_screen();
    move_cursor(1, 1);
    set_colours(1, 1);
    set_attribute(0);
    clear_screen();
    move_cursor(static_cast<std::int16_t>(screen_rows / 2 - 1),
                static_cast<std::int16_t>(static_cast<zword>(screen_cols - 13) / 2));
    console::cputs(VERSION_STRING);
    move_cursor(static_cast<std::int16_t>(screen_rows / 2),
                static_cast<std::int16_t>(static_cast<zword>(screen_cols - 24) / 2));
    console::cputs("The story is loading...");
    screen_started = 1;
    h_interpreter = 6;
}

void restart_screen() {
    cursor_saved = 0;
    if (datap == nullptr || data_size <= H_FLAGS2_LOW)
        return;
    datap[H_CONFIG] |= 0x20;
    if (h_type >= 4)
        datap[H_CONFIG] |= 0x09;
    datap[H_FLAGS2_LOW] &= static_cast<zbyte>(~0x08);
    set_default_true_colours();
}

void set_default_true_colours() {
    // Words 5 and 6 of the header extension table, when it has them.
    if (h_type < 5 || datap == nullptr || data_size < 0x38)
        return;
    const std::uint32_t table = static_cast<std::uint32_t>(datap[0x36] << 8 | datap[0x37]);
    if (table == 0 || table + 14 > data_size)
        return;
    const int words = datap[table] << 8 | datap[table + 1];
    if (words < 6)
        return;
    auto put = [table](int word, zword value) {
        datap[table + 2 * word] = static_cast<zbyte>(value >> 8);
        datap[table + 2 * word + 1] = static_cast<zbyte>(value & 0xFF);
    };
    put(5, true_colour_of(default_fg));
    put(6, true_colour_of(default_bg));
}

bool paging_enabled() { return console::is_interactive(); }

void reset_screen() {
    // On a pipe the story just ends: nobody is there to press a key.
    if (screen_started == 1 && !console::is_interactive()) {
        console::textmode(-1);
    } else if (screen_started == 1) {
        output_new_line();
        output_string("[Hit any key to exit.]");
        // The exit prompt must end even when the keys have run out.
        console::set_input_end_handler(nullptr);
        input_character(0);
        output_new_line();
        console::textmode(-1);
        clear_screen();
    }
    screen_started = 0;
}

// --- Windows and cursor ------------------------------------------------------------
void clear_screen() { console::clrscr(); }

void create_status_window() { note_lower_window(); }
void delete_status_window() { note_lower_window(); }
void select_status_window() { save_cursor_position(); }
void select_text_window() { restore_cursor_position(); }

void clear_line() {
    std::int16_t row = 0, column = 0;
    get_cursor_position(row, column);
    for (int c = column; c <= screen_cols; ++c)
        display_char(' ');
    move_cursor(row, column);
}

void clear_text_window() {
    console::text_info info{};
    console::gettextinfo(&info);
    clear_rows(status_size + 1, info.winbottom);
}

void clear_status_window() { clear_rows(1, status_size); }

void move_cursor(std::int16_t row, std::int16_t column) { console::gotoxy(column, row); }

std::uint32_t _gettextposition() {
    auto row = static_cast<std::uint32_t>(console::wherey()) & 0xFFFF;
    auto column = static_cast<std::uint32_t>(console::wherex()) & 0xFFFF;
    return row | (column << 16);
}

void get_cursor_position(std::int16_t& row, std::int16_t& column) {
    std::uint32_t position = _gettextposition();
    row = static_cast<std::int16_t>(position & 0xFFFF);
    column = static_cast<std::int16_t>(position >> 16);
}

void save_cursor_position() {
    if (cursor_saved == 0) {
        get_cursor_position(saved_row, saved_col);
        cursor_saved = 1;
    }
}

void restore_cursor_position() {
    if (cursor_saved == 1) {
        move_cursor(saved_row, saved_col);
        cursor_saved = 0;
    }
}

// --- Colours and styles ---------------------------------------------------------------
// Monochrome shows no story colours: everything keeps the default pair.
void set_colours(std::int16_t foreground, std::int16_t background) {
    auto console_colour = [](std::int16_t story, std::int16_t fallback) {
        if (story >= 2 && story <= 9 && !monochrome)
            return colour_map[story - 2];
        return fallback; // 1, and anything the window layer let through
    };
    current_fg = console_colour(foreground, default_fg);
    current_bg = console_colour(background, default_bg);
    apply_colours_and_style();
}

void set_true_colours(zword foreground, zword background) {
    auto console_colour = [](zword colour, std::int16_t current, std::int16_t fallback,
                             int count) {
        if (colour == TRUE_COLOUR_CURRENT)
            return current;
        if (colour == TRUE_COLOUR_DEFAULT || monochrome)
            return fallback;
        return nearest_colour(colour, count);
    };
    // The background takes only the eight dark colours.
    current_fg = console_colour(foreground, current_fg, default_fg, 16);
    current_bg = console_colour(background, current_bg, default_bg, 8);
    apply_colours_and_style();
}

// The style stays in force across colour changes, so that bold text stays
// bold whatever its colour.
void set_attribute(std::int16_t style) {
    current_style = style;
    apply_colours_and_style();
}

// --- Characters and scrolling ------------------------------------------------------------
void display_char(char32_t c) {
    if (c >= 0x80 && !console::can_show(c)) {
        const char* text = "?";
        for (const stand_in& s : stand_ins)
            if (s.ch == c)
                text = s.text;
        console::cputs(text);
        return;
    }
    console::putch(c);
    if (c == 10)
        console::putch('\r');
}


void scroll_line() {
    note_lower_window();
    int row = console::wherey();
    console::text_info info{};
    console::gettextinfo(&info);
    if (row == info.winbottom - info.wintop + 1) {
        int bottom = info.winbottom;
        console::window(info.winleft, status_size + 1, info.winright, bottom);
        console::movetext(info.winleft, status_size + 2, info.winright, bottom, info.winleft,
                          status_size + 1);
        console::window(info.winleft, bottom, info.winright, bottom);
        console::clrscr();
        console::window(info.winleft, info.wintop, info.winright, info.winbottom);
    } else {
        ++row;
    }
    move_cursor(static_cast<std::int16_t>(row), 1);
}

// --- Keyboard ---------------------------------------------------------------------------
std::int16_t input_character(std::int16_t timeout) {
    if (timeout == 0)
        return static_cast<std::int16_t>(read_raw_key());
    return static_cast<std::int16_t>(read_key_until(deadline_after(timeout)));
}

std::int16_t input_line(std::int16_t capacity, zbyte* buffer, std::int16_t timeout,
                        std::int16_t& count) {
    if (count < 0)
        count = 0;
    deadline when{};
    if (timeout != 0)
        when = deadline_after(timeout);
    for (;;) {
        int key = timeout == 0 ? read_raw_key() : read_key_until(when);
        if (key == -1)
            return -1;
        if (key == 0)
            continue;
        if (key == 8) {
            if (count <= 0) {
                ring();
                continue;
            }
            --count;
            std::int16_t row = 0, column = 0;
            get_cursor_position(row, column);
            move_cursor(row, static_cast<std::int16_t>(column - 1));
            get_cursor_position(row, column);
            console::cputs(" ");
            move_cursor(row, column);
            continue;
        }
        // Cursor and function keys end the line; typed characters with
        // ZSCII codes of 155 and up are text.
        const bool special = key >= 128 && key < 155;
        // A full line takes only a backspace; a line with no room at all
        // can still be ended, or the editor could never return.
        const bool ends_line = key == 13 || key == 10 || special;
        if (count >= capacity - 1 && !(capacity < 2 && ends_line)) {
            ring();
            continue;
        }
        if (key == 13 || key == 10) {
            scroll_line();
            return 10;
        }
        if (special)
            return static_cast<std::int16_t>(key);
        buffer[count] = static_cast<zbyte>(key);
        ++count;
        const char32_t shown = key >= 155 ? zscii_to_unicode(static_cast<zword>(key)) : key;
        display_char(shown != 0 ? shown : U'?');
    }
}

void reset_bccio() {
    screen_started = 0;
    cursor_saved = 0;
    saved_row = 0;
    saved_col = 0;
    current_fg = 7;
    current_bg = 1;
    current_style = 0;
    default_fg = 7;
    default_bg = 1;
}

} // namespace corvek
