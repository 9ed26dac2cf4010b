// The terminal back-end on ncursesw: cells drawn as Unicode characters in the
// PC colours, keys handed back as characters and special keys.
#define NCURSES_WIDECHAR 1
#include "platform/terminal.h"

#include <curses.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>

namespace corvek::platform::tty {

namespace {

SCREEN* term = nullptr;
bool running = false;
bool colour = false;
bool bright_colours = false; // the terminal has 16 foreground colours
bool pair_ready[16][8] = {};
bool utf8 = false;       // the locale draws and reads Unicode
std::deque<int> pending; // keys already translated

// PC colour number (0 to 7) to curses colour.
constexpr short curses_colour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void use_utf8_locale() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

attr_t attributes_for(cell c, short& pair) {
    int fg = c.fg & 15;
    int bg = c.bg & 7;
    pair = 0;
    if (!colour) {
        // Without colours a light background reads as reverse video.
        attr_t a = A_NORMAL;
        if (bg == 7 || (bg != 0 && (fg & 7) == 0))
            a |= A_REVERSE;
        if (fg >= 8)
            a |= A_BOLD;
        return a;
    }
    attr_t a = A_NORMAL;
    int shown_fg = fg;
    if (!bright_colours && fg >= 8) {
        a |= A_BOLD;
        shown_fg = fg & 7;
    }
    pair = static_cast<short>(1 + shown_fg * 8 + bg);
    if (!pair_ready[shown_fg][bg]) {
        short f = curses_colour[shown_fg & 7];
        if (shown_fg >= 8)
            f = static_cast<short>(f + 8);
        init_pair(pair, f, curses_colour[bg]);
        pair_ready[shown_fg][bg] = true;
    }
    return a;
}

// Turns one curses key into the console's keys.
void translate(int status, wint_t key) {
    if (status == KEY_CODE_YES) {
        switch (key) {
        case KEY_UP: pending.push_back(key_up); break;
        case KEY_DOWN: pending.push_back(key_down); break;
        case KEY_LEFT: pending.push_back(key_left); break;
        case KEY_RIGHT: pending.push_back(key_right); break;
        case KEY_HOME: case KEY_A1: pending.push_back(key_home); break;
        case KEY_END: case KEY_C1: pending.push_back(key_end); break;
        case KEY_PPAGE: case KEY_A3: pending.push_back(key_page_up); break;
        case KEY_NPAGE: case KEY_C3: pending.push_back(key_page_down); break;
        case KEY_B2: pending.push_back(key_keypad_0 + 5); break;
        case KEY_IC: pending.push_back(key_insert); break;
        case KEY_DC: pending.push_back(key_delete); break;
        case KEY_BACKSPACE: pending.push_back(8); break;
        case KEY_ENTER: pending.push_back(13); break;
        default:
            if (key >= static_cast<wint_t>(KEY_F(1)) && key <= static_cast<wint_t>(KEY_F(12)))
                pending.push_back(key_f1 + static_cast<int>(key - KEY_F(1)));
            // Anything else (a resize, a mouse report) is no key.
            break;
        }
        return;
    }
    pending.push_back(static_cast<int>(key));
}

bool input_gone = false; // the terminal stopped giving input (closed)

// Takes one key from curses within timeout_ms (-1: wait); true if one came.
bool fetch(int timeout_ms) {
    wtimeout(stdscr, timeout_ms);
    wint_t key = 0;
    errno = 0;
    int status = wget_wch(stdscr, &key);
    if (status == ERR) {
        // A blocking read fails only when the terminal is gone.
        if (timeout_ms < 0 && errno != EINTR)
            input_gone = true;
        return false;
    }
    translate(status, key);
    return true;
}

} // namespace

bool start(int& rows, int& cols) {
    if (running)
        return true;
    use_utf8_locale();
    term = newterm(nullptr, stdout, stdin);
    if (term == nullptr)
        return false;
    set_term(term);
    running = true;
    cbreak(); // Ctrl-C stays a signal
    noecho();
    nonl();   // Enter arrives as 13
    keypad(stdscr, TRUE);
    set_escdelay(25);
    scrollok(stdscr, FALSE);
    idlok(stdscr, TRUE);
    colour = has_colors() && start_color() == OK && COLOR_PAIRS >= 129;
    bright_colours = colour && COLORS >= 16;
    std::memset(pair_ready, 0, sizeof pair_ready);
    pending.clear();
    input_gone = false;
    getmaxyx(stdscr, rows, cols);
    if (rows < 1 || cols < 1) {
        stop();
        return false;
    }
    return true;
}

void stop() {
    if (!running)
        return;
    running = false;
    endwin();
    std::fflush(stdout);
}

bool active() { return running; }

void put(int row, int column, cell c) {
    if (!running)
        return;
    short pair = 0;
    attr_t a = attributes_for(c, pair);
    wchar_t glyph[2] = {static_cast<wchar_t>(c.ch), L'\0'};
    cchar_t shown;
    setcchar(&shown, glyph, a, pair, nullptr);
    // The bottom-right cell reports an error (no room to advance) but is drawn.
    mvwadd_wch(stdscr, row - 1, column - 1, &shown);
}

void show(int row, int column) {
    if (!running)
        return;
    wmove(stdscr, row - 1, column - 1);
    wrefresh(stdscr);
}

void beep() {
    if (running)
        ::beep();
}

bool key_waiting() {
    if (!running)
        return false;
    while (pending.empty() && fetch(0)) {
    }
    return !pending.empty();
}

bool can_show(char32_t ch) {
    if (!utf8)
        return ch < 0x80;
    return ::wcwidth(static_cast<wchar_t>(ch)) == 1;
}

int read_key() {
    while (pending.empty()) {
        if (!running || input_gone)
            return -1;
        fetch(-1);
    }
    int b = pending.front();
    pending.pop_front();
    return b;
}

void wait(int ms) {
    if (running && pending.empty())
        fetch(ms);
}

} // namespace corvek::platform::tty
