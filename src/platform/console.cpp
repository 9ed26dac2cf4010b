// The text console: one cell screen with the DOS console library's window,
// cursor and scrolling rules, and the keyboard and clock, on the terminal,
// stream or memory back-end.
#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/terminal.h"

namespace corvek::platform {

int _wscroll = 1;

namespace {

// Control codes have no glyph of their own: the cells show the PC's
// pictures for them, as a DOS screen does.
constexpr char32_t control_glyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

char32_t glyph_of(char32_t ch) {
    if (ch < 0x20)
        return control_glyphs[ch];
    if (ch == 0x7F)
        return 0x2302;
    return ch;
}

// Colours the display shows when the program starts, and after textmode(LASTMODE).
constexpr int START_FG = DISPLAY_FG;
constexpr int START_BG = DISPLAY_BG;
// The stream back-end's display unless the program asks for a size: wide
// enough for a story line, tall enough for any upper window.
constexpr int STREAM_ROWS = 255;
constexpr int STREAM_COLS = 80;

// The cells live in one block; the screen reaches each row through a pointer,
// so that scrolling moves pointers and copies no more than a row.
struct screen_state {
    int rows = 0, cols = 0;
    std::vector<cell> storage;
    std::vector<cell*> row;                        // screen row r at row[r - 1]
    std::vector<std::uint8_t> dirty;               // per screen row: changed since shown
    int left = 1, top = 1, right = 1, bottom = 1; // active window
    int x = 1, y = 1;                              // cursor, screen coordinates
    int fg = START_FG, bg = START_BG, style = 0;
};

screen_state scr;
backend_kind backend = backend_kind::none;
bool displayed = false; // between textmode(C80) and textmode(LASTMODE)
input_end_handler end_handler = nullptr;
shutdown_hook exit_hook = nullptr;
int lower_top = 0;      // first row of the scrolling region; 0: not known yet
int layer = 0;          // set_layer's: of the cells drawn now
bool layered = false;   // a layer other than 0 has been drawn in
bool cursor_shown = true;
int asked_rows = 0, asked_cols = 0;
int smallest_rows = 1, smallest_cols = 1;
bool memory_display_changed = false; // the memory console's screen is the test's until then
bool size_pending = false; // the terminal changed size: a key_resize is due

// Memory back-end.
struct queued_key {
    int key;
    std::int64_t at_ms;
};
std::deque<queued_key> memory_keys;
std::int64_t memory_ms = 0;
int memory_slack_ms = 0;
int bell_count = 0;
int redraw_count = 0;

// Stream back-end: the lower-region line that is being written and not yet
// sent, tracked through scrolls so that each screen line goes out once. A
// read sends the part drawn so far (the prompt) and the rest follows later.
struct stream_state {
    bool line_open = false;
    bool line_sent = false; // gone out with its line end
    int line_row = 0;
    int sent_columns = 0;   // columns of the open line already written
    bool drawn = false;     // the open line changed since it was last written
    std::deque<int> keys;
    bool at_eof = false;
    bool after_cr = false;
    bool after_line_end = true; // the last key read ended its input line
    // Standard input is a terminal, which shows what is typed and its line
    // end itself: the echo on the screen does not go out again.
    bool terminal_echoes = false;
    bool echo_ended = false; // the open line ended with the terminal's echo
    bool dropping = false;      // the rest of an input line is being dropped
    utf8_decoder decoder; // a character may be split across reads
    // The upper region's rows as written at the last input: a row goes out
    // again only when it has changed.
    bool upper_written = false; // for this input
    bool upper_held = false;    // the interpreter asks a question of its own
    std::vector<std::string> upper_rows;
    // Per row, the first and last columns drawn in the upper region since
    // the last input (0: none), for the rows the upper window gives up.
    std::vector<std::pair<int, int>> upper_drawn;
    int upper_drawn_rows = 0; // rows of it that may hold columns
};
stream_state stream;
bool status_row = false;  // row 1 goes out before every input

// Terminal back-end: which screen row each terminal row shows (0: none), and
// how many columns are cut off at the left, when the terminal is smaller
// than the screen.
struct terminal_view {
    std::vector<int> shown;
    int left = 0;
    bool stale = true; // the terminal must be drawn afresh
};
terminal_view view;

cell& at(int row, int column) { return scr.row[static_cast<std::size_t>(row - 1)][column - 1]; }

cell blank_cell() {
    return cell{' ', static_cast<std::uint8_t>(scr.fg), static_cast<std::uint8_t>(scr.bg), 0,
                static_cast<std::uint8_t>(layer)};
}

// --- Stream echo ---------------------------------------------------------------
// The stream back-end writes each line of the lower window once, as it is
// finished, to standard output; a terminal that keeps the story's text beside
// its screen (the page's copy for screen readers) gets the same lines.
bool echo_lines = false;

// First row whose drawing is written as lines: the scrolling region's top
// while layer 0 draws and lines are echoed, else none. Kept up to date, so
// that a draw looks at one number.
constexpr int NO_LINES = std::numeric_limits<int>::max();
int lines_from = NO_LINES;
// Rows above this one note the columns drawn in them, for the rows the
// upper window gives up (the stream back-end, from version 4 on); 0: none.
int upper_notes_below = 0;
int upper_first = 0;      // first upper row the stream writes (0: none)

void note_lines_from() {
    lines_from = echo_lines && layer == 0 && lower_top != 0 ? lower_top : NO_LINES;
    upper_notes_below = backend == backend_kind::stream && upper_first != 0 ? lower_top : 0;
}

volatile sig_atomic_t ending_by_signal = 0;

// Standard output goes out through here: the first write that fails (a
// full disk, a pipe whose reader has gone) is told once on standard error,
// and as nobody can follow the game any more, it ends with status 1, the
// files closed. At the end by a signal the signal's status stands.
void flush_standard_output() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return;
    const int error = errno;
    static bool told = false;
    if (told || ending_by_signal)
        return;
    told = true;
    std::fprintf(stderr, "corvek: cannot write to standard output: %s\n", std::strerror(error));
    if (exit_hook != nullptr)
        exit_hook();
    std::exit(1);
}

// The cells of a row that one kind of output writes: the lines (layer 0),
// the rows of the other layers, or every cell (the rows above the region).
enum class cells_of { lines, other_layers, all };

bool written_in(const cell& c, cells_of which) {
    return which == cells_of::all || (c.layer == 0) == (which == cells_of::lines);
}

int last_drawn_column(int row, cells_of which) {
    const cell* cells = scr.row[static_cast<std::size_t>(row - 1)];
    int last = scr.cols;
    if (which == cells_of::all || !layered) {
        while (last >= 1 && (cells[last - 1].ch == ' ' || cells[last - 1].ch == 0))
            --last;
    } else {
        while (last >= 1 && (cells[last - 1].ch == ' ' || cells[last - 1].ch == 0 ||
                             !written_in(cells[last - 1], which)))
            --last;
    }
    return last;
}

// Columns from..to of a row, a blank for each cell not written.
const std::string& row_text(int row, int from, int to, cells_of which = cells_of::lines) {
    static std::string text;
    text.clear();
    const cell* cells = scr.row[static_cast<std::size_t>(row - 1)];
    if (which == cells_of::all || !layered) {
        for (int c = from; c <= to; ++c)
            put_utf8(text, cells[c - 1].ch);
    } else {
        for (int c = from; c <= to; ++c)
            put_utf8(text, written_in(cells[c - 1], which) ? cells[c - 1].ch : U' ');
    }
    return text;
}

void stream_write(int row, int from, int to) {
    const std::string& text = row_text(row, from, to);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Columns from..to of the row, and the line end.
void echo_line(int row, int from, int to) {
    if (backend == backend_kind::stream) {
        stream_write(row, from, to);
        std::fputc('\n', stdout);
    } else {
        tty::add_line(row_text(row, from, to));
    }
}

void stream_send_line() {
    if (stream.line_open && !stream.line_sent) {
        echo_line(stream.line_row, stream.sent_columns + 1,
                  last_drawn_column(stream.line_row, cells_of::lines));
        stream.line_sent = true;
    }
}

std::string row_text(int row, cells_of which) {
    return row_text(row, 1, last_drawn_column(row, which), which);
}

// Once for each input, before its prompt: the upper region's rows that
// changed since the last input, then those of the other layers' cells in
// the region, top row first, and the status row if asked. (A prompt already
// partly written keeps its line; they wait for the next.) The page's copy
// of the story's text is the lower window's alone: its upper window is on
// the screen beside it.
void stream_send_upper() {
    if (backend != backend_kind::stream || stream.upper_written || stream.upper_held ||
        (stream.line_open && !stream.line_sent && stream.sent_columns > 0))
        return;
    stream.upper_written = true;
    std::fill_n(stream.upper_drawn.begin(), stream.upper_drawn_rows, std::pair<int, int>{0, 0});
    stream.upper_drawn_rows = 0;
    const int upper_last = std::min(lower_top > 1 ? lower_top - 1 : 0, scr.rows);
    const int last = layered ? scr.rows : upper_last;
    stream.upper_rows.resize(static_cast<std::size_t>(scr.rows));
    for (int r = 1; r <= last; ++r) {
        const bool always = r == 1 && status_row;
        if (!always && (upper_first == 0 || r < upper_first))
            continue;
        std::string text = row_text(r, r <= upper_last ? cells_of::all : cells_of::other_layers);
        std::string& before = stream.upper_rows[static_cast<std::size_t>(r - 1)];
        if ((always || text != before) && !text.empty()) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
        }
        before = std::move(text);
    }
}

// The line being written, once the cursor has left it.
void send_finished_line() {
    if (stream.line_open && !stream.line_sent && stream.drawn && scr.y != stream.line_row) {
        stream.drawn = false;
        stream_send_line();
    }
}

// Everything drawn so far goes out before a read: a finished line whole, the
// line under the cursor (a prompt) up to the cursor, without its line end.
// The page's copy gets that line whole at every read instead, as a prompt
// that the finished line replaces: what the story writes over it later
// (after "[MORE]") is what the line will hold.
void stream_send_pending() {
    // The lower window's finished lines, then the upper window's, then the
    // prompt.
    send_finished_line();
    stream_send_upper();
    if (stream.line_open && !stream.line_sent && stream.drawn) {
        stream.drawn = false;
        if (scr.y != stream.line_row) {
            stream_send_line();
        } else {
            const int end = std::max(last_drawn_column(scr.y, cells_of::lines), scr.x - 1);
            if (backend != backend_kind::stream) {
                tty::show_prompt(row_text(scr.y, 1, end));
            } else {
                // In the middle of an input line what was drawn is its echo.
                const bool echo = stream.terminal_echoes && !stream.after_line_end;
                if (end > stream.sent_columns && !echo)
                    stream_write(scr.y, stream.sent_columns + 1, end);
                stream.sent_columns = std::max(stream.sent_columns, end);
            }
        }
    }
    if (backend == backend_kind::stream)
        flush_standard_output();
}

// The terminal has shown the input line and its line end: the rest of the
// row the line was typed on is the echo, and goes out no more.
void stream_note_echoed_line() {
    if (stream.terminal_echoes && stream.line_open && !stream.line_sent) {
        stream.line_sent = true;
        stream.echo_ended = true;
    }
}

// A draw on a row from lines_from down.
void stream_note_draw(int row) {
    stream.drawn = true;
    if (stream.line_open && row == stream.line_row && (!stream.line_sent || stream.echo_ended))
        return;
    if (stream.line_open) {
        stream_send_line();
        // Rows the cursor passed without drawing are empty lines of the story.
        for (int r = stream.line_row + 1; r < row; ++r)
            echo_line(r, 1, 0);
    }
    stream.line_open = true;
    stream.line_sent = false;
    stream.echo_ended = false;
    stream.line_row = row;
    stream.sent_columns = 0;
}

[[gnu::noinline]] void stream_note_upper_draw(int row, int column) {
    if (stream.upper_drawn.size() < static_cast<std::size_t>(row))
        stream.upper_drawn.resize(static_cast<std::size_t>(row), {0, 0});
    stream.upper_drawn_rows = std::max(stream.upper_drawn_rows, row);
    auto& [first, last] = stream.upper_drawn[static_cast<std::size_t>(row - 1)];
    first = first == 0 ? column : std::min(first, column);
    last = std::max(last, column);
}

// The upper region changes size. A lower line finished before goes out
// first, as it was, before the upper window can draw over its row. The rows
// the upper window gives up (Inform's quotation box is drawn so, then left
// to the lower window) go out as far as they were drawn since the last
// input: a screen shows them until they scroll away.
void stream_note_region(int top) {
    // An upper window that grows below the line (a status line's second
    // row drawn after the prompt) leaves it open.
    const bool covered = top <= lower_top || stream.line_row < top;
    if (stream.line_open && !stream.line_sent && scr.y != stream.line_row && covered)
        stream_send_line();
    if (top >= lower_top || layered || upper_first == 0 ||
        (stream.line_open && !stream.line_sent && stream.sent_columns > 0))
        return;
    const int last = std::min(lower_top - 1, stream.upper_drawn_rows);
    for (int r = std::max(top, upper_first); r <= last; ++r) {
        auto& [first, end] = stream.upper_drawn[static_cast<std::size_t>(r - 1)];
        if (first == 0)
            continue;
        std::string text = row_text(r, first, end);
        text.erase(text.find_last_not_of(' ') + 1);
        if (!text.empty()) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
        }
        first = end = 0;
    }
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

// Only rows top..bottom of the lower region stay, dy rows further down: an
// open line on another row leaves the screen now, whole.
void stream_note_rows_kept(int top, int bottom, int dy) {
    if (!stream.line_open)
        return;
    if (stream.line_row >= top && stream.line_row <= bottom) {
        stream.line_row += dy;
    } else {
        stream_send_line();
        stream.line_open = false;
    }
}

// Before a clear: a line it wipes out leaves the screen now. One that keeps
// some of its text, left of the cleared cells, stays open.
void stream_note_clear(int left, int top, int right, int bottom) {
    if (stream.line_open && stream.line_row >= top && stream.line_row <= bottom && left == 1 &&
        (right == scr.cols || right >= last_drawn_column(stream.line_row, cells_of::lines))) {
        stream_send_line();
        stream.line_open = false;
    }
}

// --- Cell updates ----------------------------------------------------------------------
void set_cell(int row, int column, cell value) {
    at(row, column) = value;
    scr.dirty[static_cast<std::size_t>(row - 1)] = 1;
}

void draw(int row, int column, char32_t ch) {
    set_cell(row, column,
             cell{glyph_of(ch), static_cast<std::uint8_t>(scr.fg), static_cast<std::uint8_t>(scr.bg),
                  static_cast<std::uint8_t>(scr.style), static_cast<std::uint8_t>(layer)});
    if (row >= lines_from)
        stream_note_draw(row);
    else if (row < upper_notes_below)
        stream_note_upper_draw(row, column);
}

void blank_rows(int left, int top, int right, int bottom) {
    const cell blank = blank_cell();
    for (int r = top; r <= bottom; ++r) {
        std::fill(&at(r, left), &at(r, right) + 1, blank);
        scr.dirty[static_cast<std::size_t>(r - 1)] = 1;
    }
}

void mark_dirty(int top, int bottom) {
    std::fill(scr.dirty.begin() + (top - 1), scr.dirty.begin() + bottom, 1);
}

// Moves whole rows top..bottom dy rows (overlapping: |dy| at most their
// count) by turning the row pointers. The rows they leave keep what they
// showed, as a copy does, unless the caller blanks them anyway.
void move_rows(int top, int bottom, int dy, bool keep_left_rows) {
    auto first = scr.row.begin();
    if (dy < 0) {
        std::rotate(first + (top + dy - 1), first + (top - 1), first + bottom);
        if (keep_left_rows)
            for (int r = bottom + dy + 1; r <= bottom; ++r)
                std::copy_n(scr.row[static_cast<std::size_t>(r + dy - 1)], scr.cols,
                            scr.row[static_cast<std::size_t>(r - 1)]);
        mark_dirty(top + dy, bottom);
    } else {
        std::rotate(first + (top - 1), first + bottom, first + (bottom + dy));
        if (keep_left_rows)
            for (int r = top; r < top + dy; ++r)
                std::copy_n(scr.row[static_cast<std::size_t>(r + dy - 1)], scr.cols,
                            scr.row[static_cast<std::size_t>(r - 1)]);
        mark_dirty(top, bottom + dy);
    }
}

// Copies a rectangle already checked to lie on the screen.
void copy_rect(int left, int top, int right, int bottom, int new_left, int new_top) {
    const int dy = new_top - top;
    const int height = bottom - top + 1;
    if (left == 1 && right == scr.cols && new_left == 1 && dy != 0 &&
        (dy < 0 ? -dy : dy) <= height) {
        move_rows(top, bottom, dy, true);
    } else {
        static std::vector<cell> saved;
        saved.clear();
        for (int r = top; r <= bottom; ++r)
            saved.insert(saved.end(), &at(r, left), &at(r, right) + 1);
        const int width = right - left + 1;
        for (int r = 0; r < height; ++r) {
            std::copy_n(saved.begin() + r * width, width, &at(new_top + r, new_left));
            scr.dirty[static_cast<std::size_t>(new_top + r - 1)] = 1;
        }
    }
    // Only the lines' own rows move the line being written.
    if (echo_lines && layer == 0)
        stream_note_rows_moved(top, bottom, dy);
}

void scroll_window_up() {
    if (scr.bottom > scr.top) {
        if (scr.left == 1 && scr.right == scr.cols) {
            move_rows(scr.top + 1, scr.bottom, -1, false);
            if (echo_lines && layer == 0)
                stream_note_rows_moved(scr.top + 1, scr.bottom, -1);
        } else {
            copy_rect(scr.left, scr.top + 1, scr.right, scr.bottom, scr.left, scr.top);
        }
    } else if (echo_lines) {
        stream_note_clear(scr.left, scr.top, scr.right, scr.top);
    }
    blank_rows(scr.left, scr.bottom, scr.right, scr.bottom);
}

void size_screen(int rows, int cols) {
    scr = screen_state{};
    scr.rows = rows;
    scr.cols = cols;
    scr.storage.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols),
                       cell{' ', static_cast<std::uint8_t>(START_FG),
                            static_cast<std::uint8_t>(START_BG), 0, 0});
    for (int r = 0; r < rows; ++r)
        scr.row.push_back(scr.storage.data() + static_cast<std::size_t>(r) * cols);
    scr.dirty.assign(static_cast<std::size_t>(rows), 1);
    scr.right = cols;
    scr.bottom = rows;
    view = terminal_view{};
}

