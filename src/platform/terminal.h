// The curses side of the terminal back-end, and the code page 437 glyph table
// that the terminal and stream back-ends share. Private to platform/.
#pragma once

#include <cstdint>

#include "platform/console.h"

namespace corvek::platform {

// Unicode glyph shown for a code page 437 byte.
char32_t cp437_to_unicode(std::uint8_t byte);
// The code page 437 byte for a Unicode character, or -1 when it has none.
int unicode_to_cp437(char32_t ch);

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
// Key bytes in the DOS form: extended keys as 0 or 0xE0, then the scan code.
bool key_waiting();
// Waits for a key byte; -1 when the terminal gives no more input.
int read_byte();
// Waits up to ms milliseconds for a key.
void wait(int ms);

} // namespace tty
} // namespace corvek::platform
