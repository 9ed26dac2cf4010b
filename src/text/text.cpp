// Text: Z-character decoding and encoding, the line buffer with word wrap,
// the output streams and the print opcodes.
#include "text/text.h"

#include <cstdio>
#include <cstring>

#include "core/control.h"
#include "files/fileio.h"
#include "host/osdepend.h"
#include "memory/memory.h"
#include "objects/object.h"
#include "screen/bccio.h"
#include "screen/screen.h"

namespace corvek {

zbyte lookup_table[ALPHABET_SIZE]{};
zword line_fill = 0;
std::int16_t columns_left = 0;
zword formatting_before_redirect = 1;
zword redirect_table = 0;
zword redirect_cursor = 0;
zword redirect_count = 0;

namespace {

constexpr const char* builtin_alphabet_v1[3] = {
    "abcdefghijklmnopqrstuvwxyz",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    " 0123456789.,!?_#'\"/\\<-:()",
};
constexpr const char* builtin_alphabet_v2[3] = {
    "abcdefghijklmnopqrstuvwxyz",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    " \n0123456789.,!?_#'\"/\\-:()",
};

// Abbreviation strings may hold abbreviation codes again; a story whose
// abbreviations refer to each other would otherwise never finish a string.
constexpr int MAX_ABBREVIATION_DEPTH = 8;
int abbreviation_depth = 0;

// The line width, never wider than the line buffer.
std::int16_t line_width() {
    int width = screen_cols - right_margin;
    if (width > screen_cols)
        width = screen_cols;
    return static_cast<std::int16_t>(width);
}

void decode_string(std::uint32_t& address);

// A line end on the screen and in the transcript. The wrap uses it directly:
// with buffering turned on while stream 3 is selected, new_line would put a
// 13 into the full buffer, which would break the line again, without end.
void end_line() {
    flush_buffer(1);
    script_new_line();
    output_new_line();
}

void expand_abbreviation(int bank, int c) {
    const zword entry = static_cast<zword>(h_synonyms_offset + 64 * (bank - 1) + 2 * c);
    std::uint32_t string = static_cast<std::uint32_t>(get_word(entry)) * 2;
    if (abbreviation_depth >= MAX_ABBREVIATION_DEPTH)
        fatal("Abbreviations nested too deeply");
    ++abbreviation_depth;
    decode_string(string);
    --abbreviation_depth;
}

void decode_string(std::uint32_t& address) {
    int current = 0;
    int lock = 0;
    int abbreviation_bank = 0; // 0: none pending
    int escape_stage = 0;
    int escape_first = 0;

    zword word;
    do {
        word = read_data_word(address);
        for (int shift = 10; shift >= 0; shift -= 5) {
            const int c = (word >> shift) & 0x1F;
            if (abbreviation_bank != 0) {
                const int bank = abbreviation_bank;
                abbreviation_bank = 0;
                expand_abbreviation(bank, c);
                current = lock;
            } else if (escape_stage == 1) {
                escape_first = c;
                escape_stage = 2;
            } else if (escape_stage == 2) {
                escape_stage = 0;
                write_zchar(static_cast<zword>((escape_first * 32 + c) & 0xFF));
            } else if (c >= 6) {
                const int k = c - 6;
                if (current == 2 && k == 0)
                    escape_stage = 1;
                else if (current == 2 && k == 1 && h_type >= 2)
                    new_line();
                else
                    write_zchar(lookup_table[26 * current + k]);
                current = lock;
            } else if (c == 0) {
                write_zchar(' ');
            } else if (h_type >= 3) {
                if (c <= 3)
                    abbreviation_bank = c;
                else {
                    current = c - 3; // 4 shifts to A1, 5 to A2
                    lock = 0;
                }
            } else if (c == 1) {
                if (h_type == 1)
                    new_line();
                else
                    abbreviation_bank = 1;
            } else if (c == 2) {
                current = (lock + 1) % 3;
            } else if (c == 3) {
                current = (lock + 2) % 3;
            } else if (c == 4) {
                lock = (lock + 1) % 3;
                current = lock;
            } else {
                lock = (lock + 2) % 3;
                current = lock;
            }
        }
    } while (!(word & 0x8000));
}

// Row and position of c in the alphabet table; the last match wins, and a
// character found nowhere is the escape at row 2, position 0.
void locate(zbyte c, int& row, int& position) {
    row = 2;
    position = 0;
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 26; ++j)
            if (lookup_table[26 * r + j] == c) {
                row = r;
                position = j;
            }
}

} // namespace

// --- Decoding ---------------------------------------------------------------

