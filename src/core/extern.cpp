// Shared interpreter state and the story header reader.
#include "core/extern.h"

#include "files/fileio.h"
#include "host/osdepend.h"

namespace corvek {

zbyte h_type = 0;
zword GLOBALVER = 0;
zbyte h_config = 0;
zword h_version = 0;
zword h_data_size = 0;
zword h_start_pc = 0;
zword h_words_offset = 0;
zword h_objects_offset = 0;
zword h_globals_offset = 0;
zword h_restart_size = 0;
zword h_synonyms_offset = 0;
zword h_file_size = 0;
zword h_checksum = 0;
zword h_alternate_alphabet_offset = 0;
zword h_routines_offset = 0;
zword h_strings_offset = 0;

zword story_scaler = 0;
zword length_scaler = 0;
std::uint32_t routine_base = 0;
std::uint32_t string_base = 0;
zword property_mask = 0;
zword property_size_mask = 0;

zword stack[STACK_SIZE] = {};
zword sp = STACK_SIZE;
zword fp = STACK_SIZE - 1;
const zbyte closed_window[1] = {};
code_window code = {closed_window, closed_window, closed_window, closed_window, 0};
program_counter pc;
zword interpreter_state = 1;
zword interpreter_status = 0;

zbyte* datap = nullptr;
zbyte* undo_datap = nullptr;
zword data_size = 0;

std::int16_t screen_rows = 0;
std::int16_t screen_cols = 0;
std::int16_t right_margin = 0;
std::int16_t top_margin = 0;
zbyte monochrome = 0;
zword random_seed_fixed = 0;
zword random_seed = 0;

zword screen_window = 0;
zword formatting = 1;
zword outputting = 1;
zword redirecting = 0;
zword scripting_disable = 0;
zword scripting = 0;
zword recording = 0;
zword replaying = 0;
zword font = 1;
zword status_size = 0;
zword lines_written = 0;
zword status_pos = 0;
char32_t* line = nullptr;
char32_t* status_line = nullptr;

zbyte h_interpreter = 6;
zbyte h_interpreter_version = 0x42;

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
    // The file length counts in units of 8 from version 6 on.
    length_scaler = header.h_type <= 5 ? header.story_scaler : 8;
    // Version 7 is version 5 with the addresses of version 6; version 8 is
    // version 5 with a scale of 8.
    if (header.h_type == 7)
        header.h_type = 5;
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
    if (header.GLOBALVER == 6 || header.GLOBALVER == 7) {
        h_routines_offset = header_word(page, H_ROUTINES_OFFSET);
        h_strings_offset = header_word(page, H_STRINGS_OFFSET);
        routine_base = 8u * h_routines_offset;
        string_base = 8u * h_strings_offset;
    }
}

void reset_globals() {
    header.h_type = 0;
    header.GLOBALVER = 0;
    header.h_config = 0;
    header.h_version = header.h_data_size = header.h_start_pc = header.h_words_offset = 0;
    header.h_objects_offset = header.h_globals_offset = header.h_restart_size = 0;
    header.h_synonyms_offset = header.h_file_size = header.h_checksum = 0;
    header.h_alternate_alphabet_offset = 0;
    h_routines_offset = h_strings_offset = 0;
    header.story_scaler = length_scaler = header.property_mask = header.property_size_mask = 0;
    routine_base = string_base = 0;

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
