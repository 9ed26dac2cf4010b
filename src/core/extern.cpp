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
        ~page_view() { datap = nullptr; }
    } view;
    datap = page;
    read_page(0, page);

    h_type = page[0];
    GLOBALVER = page[0];
    if (h_type < min_version || h_type > max_version || (page[1] & 0x01))
        fatal("wrong game or version");

    if (h_type < 4) {
        story_scaler = 2;
        property_mask = 0x1F;
        property_size_mask = 0xE0;
    } else {
        story_scaler = 4;
        property_mask = 0x3F;
        property_size_mask = 0x3F;
    }
    // The file length counts in units of 8 from version 6 on.
    length_scaler = h_type <= 5 ? story_scaler : 8;
    // Version 7 is version 5 with the addresses of version 6; version 8 is
    // version 5 with a scale of 8.
    if (h_type == 7)
        h_type = 5;
    if (h_type == 8) {
        h_type = 5;
        story_scaler = 8;
    }

    h_config = page[1];
    h_version = header_word(page, 0x02);
    h_data_size = header_word(page, 0x04);
    h_start_pc = header_word(page, 0x06);
    h_words_offset = header_word(page, 0x08);
    h_objects_offset = header_word(page, 0x0A);
    h_globals_offset = header_word(page, 0x0C);
    h_restart_size = header_word(page, 0x0E);
    h_synonyms_offset = header_word(page, 0x18);
    h_file_size = header_word(page, 0x1A);
    if (h_file_size == 0)
        h_file_size = get_story_size();
    h_checksum = header_word(page, 0x1C);
    h_alternate_alphabet_offset = header_word(page, 0x34);
    if (GLOBALVER == 6 || GLOBALVER == 7) {
        h_routines_offset = header_word(page, H_ROUTINES_OFFSET);
        h_strings_offset = header_word(page, H_STRINGS_OFFSET);
        routine_base = 8u * h_routines_offset;
        string_base = 8u * h_strings_offset;
    }
}

void reset_globals() {
    h_type = 0;
    GLOBALVER = 0;
    h_config = 0;
    h_version = h_data_size = h_start_pc = h_words_offset = 0;
    h_objects_offset = h_globals_offset = h_restart_size = 0;
    h_synonyms_offset = h_file_size = h_checksum = 0;
    h_alternate_alphabet_offset = 0;
    h_routines_offset = h_strings_offset = 0;
    story_scaler = length_scaler = property_mask = property_size_mask = 0;
    routine_base = string_base = 0;

    for (zword& w : stack)
        w = 0;
    sp = STACK_SIZE;
    fp = STACK_SIZE - 1;
    close_code_window_at(0);
    interpreter_state = 1;
    interpreter_status = 0;

    datap = nullptr;
    undo_datap = nullptr;
    data_size = 0;

    screen_rows = screen_cols = right_margin = top_margin = 0;
    monochrome = 0;
    random_seed_fixed = 0;
    random_seed = 0;

    screen_window = 0;
    formatting = 1;
    outputting = 1;
    redirecting = 0;
    scripting_disable = 0;
    scripting = 0;
    recording = 0;
    replaying = 0;
    font = 1;
    status_size = 0;
    lines_written = 0;
    status_pos = 0;
    line = nullptr;
    status_line = nullptr;

    h_interpreter = 6;
    h_interpreter_version = 0x42;
}

} // namespace corvek