// --- The terminal's view of the screen -----------------------------------------------------
// A terminal smaller than the screen shows the upper window's rows (when they
// leave the lower window at least half the terminal) and, below them, the
// rows of the lower window that end at the cursor; columns follow the cursor.
void choose_view(int term_rows, int term_cols, std::vector<int>& shown, int& left) {
    // At a read the active window is the story's screen.
    const bool whole = scr.left == 1 && scr.top == 1;
    const int used_rows = whole ? scr.bottom : scr.rows;
    const int used_cols = whole ? scr.right : scr.cols;
    shown.assign(static_cast<std::size_t>(term_rows), 0);
    if (used_rows <= term_rows) {
        for (int r = 1; r <= used_rows; ++r)
            shown[static_cast<std::size_t>(r - 1)] = r;
    } else {
        int pinned = lower_top > 1 ? lower_top - 1 : 0;
        if (pinned > term_rows / 2 || scr.y <= pinned)
            pinned = 0;
        const int room = term_rows - pinned;
        const int first = std::clamp(scr.y - room + 1, pinned + 1, used_rows - room + 1);
        for (int t = 1; t <= term_rows; ++t)
            shown[static_cast<std::size_t>(t - 1)] = t <= pinned ? t : first + (t - pinned - 1);
    }
    left = 0;
    if (used_cols > term_cols) {
        left = view.left;
        if (scr.x > left + term_cols)
            left = scr.x - term_cols;
        else if (scr.x <= left)
            left = scr.x - 1;
        left = std::clamp(left, 0, used_cols - term_cols);
    }
}

