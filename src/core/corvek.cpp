// Program entry: the fixed start-up and shut-down sequence.
#include <cstdio>
#include <cstdlib>

#include "core/control.h"
#include "core/extern.h"
#include "core/interpre.h"
#include "files/fileio.h"
#include "files/pictures.h"
#include "host/osdepend.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "screen/bccio.h"
#include "text/text.h"

namespace {

// The key source has ended, as when a player closes the terminal: what was
// written is shown, the transcript and record file are closed, status 0.
void end_of_input() {
    corvek::finish_at_end_of_input();
    corvek::platform::textmode(corvek::platform::LASTMODE);
    std::exit(0);
}

#ifdef CORVEK_COUNT_INSTRUCTIONS
// Benchmark builds report the work done, however the run ends, when
// CORVEK_REPORT_INSTRUCTIONS is set; otherwise they behave as any build.
void report_instruction_count() {
    std::fprintf(stderr, "Z-machine instructions: %llu\n",
                 static_cast<unsigned long long>(corvek::instruction_count));
}
#endif

} // namespace

int main(int argc, char** argv) {
    using namespace corvek;
#ifdef CORVEK_COUNT_INSTRUCTIONS
    if (std::getenv("CORVEK_REPORT_INSTRUCTIONS") != nullptr)
        std::atexit(report_instruction_count);
#endif
    platform::set_input_end_handler(end_of_input);
    platform::set_shutdown_hook(close_files_at_exit);

    process_arguments(argc, argv);
    read_story_header(1, 8);
    if (header.h_type == 6)
        open_pictures();
    initialize_screen();
    load_cache();
    restart();
    interpret();
    unload_cache();
    close_story();
    close_script();
    reset_screen();
    return 0;
}
