// The curses side of the terminal back-end. Private to platform/.
#pragma once

#include <cstdint>

#include "platform/console.h"

namespace corvek::platform {

namespace tty {

// Starts curses on standard input and output; false when it cannot. On
// success rows and cols hold the terminal's size.
bool start(int& rows, int& cols);
// Gives the terminal back (safe to call more than once).
void stop();
bool active();
// Draws one cell (1-based); nothing reaches the terminal before show().
void put(int row, int column, cell c);
// Puts the cursor at (row, column) and sends every pending change.
void show(int row, int column);
void beep();
// True when the terminal's locale can draw the character in one cell.
bool can_show(char32_t ch);
// Keys as the console hands them on: characters and special_key codes.
bool key_waiting();
// Waits for a key; -1 when the terminal gives no more input.
int read_key();
// Waits up to ms milliseconds for a key.
void wait(int ms);

} // namespace tty
} // namespace corvek::platform
