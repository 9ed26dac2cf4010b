// The display side of the terminal back-end: curses on a terminal
// (terminal.cpp), or xterm.js in a web page (browser.cpp) in the browser
// build. Private to platform/.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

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
// A cell's colours (sanitised, 0 to DISPLAY_BG) as a terminal draws them: it
// has its own colours only as their pair, so text in its background colour,
// or on its foreground colour, is drawn as that pair the other way round, in
// reverse video. True when it is to be drawn reversed.
inline bool reversed_for_display(int& fg, int& bg) {
    if (fg != DISPLAY_BG && bg != DISPLAY_FG)
        return false;
    std::swap(fg, bg);
    if (fg == DISPLAY_BG)
        fg = DISPLAY_FG;
    if (bg == DISPLAY_FG)
        bg = DISPLAY_BG;
    return true;
}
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

// True when the display keeps the lower window's text as lines beside the
// screen, as the page does for screen readers; a terminal does not.
bool keeps_text();
// A finished line of the lower window, UTF-8, without its line end.
void add_line(const std::string& text);
// The unfinished line when a read starts (a prompt), shown until the next
// line or prompt takes its place.
void show_prompt(const std::string& text);

} // namespace tty
} // namespace corvek::platform
