// Placeholder until this module is built.
#include "screen/bccio.h"

#include "host/osdepend.h"

namespace corvek {

zword screen_started{};
void initialize_screen() { fatal("initialize_screen is not built yet"); }
void restart_screen() { fatal("restart_screen is not built yet"); }
void reset_screen() { fatal("reset_screen is not built yet"); }
void clear_screen() { fatal("clear_screen is not built yet"); }
void create_status_window() { fatal("create_status_window is not built yet"); }
void delete_status_window() { fatal("delete_status_window is not built yet"); }
void select_status_window() { fatal("select_status_window is not built yet"); }
void select_text_window() { fatal("select_text_window is not built yet"); }
void clear_line() { fatal("clear_line is not built yet"); }
void clear_text_window() { fatal("clear_text_window is not built yet"); }
void clear_status_window() { fatal("clear_status_window is not built yet"); }
void move_cursor(std::int16_t, std::int16_t) { fatal("move_cursor is not built yet"); }
std::uint32_t _gettextposition() { fatal("_gettextposition is not built yet"); }
void get_cursor_position(std::int16_t&, std::int16_t&) { fatal("get_cursor_position is not built yet"); }
void save_cursor_position() { fatal("save_cursor_position is not built yet"); }
void restore_cursor_position() { fatal("restore_cursor_position is not built yet"); }
void set_colours(std::int16_t, std::int16_t) { fatal("set_colours is not built yet"); }
void set_attribute(std::int16_t) { fatal("set_attribute is not built yet"); }
void display_char(int) { fatal("display_char is not built yet"); }
void scroll_line() { fatal("scroll_line is not built yet"); }
int codes_to_text(int, char*) { fatal("codes_to_text is not built yet"); }
std::int16_t input_character(std::int16_t) { fatal("input_character is not built yet"); }
std::int16_t input_line(std::int16_t, zbyte*, std::int16_t, std::int16_t&) { fatal("input_line is not built yet"); }
void reset_bccio() { fatal("reset_bccio is not built yet"); }

} // namespace corvek
