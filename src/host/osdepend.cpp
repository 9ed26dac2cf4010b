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

void sound(int, const zword*) { fatal("sound is not built yet"); }
void file_cleanup(const char*, int) { fatal("file_cleanup is not built yet"); }
void process_arguments(int, char**) { fatal("process_arguments is not built yet"); }
std::int16_t get_file_name(char*, const char*, int) { fatal("get_file_name is not built yet"); }
int fit_line(const char*, std::int16_t, std::int16_t) { fatal("fit_line is not built yet"); }
int print_status(int, char**) { fatal("print_status is not built yet"); }
void set_font(std::int16_t) { fatal("set_font is not built yet"); }

} // namespace corvek
