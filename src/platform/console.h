// The text console that stands in for the DOS console library, keyboard
// services and clock: a screen of Unicode cells with the operations the
// driver relies on, on one of three back-ends (terminal, stream, memory).
// Nothing here knows about stories.
#pragma once

#include <cstdint>
#include <string>

namespace corvek::platform {

// --- Text screen (coordinates 1-based) ---------------------------------------
// The operations named after the DOS library take its order, as gotoxy says:
// column (x) before row (y), and left, top, right, bottom for a rectangle.
// The console's own operations, like the driver above it, take row first.
struct text_info {
    int winleft, wintop, winright, winbottom;
    int screenheight, screenwidth;
};

// The text modes textmode takes, by their DOS names.
enum text_mode : int {
    LASTMODE = -1, // the mode before the program took the display: gives it back
    C80 = 3,       // 80-column colour text: takes the display over (choosing a
                   // back-end if none was chosen)
};
void textmode(int mode);
void gettextinfo(text_info* info);
void window(int left, int top, int right, int bottom);
void gotoxy(int column, int row);
int wherex();
int wherey();
void clrscr();
// The PC's text colours, by their DOS names; the background takes 0 to 7.
// After them, the display's own foreground and background colours (a
// terminal's default colours, whatever its theme), which either may take.
enum colour : int {
    BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, LIGHTGRAY,
    DARKGRAY, LIGHTBLUE, LIGHTGREEN, LIGHTCYAN, LIGHTRED, LIGHTMAGENTA, YELLOW, WHITE,
    DISPLAY_FG, DISPLAY_BG,
};
// A dark colour with this added is its bright one (foreground only).
inline constexpr int BRIGHT = 8;
void textcolor(int colour);
void textbackground(int colour);
// False when the display shows no colours (a terminal without them).
bool has_colours();
// Text attributes (style_bold, style_italic) for later writes; clears and
// scrolls blank with none.
void textstyle(int style);
// Writes UTF-8 text; bytes 7, 8, 10 and 13 are bell, backspace, line feed
// and carriage return, as putch takes them.
void cputs(const char* text);
// Writes one character at the cursor with the same control rules.
void putch(char32_t ch);
// True when the back-end can show the character in one cell.
bool can_show(char32_t ch);
void movetext(int left, int top, int right, int bottom, int new_left, int new_top);
extern int _wscroll;

// First row of the scrolling (lower) region: the stream back-end shows what
// is drawn from this row down, and a terminal too small for the screen keeps
// the rows above it in view.
void set_lower_top(int row);
// The stream back-end also writes, once before each input, the rows of the
// region above the lower one that changed since the last input, from row
// first on (0: none), top row first; and with status, row 1 at every input.
void set_stream_upper_rows(int first, bool status);
// While held, those rows wait for the input after: the interpreter's own
// questions (a file name, Y/N) are no input of the story's.
void hold_stream_upper_rows(bool held);
// Cells drawn, cleared or scrolled in from now on belong to this layer (0 at
// start). The stream back-end writes only layer 0's cells of the scrolling
// region as lines; the rows of the other layers' cells there it writes as it
// writes the rows above the region, once before an input when they changed.
void set_layer(int layer);
// Whether the terminal shows its cursor (it does at start).
void set_cursor_shown(bool shown);
// Shows what has been drawn so far without waiting for a read: the
// terminal draws it, the stream back-end sends the lines it has finished.
void show_drawn();

// Shows what has been drawn now, as before a read (the terminal draws only
// then, the stream back-end writes its text then).
void show_now();

// The size the program means to use, 0 for the display's own. The stream
// back-end, which has no display of its own, takes it (else 255 by 80); the
// others keep their display's size. Call before textmode(C80).
void request_size(int rows, int cols);
// The smallest screen the program works with, whatever the display: a
// smaller one shows the part of the screen that fits.
void set_smallest_size(int rows, int cols);
// Chooses the back-end if none was chosen, without taking the display over,
// and gives the size textmode(C80) will find (after a key_resize, the size
// the screen can take now).
void display_size(int& rows, int& cols);
// Gives the screen a new size. The rows above the scrolling region stay
// where they are, as many as fit; the region keeps its rows that end at the
// cursor (or its first rows, with the cursor above it); columns are cut or
// added at the right, the new cells blank. The active window becomes the
// whole screen. Returns how far the region's rows moved (negative: up).
int resize_screen(int rows, int cols);
// False on the stream back-end, where nobody can read a screenful before the
// next one comes: there is no paging prompt and nothing to wait for at exit.
bool is_interactive();

// --- Keyboard and clock ---------------------------------------------------------
// A key is a Unicode character (the control keys as their codes: these four
// by name) or one of the special keys, numbered above every character.
inline constexpr int key_backspace = 8; // whichever code the terminal sends for it
inline constexpr int key_tab = 9;
inline constexpr int key_enter = 13;    // Ctrl-J too, and every back-end's line end
inline constexpr int key_escape = 27;
enum special_key : int {
    key_up = 0x110000,
    key_down,
    key_left,
    key_right,
    key_home,
    key_end,
    key_page_up,
    key_page_down,
    key_insert,
    key_delete,
    key_f1,
    key_f12 = key_f1 + 11,
    key_keypad_0,
    key_keypad_9 = key_keypad_0 + 9,
    // No key: the display has changed size, and display_size gives the
    // size the screen can take now (resize_screen).
    key_resize,
};
bool key_waiting();          // never blocks
int read_key();              // waits for the next key
// A key read takes one whole input line in the stream back-end: after the
// key it answered with, this drops the rest of that line (its line end
// included). Nothing on the other back-ends.
void drop_rest_of_line();
// Milliseconds on a clock that never goes back (the memory back-end: its
// test clock).
std::int64_t read_clock();
// Blocks until a key may be waiting or about ms milliseconds have passed.
void idle_wait(int ms);
void bell();
// Paints the whole screen again from its cells, as after Ctrl-L (the
// terminal forgets what it thinks it shows).
void redraw();

// Called when the key source has ended (end of standard input, or an empty
// memory queue). It normally ends the program; if it returns, the read
// answers 13.
using input_end_handler = void (*)();
void set_input_end_handler(input_end_handler handler);
// Called on SIGINT, SIGQUIT, SIGTERM and SIGHUP after the terminal has been
// restored, before the process exits.
using shutdown_hook = void (*)();
void set_shutdown_hook(shutdown_hook hook);

// --- Back-end selection ------------------------------------------------------------
enum class backend_kind { none, terminal, stream, memory };
backend_kind current_backend();
// For tests: a screen of rows x cols cells, however small (the smallest size
// holds only once memory_resize has changed the display), keys from a
// queue, a set clock.
void use_memory_console(int rows, int cols);
// Puts the console back to "no back-end chosen" (for tests).
void reset_console();

// --- Memory back-end inspection and control (tests) -------------------------------
enum text_style : int {
    style_bold = 1,
    style_italic = 2,
};
struct cell {
    char32_t ch;
    std::uint8_t fg;    // 0 to 15, DISPLAY_FG or DISPLAY_BG
    std::uint8_t bg;    // 0 to 7, DISPLAY_FG or DISPLAY_BG
    std::uint8_t style; // text_style bits
    std::uint8_t layer; // set_layer's layer when it was drawn
};
cell memory_cell(int row, int column);
// What the screen shows in a cell, on any back-end (a blank cell off the screen).
cell cell_at(int row, int column);
std::string memory_row_text(int row); // the row as UTF-8, trailing blanks kept
// Queues the characters of UTF-8 text as keys, available from the clock time
// at_ms on (default: at once).
void memory_push_keys(const std::string& text, std::int64_t at_ms = -1);
// Queues one key (a character or a special_key).
void memory_push_key(int key, std::int64_t at_ms = -1);
// The memory display changes size, as a terminal window does: a
// key_resize is queued when the screen could take another size.
void memory_resize(int rows, int cols);
void memory_set_clock(std::int64_t ms);
// Every wait that finds no key due lasts ms longer than asked, as on a busy
// machine whose polls come late.
void memory_set_wait_slack(int ms);
std::int64_t memory_clock();
int memory_bells();
int memory_redraws();

} // namespace corvek::platform
