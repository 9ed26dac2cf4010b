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
void set_attribute(std::int16_t style);
// Shows a Unicode character at the cursor (10 also returns to column 1); a
// character the console cannot show is written as its plain-text stand-in.
void display_char(char32_t c);
// Whether the console can show the character, and whether a player can type it.
bool can_display(char32_t c);
bool can_type(char32_t c);
void scroll_line();

// Keyboard half.
std::int16_t input_character(std::int16_t timeout);
std::int16_t input_line(std::int16_t capacity, zbyte* buffer, std::int16_t timeout,
                        std::int16_t& count);

// Program-start state of the driver (for tests).
void reset_bccio();

} // namespace corvek
