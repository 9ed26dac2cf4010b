// Shared interpreter state and the story header reader.
#include "core/extern.h"

#include "files/fileio.h"
#include "host/osdepend.h"

namespace corvek {

constinit header_copies header;
const zbyte closed_window[1] = {};
constinit machine_registers registers;
program_counter pc;
constinit story_memory memory;
constinit output_state output;
constinit screen_state screen;
constinit input_state input;

namespace {

zword header_word(const zbyte* page, int offset) {
    return static_cast<zword>((page[offset] << 8) | page[offset + 1]);
}

} // namespace

void read_story_header(zbyte min_version, zbyte max_version) {
    zbyte page[512] = {};
    // datap shows this page only while the header is read: not past a
    // fatal error either, which in a fuzz build unwinds through here.
    struct page_view {
        ~page_view() { memory.datap = nullptr; }
    } view;
    memory.datap = page;
    read_page(0, page);

    header.h_type = page[0];
    header.GLOBALVER = page[0];
    if (header.h_type < min_version || header.h_type > max_version || (page[1] & 0x01))
        fatal("wrong game or version");

    if (header.h_type < 4) {
        header.story_scaler = 2;
        header.property_mask = 0x1F;
        header.property_size_mask = 0xE0;
    } else {
        header.story_scaler = 4;
        header.property_mask = 0x3F;
        header.property_size_mask = 0x3F;
    }
    if (header.h_type == 8) {
        header.h_type = 5;
        header.story_scaler = 8;
    }

    header.h_config = page[1];
    header.h_version = header_word(page, 0x02);
    header.h_data_size = header_word(page, 0x04);
    header.h_start_pc = header_word(page, 0x06);
    header.h_words_offset = header_word(page, 0x08);
    header.h_objects_offset = header_word(page, 0x0A);
    header.h_globals_offset = header_word(page, 0x0C);
    header.h_restart_size = header_word(page, 0x0E);
    header.h_synonyms_offset = header_word(page, 0x18);
    header.h_file_size = header_word(page, 0x1A);
    if (header.h_file_size == 0)
        header.h_file_size = get_story_size();
    header.h_checksum = header_word(page, 0x1C);
    header.h_alternate_alphabet_offset = header_word(page, 0x34);
}

void reset_globals() {
    header.h_type = 0;
    header.GLOBALVER = 0;
    header.h_config = 0;
    header.h_version = header.h_data_size = header.h_start_pc = header.h_words_offset = 0;
    header.h_objects_offset = header.h_globals_offset = header.h_restart_size = 0;
    header.h_synonyms_offset = header.h_file_size = header.h_checksum = 0;
    header.h_alternate_alphabet_offset = 0;
    header.story_scaler = header.property_mask = header.property_size_mask = 0;

    for (zword& w : registers.stack)
        w = 0;
    registers.sp = STACK_SIZE;
    registers.fp = STACK_SIZE - 1;
    close_code_window_at(0);
    registers.interpreter_state = 1;
    registers.interpreter_status = 0;

    memory.datap = nullptr;
    memory.undo_datap = nullptr;
    memory.data_size = 0;

    screen.screen_rows = screen.screen_cols = screen.right_margin = screen.top_margin = 0;
    screen.monochrome = 0;
    input.random_seed_fixed = 0;
    input.random_seed = 0;

    screen.screen_window = 0;
    output.formatting = 1;
    output.outputting = 1;
    output.redirecting = 0;
    output.scripting_disable = 0;
    output.scripting = 0;
    input.recording = 0;
    input.replaying = 0;
    screen.font = 1;
    screen.status_size = 0;
    screen.lines_written = 0;
    screen.status_pos = 0;
    output.line = nullptr;
    screen.status_line = nullptr;

    header.h_interpreter = 6;
    header.h_interpreter_version = 0x42;
}

} // namespace corvek
