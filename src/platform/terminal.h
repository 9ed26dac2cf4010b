// The curses side of the terminal back-end. Private to platform/.
#pragma once

#include <cstdint>

#include "platform/console.h"

namespace corvek::platform {

namespace tty {

// True when standard input and output make a terminal that can address the
// cursor; rows and cols then hold its size. Sends nothing to it.
bool probe(int& rows, int& cols);
// Starts curses on standard input and output; false when it cannot. On
// success rows and cols hold the terminal's size.
bool start(int& rows, int& cols);
// Gives the terminal back (safe to call more than once).
void stop();
bool active();
// True when the terminal shows colours.
bool has_colours();
// The terminal's size now (it changes when the terminal is resized).
void size(int& rows, int& cols);
// True once after each change of the terminal's size.
bool take_resize();
// Blanks the terminal before everything is drawn again.
void erase();
// Makes the next refresh repaint every cell, whatever the terminal shows.
void forget();
// Draws count cells on terminal row row (1-based) from column 1; nothing
// reaches the terminal before show().
void draw_row(int row, const cell* cells, int count);
// Whether the cursor is seen, from the next show() on.
void show_cursor(bool visible);
// Puts the cursor at (row, column) and sends every pending change at once.
void show(int row, int column);
void beep();
// True when the terminal's locale can draw the character in one cell.
bool can_show(char32_t ch);
// Keys as the console hands them on: characters and special_key codes.
bool key_waiting();
// What read_key gives when the terminal was resized before a key came.
inline constexpr int no_key = -2;
// Waits for a key; -1 when the terminal gives no more input, no_key after a
// resize.
int read_key();
// Waits up to ms milliseconds for a key.
void wait(int ms);

} // namespace tty
} // namespace corvek::platform
