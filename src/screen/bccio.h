// The console driver: text screen, colours and styles, the keyboard and the
// line editor, on top of the platform console.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

#include "core/extern.h"

namespace corvek {

// Key codes delivered by the keyboard half. Backspace and Delete both give
// 8; the PC's grey keys give the codes of the keypad keys they share.
inline constexpr int ZKEY_BACKSPACE = 8;
inline constexpr int ZKEY_ENTER = 10;   // what the line editor returns for Enter
inline constexpr int ZKEY_RETURN = 13;  // what a key read gives for Enter
inline constexpr int ZKEY_ESCAPE = 27;
inline constexpr int ZKEY_UP = 129;
inline constexpr int ZKEY_DOWN = 130;
inline constexpr int ZKEY_LEFT = 131;
inline constexpr int ZKEY_RIGHT = 132;
inline constexpr int ZKEY_F1 = 133;
inline constexpr int ZKEY_F10 = 142;
inline constexpr int ZKEY_F12 = 144;
inline constexpr int ZKEY_KEYPAD_0 = 145; // also Insert
inline constexpr int ZKEY_END = 146;      // keypad 1
inline constexpr int ZKEY_PAGE_DOWN = 148; // keypad 3
inline constexpr int ZKEY_HOME = 152;      // keypad 7
inline constexpr int ZKEY_PAGE_UP = 154;   // keypad 9

// The smallest screen a story is told of, whatever the display: the
// smallest Infocom wrote for. A smaller display shows the part that fits.
inline constexpr int MIN_SCREEN_ROWS = 12;
inline constexpr int MIN_SCREEN_COLS = 40;

// The size the screen will have for the size asked (0: the display's own),
// found before the display is taken over.
void display_size(std::int16_t asked_rows, std::int16_t asked_cols, int& rows, int& cols);
void initialize_screen();
void restart_screen();
void reset_screen();
void clear_screen();
void create_status_window();
void delete_status_window();
void select_status_window();
void select_text_window();
void clear_line();
void clear_text_window();
void clear_status_window();
void move_cursor(std::int16_t row, std::int16_t column);
void get_cursor_position(std::int16_t& row, std::int16_t& column);
void save_cursor_position();
void restore_cursor_position();
void set_colours(std::int16_t foreground, std::int16_t background);
// True colours: 15 bits, red lowest; these two values mean the default
// colour and the colour in use.
inline constexpr zword TRUE_COLOUR_DEFAULT = 0xFFFF;
inline constexpr zword TRUE_COLOUR_CURRENT = 0xFFFE;
// Shows the nearest colours of the console's palette.
void set_true_colours(zword foreground, zword background);
// Gives the header extension table the true colours of the default pair.
void set_default_true_colours();
// Text styles, as the story gives them: 0 plain, or any of these bits.
inline constexpr int STYLE_REVERSE = 1;
inline constexpr int STYLE_BOLD = 2;
inline constexpr int STYLE_ITALIC = 4;
inline constexpr int STYLE_FIXED = 8;
void set_attribute(std::int16_t style);
// Shows a Unicode character at the cursor (10 also returns to column 1); a
// character the console cannot show is written as its plain-text stand-in.
void display_char(char32_t c);
// Whether the console can show the character, and whether a player can type it.
bool can_display(char32_t c);
bool can_type(char32_t c);
void scroll_line();
// What ends a line the player typed, and the line that comes before the
// line editor's prompt after a timeout routine printed: scroll_line, or in
// version 6 the current window's own line end.
void set_input_new_line(void (*new_line)());
// The last column the line editor may use (0: the screen's last); version 6
// keeps it to the current window.
void set_input_last_column(int column);

// Version 6 draws its windows in rectangles of the screen, in screen
// coordinates: cleared in the current colours, or scrolled up by lines
// (down when negative) with blanks where the text left.
void clear_area(int top, int left, int bottom, int right);
void scroll_area(int top, int left, int bottom, int right, int lines);
// The first row of the scrolling window (the lower window, or version 6's
// window 0): the stream back-end writes the text drawn from there down.
void set_scroll_region_top(int row);
// The version 6 window whose cells are drawn from now on: the stream
// back-end writes window 0's text as lines and the other windows' changed
// rows before each input.
void set_window_layer(int window);
// Hides the cursor (set_cursor -1) or shows it again (-2).
void show_cursor(bool shown);
// Version 6's colour numbers as true colours (1: the default foreground or
// background), NO_SUCH_COLOUR for a number the screen has not; and the
// number of the default colour.
inline constexpr zword NO_SUCH_COLOUR = 0xFFFF;
zword colour_number_true(zword colour, bool background);
zword default_colour_number(bool background);
// False when the console is a pipe: nobody pages through the text there.
bool paging_enabled();
// The screen as drawn so far reaches the display now, not at the next read.
void update_screen();
// What has been drawn reaches the display, as text comes (buffer_screen 0):
// the terminal draws it, a pipe gets the lines finished.
void show_drawn_text();
// While the interpreter asks its own question (a file name, Y/N), a pipe
// gets the upper window and the status line at the story's next input.
void hold_upper_window_rows(bool held);

// Keyboard half. Timeouts are in tenths of a second; 0 (or less) waits
// without limit.
std::int16_t input_character(std::int16_t timeout);

// What the line editor keeps for one line across the calls between which a
// timeout routine runs. A fresh one starts a line.
struct line_edit {
    // Codes of 129 and up that end the line as Enter does (the story's
    // terminating characters); set by the caller.
    std::bitset<256> terminators;

    // The editor's own, from the first call on.
    struct shown_cell {
        char32_t ch;
        std::uint8_t fg, bg, style;
    };
    bool started = false;
    bool plain = false;               // a pipe: the line is shown once, as it ends
    int echoed = 0;                   // characters of it shown after the prompt
    std::vector<shown_cell> prompt; // the row left of the line when it began
    std::int16_t row = 0, column = 0; // where the line's view starts
    std::int16_t last_column = 0;     // where it ends
    int cursor = 0;                   // in the line
    int first_shown = 0;              // first character in view
    int drawn = 0;                    // cells the view covers
    std::int16_t left_row = 0, left_column = 0; // the cursor at a timeout
    int recalled = -1;                // history entry in the line, -1: none
    std::vector<zbyte> draft;         // the line as it was before recalling
};
// Edits count characters of ZSCII in buffer, taking at most capacity - 1;
// returns the terminating key (10 for Enter), or -1 when the time ran out,
// with the line left in place for the next call with the same edit.
std::int16_t input_line(std::int16_t capacity, zbyte* buffer, std::int16_t timeout,
                        std::int16_t& count, line_edit& edit);

// Program-start state of the driver (for tests).
void reset_bccio();

} // namespace corvek