void set_alphabet_table() {
    if (h_alternate_alphabet_offset != 0) {
        for (int i = 0; i < ALPHABET_SIZE; ++i)
            lookup_table[i] = get_byte(static_cast<zword>(h_alternate_alphabet_offset + i));
        return;
    }
    const char* const* rows = h_type == 1 ? builtin_alphabet_v1 : builtin_alphabet_v2;
    for (int r = 0; r < 3; ++r)
        std::memcpy(lookup_table + 26 * r, rows[r], 26);
}

void decode_text(std::uint32_t& address) { decode_string(address); }

void write_zchar(zword value) {
    const int code = value & 0xFF;
    if (code <= 126 && (code < 24 || code > 27)) {
        write_char(static_cast<zword>(code));
        return;
    }
    char text[3] = "?";
    if (codes_to_text(code, text) != 0) {
        static const char* const accents[9] = {"ae", "oe", "ue", "Ae", "Oe", "Ue", "ss", ">>", "<<"};
        if (code == 24)
            std::strcpy(text, "\\");
        else if (code >= 25 && code <= 27)
            text[0] = "/+-"[code - 25];
        else if (code == 179)
            text[0] = '|';
        else if (code == 186)
            text[0] = '#';
        else if (code == 196)
            text[0] = '-';
        else if (code == 205)
            text[0] = '=';
        else if (code >= 179 && code <= 218)
            text[0] = '+';
        else if (code >= 155 && code <= 163)
            std::strcpy(text, accents[code - 155]);
    }
    for (const char* p = text; *p != '\0'; ++p)
        write_char(static_cast<zbyte>(*p));
}

// --- Encoding ---------------------------------------------------------------

void encode_text(std::int16_t count, const zbyte* chars, zword words[3]) {
    zbyte z[9];
    int held = 0;
    auto add = [&](int value) {
        if (held < 9)
            z[held++] = static_cast<zbyte>(value);
    };
    int lock = 0;
    for (int i = 0; i < count && held < 9; ++i) {
        int row, position;
        locate(chars[i], row, position);
        if (h_type <= 2) {
            if (row != lock) {
                int next_row = 0;
                if (i + 1 < count) {
                    int next_position;
                    locate(chars[i + 1], next_row, next_position);
                }
                const int s = (2 * lock + row) % 3;
                // A single shift leaves the lock alone, as the decoder reads it,
                // so that an encoded word decodes back to the same text.
                if (next_row == row) {
                    add(s + 3);
                    lock = row;
                } else {
                    add(s + 1);
                }
            }
        } else if (row != 0) {
            add(row + 3);
        }
        add(position + 6);
        if (row == 2 && position == 0) {
            add((chars[i] >> 5) & 0x07);
            add(chars[i] & 0x1F);
        }
    }
    while (held < 9)
        z[held++] = 5;
    for (int w = 0; w < 3; ++w)
        words[w] = static_cast<zword>((z[3 * w] << 10) | (z[3 * w + 1] << 5) | z[3 * w + 2]);
    words[h_type <= 3 ? 1 : 2] |= 0x8000;
}

void encode(zword text, zword length, zword from, zword coded) {
    // Each character costs at least one Z-character, and the shift of the
    // early versions looks one character ahead: ten characters at most are read.
    zbyte chars[10];
    const int count = length < 10 ? length : 10;
    const zword start = static_cast<zword>(text + from);
    for (int i = 0; i < count; ++i)
        chars[i] = get_byte(static_cast<std::uint32_t>(start) + i);
    zword words[3];
    encode_text(static_cast<std::int16_t>(count), chars, words);
    for (int w = 0; w < 3; ++w)
        set_word(static_cast<std::uint32_t>(coded) + 2 * w, words[w]);
}

// --- Output buffer and streams ----------------------------------------------

