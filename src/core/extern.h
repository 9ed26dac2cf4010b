// Shared interpreter state: the story header copies, the version constants and
// the globals every module reads. One machine, one thread: the globals are the
// design.
#pragma once

#include <cstdint>

#include "core/story_header.h"

// CORVEK_HOT: the few small functions of the instruction path that the
// compiler must inline into the handlers. Unoptimised builds (the sanitizer
// build) and the fuzz build leave the choice to the compiler: with their
// sanitizers, forced inline code is large and slow to compile, and their
// speed is not what counts. CORVEK_COLD and CORVEK_NOINLINE: paths kept out
// of the hot functions, rare ones or those that would make them save
// registers.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__OPTIMIZE__) && !defined(CORVEK_FUZZING)
#define CORVEK_HOT inline __attribute__((always_inline))
#else
#define CORVEK_HOT inline
#endif
#if defined(__GNUC__) || defined(__clang__)
#define CORVEK_COLD __attribute__((noinline, cold))
#define CORVEK_NOINLINE __attribute__((noinline))
#else
#define CORVEK_COLD
#define CORVEK_NOINLINE
#endif

namespace corvek {

using zbyte = std::uint8_t;
using zword = std::uint16_t;

// The shared state, one struct for each role. Each member's start value is
// the one it has at program start, so that `state = {}` puts a struct back
// there (reset_globals, for tests). The members keep the names every module
// knows them by.

// --- The story header's copies and the version constants --------------------
// Set once by read_story_header; the live header is in story memory.
struct header_copies {
    zbyte h_type = 0;            // version as every test reads it (7 and 8 held as 5)
    zword GLOBALVER = 0;         // version byte as found
    zbyte h_config = 0;          // flags byte 1 as found
    zword h_version = 0;         // release number
    zword h_data_size = 0;       // end of the default resident part
    zword h_start_pc = 0;
    zword h_words_offset = 0;    // dictionary
    zword h_objects_offset = 0;
    zword h_globals_offset = 0;
    zword h_restart_size = 0;    // dynamic memory size
    zword h_synonyms_offset = 0; // abbreviations
    // Story length in story_scaler units: the header's word, or when that is
    // 0 the file's own length, which may need more than 16 bits.
    std::uint32_t h_file_size = 0;
    zword h_checksum = 0;
    zword h_alternate_alphabet_offset = 0;
    zword h_routines_offset = 0; // versions 6 and 7: packed routines start at 8 x this
    zword h_strings_offset = 0;  // and packed strings at 8 x this

    // Version constants.
    zword story_scaler = 0;         // packed address P is story_scaler x P (+ a base)
    zword length_scaler = 0;        // the header's file length counts in these units
    std::uint32_t routine_base = 0; // 8 x h_routines_offset in versions 6 and 7, else 0
    std::uint32_t string_base = 0;  // 8 x h_strings_offset in versions 6 and 7, else 0
    zword property_mask = 0;
    zword property_size_mask = 0;

