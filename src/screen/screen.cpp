// Windows, cursor, status line and paging on top of the console driver.
#include "screen/screen.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/operand.h"
#include "core/variable.h"
#include "host/osdepend.h"
#include "memory/memory.h"
#include "screen/bccio.h"
#include "screen/windows.h"
#include "text/text.h"

namespace corvek {
namespace {

// Last index of status_line that may hold a character or its terminator.
int status_limit() { return screen.screen_cols > 0 ? screen.screen_cols : 0; }

int upper_window_top() { return header.h_type < 4 ? 2 : 1; }

// Ends the field that started before status_pos: a NUL at its end, which is
// kept inside the buffer however much text the field received.
zword end_field() {
    const zword end = static_cast<zword>(std::min<int>(screen.status_pos, status_limit()));
    screen.status_line[end] = 0;
    screen.status_pos = static_cast<zword>(end + 1);
    return end;
}

// Writes the status line's characters as they are (already Unicode).
void write_status_text() {
    for (const char32_t* p = screen.status_line; *p != 0; ++p)
        write_char(*p);
}

// Pads to the start of the next field. A field that ran past that start is
// cut there, so the blank that later replaces its end lands on the next
// field's own leading blank and not inside its text.
zword start_field(int column, zword& previous_end) {
    pad_status_line(static_cast<std::int16_t>(std::max(column, 1)));
    if (previous_end > screen.status_pos)
        previous_end = screen.status_pos;
    return screen.status_pos;
}

// The upper window of an unsplit screen takes the rows the story draws in.
void grow_upper_window(zword rows) {
    set_status_size(rows);
    screen.upper_grown = 1;
}

} // namespace

void select_window(zword window) {
    flush_buffer(0);
    // The Inform library draws its status line in the upper window without
    // splitting again after the screen was cleared and unsplit: it gets the
    // row it draws in, instead of covering the lower window's first line.
    if (window == 1 && screen.status_size == 0 && header.h_type >= 4)
        grow_upper_window(1);
    screen.screen_window = window;
    if (window == 1) {
        output.formatting = 0;
        output.scripting_disable = 1;
        select_status_window();
        move_cursor(static_cast<std::int16_t>(upper_window_top()), 1);
    } else {
        select_text_window();
        output.scripting_disable = 0;
        output.formatting = 1;
        std::int16_t row = 0, column = 0;
        get_cursor_position(row, column);
        if (row <= static_cast<int>(screen.status_size))
            move_cursor(static_cast<std::int16_t>(screen.status_size + 1), 1);
    }
    set_attribute(0);
}

void set_status_size(zword lines) {
    screen.upper_grown = 0;
    zword n = lines & 0xFF;
    if (header.h_type < 4)
        ++n;
    if (n != 0) {
        const zword most = static_cast<zword>(screen.screen_rows - 1);
        screen.status_size = n > most ? most : n;
        create_status_window();
        if (header.h_type < 4)
            erase_window(1);
    } else {
        screen.lines_written = 0;
        screen.status_size = 0;
        delete_status_window();
        select_text_window();
    }
}

void erase_window(zword window) {
    flush_buffer(1);
    const zword upper_rows = screen.status_size;
    switch (window & 0xFF) {
    case 0xFF:
        clear_screen();
        // The screen is unsplit: a menu's tall upper window does not stay
        // reserved, blank, for the rest of the game.
        if (header.h_type >= 4) {
            screen.lines_written = 0;
            screen.status_size = 0;
            screen.upper_grown = 0;
            delete_status_window();
        }
        break;
    case 0:
        clear_text_window();
        break;
    case 1:
        clear_status_window();
        return;
    default:
        break;
    }
    if (header.h_type <= 4) {
        move_cursor(screen.screen_rows, 1);
    } else if (screen.screen_window == 1) {
        if ((window & 0xFF) == 0xFF || (window & 0xFF) == 0) {
            // The lower window's remembered place was in the text just erased.
            select_text_window();
            move_cursor(static_cast<std::int16_t>(upper_rows + 1), 1);
            select_status_window();
        }
        move_cursor(1, 1);
    } else {
        // Never under the rows the upper window had: the next status line
        // would cover the story's first line there.
        move_cursor(static_cast<std::int16_t>(upper_rows + 1), 1);
    }
}

void erase_line(zword value) {
    if (value == 1)
        clear_line();
}

void set_cursor_position(zword row, zword column) {
    if (output.formatting == 0 && screen.screen_window == 1) {
        // A status line of several rows drawn on an unsplit screen grows
        // the upper window with them.
        if (screen.upper_grown == 1 && row > screen.status_size && row < screen.screen_rows)
            grow_upper_window(row);
        // Inform's quotation box puts its border two columns left of the
        // quote, off the screen when the quote is nearly as wide as it: the
        // border starts at the first column, and does not land on the quote.
        const auto left = std::max<std::int16_t>(static_cast<std::int16_t>(column), 1);
        move_cursor(static_cast<std::int16_t>(row), left);
    }
}

void get_cursor(zword array) {
    if (header.h_type < 4)
        fatal("Illegal operation");
    // Text waiting in the line buffer stands before the cursor.
    if (output.formatting == 1 && screen.screen_window == 0)
        flush_buffer(0);
    std::int16_t row = 0, column = 0;
    get_cursor_position(row, column);
    set_word(array, static_cast<zword>(row));
    set_word(array + 2u, static_cast<zword>(column));
}

void pad_status_line(std::int16_t column) {
    const int target = std::clamp<int>(column, 0, status_limit());
    while (screen.status_pos < target) {
        const zword before = screen.status_pos;
        write_char(' ');
        if (screen.status_pos == before)
            break; // the blank went elsewhere: the position is set below
    }
    screen.status_pos = static_cast<zword>(target);
}

void display_status_line() {
    // Stream 3 means a story table from version 4 on: drawing the line there
    // would write into story memory, so the opcode shows nothing.
    if (header.h_type >= 4 || screen.status_line == nullptr)
        return;
    const int cols = status_limit();
    const bool time_game = (get_byte(H_CONFIG) & F1_TIME_GAME) != 0;

    select_window(1);
    move_cursor(1, 1);
    set_attribute(STYLE_REVERSE);
    set_print_modes(3, 0);
    pad_status_line(1);

    char32_t* fields[3];
    zword ends[3];
    int count = 0;

    fields[count] = screen.status_line + screen.status_pos;
    const zword location = load_variable(16);
    if (location != 0)
        print_object(location);
    ends[count++] = end_field();

    if (time_game) {
        fields[count] = screen.status_line + start_field(cols - 21, ends[count - 1]);
        write_string(" Time: ");
        print_time(static_cast<std::int16_t>(load_variable(17)),
                   static_cast<std::int16_t>(load_variable(18)));
    } else {
        fields[count] = screen.status_line + start_field(cols - 31, ends[count - 1]);
        write_string(" Score: ");
        print_number(load_variable(17));
        ends[count++] = end_field();
        fields[count] = screen.status_line + start_field(cols - 15, ends[count - 1]);
        write_string(" Moves: ");
        print_number(load_variable(18));
    }
    ends[count++] = end_field();
    pad_status_line(static_cast<std::int16_t>(cols));
    set_print_modes(-3, 0);

    if (print_status(count, fields) == 0) {
        for (int i = 0; i < count; ++i)
            screen.status_line[ends[i]] = ' ';
        screen.status_line[std::min<int>(screen.status_pos, cols)] = 0;
        write_status_text();
    }
    set_attribute(0);
    select_window(0);
}

void blank_status_line() {
    // Only versions 1 to 3 have a status line buffer behind stream 3.
    if (header.h_type >= 4 || screen.status_line == nullptr)
        return;
    select_window(1);
    move_cursor(1, 1);
    set_attribute(STYLE_REVERSE);
    set_print_modes(3, 0);
    pad_status_line(screen.screen_cols);
    screen.status_line[std::min<int>(screen.status_pos, status_limit())] = 0;
    set_print_modes(-3, 0);
    write_status_text();
    set_attribute(0);
    select_window(0);
}

namespace {

// A character of the screen stream before version 6: codes 1 to 9 are
// styles, the rest are shown.
void show_char(char32_t c) {
    if (c >= 1 && c <= 9)
        set_attribute(static_cast<std::int16_t>(c - 1));
    else
        display_char(c);
}

} // namespace

void output_char(char32_t c) {
    if (output.outputting != 1)
        return;
    if (header.h_type == 6) [[unlikely]] {
        window_output_char(c);
        return window_text_drawn();
    }
    show_char(c);
}

// The tests of output_char, once for the whole string.
void output_string(const char32_t* text) {
    if (output.outputting != 1)
        return;
    if (header.h_type == 6) [[unlikely]] {
        for (; *text != 0; ++text)
            window_output_char(*text);
        window_text_drawn();
        return;
    }
    for (; *text != 0; ++text)
        show_char(*text);
}

void output_string(const char* text) {
    for (char32_t c : from_utf8(text))
        output_char(c);
}

void output_line(const char* text) {
    output_string(text);
    output_new_line();
}

void output_new_line() {
    if (output.outputting != 1)
        return;
    if (header.h_type == 6) {
        window_new_line();
        return window_text_drawn();
    }
    if (output.formatting != 1 || screen.screen_window != 0) {
        output_char(10);
        return;
    }
    scroll_line();
    ++screen.lines_written;
    const int threshold = screen.screen_rows - screen.top_margin - static_cast<int>(screen.status_size) - 1;
    if (static_cast<std::int16_t>(screen.lines_written) < threshold)
        return;
    if (header.h_type < 4)
        display_status_line();
    screen.lines_written = 0;
    if (input.replaying || !paging_enabled())
        return;
    output_string("[MORE]");
    input_character(0);
    // The prompt's row is the cursor's, wherever a resize meanwhile moved it.
    std::int16_t row = 0, column = 0;
    get_cursor_position(row, column);
    move_cursor(row, 1);
    clear_line();
}

void write_screen_size() {
    // A screen of more than 255 lines or characters is given as 255 in the
    // bytes, not as its low 8 bits (300 columns would read as 44); the words
    // in units hold the whole size.
    const auto rows = static_cast<zword>(screen.screen_rows > 0 ? screen.screen_rows : 0);
    const auto cols = static_cast<zword>(screen.screen_cols > 0 ? screen.screen_cols : 0);
    set_byte(H_SCREEN_ROWS, static_cast<zbyte>(rows < 255 ? rows : 255));
    set_byte(H_SCREEN_COLS, static_cast<zbyte>(cols < 255 ? cols : 255));
    set_word(H_SCREEN_WIDTH, cols);
    set_word(H_SCREEN_HEIGHT, rows);
    set_byte(H_FONT_WIDTH, 1);
    set_byte(H_FONT_HEIGHT, 1);
}

void screen_resized(std::int16_t old_rows, std::int16_t old_cols, int moved) {
    // The upper window keeps the rows that fit, and the lower window one.
    const zword most = static_cast<zword>(screen.screen_rows - 1);
    if (screen.status_size > most)
        screen.status_size = most;
    // A margin given for a wider screen still leaves a usable line.
    const std::int16_t old_margin = screen.right_margin;
    if (screen.right_margin > screen.screen_cols - MIN_LINE)
        screen.right_margin = static_cast<std::int16_t>(std::max(0, screen.screen_cols - MIN_LINE));
    // Text still to come on the line wraps at the new width.
    output.columns_left = static_cast<std::int16_t>(output.columns_left + (screen.screen_cols - old_cols) +
                                                    (old_margin - screen.right_margin));
    if (memory.datap == nullptr)
        return;
    // The status line is drawn again only where drawing it leaves the story's
    // window and streams as they were; the next read draws it anyway.
    if (header.h_type >= 4)
        write_screen_size();
    // Version 6 lays its windows out itself: it is asked to do it again.
    if (header.h_type == 6) {
        windows_resized(old_rows, old_cols, moved);
        set_byte(H_FLAGS2_LOW, static_cast<zbyte>(get_byte(H_FLAGS2_LOW) | F2_REDRAW));
    } else if (output.redirecting == 0 && screen.screen_window == 0)
        display_status_line();
}

void print_window(int count, const zword* operands) {
    if (count < 2)
        return; // no width: nothing to print
    const zword width = operands[1];
    const zword height = count >= 3 ? operands[2] : 1;
    // Bytes of the table after each row that are not shown, so that a story
    // can print a part of a wider table.
    const zword skip = count >= 4 ? operands[3] : 0;
    if (width == 0 || height == 0)
        return;
    // In the buffered lower window each row is a line of its own: it
    // reaches the screen before the next one starts, the window scrolls for
    // it at the bottom, and the table starts where the buffered text ends.
    const bool buffered = output.formatting == 1 && screen.screen_window == 0 && output.redirecting == 0;
    if (buffered)
        flush_buffer(0);
    std::int16_t row = 0, column = 0;
    get_cursor_position(row, column);
    // Version 6 puts the rows in the current window, at its cursor's column.
    const bool v6 = header.h_type == 6;
    const zword v6_column = v6 ? v6_table_column() : 0;
    std::uint32_t address = operands[0];
    for (zword r = 0; r < height; ++r) {
        for (zword i = 0; i < width; ++i)
            write_zchar(read_data_byte(address));
        address += skip;
        if (r + 1 == height)
            break;
        if (v6) {
            v6_table_next_row(v6_column);
        } else if (buffered) {
            new_line();
            std::int16_t next_row = 0, next_column = 0;
            get_cursor_position(next_row, next_column);
            move_cursor(next_row, column);
            // The row's line has the width right of the noted column.
            output.columns_left = static_cast<std::int16_t>(output.columns_left - (column - 1));
        } else {
            move_cursor(static_cast<std::int16_t>(row + r + 1), column);
        }
    }
}

void set_font_attribute(zword new_font) {
    // Only the normal and the fixed-pitch font are there (the terminal's
    // one font); a story checks for 0 before it draws with the others.
    if (new_font != 0 && new_font != 1 && new_font != 4) {
        store_operand(0);
        return;
    }
    const zword previous = screen.font;
    if (new_font != screen.font) {
        screen.font = new_font;
        set_font(static_cast<std::int16_t>(new_font));
    }
    store_operand(previous);
}

// Any number is taken: those without a colour here leave it as it was.
void set_colour_attribute(zword foreground, zword background) {
    flush_buffer(0);
    set_colours(static_cast<std::int16_t>(foreground), static_cast<std::int16_t>(background));
}

void set_true_colour_attribute(zword foreground, zword background) {
    flush_buffer(0);
    set_true_colours(foreground, background);
}

} // namespace corvek
