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
    header = {};
    registers = {};
    memory = {};
    output = {};
    screen = {};
    input = {};
}

} // namespace corvek
