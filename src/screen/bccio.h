// The console driver: text screen, colours and styles, the keyboard and the
// line editor, on top of the platform console.
#pragma once

#include <cstdint>

#include "core/extern.h"

namespace corvek {

// Key codes delivered by the keyboard half.
inline constexpr int ZKEY_BACKSPACE = 8;
inline constexpr int ZKEY_ENTER = 10;
inline constexpr int ZKEY_UP = 129;
inline constexpr int ZKEY_DOWN = 130;
inline constexpr int ZKEY_LEFT = 131;
inline constexpr int ZKEY_RIGHT = 132;
inline constexpr int ZKEY_F1 = 133;
inline constexpr int ZKEY_F10 = 142;
inline constexpr int ZKEY_END = 146;
inline constexpr int ZKEY_PAGE_DOWN = 148;
inline constexpr int ZKEY_HOME = 152;
inline constexpr int ZKEY_PAGE_UP = 154;

extern zword screen_started;

// The size the screen will have for the size asked (0: the display's own),
// found before the display is taken over.
void display_size(std::int16_t asked_rows, std::int16_t asked_cols, int& rows, int& cols);
void initialize_screen();
void restart_screen();
void reset_screen();
void clear_screen();
void create_status_window();
void delete_status_window();
void select_status_window();
void select_text_window();
void clear_line();
void clear_text_window();
void clear_status_window();
void move_cursor(std::int16_t row, std::int16_t column);
std::uint32_t _gettextposition();
void get_cursor_position(std::int16_t& row, std::int16_t& column);
void save_cursor_position();
void restore_cursor_position();
void set_colours(std::int16_t foreground, std::int16_t background);
// True colours: 15 bits, red lowest; these two values mean the default
// colour and the colour in use.
inline constexpr zword TRUE_COLOUR_DEFAULT = 0xFFFF;
inline constexpr zword TRUE_COLOUR_CURRENT = 0xFFFE;
// Shows the nearest colours of the console's palette.
void set_true_colours(zword foreground, zword background);
// Gives the header extension table the true colours of the default pair.
void set_default_true_colours();
void set_attribute(std::int16_t style);
// Shows a Unicode character at the cursor (10 also returns to column 1); a
// character the console cannot show is written as its plain-text stand-in.
void display_char(char32_t c);
void scroll_line();
// False when the console is a pipe: nobody pages through the text there.
bool paging_enabled();

// Keyboard half.
std::int16_t input_character(std::int16_t timeout);
std::int16_t input_line(std::int16_t capacity, zbyte* buffer, std::int16_t timeout,
                        std::int16_t& count);

// Program-start state of the driver (for tests).
void reset_bccio();

} // namespace corvek
