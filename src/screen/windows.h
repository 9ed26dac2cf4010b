// The eight windows of version 6 on the character screen: their places and
// sizes (one unit is one cell), cursors, margins, attributes and the
// opcodes that set them, the text drawn in them and the pictures marked.
#pragma once

#include <cstdint>

#include "core/extern.h"

namespace corvek {

inline constexpr int WINDOW_COUNT = 8;
// A window operand of -3 means the current window.
inline constexpr zword THIS_WINDOW = 0xFFFD;

// The properties, numbered as get_wind_prop and put_wind_prop take them.
enum window_property : int {
    WINDOW_Y,
    WINDOW_X,
    WINDOW_HEIGHT,
    WINDOW_WIDTH,
    WINDOW_CURSOR_Y,
    WINDOW_CURSOR_X,
    WINDOW_LEFT_MARGIN,
    WINDOW_RIGHT_MARGIN,
    WINDOW_INTERRUPT_ROUTINE,
    WINDOW_INTERRUPT_COUNTDOWN,
    WINDOW_TEXT_STYLE,
    WINDOW_COLOUR_DATA,
    WINDOW_FONT_NUMBER,
    WINDOW_FONT_SIZE,
    WINDOW_ATTRIBUTES,
    WINDOW_LINE_COUNT,
    WINDOW_TRUE_FOREGROUND,
    WINDOW_TRUE_BACKGROUND,
    WINDOW_PROPERTIES
};

// Attribute bits, as window_style sets them.
inline constexpr zword WINDOW_WRAPS = 0x01;      // text wraps at the right margin
inline constexpr zword WINDOW_SCROLLS = 0x02;    // and scrolls at the bottom
inline constexpr zword WINDOW_TRANSCRIBED = 0x04; // it goes to the transcript
inline constexpr zword WINDOW_BUFFERED = 0x08;   // it is word-wrapped

// One window. Places and sizes are kept as the story gave them (a window
// may lie partly off the screen); only the cells on the screen are drawn.
struct window {
    zword y, x;           // top left, from 1
    zword height, width;
    zword cursor_y, cursor_x; // within the window, from 1
    zword left_margin, right_margin;
    zword interrupt_routine;  // packed; called when the countdown runs out
    zword interrupt_countdown;
    zword style;
    zword foreground, background; // colour numbers
    zword font;
    zword attributes;
    zword line_count;             // signed: lines since the last input
    zword true_foreground, true_background;
};

struct window_set {
    window at[WINDOW_COUNT];
    zword current;
    zword mouse_window;    // mouse_window's choice; there is no mouse
    zword screen_mode;     // buffer_screen: 0 drawn as text comes, 1 at input
    bool cursor_hidden;    // set_cursor -1 and -2
    std::uint8_t interrupts_due; // bit n: window n's countdown ran out
};
extern window_set windows;

// Puts the windows as a story finds them at start and at every restart:
// window 0 the whole screen, every other window 0 x 0 at 1, 1.
void start_windows();
// Program-start state of this module (for tests).
void reset_windows();
// The window a window operand names (-3: the current one); stops the story
// for a number outside 0 to 7.
window& window_named(zword number);
zword window_property_value(const window& w, int property);

// What the text layer sees of the current window: the columns of a line
// between its margins, and the newline interrupts due, run when the output
// buffer is consistent again.
std::int16_t window_line_width();
void run_newline_interrupts();

// The screen output of text in version 6 (called by output_char and
// output_new_line).
void window_output_char(char32_t c);
void window_new_line();
// After text reached the screen: buffer_screen's mode 0 shows it now.
void window_text_drawn();
// Before an input: the line counts go back to 0 and the console's cursor
// stands where the current window's cursor is. After a line input the
// current window's cursor follows the console's.
void windows_before_input();
void windows_after_input();

// After the screen took a new size (old_rows, old_cols: its size before;
// moved: the rows window 0's text moved by).
void windows_resized(int old_rows, int old_cols, int moved);

// Opcodes, and the version 6 forms of older ones.
void split_windows(zword units);
void select_v6_window(zword number);
void erase_v6_window(zword number);
void erase_v6_line(zword value);
void set_v6_cursor(int count, const zword* operands);
void get_v6_cursor(zword array);
void set_v6_colour(int count, const zword* operands);
void set_v6_text_style(zword style);
void set_v6_font(zword font);
void set_v6_buffer_mode(zword mode);
void set_v6_true_colour(int count, const zword* operands);
// print_table in version 6: the column its rows start at, and the step to
// the next row, below at that column (the window scrolls at its bottom).
zword v6_table_column();
void v6_table_next_row(zword column);
void set_window_margins(int count, const zword* operands);
void move_window(int count, const zword* operands);
void resize_window(int count, const zword* operands);
void set_window_style(int count, const zword* operands);
void load_window_property(zword number, zword property);
void store_window_property(zword number, zword property, zword value);
void scroll_window(zword number, zword units);
void read_mouse(zword array);
void set_mouse_window(int count, const zword* operands);
void print_form(zword table);
void make_menu();
void buffer_screen(zword mode);
void draw_picture(int count, const zword* operands);
void erase_picture(int count, const zword* operands);
void picture_data(zword number, zword array);

} // namespace corvek
