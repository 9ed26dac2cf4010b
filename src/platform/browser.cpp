// The terminal back-end in a web page, built by the browser build in place of
// the curses one: cells drawn on the page's xterm.js terminal as escape
// sequences, keys from the page's keyboard events, and reads that wait while
// the page goes on. The page's side is web/page.js, which hands this file an
// object `Module.tty`.
#include "platform/terminal.h"

#include <emscripten.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "base/utf8.h"

// The page's side, each a call of a method of Module.tty.
EM_JS(void, page_start, (const char* key_names), { Module.tty.start(UTF8ToString(key_names)); });
EM_JS(int, page_size, (), { return Module.tty.rows() * 65536 + Module.tty.cols(); });
EM_JS(int, page_take_resize, (), { return Module.tty.takeResize() ? 1 : 0; });
EM_JS(void, page_write, (const char* text), { Module.tty.write(UTF8ToString(text)); });
EM_JS(void, page_bell, (), { Module.tty.bell(); });
EM_JS(int, page_key_waiting, (), { return Module.tty.keyWaiting() ? 1 : 0; });
// The two that wait give the page's promise: with JSPI the page makes them
// suspend the program until it is kept (web/browser.cmake has the two builds).
#ifdef CORVEK_BROWSER_WAIT_JSPI
EM_JS(int, page_read_key, (), { return Module.tty.readKey(); });
EM_JS(void, page_wait, (int ms), { return Module.tty.wait(ms); });
#else
EM_ASYNC_JS(int, page_read_key, (), { return await Module.tty.readKey(); });
EM_ASYNC_JS(void, page_wait, (int ms), { await Module.tty.wait(ms); });
#endif
EM_JS(void, page_add_line, (const char* text), { Module.tty.addLine(UTF8ToString(text)); });
EM_JS(void, page_show_prompt, (const char* text), { Module.tty.showPrompt(UTF8ToString(text)); });

namespace corvek::platform::tty {

namespace {

bool running = false;
std::string output; // escape sequences for the page, sent at show()
bool cursor_seen = true; // as the page's terminal was last told

// The most the story's header can say; a wider window is used in part.
constexpr int LARGEST = 255;

// Keys by the names the browser gives them (KeyboardEvent.key); everything
// else the page hands on as the characters it types.
struct named_key {
    const char* name;
    int key;
};
constexpr named_key named_keys[] = {
    {"ArrowUp", key_up},       {"ArrowDown", key_down},       {"ArrowLeft", key_left},
    {"ArrowRight", key_right}, {"Home", key_home},            {"End", key_end},
    {"PageUp", key_page_up},   {"PageDown", key_page_down},   {"Insert", key_insert},
    {"Delete", key_delete},    {"Clear", key_keypad_0 + 5},
};

// "name=code,..." for the page, the function keys with the rest.
std::string key_table() {
    std::string table;
    auto add = [&table](const std::string& name, int key) {
        if (!table.empty())
            table += ',';
        table += name + '=' + std::to_string(key);
    };
    for (const named_key& k : named_keys)
        add(k.name, k.key);
    for (int n = 1; n <= 12; ++n)
        add("F" + std::to_string(n), key_f1 + n - 1);
    return table;
}

// The page's palette is the PC's; ANSI numbers the colours in another order.
// The display's own colours are the terminal's default ones.
constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int LAST_COLOUR = DISPLAY_BG;

int sgr_of(int colour, int normal, int bright, int own) {
    if (colour >= DISPLAY_FG)
        return own;
    return colour >= BRIGHT ? bright + ansi_of_pc[colour - BRIGHT] : normal + ansi_of_pc[colour];
}

void add_attributes(const cell& c) {
    int fg = c.fg <= LAST_COLOUR ? c.fg : c.fg & 15;
    int bg = c.bg <= LAST_COLOUR ? c.bg : c.bg & 7;
    const bool reverse = reversed_for_display(fg, bg);
    output += "\x1b[0;";
    output += std::to_string(sgr_of(fg, 30, 90, 39));
    output += ';';
    output += std::to_string(sgr_of(bg, 40, 100, 49));
    if (c.style & style_bold)
        output += ";1";
    if (c.style & style_italic)
        output += ";3";
    if (reverse)
        output += ";7";
    output += 'm';
}

void add_move(int row, int column) {
    output += "\x1b[";
    output += std::to_string(row);
    output += ';';
    output += std::to_string(column);
    output += 'H';
}

} // namespace

bool probe(int& rows, int& cols) {
    size(rows, cols);
    return rows > 0 && cols > 0;
}

bool start(int& rows, int& cols) {
    if (!running) {
        page_start(key_table().c_str());
        running = true;
        output.clear();
        cursor_seen = true;
    }
    size(rows, cols);
    return rows > 0 && cols > 0;
}

void stop() {
    if (!running)
        return;
    running = false;
    output += cursor_seen ? "\x1b[0m" : "\x1b[0m\x1b[?25h";
    page_write(output.c_str());
    output.clear();
}

bool active() { return running; }

bool has_colours() { return true; }

void size(int& rows, int& cols) {
    const int both = page_size();
    rows = std::clamp(both >> 16, 0, LARGEST);
    cols = std::clamp(both & 0xFFFF, 0, LARGEST);
}

bool take_resize() { return page_take_resize() != 0; }

void erase() { output += "\x1b[0m\x1b[2J"; }

// The page's terminal shows what it was sent: the redraw that follows is
// enough.
void forget() {}

void draw_row(int row, const cell* cells, int count) {
    if (!running || count <= 0)
        return;
    add_move(row, 1);
    const cell* last = nullptr;
    for (int i = 0; i < count; ++i) {
        const cell& c = cells[i];
        if (last == nullptr || c.fg != last->fg || c.bg != last->bg || c.style != last->style)
            add_attributes(c);
        last = &c;
        put_utf8(output, c.ch == 0 ? U' ' : c.ch);
    }
}

void show_cursor(bool visible) {
    if (running && visible != cursor_seen) {
        output += visible ? "\x1b[?25h" : "\x1b[?25l";
        cursor_seen = visible;
    }
}

void show(int row, int column) {
    if (!running)
        return;
    add_move(row, column);
    page_write(output.c_str());
    output.clear();
}

void beep() {
    if (running)
        page_bell();
}

// One cell each: wide and combining characters would push the row apart.
bool can_show(char32_t ch) { return ::wcwidth(static_cast<wchar_t>(ch)) == 1; }

bool key_waiting() { return running && page_key_waiting() != 0; }

int read_key() {
    if (!running)
        return -1;
    return page_read_key();
}

void wait(int ms) {
    if (running)
        page_wait(ms);
}

bool keeps_text() { return true; }
void add_line(const std::string& text) { page_add_line(text.c_str()); }
void show_prompt(const std::string& text) { page_show_prompt(text.c_str()); }

} // namespace corvek::platform::tty