    // The interpreter's identity, written into the header at every restart.
    zbyte h_interpreter = 6;
    zbyte h_interpreter_version = 0x42;
};
extern header_copies header;

// Byte addresses of packed routine and string addresses.
inline std::uint32_t routine_address(zword packed) {
    return static_cast<std::uint32_t>(packed) * header.story_scaler + header.routine_base;
}
inline std::uint32_t string_address(zword packed) {
    return static_cast<std::uint32_t>(packed) * header.story_scaler + header.string_base;
}

// --- The machine's registers and stack, and its instruction loops -----------
inline constexpr int STACK_SIZE = 1024;

// The code reader keeps the program counter as a pointer into the cache block
// that holds its page (the code window), so that fetching a byte is a compare
// and a load.
struct code_window {
    const zbyte* next;       // the byte at pc
    const zbyte* end;        // end of the page in its block: next >= end fetches anew
    const zbyte* decode_end; // an instruction that starts before it is decoded
                             // straight from the window (memory/memory.h)
    const zbyte* start;      // start of the page in its block
    std::uint32_t start_pc;  // story address of start
};
// A window on no page: the next fetch finds the block of pc's page.
extern const zbyte closed_window[1];

// The hot loop reads these as members as fast as it read plain globals
// (scripts/bench: a little faster, even), so they are no exception.
struct machine_registers {
    zword stack[STACK_SIZE] = {};
    zword sp = STACK_SIZE;     // index of the top word; STACK_SIZE when empty
    zword fp = STACK_SIZE - 1; // frame pointer (core/control.h draws the frame);
                               // TOP_LEVEL_FP at the top level
    code_window code = {closed_window, closed_window, closed_window, closed_window, 0};
    zword interpreter_state = 1;  // 1 while the innermost loop runs; set to 0
                                  // through end_innermost_loop (core/interpre.h)
    zword interpreter_status = 0; // value the innermost loop hands back
    bool stop_requested = false;  // set by quit; never cleared during a run
    bool started = false;         // restart has given pc its first value
};
extern machine_registers registers;

// A closed window keeps pc; the next fetch, and the instruction loop at its
// next instruction, find the block of pc's page anew.
inline void close_code_window_at(std::uint32_t address) {
    registers.code = {closed_window, closed_window, closed_window, closed_window, address};
}

// The program counter as a story address: derived from the code window, and
// assigning it moves the pointer inside the page, or closes the window so
// that the next fetch finds the block of the new page. It holds nothing of
// its own.
class program_counter {
public:
    operator std::uint32_t() const {
        const code_window& code = registers.code;
        return code.start_pc + static_cast<std::uint32_t>(code.next - code.start);
    }
    program_counter& operator=(std::uint32_t address) {
        code_window& code = registers.code;
        const std::uint32_t offset = address - code.start_pc;
        if (offset < static_cast<std::uint32_t>(code.end - code.start))
            code.next = code.start + offset;
        else
            close_code_window_at(address);
        return *this;
    }
    program_counter& operator=(const program_counter& other) {
        return *this = static_cast<std::uint32_t>(other);
    }
    // pc + n in 32 bits, as a move of the pointer while it stays in the window.
    program_counter& operator+=(std::uint32_t n) {
        code_window& code = registers.code;
        const std::uint32_t offset = static_cast<std::uint32_t>(code.next - code.start) + n;
        if (offset < static_cast<std::uint32_t>(code.end - code.start))
            code.next = code.start + offset;
        else
            close_code_window_at(registers.code.start_pc + offset);
        return *this;
    }
    program_counter& operator-=(std::uint32_t n) { return *this += 0u - n; }
    program_counter& operator++() { return *this += 1; }
    std::uint32_t operator++(int) {
        const std::uint32_t old = *this;
        *this = old + 1;
        return old;
    }
};
extern program_counter pc;

// --- Story memory and the page cache (memory/memory.h) ----------------------
struct cache_block;
struct story_memory {
    zbyte* datap = nullptr;      // resident story memory, data_size bytes
    // Not null while undo can be kept: it is allocated with the resident
    // memory, so that a machine short of memory has no undo. The states
    // themselves are in the undo ring of files/fileio.cpp.
    zbyte* undo_datap = nullptr;
    zword data_size = 0;
    // What the story may write: dynamic memory, below the static memory base.
    zword dynamic_size = 0;
    // The globals table in resident memory, how many of its 240 words lie
    // there, and how many in dynamic memory, where they may be written: set
    // by load_cache for the variable access of core/variable.h.
    zbyte* globals = nullptr;
    unsigned global_words = 0;
    unsigned writable_global_words = 0;
    // The page cache's fields that the inline readers of memory/memory.h use.
    cache_block** page_blocks = nullptr; // the block of each page of the story, or null
    std::uint32_t page_count = 0;        // pages in page_blocks
    std::uint64_t cache_uses = 0;        // orders the list: see cache_block::last_used
    zword last_code_page = 0;            // the page each reader used last (0: none),
    cache_block* last_code_block = nullptr; // and its block
    zword last_data_page = 0;
    cache_block* last_data_block = nullptr;
    // Most blocks the cache takes at load, the first empty one included; 0
    // takes every page the story has. Tests use it to stand for a machine
    // short of memory.
    std::uint32_t cache_block_limit = 0;
};
extern story_memory memory;

// --- Output streams and the line buffer (text/text.h) -----------------------
// Stream 3: the table that receives the text, or in versions 1 to 3 with
// table 0 the status line's buffer. A nested selection keeps the outer one.
struct redirect_state {
    zword redirect_table = 0;
    zword redirect_cursor = 0;              // where the next character goes
    zword redirect_count = 0;               // characters written so far
    zword formatting_before_redirect = 1;
    bool redirect_to_status = false;
};
struct output_state {
    zword formatting = 1;        // word-wrap buffering on
    zword outputting = 1;        // screen stream selected
    zword redirecting = 0;       // stream 3 selected
    zword scripting_disable = 0; // transcript suppressed (upper window)
    zword scripting = 0;         // transcript file open
    char32_t* line = nullptr;    // output line buffer, line_capacity + 1 characters
    zword line_capacity = 0;     // a screen line's characters and room for style codes
    zword line_fill = 0;         // characters in line
    std::int16_t columns_left = 0; // columns free on the screen line
    bool part_shown = false;       // text before the buffer's is on that line
    redirect_state redirect;
};
extern output_state output;

// --- The screen: size, windows, status line ---------------------------------
// The widest screen a resize of the display gives (the width the header's
// byte can report), unless the screen started wider; the line buffers are
// made as wide.
inline constexpr int MOST_RESIZED_COLS = 255;
struct screen_state {
    std::int16_t screen_rows = 0; // from the command line, then the console
    std::int16_t screen_cols = 0;
    std::int16_t right_margin = 0;
    std::int16_t top_margin = 0;
    zbyte monochrome = 0;
    zbyte classic_colours = 0;    // -b: light grey on blue instead of the display's own
    zbyte stream_status = 0;      // -S: a pipe gets the status line before each input
    zword screen_window = 0;      // 0 lower, 1 upper
    zword font = 1;
    zword status_size = 0;        // upper window height in rows
    zbyte upper_grown = 0;        // 1: the rows came from drawing on an unsplit screen
    zword lines_written = 0;      // line ends since the last input or pause
    zword status_pos = 0;         // write position in status_line
    char32_t* status_line = nullptr; // status line buffer, widest_cols + 1 characters
    zword widest_cols = 0;        // the widest screen the line buffers hold: a resize stops there
    zword screen_started = 0;     // 1 from initialize_screen to reset_screen
};
extern screen_state screen;

// --- Input: command recording and playback ----------------------------------
struct input_state {
    zword recording = 0;
    zword replaying = 0;
    // -s given: restart seeds the random numbers with random_seed instead of
    // the clock, so that a replayed session goes the same way.
    zword random_seed_fixed = 0;
    zword random_seed = 0;
};
extern input_state input;

// Reads page 0, refuses stories outside [min_version, max_version] or with
// bit 0 of flags byte 1 set, and fills the header copies and version constants.
void read_story_header(zbyte min_version, zbyte max_version);

// Puts every struct above back to its program-start value (for tests;
// reset_memory releases what memory holds first).
void reset_globals();


} // namespace corvek