void write_char(zword c) {
    if (formatting == 1 && screen_window == 0) {
        const std::int16_t width = line_width();
        const bool full = fit_line(line, static_cast<std::int16_t>(line_fill), width) == 0 ||
                          columns_left < 1;
        if (full) {
            line[line_fill] = '\0';
            if (c == ' ') {
                end_line();
                return;
            }
            char* space = std::strrchr(line, ' ');
            if (space == nullptr) {
                end_line();
            } else {
                // The flush shows the buffer up to the space and leaves the
                // bytes after it where they are.
                const int p = static_cast<int>(space - line);
                const int n = line_fill - p - 1;
                *space = '\0';
                line_fill = static_cast<zword>(p);
                end_line();
                if (n > 0) {
                    std::memmove(line, line + p + 1, static_cast<std::size_t>(n));
                    line_fill = static_cast<zword>(n);
                }
            }
        }
        // A width below one column still may not run past the buffer.
        if (c != 0 && line_fill < screen_cols) {
            line[line_fill++] = static_cast<char>(c);
            if (c >= 32 && c <= 126)
                --columns_left;
        }
        return;
    }
    if (redirecting == 1) {
        // Characters past the end of the buffer or of resident memory are dropped.
        if (h_type <= 3) {
            if (status_line != nullptr && static_cast<std::int16_t>(status_pos) >= 0 &&
                static_cast<std::int16_t>(status_pos) < screen_cols)
                status_line[status_pos] = static_cast<char>(c);
            ++status_pos;
        } else if (redirect_cursor < data_size) {
            datap[redirect_cursor] = static_cast<zbyte>(c);
            ++redirect_cursor;
            ++redirect_count;
        }
        return;
    }
    script_char(static_cast<std::int16_t>(c));
    output_char(c);
}

void write_string(const char* text) {
    for (const char* p = text; *p != '\0'; ++p)
        write_zchar(static_cast<zbyte>(*p));
}

void flush_buffer(zword flag) {
    line[line_fill] = '\0';
    script_string(line);
    output_string(line);
    if (flag == 1)
        columns_left = line_width();
    line_fill = 0;
}

void new_line() {
    if (redirecting != 0) {
        write_char(13);
        return;
    }
    end_line();
}

void set_format_mode(zword mode) {
    flush_buffer(0);
    formatting = mode != 0 ? 1 : 0;
}

void set_print_modes(std::int16_t stream, zword table) {
    switch (stream) {
    case 1:
        outputting = 1;
        break;
    case 2:
        open_script();
        break;
    case 3:
        formatting_before_redirect = formatting;
        formatting = 0;
        redirecting = 1;
        if (h_type >= 4) {
            redirect_count = 0;
            redirect_table = table;
            // A table whose text would wrap past the top of memory takes nothing.
            redirect_cursor = table > 0xFFFD ? 0xFFFF : static_cast<zword>(table + 2);
        } else {
            status_pos = 0;
        }
        break;
    case 4:
        open_record();
        break;
    case -1:
        outputting = 0;
        break;
    case -2:
        close_script();
        break;
    case -3:
        if (redirecting == 1) {
            formatting = formatting_before_redirect;
            redirecting = 0;
            if (h_type >= 4 && static_cast<std::uint32_t>(redirect_table) + 2 <= data_size)
                set_word(redirect_table, redirect_count);
        }
        break;
    case -4:
        close_record();
        break;
    default:
        break;
    }
}

void set_video_attribute(std::int16_t style) {
    if (style <= 8)
        write_char(static_cast<zword>(static_cast<std::int16_t>(static_cast<std::int8_t>(style + 1))));
}

// --- Print opcodes ----------------------------------------------------------

void print_character(zword code) { write_zchar(code & 0xFF); }

void print_number(zword value) {
    char text[12];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<std::int16_t>(value)));
    for (const char* p = text; *p != '\0'; ++p)
        write_char(static_cast<zbyte>(*p));
}

void print_offset(zword address) {
    std::uint32_t a = address;
    decode_text(a);
}

void print_address(zword packed) {
    std::uint32_t a = static_cast<std::uint32_t>(story_scaler) * packed;
    decode_text(a);
}

void print_object(zword object) {
    if (object == 0)
        return;
    const zword entry = static_cast<zword>(get_object_address(object) + (h_type <= 3 ? 7 : 12));
    std::uint32_t name = static_cast<std::uint32_t>(get_word(entry)) + 1;
    decode_text(name);
}

void print_literal() {
    // The text is read through the data reader; pc follows it.
    std::uint32_t address = pc;
    decode_text(address);
    pc = address;
}

void println_return() {
    print_literal();
    new_line();
    ret(1);
}

void print_time(std::int16_t hours, std::int16_t minutes) {
    const char* suffix = hours >= 12 ? " pm" : " am";
    int h = hours % 12;
    if (h == 0)
        h = 12;
    if (h < 10)
        write_char(' ');
    print_number(static_cast<zword>(h));
    write_char(':');
    if (minutes < 10)
        write_char('0');
    print_number(static_cast<zword>(minutes));
    write_string(suffix);
}

void reset_text() {
    std::memset(lookup_table, 0, sizeof lookup_table);
    line_fill = 0;
    columns_left = 0;
    formatting_before_redirect = 1;
    redirect_table = 0;
    redirect_cursor = 0;
    redirect_count = 0;
    abbreviation_depth = 0;
}

} // namespace corvek