// Sends the changed rows to the terminal in one refresh, and the cursor.
void present() {
    if (backend != backend_kind::terminal || !displayed || !tty::active())
        return;
    int term_rows = 0, term_cols = 0;
    tty::size(term_rows, term_cols);
    std::vector<int> shown;
    int left = 0;
    choose_view(term_rows, term_cols, shown, left);
    bool all = view.stale || shown != view.shown || left != view.left;
    if (all)
        tty::erase();
    const int count = std::min(term_cols, scr.cols - left);
    int cursor_row = 1;
    for (int t = 1; t <= term_rows; ++t) {
        const int r = shown[static_cast<std::size_t>(t - 1)];
        if (r == 0)
            continue;
        if (r == scr.y)
            cursor_row = t;
        if (all || scr.dirty[static_cast<std::size_t>(r - 1)])
            tty::draw_row(t, &at(r, left + 1), count);
    }
    std::fill(scr.dirty.begin(), scr.dirty.end(), 0);
    view.shown = std::move(shown);
    view.left = left;
    view.stale = false;
    tty::show_cursor(cursor_shown);
    tty::show(cursor_row, std::clamp(scr.x - left, 1, term_cols));
}

void note_terminal_size();

// What the story has drawn reaches the display before every read.
void show_pending_output() {
    if (echo_lines)
        stream_send_pending();
    if (backend == backend_kind::terminal) {
        note_terminal_size();
        present();
    }
}

