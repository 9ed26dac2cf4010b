// Z-character decoding and encoding, the output buffer with word wrap and the
// output streams, and the print opcodes.
#pragma once

#include <cstdint>
#include <string>

#include "core/extern.h"

namespace corvek {

// --- Decoding ---------------------------------------------------------------
inline constexpr int ALPHABET_SIZE = 78;
extern zbyte lookup_table[ALPHABET_SIZE];

// Fills lookup_table from the story's table or the built-in rows (restart).
void set_alphabet_table();
// Decodes the string at address, which ends just past the string.
void decode_text(std::uint32_t& address);
void write_zchar(zword code);

// --- Characters ---------------------------------------------------------------
// ZSCII 155 to 251 stand for the characters of the story's Unicode table, or
// of the default table; set at every restart.
void set_unicode_table();
// The Unicode character of a ZSCII code (32-126, 155-251), or 0 when it has none.
char32_t zscii_to_unicode(zword code);
// The ZSCII code of a Unicode character, or -1 when it has none.
int unicode_to_zscii(char32_t ch);
// A code of typed text (ASCII or an extra character) as Unicode; "?" when
// it has no character.
char32_t typed_char(zbyte code);
// Typed ZSCII text, up to its zero byte, in UTF-8.
std::string zscii_to_utf8(const char* zscii);

// --- Encoding ---------------------------------------------------------------
// Encodes count characters into three words (host order).
void encode_text(std::int16_t count, const zbyte* chars, zword words[3]);
void encode(zword text, zword length, zword from, zword coded);

// --- Output buffer and streams ----------------------------------------------
// Their state is output (core/extern.h).
// Output travels as Unicode characters; 1 to 9 are the style codes.
// Columns the right margin (-r) must leave for text and commands.
inline constexpr int MIN_LINE = 20;
void write_char(char32_t c);
void write_string(const char* text);
void flush_buffer(zword flag);
void new_line();
void set_format_mode(zword mode);
void set_print_modes(std::int16_t stream, zword table);
// output_stream in version 6: stream 3 may take a width (operand 3), and
// its text is then formatted into lines of at most that many units.
void set_v6_print_modes(int count, const zword* operands);
void set_video_attribute(std::int16_t style);

// --- Print opcodes ----------------------------------------------------------
void print_character(zword code);
void print_unicode(zword ch);
void check_unicode(zword ch);
void print_number(zword value);
void print_offset(zword address);
void print_address(zword packed);
void print_object(zword object);
void print_literal();
void println_return();
void print_time(std::int16_t hours, std::int16_t minutes);

// Program-start state of this module (for tests).
void reset_text();

} // namespace corvek
