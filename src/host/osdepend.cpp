// Host-dependent operations: fatal errors, sound, file hooks, the command
// line, the file-name prompt and the output hooks.
#include "host/osdepend.h"

#include <cstdio>
#include <cstdlib>

#include "screen/bccio.h"

namespace corvek {

void fatal(const char* message) {
    // A fault while the screen is being reset must not loop back here.
    static bool in_fatal = false;
    if (!in_fatal) {
        in_fatal = true;
        reset_screen();
    }
    std::fprintf(stderr, "\nFatal error: %s (PC = %lx)\n", message,
                 static_cast<unsigned long>(pc));
    std::exit(1);
}

void sound(int count, const zword* operands) {
    if (count <= 1 || operands[1] == 2)
        display_char(7);
}

void file_cleanup(const char*, int) {}

void process_arguments(int, char**) { fatal("process_arguments is not built yet"); }
std::int16_t get_file_name(char*, const char*, int) { fatal("get_file_name is not built yet"); }
int fit_line(const char*, std::int16_t line_fill, std::int16_t width) {
    return line_fill < width;
}

int print_status(int, char**) { return 0; }

void set_font(std::int16_t) {}

} // namespace corvek
