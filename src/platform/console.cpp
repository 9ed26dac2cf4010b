// The text console: one cell screen with the DOS console library's window,
// cursor and scrolling rules, and the keyboard and clock, on the terminal,
// stream or memory back-end.
#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

#include "platform/terminal.h"

namespace corvek::platform {

int _wscroll = 1;

namespace {

// Code page 437 as Unicode; byte 0 shows as a blank.
constexpr char32_t cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Colours the display shows when the program starts, and after textmode(-1).
constexpr int START_FG = 7;
constexpr int START_BG = 0;
// The stream back-end's display: wide enough for a story line, tall enough
// that the paging prompt practically never waits for a key a script lacks.
constexpr int STREAM_ROWS = 255;
constexpr int STREAM_COLS = 80;

struct screen_state {
    int rows = 0, cols = 0;
    std::vector<cell> cells;
    int left = 1, top = 1, right = 1, bottom = 1; // active window
    int x = 1, y = 1;                              // cursor, screen coordinates
    int fg = START_FG, bg = START_BG;
};

screen_state scr;
backend_kind backend = backend_kind::none;
bool displayed = false; // between textmode(3) and textmode(-1)
input_end_handler end_handler = nullptr;
shutdown_hook exit_hook = nullptr;

// Memory back-end.
struct queued_key {
    std::uint8_t byte;
    std::int64_t at_ms;
};
std::deque<queued_key> memory_keys;
std::int64_t memory_ms = 0;
int bell_count = 0;

// Stream back-end: the lower-region line that is being written and not yet
// sent, tracked through scrolls so that each screen line goes out once.
struct stream_state {
    int lower_top = 0; // 0: nothing is echoed yet
    bool line_open = false;
    bool line_sent = false;
    int line_row = 0;
    std::deque<std::uint8_t> keys;
    bool at_eof = false;
    bool after_cr = false;
};
stream_state stream;

cell& at(int row, int column) {
    return scr.cells[static_cast<std::size_t>((row - 1) * scr.cols + (column - 1))];
}

void put_utf8(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

// --- Stream echo ---------------------------------------------------------------
void stream_write_row(int row) {
    std::string text;
    if (row >= 1 && row <= scr.rows) {
        int last = scr.cols;
        while (last >= 1 && (at(row, last).ch == ' ' || at(row, last).ch == 0))
            --last;
        for (int c = 1; c <= last; ++c)
            put_utf8(text, cp437[at(row, c).ch]);
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void stream_send_line() {
    if (stream.line_open && !stream.line_sent) {
        stream_write_row(stream.line_row);
        stream.line_sent = true;
    }
}

void stream_note_draw(int row) {
    if (stream.lower_top == 0 || row < stream.lower_top)
        return;
    if (!stream.line_open) {
        stream.line_open = true;
        stream.line_sent = false;
        stream.line_row = row;
        return;
    }
    if (row == stream.line_row && !stream.line_sent)
        return;
    stream_send_line();
    // Rows the cursor passed without drawing are empty lines of the story.
    for (int r = stream.line_row + 1; r < row; ++r)
        std::fputc('\n', stdout);
    stream.line_row = row;
    stream.line_sent = false;
}

// Rows top..bottom now stand dy rows further down (dy < 0: up).
void stream_note_rows_moved(int top, int bottom, int dy) {
    if (!stream.line_open)
        return;
    if (stream.line_row >= top && stream.line_row <= bottom) {
        stream.line_row += dy;
    } else if (stream.line_row >= top + dy && stream.line_row <= bottom + dy) {
        stream_send_line(); // overwritten: it leaves the screen now
        stream.line_row += dy;
    }
}

void stream_note_clear(int top, int bottom) {
    if (stream.line_open && stream.line_row >= top && stream.line_row <= bottom) {
        stream_send_line();
        stream.line_open = false;
    }
}

// --- Cell updates, mirrored to the back-end ----------------------------------------
void set_cell(int row, int column, cell value) {
    at(row, column) = value;
    if (backend == backend_kind::terminal && displayed)
        tty::put(row, column, value);
}

void draw(int row, int column, std::uint8_t ch) {
    set_cell(row, column,
             cell{ch, static_cast<std::uint8_t>(scr.fg), static_cast<std::uint8_t>(scr.bg)});
    if (backend == backend_kind::stream)
        stream_note_draw(row);
}

void blank_rows(int left, int top, int right, int bottom) {
    cell blank{' ', static_cast<std::uint8_t>(scr.fg), static_cast<std::uint8_t>(scr.bg)};
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            set_cell(r, c, blank);
}

// Copies a rectangle already checked to lie on the screen.
void copy_rect(int left, int top, int right, int bottom, int new_left, int new_top) {
    std::vector<cell> saved;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            saved.push_back(at(r, c));
    std::size_t i = 0;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            set_cell(new_top + (r - top), new_left + (c - left), saved[i++]);
    if (backend == backend_kind::stream)
        stream_note_rows_moved(top, bottom, new_top - top);
}

void scroll_window_up() {
    if (scr.bottom > scr.top)
        copy_rect(scr.left, scr.top + 1, scr.right, scr.bottom, scr.left, scr.top);
    else if (backend == backend_kind::stream)
        stream_note_clear(scr.top, scr.top);
    blank_rows(scr.left, scr.bottom, scr.right, scr.bottom);
}

void size_screen(int rows, int cols) {
    scr = screen_state{};
    scr.rows = rows;
    scr.cols = cols;
    scr.cells.assign(static_cast<std::size_t>(rows * cols),
                     cell{' ', static_cast<std::uint8_t>(START_FG), static_cast<std::uint8_t>(START_BG)});
    scr.right = cols;
    scr.bottom = rows;
}

// --- Leaving the program ---------------------------------------------------------------
void restore_display() {
    if (backend == backend_kind::terminal)
        tty::stop();
    else if (backend == backend_kind::stream) {
        stream_send_line();
        std::fflush(stdout);
    }
}

extern "C" void on_fatal_signal(int sig) {
    static volatile sig_atomic_t handling = 0;
    if (!handling) {
        handling = 1;
        restore_display();
        if (exit_hook != nullptr)
            exit_hook();
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void at_exit_restore() {
    if (backend == backend_kind::terminal)
        tty::stop();
}

void install_exit_handling() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    std::atexit(at_exit_restore);
}

void choose_backend() {
    if (isatty(0) && isatty(1)) {
        int rows = 0, cols = 0;
        if (tty::start(rows, cols)) {
            backend = backend_kind::terminal;
            size_screen(rows, cols);
            install_exit_handling();
            return;
        }
        std::fputs("corvek: the terminal cannot be used; writing plain text\n", stderr);
    }
    backend = backend_kind::stream;
    stream = stream_state{};
    size_screen(STREAM_ROWS, STREAM_COLS);
    install_exit_handling();
}

// --- Stream keys ---------------------------------------------------------------------
// Reads what standard input has within timeout_ms (-1: wait) into the key
// queue, a line end (LF, CR or CRLF) becoming 13.
void stream_fill(int timeout_ms) {
    if (!stream.keys.empty() || stream.at_eof)
        return;
    pollfd fd{0, POLLIN, 0};
    int ready = poll(&fd, 1, timeout_ms);
    if (ready < 0 && errno != EINTR) {
        stream.at_eof = true;
        return;
    }
    if (ready <= 0)
        return;
    unsigned char buffer[512];
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        stream.at_eof = true;
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        unsigned char b = buffer[i];
        if (b == '\n' && stream.after_cr) {
            stream.after_cr = false;
            continue;
        }
        stream.after_cr = (b == '\r');
        stream.keys.push_back(b == '\n' || b == '\r' ? 13 : b);
    }
}

int input_ended() {
    if (end_handler != nullptr)
        end_handler();
    return 13;
}

} // namespace

char32_t cp437_to_unicode(std::uint8_t byte) { return cp437[byte]; }

int unicode_to_cp437(char32_t ch) {
    if (ch >= 0x20 && ch < 0x7F)
        return static_cast<int>(ch);
    for (int i = 1; i < 256; ++i)
        if (cp437[i] == ch)
            return i;
    return -1;
}

// --- Text screen ----------------------------------------------------------------------
namespace {

// The start colours and the whole screen as the window.
void reset_window() {
    scr.fg = START_FG;
    scr.bg = START_BG;
    scr.left = scr.top = 1;
    scr.right = scr.cols;
    scr.bottom = scr.rows;
}

} // namespace

void textmode(int mode) {
    if (mode == 3) {
        if (backend == backend_kind::none)
            choose_backend();
        if (!displayed) {
            displayed = true;
            reset_window();
            blank_rows(1, 1, scr.cols, scr.rows);
            scr.x = scr.y = 1;
        }
        return;
    }
    if (!displayed)
        return;
    restore_display();
    displayed = false;
    reset_window();
}

void gettextinfo(text_info* info) {
    info->winleft = scr.left;
    info->wintop = scr.top;
    info->winright = scr.right;
    info->winbottom = scr.bottom;
    info->screenheight = scr.rows;
    info->screenwidth = scr.cols;
}

void window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > scr.cols || bottom > scr.rows || left > right ||
        top > bottom)
        return;
    scr.left = left;
    scr.top = top;
    scr.right = right;
    scr.bottom = bottom;
    scr.x = left;
    scr.y = top;
}

void gotoxy(int column, int row) {
    int x = scr.left + column - 1;
    int y = scr.top + row - 1;
    if (column < 1 || row < 1 || x > scr.right || y > scr.bottom)
        return;
    scr.x = x;
    scr.y = y;
}

int wherex() { return scr.x - scr.left + 1; }
int wherey() { return scr.y - scr.top + 1; }

void clrscr() {
    if (scr.cells.empty())
        return;
    if (backend == backend_kind::stream)
        stream_note_clear(scr.top, scr.bottom);
    blank_rows(scr.left, scr.top, scr.right, scr.bottom);
    scr.x = scr.left;
    scr.y = scr.top;
}

void textcolor(int colour) { scr.fg = colour & 15; }
void textbackground(int colour) { scr.bg = colour & 7; }

void cputs(const char* text) {
    if (scr.cells.empty())
        return;
    for (; *text != '\0'; ++text) {
        auto b = static_cast<std::uint8_t>(*text);
        switch (b) {
        case 7:
            bell();
            break;
        case 8:
            if (scr.x > scr.left)
                --scr.x;
            break;
        case 10:
            if (scr.y < scr.bottom)
                ++scr.y;
            else
                scroll_window_up();
            break;
        case 13:
            scr.x = scr.left;
            break;
        default:
            draw(scr.y, scr.x, b);
            if (++scr.x > scr.right) {
                scr.x = scr.left;
                if (_wscroll != 0) {
                    if (scr.y < scr.bottom)
                        ++scr.y;
                    else
                        scroll_window_up();
                }
            }
            break;
        }
    }
}

void movetext(int left, int top, int right, int bottom, int new_left, int new_top) {
    int new_right = new_left + (right - left);
    int new_bottom = new_top + (bottom - top);
    auto on_screen = [](int l, int t, int r, int b) {
        return l >= 1 && t >= 1 && l <= r && t <= b && r <= scr.cols && b <= scr.rows;
    };
    if (!on_screen(left, top, right, bottom) || !on_screen(new_left, new_top, new_right, new_bottom))
        return;
    copy_rect(left, top, right, bottom, new_left, new_top);
}

void set_lower_top(int row) { stream.lower_top = row < 1 ? 1 : row; }

// --- Keyboard and clock -----------------------------------------------------------------
bool key_waiting() {
    switch (backend) {
    case backend_kind::memory:
        return !memory_keys.empty() && memory_keys.front().at_ms <= memory_ms;
    case backend_kind::stream:
        stream_fill(0);
        return !stream.keys.empty() || stream.at_eof;
    case backend_kind::terminal:
        return displayed && tty::key_waiting();
    case backend_kind::none:
        break;
    }
    return false;
}

int read_key_byte() {
    switch (backend) {
    case backend_kind::memory: {
        if (memory_keys.empty())
            return input_ended();
        queued_key key = memory_keys.front();
        memory_keys.pop_front();
        if (key.at_ms > memory_ms)
            memory_ms = key.at_ms; // waiting for it takes that long
        return key.byte;
    }
    case backend_kind::stream:
        std::fflush(stdout);
        while (stream.keys.empty() && !stream.at_eof)
            stream_fill(-1);
        if (stream.keys.empty())
            return input_ended();
        {
            int b = stream.keys.front();
            stream.keys.pop_front();
            return b;
        }
    case backend_kind::terminal:
        if (displayed) {
            tty::show(scr.y, scr.x);
            int b = tty::read_byte();
            if (b >= 0)
                return b;
        }
        return input_ended();
    case backend_kind::none:
        break;
    }
    return input_ended();
}

clock_reading read_clock() {
    if (backend == backend_kind::memory) {
        std::int64_t seconds = memory_ms >= 0 ? memory_ms / 1000 : (memory_ms - 999) / 1000;
        int millis = static_cast<int>(memory_ms - seconds * 1000);
        int of_minute = static_cast<int>(((seconds % 60) + 60) % 60);
        return clock_reading{seconds, millis, of_minute};
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::time_t t = now.tv_sec;
    std::tm broken{};
    gmtime_r(&t, &broken);
    int of_minute = broken.tm_sec > 59 ? 59 : broken.tm_sec; // a leap second
    return clock_reading{static_cast<std::int64_t>(now.tv_sec),
                         static_cast<int>(now.tv_nsec / 1000000), of_minute};
}

void idle_wait(int ms) {
    if (ms < 0)
        ms = 0;
    switch (backend) {
    case backend_kind::memory:
        if (key_waiting())
            return;
        if (!memory_keys.empty() && memory_keys.front().at_ms < memory_ms + ms)
            memory_ms = memory_keys.front().at_ms;
        else
            memory_ms += ms;
        return;
    case backend_kind::stream:
        std::fflush(stdout);
        stream_fill(ms);
        return;
    case backend_kind::terminal:
        if (displayed) {
            tty::show(scr.y, scr.x);
            tty::wait(ms);
        }
        return;
    case backend_kind::none:
        break;
    }
}

void bell() {
    if (backend == backend_kind::memory)
        ++bell_count;
    else if (backend == backend_kind::terminal && displayed)
        tty::beep();
}

void set_input_end_handler(input_end_handler handler) { end_handler = handler; }
void set_shutdown_hook(shutdown_hook hook) { exit_hook = hook; }

// --- Back-end selection ------------------------------------------------------------------
backend_kind current_backend() { return backend; }

void use_memory_console(int rows, int cols) {
    reset_console();
    if (rows < 1)
        rows = 1;
    if (cols < 1)
        cols = 1;
    backend = backend_kind::memory;
    size_screen(rows, cols);
}

void reset_console() {
    if (backend == backend_kind::terminal)
        tty::stop();
    backend = backend_kind::none;
    displayed = false;
    scr = screen_state{};
    stream = stream_state{};
    memory_keys.clear();
    memory_ms = 0;
    bell_count = 0;
    end_handler = nullptr;
    exit_hook = nullptr;
    _wscroll = 1;
}

// --- Memory back-end inspection ---------------------------------------------------------
cell memory_cell(int row, int column) {
    if (row < 1 || column < 1 || row > scr.rows || column > scr.cols)
        return cell{0, 0, 0};
    return at(row, column);
}

std::string memory_row_text(int row) {
    std::string text;
    if (row < 1 || row > scr.rows)
        return text;
    for (int c = 1; c <= scr.cols; ++c)
        text += static_cast<char>(at(row, c).ch);
    return text;
}

void memory_push_keys(const std::string& bytes, std::int64_t at_ms) {
    std::int64_t when = at_ms < 0 ? std::numeric_limits<std::int64_t>::min() : at_ms;
    for (char b : bytes)
        memory_keys.push_back(queued_key{static_cast<std::uint8_t>(b), when});
}

void memory_set_clock(std::int64_t ms) { memory_ms = ms; }
std::int64_t memory_clock() { return memory_ms; }
int memory_bells() { return bell_count; }

} // namespace corvek::platform
