// Placeholder until this module is built.
#include "screen/screen.h"

#include "host/osdepend.h"

namespace corvek {

void select_window(zword) { fatal("select_window is not built yet"); }
void set_status_size(zword) { fatal("set_status_size is not built yet"); }
void erase_window(zword) { fatal("erase_window is not built yet"); }
void erase_line(zword) { fatal("erase_line is not built yet"); }
void set_cursor_position(zword, zword) { fatal("set_cursor_position is not built yet"); }
void display_status_line() { fatal("display_status_line is not built yet"); }
void blank_status_line() { fatal("blank_status_line is not built yet"); }
void pad_status_line(std::int16_t) { fatal("pad_status_line is not built yet"); }
void output_char(int) { fatal("output_char is not built yet"); }
void output_string(const char*) { fatal("output_string is not built yet"); }
void output_line(const char*) { fatal("output_line is not built yet"); }
void output_new_line() { fatal("output_new_line is not built yet"); }
void print_window(int, const zword*) { fatal("print_window is not built yet"); }
void set_font_attribute(zword) { fatal("set_font_attribute is not built yet"); }
void set_colour_attribute(zword, zword) { fatal("set_colour_attribute is not built yet"); }

} // namespace corvek
