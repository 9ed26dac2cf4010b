// Shared interpreter state: the story header copies, the version constants and
// the globals every module reads. One machine, one thread: the globals are the
// design. Start values are those of program start; reset_globals() restores them.
#pragma once

#include <cstdint>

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

// --- Story header copies (set once by read_story_header) -------------------
extern zbyte h_type;            // version as every test reads it (7 and 8 held as 5)
extern zword GLOBALVER;         // version byte as found
extern zbyte h_config;          // flags byte 1 as found
extern zword h_version;         // release number
extern zword h_data_size;       // end of the default resident part
extern zword h_start_pc;
extern zword h_words_offset;    // dictionary
extern zword h_objects_offset;
extern zword h_globals_offset;
extern zword h_restart_size;    // dynamic memory size
extern zword h_synonyms_offset; // abbreviations
extern zword h_file_size;       // story length in story_scaler units
extern zword h_checksum;
extern zword h_alternate_alphabet_offset;
extern zword h_routines_offset; // versions 6 and 7: packed routines start at 8 x this
extern zword h_strings_offset;  // and packed strings at 8 x this

// --- Version constants ------------------------------------------------------
extern zword story_scaler;         // packed address P is story_scaler x P (+ a base)
extern zword length_scaler;        // the header's file length counts in these units
extern std::uint32_t routine_base; // 8 x h_routines_offset in versions 6 and 7, else 0
extern std::uint32_t string_base;  // 8 x h_strings_offset in versions 6 and 7, else 0
extern zword property_mask;
extern zword property_size_mask;

// Byte addresses of packed routine and string addresses.
inline std::uint32_t routine_address(zword packed) {
    return static_cast<std::uint32_t>(packed) * header.story_scaler + routine_base;
}
inline std::uint32_t string_address(zword packed) {
    return static_cast<std::uint32_t>(packed) * header.story_scaler + string_base;
}

// --- Machine registers and stack --------------------------------------------
inline constexpr int STACK_SIZE = 1024;
extern zword stack[STACK_SIZE];
extern zword sp;                // index of the top word; STACK_SIZE when empty
extern zword fp;                // frame pointer; STACK_SIZE - 1 at the top level

// The program counter. The code reader keeps it as a pointer into the cache
// block that holds its page (the code window), so that fetching a byte is a
// compare and a load. As a story address it is derived from that pointer;
// assigning it moves the pointer inside the page, or closes the window so
// that the next fetch finds the block of the new page.
struct code_window {
    const zbyte* next;       // the byte at pc
    const zbyte* end;        // end of the page in its block: next >= end fetches anew
    const zbyte* decode_end; // an instruction that starts before it is decoded
                             // straight from the window (memory/memory.h)
    const zbyte* start;      // start of the page in its block
    std::uint32_t start_pc;  // story address of start
};
extern code_window code;
extern const zbyte closed_window[1];

// A closed window keeps pc; the next fetch, and the instruction loop at its
// next instruction, find the block of pc's page anew.
inline void close_code_window_at(std::uint32_t address) {
    registers.code = {closed_window, closed_window, closed_window, closed_window, address};
}

class program_counter {
public:
    operator std::uint32_t() const {
        return registers.code.start_pc + static_cast<std::uint32_t>(registers.code.next - registers.code.start);
    }
    program_counter& operator=(std::uint32_t address) {
        const std::uint32_t offset = address - registers.code.start_pc;
        if (offset < static_cast<std::uint32_t>(registers.code.end - registers.code.start))
            registers.code.next = registers.code.start + offset;
        else
            close_code_window_at(address);
        return *this;
    }
    program_counter& operator=(const program_counter& other) {
        return *this = static_cast<std::uint32_t>(other);
    }
    // pc + n in 32 bits, as a move of the pointer while it stays in the window.
    program_counter& operator+=(std::uint32_t n) {
        const std::uint32_t offset = static_cast<std::uint32_t>(registers.code.next - registers.code.start) + n;
        if (offset < static_cast<std::uint32_t>(registers.code.end - registers.code.start))
            registers.code.next = registers.code.start + offset;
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
extern zword interpreter_state;  // 1 while the innermost loop runs; set to 0
                                 // through end_innermost_loop (core/interpre.h)
extern zword interpreter_status; // value the innermost loop hands back

// --- Story memory -------------------------------------------------------------
extern zbyte* datap;      // resident story memory, data_size bytes
extern zbyte* undo_datap; // undo copy of dynamic memory, or null
extern zword data_size;

// --- Screen settings (command line, console) ------------------------------
extern std::int16_t screen_rows;
extern std::int16_t screen_cols;
extern std::int16_t right_margin;
extern std::int16_t top_margin;
extern zbyte monochrome;
extern zword random_seed_fixed; // -s given: restart seeds with random_seed
extern zword random_seed;       // instead of the clock

// --- Output and window state ----------------------------------------------
extern zword screen_window;     // 0 lower, 1 upper
extern zword formatting;        // word-wrap buffering on
extern zword outputting;        // screen stream selected
extern zword redirecting;       // stream 3 selected
extern zword scripting_disable; // transcript suppressed (upper window)
extern zword scripting;         // transcript file open
extern zword recording;
extern zword replaying;
extern zword font;
extern zword status_size;       // upper window height in rows
extern zword lines_written;     // line ends since the last input or pause
extern zword status_pos;        // write position in status_line
extern char32_t* line;          // output line buffer, screen_cols + 1 characters
extern char32_t* status_line;   // status line buffer, screen_cols + 1 characters

// --- Interpreter identity written into the header -------------------------
extern zbyte h_interpreter;
extern zbyte h_interpreter_version;

// Header offsets the interpreter reads or writes in story memory.
inline constexpr zword H_CONFIG = 0x01;
inline constexpr zword H_FLAGS2_HIGH = 0x10; // version 6: menus bit 0
inline constexpr zword H_FLAGS2_LOW = 0x11; // transcript bit 0, pictures bit 3
inline constexpr zword H_ROUTINES_OFFSET = 0x28;
inline constexpr zword H_STRINGS_OFFSET = 0x2A;
inline constexpr zword H_DEFAULT_BACKGROUND = 0x2C;
inline constexpr zword H_DEFAULT_FOREGROUND = 0x2D;
inline constexpr zword H_STREAM3_WIDTH = 0x30; // version 6: units of the last stream 3 text

// Reads page 0, refuses stories outside [min_version, max_version] or with
// bit 0 of flags byte 1 set, and fills the header copies and version constants.
void read_story_header(zbyte min_version, zbyte max_version);

// Puts every global above back to its program-start value (for tests).
void reset_globals();

} // namespace corvek
