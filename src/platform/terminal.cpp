// The terminal back-end on ncursesw: cells drawn as Unicode characters in the
// PC colours with bold and italic, keys handed back as characters and special
// keys whatever escape sequences the terminal sends for them.
#define NCURSES_WIDECHAR 1
#include "platform/terminal.h"

#include <curses.h>
#include <term.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <utility>
#include <string>
#include <vector>

// term.h names its capabilities by macros that are the console's key names.
#undef key_up
#undef key_down
#undef key_left
#undef key_right
#undef key_home
#undef key_end
#undef key_f1
#undef key_f12
#undef key_backspace
#undef key_enter

namespace corvek::platform::tty {

namespace {

SCREEN* term = nullptr;
bool running = false;
bool colour = false;
bool bright_colours = false; // the terminal has 16 foreground colours
bool own_colours = false;    // it draws in its own default colours (-1)
bool has_italic = false;     // else italic is underlined
// Colour pair of each pair of console colours (the PC's 16 and the
// display's two), 0: none yet.
constexpr int CONSOLE_COLOURS = DISPLAY_BG + 1;
short pair_of[CONSOLE_COLOURS][CONSOLE_COLOURS] = {};
short next_pair = 1;
bool utf8 = false;           // the locale draws and reads Unicode
std::deque<int> pending;     // keys already translated
bool resized = false;
bool cursor_seen = true; // as curses was last told
std::vector<cchar_t> row_cells;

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

bool has_string(const char* capability) {
    const char* value = tigetstr(capability);
    return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

// The curses colour of a console colour: the display's own are the
// terminal's defaults, or white on black where it has none.
short curses_colour_of(int c) {
    if (c == DISPLAY_FG)
        return own_colours ? -1 : COLOR_WHITE;
    if (c == DISPLAY_BG)
        return own_colours ? -1 : COLOR_BLACK;
    return static_cast<short>(curses_colour[c & 7] + (c >= 8 ? 8 : 0));
}

// A pair for the colours, made on first use. A terminal with few pairs
// that has run out gives the colours' background with another foreground.
short pair_for(int fg, int bg) {
    short& pair = pair_of[fg][bg];
    if (pair != 0)
        return pair;
    if (next_pair < COLOR_PAIRS && init_pair(next_pair, curses_colour_of(fg), curses_colour_of(bg)) == OK) {
        pair = next_pair++;
        return pair;
    }
    for (const auto& by_fg : pair_of)
        if (by_fg[bg] != 0)
            return by_fg[bg];
    return 0;
}

attr_t attributes_for(cell c, short& pair) {
    int fg = c.fg < CONSOLE_COLOURS ? c.fg : c.fg & 15;
    int bg = c.bg < CONSOLE_COLOURS ? c.bg : c.bg & 7;
    attr_t a = A_NORMAL;
    if (c.style & style_bold)
        a |= A_BOLD;
    if (c.style & style_italic)
        a |= has_italic ? A_ITALIC : A_UNDERLINE;
    if (reversed_for_display(fg, bg))
        a |= A_REVERSE;
    pair = 0;
    if (!colour) {
        // Without colours a light background reads as reverse video.
        if (bg < BRIGHT && (bg == LIGHTGRAY || (bg != BLACK && fg < DISPLAY_FG && (fg & 7) == BLACK)))
            a |= A_REVERSE;
        if (fg >= BRIGHT && fg < DISPLAY_FG)
            a |= A_BOLD;
        return a;
    }
    if (!bright_colours && fg >= BRIGHT && fg < DISPLAY_FG) {
        a |= A_BOLD;
        fg &= 7;
    }
    if (!bright_colours && bg >= BRIGHT && bg < DISPLAY_FG)
        bg &= 7;
    pair = pair_for(fg, bg);
    return a;
}

// Codes given to sequences that curses has no key code for.
constexpr int KEYPAD_CODE = 0x3000;      // + digit
constexpr int KEYPAD_CHAR_CODE = 0x3100; // + the character of the key

// Sequences the terminal's description may lack: what xterm, rxvt,
// tmux/screen and the Linux console send for the keys, plain, in
// application mode and with modifiers.
void define_extra_keys() {
    struct sequence {
        const char* text;
        int code;
    };
    static const sequence plain[] = {
        {"\033[A", KEY_UP},      {"\033[B", KEY_DOWN},    {"\033[C", KEY_RIGHT},
        {"\033[D", KEY_LEFT},    {"\033OA", KEY_UP},      {"\033OB", KEY_DOWN},
        {"\033OC", KEY_RIGHT},   {"\033OD", KEY_LEFT},    {"\033[H", KEY_HOME},
        {"\033[F", KEY_END},     {"\033OH", KEY_HOME},    {"\033OF", KEY_END},
        {"\033[1~", KEY_HOME},   {"\033[4~", KEY_END},    {"\033[7~", KEY_HOME},
        {"\033[8~", KEY_END},    {"\033[2~", KEY_IC},     {"\033[3~", KEY_DC},
        {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},  {"\033[E", KEY_B2},
        {"\033OE", KEY_B2},      {"\033[G", KEY_B2},      {"\033OP", KEY_F(1)},
        {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},    {"\033OS", KEY_F(4)},
        {"\033[11~", KEY_F(1)},  {"\033[12~", KEY_F(2)},  {"\033[13~", KEY_F(3)},
        {"\033[14~", KEY_F(4)},  {"\033[15~", KEY_F(5)},  {"\033[17~", KEY_F(6)},
        {"\033[18~", KEY_F(7)},  {"\033[19~", KEY_F(8)},  {"\033[20~", KEY_F(9)},
        {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)}, {"\033[24~", KEY_F(12)},
        {"\033[[A", KEY_F(1)},   {"\033[[B", KEY_F(2)},   {"\033[[C", KEY_F(3)},
        {"\033[[D", KEY_F(4)},   {"\033[[E", KEY_F(5)},   {"\033[a", KEY_UP},
        {"\033[b", KEY_DOWN},    {"\033[c", KEY_RIGHT},   {"\033[d", KEY_LEFT},
        {"\033Oa", KEY_UP},      {"\033Ob", KEY_DOWN},    {"\033Oc", KEY_RIGHT},
        {"\033Od", KEY_LEFT},    {"\033OM", KEY_ENTER},
    };
    for (const sequence& s : plain)
        define_key(s.text, s.code);
    // The application keypad: digits, and the other keys as their characters.
    for (int digit = 0; digit <= 9; ++digit) {
        const char text[] = {'\033', 'O', static_cast<char>('p' + digit), '\0'};
        define_key(text, KEYPAD_CODE + digit);
    }
    static const struct {
        char final;
        char key;
    } keypad_chars[] = {{'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'},
                        {'n', '.'}, {'o', '/'}, {'X', '='}};
    for (const auto& k : keypad_chars) {
        const char text[] = {'\033', 'O', k.final, '\0'};
        define_key(text, KEYPAD_CHAR_CODE + k.key);
    }
    // Modified keys: CSI 1;m X and CSI n;m ~, taken as the key itself.
    static const sequence letters[] = {
        {"A", KEY_UP},    {"B", KEY_DOWN},  {"C", KEY_RIGHT}, {"D", KEY_LEFT},
        {"H", KEY_HOME},  {"F", KEY_END},   {"P", KEY_F(1)},  {"Q", KEY_F(2)},
        {"R", KEY_F(3)},  {"S", KEY_F(4)},
    };
    static const sequence numbers[] = {
        {"2", KEY_IC},     {"3", KEY_DC},     {"5", KEY_PPAGE},  {"6", KEY_NPAGE},
        {"15", KEY_F(5)},  {"17", KEY_F(6)},  {"18", KEY_F(7)},  {"19", KEY_F(8)},
        {"20", KEY_F(9)},  {"21", KEY_F(10)}, {"23", KEY_F(11)}, {"24", KEY_F(12)},
        {"1", KEY_HOME},   {"4", KEY_END},
    };
    for (int modifier = 2; modifier <= 8; ++modifier) {
        const std::string m = std::to_string(modifier);
        for (const sequence& s : letters)
            define_key(("\033[1;" + m + s.text).c_str(), s.code);
        for (const sequence& s : numbers)
            define_key(("\033[" + std::string(s.text) + ";" + m + "~").c_str(), s.code);
    }
}

// Extended key names of the terminal's description (kUP5, kDC3, ...): the
// key with a modifier, taken as the key itself.
int named_key(wint_t key) {
    const char* name = keyname(static_cast<int>(key));
    if (name == nullptr)
        return -1;
    static const struct {
        const char* prefix;
        int key;
    } names[] = {
        {"kUP", key_up},       {"kDN", key_down},      {"kLFT", key_left},
        {"kRIT", key_right},   {"kHOM", key_home},     {"kEND", key_end},
        {"kPRV", key_page_up}, {"kNXT", key_page_down}, {"kIC", key_insert},
        {"kDC", key_delete},
    };
    for (const auto& n : names) {
        const std::size_t length = std::strlen(n.prefix);
        if (std::strncmp(name, n.prefix, length) == 0 &&
            (name[length] == '\0' || (name[length] >= '2' && name[length] <= '8')))
            return n.key;
    }
    return -1;
}

// What the terminal sends, as curses decodes it, to the console's keys. A
// character is a key as it is (the console turns DEL into Backspace); the
// codes below are curses's, and the function keys and the sequences of
// define_extra_keys and named_key follow in translate.
struct curses_key {
    int code;
    int key;
};
constexpr curses_key curses_keys[] = {
    {KEY_UP, key_up},          {KEY_SR, key_up},
    {KEY_DOWN, key_down},      {KEY_SF, key_down},
    {KEY_LEFT, key_left},      {KEY_SLEFT, key_left},
    {KEY_RIGHT, key_right},    {KEY_SRIGHT, key_right},
    {KEY_HOME, key_home},      {KEY_SHOME, key_home},
    {KEY_END, key_end},        {KEY_SEND, key_end},
    {KEY_PPAGE, key_page_up},  {KEY_SPREVIOUS, key_page_up},
    {KEY_NPAGE, key_page_down}, {KEY_SNEXT, key_page_down},
    {KEY_IC, key_insert},      {KEY_SIC, key_insert},
    {KEY_DC, key_delete},      {KEY_SDC, key_delete},
    {KEY_A1, key_keypad_0 + 7}, {KEY_A3, key_keypad_0 + 9},
    {KEY_B2, key_keypad_0 + 5}, {KEY_C1, key_keypad_0 + 1},
    {KEY_C3, key_keypad_0 + 3},
    {KEY_BACKSPACE, key_backspace},
    {KEY_ENTER, key_enter},
};

// Turns one curses key into the console's keys.
void translate(int status, wint_t key) {
    if (status != KEY_CODE_YES) {
        pending.push_back(static_cast<int>(key));
        return;
    }
    if (key == KEY_RESIZE) {
        resized = true;
        return;
    }
    for (const curses_key& k : curses_keys) {
        if (key == static_cast<wint_t>(k.code)) {
            pending.push_back(k.key);
            return;
        }
    }
    if (key >= static_cast<wint_t>(KEY_F(1)) && key <= static_cast<wint_t>(KEY_F(48))) {
        // F13 and up are F1 to F12 with Shift, Ctrl or both.
        pending.push_back(key_f1 + static_cast<int>(key - KEY_F(1)) % 12);
        return;
    }
    if (key >= static_cast<wint_t>(KEYPAD_CODE) && key <= static_cast<wint_t>(KEYPAD_CODE + 9)) {
        pending.push_back(key_keypad_0 + static_cast<int>(key - KEYPAD_CODE));
        return;
    }
    if (key > static_cast<wint_t>(KEYPAD_CHAR_CODE) &&
        key < static_cast<wint_t>(KEYPAD_CHAR_CODE + 0x80)) {
        pending.push_back(static_cast<int>(key - KEYPAD_CHAR_CODE));
        return;
    }
    const int named = named_key(key);
    if (named >= 0)
        pending.push_back(named);
    // Anything else (a mouse report, an unknown key) is no key.
}

bool input_gone = false; // the terminal stopped giving input (closed)

// After a failed read: a system error, or the terminal hung up. Curses
// fails on bytes that make no character with EILSEQ or with no error.
bool terminal_gone() {
    if (errno != 0 && errno != EILSEQ)
        return true;
    pollfd fd{0, POLLIN, 0};
    return poll(&fd, 1, 0) < 0 || (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Takes one key from curses within timeout_ms (-1: wait); false when none
// came (a resize is noted, not a key).
bool fetch(int timeout_ms) {
    wtimeout(stdscr, timeout_ms);
    wint_t key = 0;
    errno = 0;
    const int status = wget_wch(stdscr, &key);
    if (status == ERR) {
        // A blocking read fails when the terminal is gone, and for bytes that
        // are no character in its encoding (Latin-1 typed on a UTF-8
        // terminal), which curses has dropped: the reading goes on then.
        if (timeout_ms < 0 && errno != EINTR && terminal_gone())
            input_gone = true;
        return false;
    }
    translate(status, key);
    return true;
}

} // namespace

bool probe(int& rows, int& cols) {
    static int known = -1; // terminfo is read once
    static int known_rows = 0, known_cols = 0;
    if (known < 0) {
        int error = 0;
        known = 0;
        if (setupterm(nullptr, 1, &error) == OK) {
            known = has_string("cup") ? 1 : 0;
            known_rows = tigetnum("lines");
            known_cols = tigetnum("cols");
            del_curterm(cur_term); // curses reads its own when it starts
        }
    }
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    } else {
        rows = known_rows;
        cols = known_cols;
    }
    return known == 1 && rows > 0 && cols > 0;
}

bool start(int& rows, int& cols) {
    if (running) {
        size(rows, cols);
        return true;
    }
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
    define_extra_keys();
    colour = has_colors() && start_color() == OK;
    own_colours = colour && use_default_colors() == OK;
    bright_colours = colour && COLORS >= 16;
    has_italic = has_string("sitm");
    std::memset(pair_of, 0, sizeof pair_of);
    next_pair = 1;
    pending.clear();
    input_gone = false;
    resized = false;
    cursor_seen = true;
    size(rows, cols);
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
    if (!cursor_seen)
        curs_set(1); // the shell gets its cursor back
    endwin();
    std::fflush(stdout);
}

bool active() { return running; }

bool has_colours() { return colour; }

void size(int& rows, int& cols) {
    rows = cols = 0;
    if (running)
        getmaxyx(stdscr, rows, cols);
}

bool take_resize() {
    const bool was = resized;
    resized = false;
    return was;
}

void erase() {
    if (running)
        werase(stdscr);
}

void forget() {
    if (running)
        clearok(curscr, TRUE);
}

void draw_row(int row, const cell* cells, int count) {
    if (!running || count <= 0)
        return;
    row_cells.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        short pair = 0;
        const attr_t a = attributes_for(cells[i], pair);
        const wchar_t glyph[2] = {static_cast<wchar_t>(cells[i].ch), L'\0'};
        setcchar(&row_cells[static_cast<std::size_t>(i)], glyph, a, pair, nullptr);
    }
    // Drawn without moving the cursor or wrapping, the last column included.
    mvwadd_wchnstr(stdscr, row - 1, 0, row_cells.data(), count);
}

void show_cursor(bool visible) {
    // A terminal that cannot hide its cursor keeps it.
    if (running && visible != cursor_seen && curs_set(visible ? 1 : 0) != ERR)
        cursor_seen = visible;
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
        if (resized && pending.empty())
            return no_key;
    }
    const int key = pending.front();
    pending.pop_front();
    return key;
}

void wait(int ms) {
    if (running && pending.empty())
        fetch(ms);
}

// The terminal's screen is all there is to read.
bool keeps_text() { return false; }
void add_line(const std::string&) {}
void show_prompt(const std::string&) {}

} // namespace corvek::platform::tty
