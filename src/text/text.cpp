// Placeholder until this module is built.
#include "text/text.h"

#include "host/osdepend.h"

namespace corvek {

zbyte lookup_table[ALPHABET_SIZE]{};
zword line_fill{};
std::int16_t columns_left{};
zword formatting_before_redirect{};
zword redirect_table{};
zword redirect_cursor{};
zword redirect_count{};
void set_alphabet_table() { fatal("set_alphabet_table is not built yet"); }
void decode_text(std::uint32_t&) { fatal("decode_text is not built yet"); }
void write_zchar(zword) { fatal("write_zchar is not built yet"); }
void encode_text(std::int16_t, const zbyte*, zword*) { fatal("encode_text is not built yet"); }
void encode(zword, zword, zword, zword) { fatal("encode is not built yet"); }
void write_char(zword) { fatal("write_char is not built yet"); }
void write_string(const char*) { fatal("write_string is not built yet"); }
void flush_buffer(zword) { fatal("flush_buffer is not built yet"); }
void new_line() { fatal("new_line is not built yet"); }
void set_format_mode(zword) { fatal("set_format_mode is not built yet"); }
void set_print_modes(std::int16_t, zword) { fatal("set_print_modes is not built yet"); }
void set_video_attribute(std::int16_t) { fatal("set_video_attribute is not built yet"); }
void print_character(zword) { fatal("print_character is not built yet"); }
void print_number(zword) { fatal("print_number is not built yet"); }
void print_offset(zword) { fatal("print_offset is not built yet"); }
void print_address(zword) { fatal("print_address is not built yet"); }
void print_object(zword) { fatal("print_object is not built yet"); }
void print_literal() { fatal("print_literal is not built yet"); }
void println_return() { fatal("println_return is not built yet"); }
void print_time(std::int16_t, std::int16_t) { fatal("print_time is not built yet"); }
void reset_text() { fatal("reset_text is not built yet"); }

} // namespace corvek
