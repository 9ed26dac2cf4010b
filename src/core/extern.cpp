// Shared interpreter state and the story header reader.
#include "core/extern.h"

#include "base/bytes.h"
#include "files/fileio.h"
#include "host/osdepend.h"
#include "memory/memory.h"

namespace corvek {

constinit header_copies header;
const zbyte closed_window[1] = {};
constinit machine_registers registers;
program_counter pc;
constinit story_memory memory;
constinit output_state output;
constinit screen_state screen;
constinit input_state input;

void read_story_header(zbyte min_version, zbyte max_version) {
    zbyte page[PAGE_BYTES] = {};
    // datap shows this page only while the header is read: not past a
    // fatal error either, which in a fuzz build unwinds through here.
    struct page_view {
        ~page_view() { memory.datap = nullptr; }
    } view;
    memory.datap = page;
    read_page(0, page);

    header.h_type = page[H_VERSION];
    header.GLOBALVER = page[H_VERSION];
    if (header.h_type < min_version || header.h_type > max_version)
        fatal_format("wrong game or version: %s (version %d)", story_file_name(), header.h_type);
    if (page[H_CONFIG] & F1_REFUSED)
        fatal_format("wrong game or version: %s (marked as not playable in its header)", story_file_name());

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
    header.length_scaler = header.h_type <= 5 ? header.story_scaler : 8;
    // Version 7 is version 5 with the addresses of version 6; version 8 is
    // version 5 with a scale of 8.
    if (header.h_type == 7)
        header.h_type = 5;
    if (header.h_type == 8) {
        header.h_type = 5;
        header.story_scaler = 8;
    }

    header.h_config = page[H_CONFIG];
    header.h_version = be16(page + H_RELEASE);
    header.h_data_size = be16(page + H_DATA_SIZE);
    header.h_start_pc = be16(page + H_START_PC);
    header.h_words_offset = be16(page + H_WORDS_OFFSET);
    header.h_objects_offset = be16(page + H_OBJECTS_OFFSET);
    header.h_globals_offset = be16(page + H_GLOBALS_OFFSET);
    header.h_restart_size = be16(page + H_RESTART_SIZE);
    // Dynamic memory holds the header, which the interpreter and every save
    // write: a static memory base inside it cannot be right.
    if (header.h_restart_size < HEADER_BYTES)
        fatal("Static memory base inside the story header");
    header.h_synonyms_offset = be16(page + H_SYNONYMS_OFFSET);
    header.h_file_size = be16(page + H_FILE_SIZE);
    if (header.h_file_size == 0)
        header.h_file_size = get_story_size();
    header.h_checksum = be16(page + H_CHECKSUM);
    header.h_alternate_alphabet_offset = be16(page + H_ALPHABET_OFFSET);
    if (header.GLOBALVER == 6 || header.GLOBALVER == 7) {
        header.h_routines_offset = be16(page + H_ROUTINES_OFFSET);
        header.h_strings_offset = be16(page + H_STRINGS_OFFSET);
        header.routine_base = 8u * header.h_routines_offset;
        header.string_base = 8u * header.h_strings_offset;
    }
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
