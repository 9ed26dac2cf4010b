// The eight windows of version 6 on the character screen.
//
// A window is a rectangle of cells: its top left at y, x (from 1), height
// rows and width columns, which may reach off the screen; only its cells on
// the screen are drawn, and nothing outside it. Its cursor counts from 1
// inside the window. Text runs between the margins: a line starts at column
// left margin + 1 and ends at width - right margin. The screen's own cursor
// and colours follow the current window's; every other window keeps its
// own until it is selected again.
#include "screen/windows.h"

#include <algorithm>
#include <cstdio>

#include "core/control.h"
#include "core/interpre.h"
#include "core/operand.h"
#include "core/variable.h"
#include "files/pictures.h"
#include "host/osdepend.h"
#include "memory/memory.h"
#include "screen/bccio.h"
#include "screen/screen.h"
#include "text/text.h"

namespace corvek {

window_set windows{};

namespace {

constexpr zword HIDE_CURSOR = 0xFFFF; // set_cursor -1
constexpr zword SHOW_CURSOR = 0xFFFE; // set_cursor -2
constexpr zword ERASE_SCREEN = 0xFFFF;  // erase_window -1: erase and unsplit
constexpr zword ERASE_WINDOWS = 0xFFFE; // erase_window -2: erase, keep the layout
constexpr zword KEEP_COLOUR = 0;
constexpr zword DEFAULT_COLOUR = 1;
constexpr zword COLOUR_UNDER_CURSOR = 0xFFFF;
constexpr zword TRUE_KEEP = 0xFFFE; // set_true_colour -2
constexpr zword TRUE_DEFAULT = 0xFFFF;

window& current() { return windows.at[windows.current]; }
int number_of(const window& w) { return static_cast<int>(&w - windows.at); }

int signed_of(zword value) { return static_cast<std::int16_t>(value); }

// Screen rows and columns of a window's cells that lie on the screen:
// [top, bottom] x [left, right]; empty when bottom < top or right < left.
struct area {
    int top, left, bottom, right;
    bool empty() const { return bottom < top || right < left; }
};
area on_screen(const window& w, int from_row = 1, int rows = -1) {
    const int top = signed_of(w.y) + from_row - 1;
    const int height = rows < 0 ? static_cast<int>(w.height) - from_row + 1 : rows;
    area a{std::max(top, 1), std::max(signed_of(w.x), 1),
           std::min(top + height - 1, static_cast<int>(screen.screen_rows)),
           std::min(signed_of(w.x) + static_cast<int>(w.width) - 1, static_cast<int>(screen.screen_cols))};
    // Rows below the window's own bottom are not its.
    a.bottom = std::min(a.bottom, signed_of(w.y) + static_cast<int>(w.height) - 1);
    return a;
}

// The window's colours and style on the console, and its cells its own.
// Its default colours are the display's own, as in the other versions.
void show_look(const window& w) {
    auto shown = [](zword number, zword true_colour, bool background) {
        const bool by_default =
            number == DEFAULT_COLOUR && true_colour == colour_number_true(DEFAULT_COLOUR, background);
        return by_default ? TRUE_COLOUR_DEFAULT : true_colour;
    };
    set_true_colours(shown(w.foreground, w.true_foreground, false),
                     shown(w.background, w.true_background, true));
    set_attribute(static_cast<std::int16_t>(w.style));
    set_window_layer(number_of(w));
}

// Clears cells of a window in its own background, then gives the console
// back the current window's look.
void clear_cells(const window& w, const area& a) {
    if (a.empty())
        return;
    show_look(w);
    set_attribute(0);
    clear_area(a.top, a.left, a.bottom, a.right);
    show_look(current());
}

// The columns of a line: from the left margin to the right one.
int line_end(const window& w) { return static_cast<int>(w.width) - static_cast<int>(w.right_margin); }
int line_start(const window& w) { return static_cast<int>(w.left_margin) + 1; }

// The screen's cursor where the window's is, or in the nearest cell of the
// screen when the window's cursor lies off it.
void place_console_cursor(const window& w) {
    const int row = signed_of(w.y) + signed_of(w.cursor_y) - 1;
    const int column = signed_of(w.x) + signed_of(w.cursor_x) - 1;
    move_cursor(static_cast<std::int16_t>(std::clamp(row, 1, std::max<int>(screen.screen_rows, 1))),
                static_cast<std::int16_t>(std::clamp(column, 1, std::max<int>(screen.screen_cols, 1))));
}

// Columns the output buffer may still fill on the cursor's line.
void note_line_room() {
    const window& w = current();
    const int used = std::max(signed_of(w.cursor_x) - 1, static_cast<int>(w.left_margin));
    output.columns_left = static_cast<std::int16_t>(std::max(0, line_end(w) - used));
}

// The text of the current window reaches the screen before anything about
// it changes.
void flush_current() {
    if (output.line != nullptr)
        flush_buffer(0);
}

// What the text layer's switches say of the current window: buffering, and
// whether its text goes to the transcript. Stream 3 keeps its own until it
// is deselected.
void follow_attributes() {
    const window& w = current();
    const zword buffered = (w.attributes & WINDOW_BUFFERED) != 0 ? 1 : 0;
    if (output.redirecting == 1)
        output.redirect.formatting_before_redirect = buffered;
    else
        output.formatting = buffered;
    output.scripting_disable = (w.attributes & WINDOW_TRANSCRIBED) != 0 ? 0 : 1;
}

// Window 0's rows are the scrolling part of the screen for the stream
// back-end, which writes what is drawn there as lines.
void note_main_window() {
    const window& main = windows.at[0];
    set_scroll_region_top(std::max(signed_of(main.y), 1));
}

void set_colours_of(window& w, zword foreground, zword background) {
    auto pick = [](zword colour, zword& number, zword& true_colour, bool of_background) {
        if (colour == KEEP_COLOUR || colour == COLOUR_UNDER_CURSOR)
            return;
        const zword value = colour_number_true(colour, of_background);
        if (value == NO_SUCH_COLOUR) // a colour the screen has not: as it was
            return;
        number = colour;
        true_colour = value;
    };
    pick(foreground, w.foreground, w.true_foreground, false);
    pick(background, w.background, w.true_background, true);
}

// The colour number of a window's colour: the default's own number for 1.
zword colour_number(zword number, bool background) {
    return number == DEFAULT_COLOUR ? default_colour_number(background) : number;
}

void erase_cells_of(window& w) {
    clear_cells(w, on_screen(w));
    w.cursor_y = 1;
    w.cursor_x = static_cast<zword>(line_start(w));
    w.line_count = 0;
}

// Draws a character at the window's cursor if that cell is the window's and
// on the screen.
void draw_at_cursor(const window& w, char32_t c) {
    const int y = signed_of(w.cursor_y);
    if (y < 1 || y > static_cast<int>(w.height))
        return;
    const area cells = on_screen(w, y, 1);
    const int column = signed_of(w.x) + signed_of(w.cursor_x) - 1;
    if (cells.empty() || column < cells.left || column > cells.right ||
        signed_of(w.cursor_x) > static_cast<int>(w.width))
        return;
    move_cursor(static_cast<std::int16_t>(cells.top), static_cast<std::int16_t>(column));
    display_char(c);
}

// Clears the cells of the cursor's line from column from to column to of
// the window (from 1).
void clear_in_line(const window& w, int from, int to) {
    const int y = signed_of(w.cursor_y);
    if (y < 1 || y > static_cast<int>(w.height))
        return;
    area a = on_screen(w, y, 1);
    a.left = std::max(a.left, signed_of(w.x) + from - 1);
    a.right = std::min({a.right, signed_of(w.x) + to - 1, signed_of(w.x) + static_cast<int>(w.width) - 1});
    clear_cells(w, a);
}

// Scrolls a window's cells up by lines (down when negative), blank in its
// background where they leave.
void scroll_cells(const window& w, int lines) {
    const area a = on_screen(w);
    if (a.empty() || lines == 0)
        return;
    show_look(w);
    set_attribute(0);
    scroll_area(a.top, a.left, a.bottom, a.right, lines);
    show_look(current());
}

// The [MORE] pause of a window whose text has filled it since the last
// input: the prompt at the cursor (cut at the line's end), a key, the
// prompt gone.
void pause_if_full(window& w) {
    // A window of one row shows each line only as long as it takes to
    // print the next: no pause could keep one in view.
    if ((w.attributes & WINDOW_SCROLLS) == 0 || w.height < 2)
        return;
    w.line_count = static_cast<zword>(w.line_count + 1);
    const int threshold = static_cast<int>(w.height) - screen.top_margin - 1;
    if (signed_of(w.line_count) < std::max(threshold, 1))
        return;
    w.line_count = 0;
    if (input.replaying || !paging_enabled())
        return;
    const zword column = w.cursor_x;
    for (const char* p = "[MORE]"; *p != '\0' && signed_of(w.cursor_x) <= line_end(w); ++p) {
        draw_at_cursor(w, static_cast<char32_t>(*p));
        w.cursor_x = static_cast<zword>(w.cursor_x + 1);
    }
    place_console_cursor(w);
    input_character(0);
    w.cursor_x = column;
    clear_in_line(w, signed_of(column), static_cast<int>(w.width));
    place_console_cursor(w);
}

void draw_in(window& w, char32_t c) {
    if (signed_of(w.cursor_x) <= static_cast<int>(w.left_margin))
        w.cursor_x = static_cast<zword>(line_start(w));
    if (signed_of(w.cursor_x) > line_end(w)) {
        if ((w.attributes & WINDOW_WRAPS) == 0)
            return; // cut at the margin
        window_new_line();
    }
    draw_at_cursor(w, c);
    w.cursor_x = static_cast<zword>(w.cursor_x + 1);
}

} // namespace

// --- The model ---------------------------------------------------------------------

void start_windows() {
    windows = window_set{};
    windows.mouse_window = 0xFFFF;
    for (window& w : windows.at) {
        w.y = w.x = 1;
        w.cursor_y = w.cursor_x = 1;
        w.foreground = w.background = DEFAULT_COLOUR;
        w.true_foreground = colour_number_true(DEFAULT_COLOUR, false);
        w.true_background = colour_number_true(DEFAULT_COLOUR, true);
        w.font = 1;
    }
    show_cursor(true);
    window& main = windows.at[0];
    main.height = static_cast<zword>(screen.screen_rows);
    main.width = static_cast<zword>(screen.screen_cols);
    main.attributes = WINDOW_WRAPS | WINDOW_SCROLLS | WINDOW_TRANSCRIBED | WINDOW_BUFFERED;
    follow_attributes();
    show_look(main);
    place_console_cursor(main);
    note_main_window();
    if (output.line != nullptr)
        note_line_room();
    set_input_new_line(window_new_line);

    // The header: the default colours' numbers; pictures only with a file
    // of them, since the screen marks where each stands; no menus.
    if (memory.datap != nullptr && memory.data_size > H_DEFAULT_FOREGROUND) {
        set_byte(H_DEFAULT_BACKGROUND, static_cast<zbyte>(default_colour_number(true)));
        set_byte(H_DEFAULT_FOREGROUND, static_cast<zbyte>(default_colour_number(false)));
        const bool pictures = pictures_present();
        zbyte config = get_byte(H_CONFIG);
        set_byte(H_CONFIG, static_cast<zbyte>(pictures ? config | F1_PICTURES : config & ~F1_PICTURES));
        if (!pictures)
            set_byte(H_FLAGS2_LOW, static_cast<zbyte>(get_byte(H_FLAGS2_LOW) & ~F2_PICTURES));
        set_byte(H_FLAGS2_HIGH, static_cast<zbyte>(get_byte(H_FLAGS2_HIGH) & ~F2_MENUS));
    }
}

void reset_windows() { windows = window_set{}; }

window& window_named(zword number) {
    if (number == THIS_WINDOW)
        return current();
    if (number >= WINDOW_COUNT)
        fatal_format("Bad window number %d", signed_of(number));
    return windows.at[number];
}

zword window_property_value(const window& w, int property) {
    switch (property) {
    case WINDOW_Y: return w.y;
    case WINDOW_X: return w.x;
    case WINDOW_HEIGHT: return w.height;
    case WINDOW_WIDTH: return w.width;
    case WINDOW_CURSOR_Y: return w.cursor_y;
    case WINDOW_CURSOR_X: return w.cursor_x;
    case WINDOW_LEFT_MARGIN: return w.left_margin;
    case WINDOW_RIGHT_MARGIN: return w.right_margin;
    case WINDOW_INTERRUPT_ROUTINE: return w.interrupt_routine;
    case WINDOW_INTERRUPT_COUNTDOWN: return w.interrupt_countdown;
    case WINDOW_TEXT_STYLE: return w.style;
    case WINDOW_COLOUR_DATA:
        return static_cast<zword>(colour_number(w.foreground, false) |
                                  colour_number(w.background, true) << 8);
    case WINDOW_FONT_NUMBER: return w.font;
    case WINDOW_FONT_SIZE: return 0x0101; // one unit high, one wide
    case WINDOW_ATTRIBUTES: return w.attributes;
    case WINDOW_LINE_COUNT: return w.line_count;
    case WINDOW_TRUE_FOREGROUND: return w.true_foreground;
    case WINDOW_TRUE_BACKGROUND: return w.true_background;
    default: break;
    }
    fatal_format("Bad window property %d", property);
}

std::int16_t window_line_width() {
    const window& w = current();
    const int width = line_end(w) - static_cast<int>(w.left_margin);
    return static_cast<std::int16_t>(std::clamp(width, 0, std::max<int>(screen.screen_cols, 0)));
}

void run_newline_interrupts() {
    while (windows.interrupts_due != 0) {
        int n = 0;
        while ((windows.interrupts_due & (1u << n)) == 0)
            ++n;
        windows.interrupts_due = static_cast<std::uint8_t>(windows.interrupts_due & ~(1u << n));
        const zword routine = windows.at[n].interrupt_routine;
        if (routine != 0) {
            const zword operands[1] = {routine};
            call(1, operands, CALL_INTERRUPT);
        }
    }
}

// --- Text -------------------------------------------------------------------------------

void window_output_char(char32_t c) {
    if (c >= 1 && c <= 9) {
        set_attribute(static_cast<std::int16_t>(c - 1));
        return;
    }
    if (c == 10) {
        window_new_line();
        return;
    }
    draw_in(current(), c);
}

void window_text_drawn() {
    if (windows.screen_mode == 0)
        show_drawn_text();
}

void window_new_line() {
    window& w = current();
    w.cursor_x = static_cast<zword>(line_start(w));
    if (signed_of(w.cursor_y) < static_cast<int>(w.height)) {
        w.cursor_y = static_cast<zword>(w.cursor_y + 1);
    } else if ((w.attributes & WINDOW_SCROLLS) != 0) {
        scroll_cells(w, 1);
        // A window of no rows keeps its cursor on its first row.
        w.cursor_y = std::max<zword>(w.height, 1);
    } else {
        // Below the last row of a window that does not scroll: what follows
        // is not shown, and nothing already shown is written over.
        w.cursor_y = static_cast<zword>(w.height + 1);
    }
    place_console_cursor(w);
    if (w.interrupt_countdown != 0) {
        w.interrupt_countdown = static_cast<zword>(w.interrupt_countdown - 1);
        if (w.interrupt_countdown == 0)
            windows.interrupts_due = static_cast<std::uint8_t>(windows.interrupts_due | 1u << number_of(w));
    }
    pause_if_full(w);
}

void windows_before_input() {
    for (window& w : windows.at)
        w.line_count = 0;
    const window& w = current();
    show_look(w);
    place_console_cursor(w);
    // The typed line stays inside the window, left of its right margin.
    set_input_last_column(std::max(1, signed_of(w.x) + line_end(w) - 1));
}

void windows_after_input() {
    // The line editor moved the screen's cursor: the window's follows.
    window& w = current();
    std::int16_t row = 0, column = 0;
    get_cursor_position(row, column);
    w.cursor_y = static_cast<zword>(row - signed_of(w.y) + 1);
    w.cursor_x = static_cast<zword>(column - signed_of(w.x) + 1);
    note_line_room();
}

void windows_resized(int old_rows, int old_cols, int moved) {
    // A story that does not lay its screen out again plays on in it: the
    // windows that reached the old screen's bottom or right edge reach the
    // new one's, and window 0's cursor stays with its text. A window that
    // now starts off the screen keeps its size, to be seen again when the
    // screen grows back.
    auto follow = [](zword at, zword& size, int old_edge, int edge) {
        if (size > 0 && signed_of(at) + static_cast<int>(size) - 1 == old_edge && signed_of(at) <= edge)
            size = static_cast<zword>(edge - signed_of(at) + 1);
    };
    for (window& w : windows.at) {
        follow(w.y, w.height, old_rows, screen.screen_rows);
        follow(w.x, w.width, old_cols, screen.screen_cols);
    }
    window& main = windows.at[0];
    main.cursor_y = static_cast<zword>(std::clamp(signed_of(main.cursor_y) + moved, 1, std::max<int>(main.height, 1)));
    note_main_window();
    if (output.line != nullptr)
        note_line_room();
}

// --- Opcodes -----------------------------------------------------------------------------

void split_windows(zword units) {
    flush_current();
    window& upper = windows.at[1];
    window& main = windows.at[0];
    const int rows = std::min<int>(units, screen.screen_rows);
    const int main_top = signed_of(main.y);
    upper.y = upper.x = 1;
    upper.height = static_cast<zword>(rows);
    upper.width = static_cast<zword>(screen.screen_cols);
    main.y = static_cast<zword>(rows + 1);
    main.x = 1;
    main.height = static_cast<zword>(screen.screen_rows - rows);
    main.width = static_cast<zword>(screen.screen_cols);
    // Window 0's cursor keeps its place on the screen, inside the window.
    const int cursor_row = signed_of(main.cursor_y) + main_top - (rows + 1);
    if (cursor_row < 1) {
        main.cursor_y = 1;
        main.cursor_x = static_cast<zword>(line_start(main));
    } else {
        main.cursor_y = static_cast<zword>(std::min(cursor_row, std::max<int>(main.height, 1)));
    }
    note_main_window();
    place_console_cursor(current());
    note_line_room();
}

void select_v6_window(zword number) {
    window& w = window_named(number);
    flush_current();
    windows.current = static_cast<zword>(number_of(w));
    screen.font = w.font;
    follow_attributes();
    show_look(w);
    place_console_cursor(w);
    note_line_room();
}

void erase_v6_window(zword number) {
    flush_current();
    if (number == ERASE_SCREEN) {
        // The whole screen in window 0's background, and one window again.
        split_windows(0);
        for (window& w : windows.at)
            w.cursor_y = 1, w.cursor_x = static_cast<zword>(line_start(w)), w.line_count = 0;
        window whole = windows.at[0];
        whole.y = whole.x = 1;
        whole.height = static_cast<zword>(screen.screen_rows);
        whole.width = static_cast<zword>(screen.screen_cols);
        clear_cells(windows.at[0], on_screen(whole));
    } else if (number == ERASE_WINDOWS) {
        for (window& w : windows.at)
            erase_cells_of(w);
    } else {
        erase_cells_of(window_named(number));
    }
    place_console_cursor(current());
    note_line_room();
}

void erase_v6_line(zword value) {
    flush_current();
    window& w = current();
    const int from = signed_of(w.cursor_x);
    clear_in_line(w, from, value == 1 ? static_cast<int>(w.width) : from + static_cast<int>(value) - 2);
    place_console_cursor(w);
}

void set_v6_cursor(int count, const zword* operands) {
    const zword row = operands[0];
    if (row == HIDE_CURSOR || row == SHOW_CURSOR) {
        windows.cursor_hidden = row == HIDE_CURSOR;
        show_cursor(!windows.cursor_hidden);
        return;
    }
    window& w = window_named(count > 2 ? operands[2] : THIS_WINDOW);
    if (&w == &current())
        flush_current();
    w.cursor_y = row;
    w.cursor_x = count > 1 ? operands[1] : w.cursor_x;
    if (&w == &current()) {
        place_console_cursor(w);
        note_line_room();
    }
}

void get_v6_cursor(zword array) {
    flush_current();
    set_word(array, current().cursor_y);
    set_word(array + 2u, current().cursor_x);
}

void set_v6_colour(int count, const zword* operands) {
    window& w = window_named(count > 2 ? operands[2] : THIS_WINDOW);
    if (&w == &current())
        flush_current();
    set_colours_of(w, operands[0], count > 1 ? operands[1] : KEEP_COLOUR);
    if (&w == &current())
        show_look(w);
}

void set_v6_true_colour(int count, const zword* operands) {
    window& w = window_named(count > 2 ? operands[2] : THIS_WINDOW);
    if (&w == &current())
        flush_current();
    auto pick = [](zword colour, zword& number, zword& true_colour, bool background) {
        if (colour == TRUE_KEEP)
            return;
        if (colour == TRUE_DEFAULT) {
            number = DEFAULT_COLOUR;
            true_colour = colour_number_true(DEFAULT_COLOUR, background);
        } else {
            true_colour = colour & 0x7FFF;
        }
    };
    pick(operands[0], w.foreground, w.true_foreground, false);
    pick(count > 1 ? operands[1] : TRUE_KEEP, w.background, w.true_background, true);
    if (&w == &current())
        show_look(w);
}

void set_v6_text_style(zword style) {
    // The style travels with the text, as in the other versions; the
    // window's property says what it is from now on.
    if (style <= 8)
        current().style = style;
    set_video_attribute(static_cast<std::int16_t>(style));
}

void set_v6_font(zword font_number) {
    set_font_attribute(font_number);
    current().font = screen.font;
}

void set_v6_buffer_mode(zword mode) {
    window& w = current();
    w.attributes = static_cast<zword>(mode != 0 ? w.attributes | WINDOW_BUFFERED
                                                : w.attributes & ~WINDOW_BUFFERED);
    flush_current();
    follow_attributes();
    note_line_room();
}

zword v6_table_column() {
    flush_current();
    return current().cursor_x;
}

void v6_table_next_row(zword column) {
    flush_current();
    window& w = current();
    window_new_line();
    w.cursor_x = column;
    place_console_cursor(w);
    note_line_room();
}

void set_window_margins(int count, const zword* operands) {
    window& w = window_named(count > 2 ? operands[2] : THIS_WINDOW);
    if (&w == &current())
        flush_current();
    w.left_margin = operands[0];
    w.right_margin = count > 1 ? operands[1] : 0;
    // A cursor left of the new margin moves to it.
    if (signed_of(w.cursor_x) <= static_cast<int>(w.left_margin))
        w.cursor_x = static_cast<zword>(line_start(w));
    if (&w == &current()) {
        place_console_cursor(w);
        note_line_room();
    }
}

void move_window(int count, const zword* operands) {
    window& w = window_named(operands[0]);
    if (&w == &current())
        flush_current();
    w.y = count > 1 ? operands[1] : w.y;
    w.x = count > 2 ? operands[2] : w.x;
    if (&w == &windows.at[0])
        note_main_window();
    if (&w == &current())
        place_console_cursor(w);
}

void resize_window(int count, const zword* operands) {
    window& w = window_named(operands[0]);
    if (&w == &current())
        flush_current();
    w.height = count > 1 ? operands[1] : w.height;
    w.width = count > 2 ? operands[2] : w.width;
    // A cursor below the window goes back to its top line.
    if (signed_of(w.cursor_y) > static_cast<int>(w.height))
        w.cursor_y = 1;
    if (&w == &current()) {
        place_console_cursor(w);
        note_line_room();
    }
}

void set_window_style(int count, const zword* operands) {
    window& w = window_named(operands[0]);
    const zword flags = count > 1 ? operands[1] : 0;
    const zword operation = count > 2 ? operands[2] : 0;
    if (&w == &current())
        flush_current();
    switch (operation) {
    case 0: w.attributes = flags; break;
    case 1: w.attributes |= flags; break;
    case 2: w.attributes &= static_cast<zword>(~flags); break;
    case 3: w.attributes ^= flags; break;
    default: break;
    }
    if (&w == &current()) {
        follow_attributes();
        note_line_room();
    }
}

void load_window_property(zword number, zword property) {
    const window& w = window_named(number);
    if (property >= WINDOW_PROPERTIES)
        fatal_format("Bad window property %d", signed_of(property));
    // The cursor stands after the text printed so far, as get_cursor finds it.
    if (&w == &current() && (property == WINDOW_CURSOR_Y || property == WINDOW_CURSOR_X))
        flush_current();
    store_operand(window_property_value(w, property));
}

void store_window_property(zword number, zword property, zword value) {
    window& w = window_named(number);
    const zword n = static_cast<zword>(number_of(w));
    switch (property) {
    case WINDOW_Y: {
        const zword operands[3] = {n, value, w.x};
        return move_window(3, operands);
    }
    case WINDOW_X: {
        const zword operands[3] = {n, w.y, value};
        return move_window(3, operands);
    }
    case WINDOW_HEIGHT: {
        const zword operands[3] = {n, value, w.width};
        return resize_window(3, operands);
    }
    case WINDOW_WIDTH: {
        const zword operands[3] = {n, w.height, value};
        return resize_window(3, operands);
    }
    case WINDOW_CURSOR_Y: {
        const zword operands[3] = {value, w.cursor_x, n};
        return set_v6_cursor(3, operands);
    }
    case WINDOW_CURSOR_X: {
        const zword operands[3] = {w.cursor_y, value, n};
        return set_v6_cursor(3, operands);
    }
    case WINDOW_LEFT_MARGIN: {
        const zword operands[3] = {value, w.right_margin, n};
        return set_window_margins(3, operands);
    }
    case WINDOW_RIGHT_MARGIN: {
        const zword operands[3] = {w.left_margin, value, n};
        return set_window_margins(3, operands);
    }
    case WINDOW_INTERRUPT_ROUTINE: w.interrupt_routine = value; return;
    case WINDOW_INTERRUPT_COUNTDOWN: w.interrupt_countdown = value; return;
    case WINDOW_TEXT_STYLE:
        if (&w == &current()) {
            set_v6_text_style(value);
        } else if (value <= 8) {
            w.style = value;
        }
        return;
    case WINDOW_COLOUR_DATA: {
        const zword operands[3] = {static_cast<zword>(value & 0xFF), static_cast<zword>(value >> 8), n};
        return set_v6_colour(3, operands);
    }
    case WINDOW_FONT_NUMBER:
        // Only the fonts the screen has: the normal one and fixed pitch.
        if (value == 1 || value == 4)
            w.font = value;
        return;
    case WINDOW_FONT_SIZE: return; // the font is one unit high and wide
    case WINDOW_ATTRIBUTES: {
        const zword operands[3] = {n, value, 0};
        return set_window_style(3, operands);
    }
    case WINDOW_LINE_COUNT: w.line_count = value; return;
    case WINDOW_TRUE_FOREGROUND: {
        const zword operands[3] = {value, TRUE_KEEP, n};
        return set_v6_true_colour(3, operands);
    }
    case WINDOW_TRUE_BACKGROUND: {
        const zword operands[3] = {TRUE_KEEP, value, n};
        return set_v6_true_colour(3, operands);
    }
    default: break;
    }
    fatal_format("Bad window property %d", signed_of(property));
}

void scroll_window(zword number, zword units) {
    window& w = window_named(number);
    if (&w == &current())
        flush_current();
    scroll_cells(w, signed_of(units));
    place_console_cursor(current());
}

void read_mouse(zword array) {
    // There is no mouse: no position, no buttons, no menu chosen.
    for (std::uint32_t i = 0; i < 4; ++i)
        set_word(array + 2 * i, 0);
}

void set_mouse_window(int count, const zword* operands) {
    windows.mouse_window = count > 0 ? operands[0] : 0xFFFF;
}

void print_form(zword table) {
    std::uint32_t address = table;
    for (bool first = true;; first = false) {
        const zword length = read_data_word(address);
        if (length == 0)
            break;
        if (!first)
            new_line();
        for (zword i = 0; i < length; ++i)
            write_zchar(read_data_byte(address));
    }
}

void make_menu() { conditional_jump(0); } // there are no menus

void buffer_screen(zword mode) {
    // In mode 0 text reaches the display as it comes, in mode 1 at each
    // input; -1 asks for everything drawn at once.
    const zword previous = windows.screen_mode;
    if (mode == 0 || mode == 1) {
        windows.screen_mode = mode;
    } else if (mode == 0xFFFF) {
        flush_current();
        update_screen();
    }
    store_operand(previous);
}

namespace {

// Where a picture's top left lands: y, x in the window, 0 meaning the cursor.
struct picture_place {
    int row, column;
    picture_cells size;
};
bool place_picture(int count, const zword* operands, picture_place& place) {
    if (!picture_size(operands[0], place.size))
        return false;
    const window& w = current();
    const zword y = count > 1 ? operands[1] : 0;
    const zword x = count > 2 ? operands[2] : 0;
    place.row = y != 0 ? signed_of(y) : signed_of(w.cursor_y);
    place.column = x != 0 ? signed_of(x) : signed_of(w.cursor_x);
    return true;
}

// The cells of a picture in the current window, cut to it and the screen.
area picture_area(const picture_place& p) {
    const window& w = current();
    area a = on_screen(w);
    const int top = signed_of(w.y) + p.row - 1;
    const int left = signed_of(w.x) + p.column - 1;
    a.top = std::max(a.top, top);
    a.left = std::max(a.left, left);
    a.bottom = std::min(a.bottom, top + static_cast<int>(p.size.height) - 1);
    a.right = std::min(a.right, left + static_cast<int>(p.size.width) - 1);
    return a;
}

} // namespace

void draw_picture(int count, const zword* operands) {
    picture_place p{};
    if (!place_picture(count, operands, p))
        return;
    flush_current();
    const area a = picture_area(p);
    if (a.empty())
        return;
    // A shaded box in the window's colours, with the picture's number at its
    // top left, where the picture stands.
    const window& w = current();
    show_look(w);
    set_attribute(0);
    char label[8];
    const int digits = std::snprintf(label, sizeof label, "%u", static_cast<unsigned>(operands[0]));
    for (int row = a.top; row <= a.bottom; ++row) {
        move_cursor(static_cast<std::int16_t>(row), static_cast<std::int16_t>(a.left));
        for (int column = a.left; column <= a.right; ++column) {
            const int i = column - a.left;
            const bool labelled = row == a.top && i < digits;
            move_cursor(static_cast<std::int16_t>(row), static_cast<std::int16_t>(column));
            display_char(labelled ? static_cast<char32_t>(label[i]) : U'\u2592');
        }
    }
    show_look(w);
    place_console_cursor(w);
}

void erase_picture(int count, const zword* operands) {
    picture_place p{};
    if (!place_picture(count, operands, p))
        return;
    flush_current();
    clear_cells(current(), picture_area(p));
    place_console_cursor(current());
}

void picture_data(zword number, zword array) {
    if (number == 0) {
        set_word(array, picture_count());
        set_word(array + 2u, pictures_release());
        conditional_jump(pictures_present());
        return;
    }
    picture_cells size{};
    if (!picture_size(number, size)) {
        conditional_jump(0);
        return;
    }
    set_word(array, size.height);
    set_word(array + 2u, size.width);
    conditional_jump(1);
}

} // namespace corvek