// --- Leaving the program ---------------------------------------------------------------
void restore_display() {
    if (echo_lines)
        stream_send_line();
    if (backend == backend_kind::terminal)
        tty::stop();
    else if (backend == backend_kind::stream)
        flush_standard_output();
}

extern "C" void on_fatal_signal(int sig) {
    if (!ending_by_signal) {
        ending_by_signal = 1;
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
    // Ctrl-\ as well as Ctrl-C: the terminal keeps both as signals.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    std::atexit(at_exit_restore);
}

// The terminal's or memory console's own size; 0 for the stream back-end,
// which takes any size.
int display_rows = 0, display_cols = 0;

void fall_back_to_stream() {
    backend = backend_kind::stream;
    echo_lines = true;
    note_lines_from();
    display_rows = display_cols = 0;
    stream = stream_state{};
    stream.terminal_echoes = isatty(0) != 0;
}

void choose_backend() {
    if (isatty(0) && isatty(1)) {
        int rows = 0, cols = 0;
        if (tty::probe(rows, cols)) {
            backend = backend_kind::terminal;
            echo_lines = tty::keeps_text();
            note_lines_from();
            display_rows = rows;
            display_cols = cols;
            return;
        }
        std::fputs("corvek: the terminal cannot be used; writing plain text\n", stderr);
    }
    fall_back_to_stream();
}

// The size asked for, cut to the display's own.
void fitted_size(int& rows, int& cols) {
    auto fit = [](int asked, int own, int otherwise) {
        if (own == 0)
            return asked > 0 ? asked : otherwise;
        return asked > 0 && asked < own ? asked : own;
    };
    rows = fit(asked_rows, display_rows, STREAM_ROWS);
    cols = fit(asked_cols, display_cols, STREAM_COLS);
    if (backend != backend_kind::memory || memory_display_changed) {
        rows = std::max(rows, smallest_rows);
        cols = std::max(cols, smallest_cols);
    }
}

// After the terminal's size changed: it is drawn afresh, and a key_resize is
// due when the screen could take another size.
void note_terminal_size() {
    if (!tty::take_resize())
        return;
    view.stale = true;
    int rows = 0, cols = 0;
    tty::size(rows, cols);
    if (rows < 1 || cols < 1)
        return;
    display_rows = rows;
    display_cols = cols;
    fitted_size(rows, cols);
    if (rows != scr.rows || cols != scr.cols)
        size_pending = true;
}

// Takes the display over: the terminal is started here, not when chosen.
void open_display() {
    if (backend == backend_kind::none)
        choose_backend();
    if (backend == backend_kind::terminal && !tty::active()) {
        int rows = 0, cols = 0;
        if (tty::start(rows, cols)) {
            display_rows = rows;
            display_cols = cols;
        } else {
            std::fputs("corvek: the terminal cannot be used; writing plain text\n", stderr);
            fall_back_to_stream();
        }
    }
    if (backend != backend_kind::memory)
        install_exit_handling();
    int rows = 0, cols = 0;
    fitted_size(rows, cols);
    if (rows != scr.rows || cols != scr.cols)
        size_screen(rows, cols);
    view.stale = true;
}

// --- Stream keys ---------------------------------------------------------------------
// Reads what standard input has within timeout_ms (-1: wait) into the key
// queue, a line end (LF, CR or CRLF) becoming key_enter.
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
        const int ch = stream.decoder.feed(buffer[i]);
        if (ch < 0)
            continue;
        if (ch == '\n' && stream.after_cr) {
            stream.after_cr = false;
            continue;
        }
        stream.after_cr = (ch == '\r');
        const int key = ch == '\n' || ch == '\r' ? key_enter : ch;
        if (stream.dropping) {
            stream.dropping = key != key_enter;
            continue;
        }
        stream.keys.push_back(key);
    }
}

