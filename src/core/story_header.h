// The story file's header: where each field the program reads or writes
// lies, and the bits of its flags. Words are big-endian; header_copies
// (core/extern.h) keeps what read_story_header takes from it.
#pragma once

#include <cstdint>

namespace corvek {

// --- Offsets, in bytes from the start of the story ----------------------------
inline constexpr std::uint16_t H_VERSION = 0x00;          // byte: h_type, GLOBALVER
inline constexpr std::uint16_t H_CONFIG = 0x01;           // byte: Flags 1, h_config
inline constexpr std::uint16_t H_RELEASE = 0x02;          // word: h_version
inline constexpr std::uint16_t H_DATA_SIZE = 0x04;        // word: h_data_size
inline constexpr std::uint16_t H_START_PC = 0x06;         // word: h_start_pc
inline constexpr std::uint16_t H_WORDS_OFFSET = 0x08;     // word: the dictionary
inline constexpr std::uint16_t H_OBJECTS_OFFSET = 0x0A;   // word: the object table
inline constexpr std::uint16_t H_GLOBALS_OFFSET = 0x0C;   // word: the globals table
inline constexpr std::uint16_t H_RESTART_SIZE = 0x0E;     // word: dynamic memory size
inline constexpr std::uint16_t H_FLAGS2_HIGH = 0x10;      // byte: the high byte of Flags 2
inline constexpr std::uint16_t H_FLAGS2_LOW = 0x11;       // byte: the low byte of Flags 2
inline constexpr std::uint16_t H_SERIAL = 0x12;           // H_SERIAL_LENGTH bytes
inline constexpr std::uint16_t H_SYNONYMS_OFFSET = 0x18;  // word: the abbreviation table
inline constexpr std::uint16_t H_FILE_SIZE = 0x1A;        // word: the length in length_scaler units
inline constexpr std::uint16_t H_CHECKSUM = 0x1C;         // word
inline constexpr std::uint16_t H_INTERPRETER = 0x1E;      // byte: the interpreter's number
inline constexpr std::uint16_t H_INTERPRETER_VERSION = 0x1F; // byte
inline constexpr std::uint16_t H_SCREEN_ROWS = 0x20;      // byte
inline constexpr std::uint16_t H_SCREEN_COLS = 0x21;      // byte
inline constexpr std::uint16_t H_SCREEN_WIDTH = 0x22;     // word: in units
inline constexpr std::uint16_t H_SCREEN_HEIGHT = 0x24;    // word: in units
inline constexpr std::uint16_t H_FONT_WIDTH = 0x26;       // byte: in units (version 6: the height)
inline constexpr std::uint16_t H_FONT_HEIGHT = 0x27;      // byte: in units (version 6: the width)
inline constexpr std::uint16_t H_ROUTINES_OFFSET = 0x28;  // word: versions 6 and 7, in units of 8
inline constexpr std::uint16_t H_STRINGS_OFFSET = 0x2A;   // word: versions 6 and 7, in units of 8
inline constexpr std::uint16_t H_DEFAULT_BACKGROUND = 0x2C; // byte: a colour number (6)
inline constexpr std::uint16_t H_DEFAULT_FOREGROUND = 0x2D; // byte: a colour number (6)
inline constexpr std::uint16_t H_TERMINATORS = 0x2E;      // word: terminating characters (5+)
inline constexpr std::uint16_t H_STREAM3_WIDTH = 0x30;    // word: units of the last stream 3 text (6)
inline constexpr std::uint16_t H_STANDARD_MAJOR = 0x32;   // byte: the revision of the Standard
inline constexpr std::uint16_t H_STANDARD_MINOR = 0x33;   // byte: followed
inline constexpr std::uint16_t H_ALPHABET_OFFSET = 0x34;  // word: h_alternate_alphabet_offset
inline constexpr std::uint16_t H_EXTENSION = 0x36;        // word: the header extension table (5+)
inline constexpr int H_SERIAL_LENGTH = 6;
inline constexpr std::uint16_t HEADER_BYTES = 0x40;

// --- Flags 1 (H_CONFIG) ---------------------------------------------------------
// As the story file gives it:
inline constexpr std::uint8_t F1_REFUSED = 0x01;           // the story is not run
inline constexpr std::uint8_t F1_RESIDENT_DICTIONARY = 0x04; // the resident part ends after
                                                             // the dictionary (memory.cpp)
// Versions 1 to 3, read by the status line:
inline constexpr std::uint8_t F1_TIME_GAME = 0x02;         // the status line shows the time
// What restart tells the story about the screen; versions 1 to 3:
inline constexpr std::uint8_t F1_SPLIT_SCREEN = 0x20;      // the screen can be split
// version 4 and later:
inline constexpr std::uint8_t F1_COLOURS = 0x01;
inline constexpr std::uint8_t F1_PICTURES = 0x02;          // version 6
inline constexpr std::uint8_t F1_BOLD = 0x04;
inline constexpr std::uint8_t F1_ITALIC = 0x08;
inline constexpr std::uint8_t F1_FIXED_PITCH = 0x10;
inline constexpr std::uint8_t F1_SOUND = 0x20;
inline constexpr std::uint8_t F1_TIMED_INPUT = 0x80;

// --- Flags 2, its low byte (H_FLAGS2_LOW) -----------------------------------------
inline constexpr std::uint8_t F2_TRANSCRIPT = 0x01;       // the transcript is on
inline constexpr std::uint8_t F2_FIXED_PITCH = 0x02;      // the story asks for fixed pitch
// The player's, not the game's: restart, restore and undo leave them as they were.
inline constexpr std::uint8_t F2_KEPT = F2_TRANSCRIPT | F2_FIXED_PITCH;
inline constexpr std::uint8_t F2_REDRAW = 0x04;          // version 6: the screen is to be drawn
                                                         // again (the story clears it)
// What the story asks for and restart refuses:
inline constexpr std::uint8_t F2_PICTURES = 0x08;
inline constexpr std::uint8_t F2_MOUSE = 0x20;
inline constexpr std::uint8_t F2_SOUND = 0x80;

// --- Flags 2, its high byte (H_FLAGS2_HIGH), version 6 ----------------------------
inline constexpr std::uint8_t F2_MENUS = 0x01;            // asked for and refused: no menus

// --- The header extension table (at H_EXTENSION) ------------------------------------
// Word 0 counts the words that follow it; these are the words the program uses.
// Flags 3 (word 4) is neither read nor written.
inline constexpr int HX_UNICODE_TABLE = 3;       // the Unicode translation table, or 0
inline constexpr int HX_TRUE_FOREGROUND = 5;     // the true default colours (15 bits)
inline constexpr int HX_TRUE_BACKGROUND = 6;

} // namespace corvek
