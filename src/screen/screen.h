// Windows, cursor, status line and paging on top of the console driver.
#pragma once

#include <cstdint>

#include "core/extern.h"

namespace corvek {

void select_window(zword window);
void set_status_size(zword lines);
void erase_window(zword window);
void erase_line(zword value);
void set_cursor_position(zword row, zword column);
// get_cursor: the cursor's row and column (from 1) into words 0 and 1 of array.
void get_cursor(zword array);
void display_status_line();
void blank_status_line();
void pad_status_line(std::int16_t column);

// Screen output of characters (1 to 9 are style codes). Interpreter texts
// come as UTF-8.
void output_char(char32_t c);
void output_string(const char32_t* text);
void output_string(const char* text);
void output_line(const char* text);
void output_new_line();

// Writes the screen's size into the header (the story reads it there).
void write_screen_size();
// After the screen took a new size (old_rows, old_cols: its size before;
// moved: the rows the lower window's text moved by): the windows, the line
// being written and, for the story, the header or the status line follow it.
void screen_resized(std::int16_t old_rows, std::int16_t old_cols, int moved);

void print_window(int count, const zword* operands);
void set_font_attribute(zword font);
void set_colour_attribute(zword foreground, zword background);
// set_true_colour: 15-bit colours, or TRUE_COLOUR_DEFAULT / _CURRENT.
void set_true_colour_attribute(zword foreground, zword background);

} // namespace corvek