int input_ended() {
    if (end_handler != nullptr)
        end_handler();
    return key_enter;
}

} // namespace


// --- Text screen ----------------------------------------------------------------------
namespace {

// The start colours and the whole screen as the window.
void reset_window() {
    scr.fg = START_FG;
    scr.bg = START_BG;
    scr.style = 0;
    scr.left = scr.top = 1;
    scr.right = scr.cols;
    scr.bottom = scr.rows;
}

} // namespace

void textmode(int mode) {
    if (mode == C80) {
        if (!displayed) {
            open_display();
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
    if (scr.rows == 0)
        return;
    if (echo_lines)
        stream_note_clear(scr.left, scr.top, scr.right, scr.bottom);
    blank_rows(scr.left, scr.top, scr.right, scr.bottom);
    scr.x = scr.left;
    scr.y = scr.top;
}

void textcolor(int colour) { scr.fg = colour == DISPLAY_FG || colour == DISPLAY_BG ? colour : colour & 15; }
void textbackground(int colour) {
    scr.bg = colour == DISPLAY_FG || colour == DISPLAY_BG ? colour : colour & 7;
}

bool has_colours() { return backend != backend_kind::terminal || tty::has_colours(); }
void textstyle(int style) { scr.style = style & (style_bold | style_italic); }

void putch(char32_t ch) {
    if (scr.rows == 0)
        return;
    switch (ch) {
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
        draw(scr.y, scr.x, ch);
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

void cputs(const char* text) {
    utf8_decoder decoder;
    for (; *text != '\0'; ++text) {
        const int ch = decoder.feed(static_cast<unsigned char>(*text));
        if (ch >= 0)
            putch(static_cast<char32_t>(ch));
    }
}

bool can_show(char32_t ch) {
    // Control characters, surrogates and the C1 block are never shown.
    if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0) || (ch >= 0xD800 && ch < 0xE000) ||
        ch > 0x10FFFF)
        return false;
    if (backend == backend_kind::terminal)
        return tty::can_show(ch);
    // A pipe's reader gets lines drawn in plain text.
    if (backend == backend_kind::stream)
        return ch < 0x2500 || ch > 0x259F;
    return true;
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

void set_lower_top(int row) {
    const int top = row < 1 ? 1 : row;
    if (backend == backend_kind::stream && lower_top != 0 && top != lower_top)
        stream_note_region(top);
    lower_top = top;
    note_lines_from();
}

void set_stream_upper_rows(int first, bool status) {
    upper_first = first;
    status_row = status;
    note_lines_from();
}

void hold_stream_upper_rows(bool held) { stream.upper_held = held; }

void set_layer(int n) {
    layer = n & 0xFF;
    layered = layered || layer != 0;
    note_lines_from();
}

void set_cursor_shown(bool shown) { cursor_shown = shown; }

void show_drawn() {
    if (!displayed)
        return;
    // The cursor of another window (layer) standing elsewhere does not end
    // the line: a prompt stays open while a status line is drawn.
    if (echo_lines && layer == 0)
        send_finished_line();
    if (backend == backend_kind::terminal)
        present();
    else if (backend == backend_kind::stream)
        flush_standard_output();
}

void redraw() {
    ++redraw_count;
    if (backend == backend_kind::terminal && displayed && tty::active()) {
        tty::forget();
        view.stale = true;
        present();
    }
}

void show_now() {
    if (displayed)
        show_pending_output();
}

void request_size(int rows, int cols) {
    asked_rows = rows > 0 ? rows : 0;
    asked_cols = cols > 0 ? cols : 0;
}

void set_smallest_size(int rows, int cols) {
    smallest_rows = std::max(rows, 1);
    smallest_cols = std::max(cols, 1);
}

int resize_screen(int rows, int cols) {
    rows = std::max(rows, 1);
    cols = std::max(cols, 1);
    const int region = std::clamp(lower_top, 1, std::max(scr.rows, 1));
    const int pinned = std::min(region - 1, rows - 1);
    const int height = rows - pinned;
    const bool cursor_below = scr.y >= region;
    const int first = cursor_below ? std::max(region, scr.y - height + 1) : region;
    if (echo_lines)
        stream_note_rows_kept(first, std::min(first + height - 1, scr.rows), pinned + 1 - first);
    const screen_state old = std::move(scr);
    size_screen(rows, cols);
    const cell blank{' ', static_cast<std::uint8_t>(old.fg), static_cast<std::uint8_t>(old.bg), 0, 0};
    std::fill(scr.storage.begin(), scr.storage.end(), blank);
    auto copy_row = [&](int from, int to) {
        std::copy_n(old.row[static_cast<std::size_t>(from - 1)], std::min(cols, old.cols),
                    scr.row[static_cast<std::size_t>(to - 1)]);
    };
    for (int r = 1; r <= pinned; ++r)
        copy_row(r, r);
    for (int r = 0; r < height && first + r <= old.rows; ++r)
        copy_row(first + r, pinned + 1 + r);
    const int dy = pinned + 1 - first;
    scr.y = std::clamp(cursor_below ? old.y + dy : old.y, 1, rows);
    scr.x = std::clamp(old.x, 1, cols);
    scr.fg = old.fg;
    scr.bg = old.bg;
    scr.style = old.style;
    return dy;
}

void display_size(int& rows, int& cols) {
    if (backend == backend_kind::none)
        choose_backend();
    fitted_size(rows, cols);
}

bool is_interactive() { return backend != backend_kind::stream; }

// --- Keyboard and clock -----------------------------------------------------------------
bool key_waiting() {
    switch (backend) {
    case backend_kind::memory:
        return !memory_keys.empty() && memory_keys.front().at_ms <= memory_ms;
    case backend_kind::stream:
        show_pending_output();
        stream_fill(0);
        return !stream.keys.empty() || stream.at_eof;
    case backend_kind::terminal: {
        if (!displayed)
            return false;
        const bool key = tty::key_waiting();
        note_terminal_size();
        return key || size_pending;
    }
    case backend_kind::none:
        break;
    }
    return false;
}

namespace {

// What a back-end reads that the console hands on as another key: the one
// place where Backspace sent as DEL becomes Backspace.
struct key_alias {
    int read;
    int key;
};
constexpr key_alias key_aliases[] = {
    {0x7F, key_backspace}, // DEL, which most terminals send for Backspace
    {'\n', key_enter},     // Ctrl-J, and a line end the memory back-end was given
};

int read_back_end_key() {
    switch (backend) {
    case backend_kind::memory: {
        if (memory_keys.empty())
            return input_ended();
        queued_key key = memory_keys.front();
        memory_keys.pop_front();
        if (key.at_ms > memory_ms)
            memory_ms = key.at_ms; // waiting for it takes that long
        return key.key;
    }
    case backend_kind::stream:
        show_pending_output();
        while (stream.keys.empty() && !stream.at_eof)
            stream_fill(-1);
        if (stream.keys.empty()) {
            stream.after_line_end = true;
            return input_ended();
        }
        {
            int b = stream.keys.front();
            stream.keys.pop_front();
            stream.after_line_end = b == key_enter;
            if (b == key_enter) {
                stream_note_echoed_line();
                stream.upper_written = false; // the next input writes them anew
            }
            return b;
        }
    case backend_kind::terminal:
        while (displayed) {
            show_pending_output();
            if (size_pending) {
                size_pending = false;
                return key_resize;
            }
            const int key = tty::read_key();
            if (key >= 0)
                return key;
            if (key != tty::no_key)
                break;
        }
        return input_ended();
    case backend_kind::none:
        break;
    }
    return input_ended();
}

} // namespace

int read_key() {
    const int key = read_back_end_key();
    for (const key_alias& alias : key_aliases)
        if (key == alias.read)
            return alias.key;
    return key;
}

void drop_rest_of_line() {
    if (backend != backend_kind::stream)
        return;
    stream.upper_written = false; // a key read is an input too
    if (stream.after_line_end)
        return;
    stream.after_line_end = true;
    stream_note_echoed_line();
    while (!stream.keys.empty()) {
        const int key = stream.keys.front();
        stream.keys.pop_front();
        if (key == key_enter)
            return;
    }
    // The line end has not come yet: what arrives up to it is dropped.
    stream.dropping = true;
}

std::int64_t read_clock() {
    if (backend == backend_kind::memory)
        return memory_ms;
    // Monotonic, so that a change of the system time neither ends nor
    // stretches a timed read.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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
        memory_ms += memory_slack_ms;
        return;
    case backend_kind::stream:
        show_pending_output();
        stream_fill(ms);
        return;
    case backend_kind::terminal:
        if (displayed) {
            show_pending_output();
            tty::wait(ms);
            show_pending_output(); // a resize while waiting is drawn at once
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
    display_rows = rows;
    display_cols = cols;
    size_screen(rows, cols);
}

void reset_console() {
    if (backend == backend_kind::terminal)
        tty::stop();
    backend = backend_kind::none;
    echo_lines = false;
    displayed = false;
    scr = screen_state{};
    stream = stream_state{};
    view = terminal_view{};
    lower_top = 0;
    layer = 0;
    layered = false;
    cursor_shown = true;
    lines_from = NO_LINES;
    upper_notes_below = 0;
    upper_first = 0;
    status_row = false;
    asked_rows = asked_cols = 0;
    smallest_rows = smallest_cols = 1;
    memory_display_changed = false;
    size_pending = false;
    display_rows = display_cols = 0;
    memory_keys.clear();
    memory_ms = 0;
    memory_slack_ms = 0;
    bell_count = 0;
    redraw_count = 0;
    end_handler = nullptr;
    exit_hook = nullptr;
    _wscroll = 1;
}

// --- Memory back-end inspection ---------------------------------------------------------
cell cell_at(int row, int column) {
    if (row < 1 || column < 1 || row > scr.rows || column > scr.cols)
        return cell{' ', static_cast<std::uint8_t>(scr.fg), static_cast<std::uint8_t>(scr.bg), 0, 0};
    return at(row, column);
}

cell memory_cell(int row, int column) {
    if (row < 1 || column < 1 || row > scr.rows || column > scr.cols)
        return cell{0, 0, 0, 0, 0};
    return at(row, column);
}

std::string memory_row_text(int row) {
    std::string text;
    if (row < 1 || row > scr.rows)
        return text;
    for (int c = 1; c <= scr.cols; ++c)
        put_utf8(text, at(row, c).ch);
    return text;
}

void memory_push_key(int key, std::int64_t at_ms) {
    std::int64_t when = at_ms < 0 ? std::numeric_limits<std::int64_t>::min() : at_ms;
    memory_keys.push_back(queued_key{key, when});
}

void memory_push_keys(const std::string& text, std::int64_t at_ms) {
    for (char32_t ch : from_utf8(text))
        memory_push_key(static_cast<int>(ch), at_ms);
}

void memory_resize(int rows, int cols) {
    memory_display_changed = true;
    display_rows = std::max(rows, 1);
    display_cols = std::max(cols, 1);
    int fitted_rows = 0, fitted_cols = 0;
    fitted_size(fitted_rows, fitted_cols);
    if (fitted_rows != scr.rows || fitted_cols != scr.cols)
        memory_push_key(key_resize);
}

void memory_set_clock(std::int64_t ms) { memory_ms = ms; }
void memory_set_wait_slack(int ms) { memory_slack_ms = ms < 0 ? 0 : ms; }
std::int64_t memory_clock() { return memory_ms; }
int memory_bells() { return bell_count; }
int memory_redraws() { return redraw_count; }

} // namespace corvek::platform
