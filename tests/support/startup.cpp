// Test support without GoogleTest: every module put back to program start,
// and the start-up sequence on the memory console. The fuzz targets share it.
#include "support/machine.h"

#include <stdexcept>

#include "core/control.h"
#include "core/extern.h"
#include "core/interpre.h"
#include "files/fileio.h"
#include "files/pictures.h"
#include "host/getopt.h"
#include "host/osdepend.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "screen/bccio.h"
#include "screen/windows.h"
#include "text/text.h"

namespace corvek::test {

namespace {

// When a test's keys run out, the memory console gives Enter, as at the end
// of a player's input; a test that goes on reading after many of them waits
// for a key that never comes (a question asked again until it is answered,
// a story's read loop), and fails at once instead of spinning until a
// timeout.
constexpr int MOST_READS_PAST_THE_KEYS = 100;
int reads_past_the_keys = 0;

void keys_ran_out() {
    if (++reads_past_the_keys > MOST_READS_PAST_THE_KEYS)
        throw std::runtime_error("the test's keys ran out, and it still reads keys");
}

} // namespace

void reset_machine() {
    reset_memory();
    reset_fileio();
    reset_globals();
    reset_interpreter();
    reset_control();
    reset_text();
    reset_bccio();
    reset_pictures();
    reset_windows();
    reset_getopt();
    reset_osdepend();
    platform::reset_console();
}

void start_machine_file(const std::string& path, int rows, int cols) {
    reset_machine();
    platform::use_memory_console(rows, cols);
    reads_past_the_keys = 0;
    platform::set_input_end_handler(keys_ran_out);
    open_story(path.c_str());
    read_story_header(1, 8);
    if (header.h_type == 6) {
        name_pictures(path.c_str(), nullptr);
        open_pictures();
    }
    initialize_screen();
    load_cache();
    restart();
}

} // namespace corvek::test
