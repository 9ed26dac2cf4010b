// Placeholder until this module is built.
#include "platform/console.h"

#include <cstdlib>

namespace corvek::platform {

int _wscroll = 1;

namespace {
[[noreturn]] void not_built() { std::abort(); }
} // namespace

void textmode(int) { not_built(); }
void gettextinfo(text_info*) { not_built(); }
void window(int, int, int, int) { not_built(); }
void gotoxy(int, int) { not_built(); }
int wherex() { not_built(); }
int wherey() { not_built(); }
void clrscr() { not_built(); }
void textcolor(int) { not_built(); }
void textbackground(int) { not_built(); }
void cputs(const char*) { not_built(); }
void movetext(int, int, int, int, int, int) { not_built(); }
void set_lower_top(int) { not_built(); }
bool key_waiting() { not_built(); }
int read_key_byte() { not_built(); }
clock_reading read_clock() { not_built(); }
void idle_wait(int) { not_built(); }
void bell() { not_built(); }
void set_input_end_handler(input_end_handler) {}
void set_shutdown_hook(shutdown_hook) {}
backend_kind current_backend() { return backend_kind::none; }
void use_memory_console(int, int) { not_built(); }
void reset_console() {}
cell memory_cell(int, int) { not_built(); }
std::string memory_row_text(int) { not_built(); }
void memory_push_keys(const std::string&, std::int64_t) { not_built(); }
void memory_set_clock(std::int64_t) { not_built(); }
std::int64_t memory_clock() { not_built(); }
int memory_bells() { not_built(); }

} // namespace corvek::platform
