// Text: Z-character decoding and encoding, the line buffer with word wrap,
// the output streams and the print opcodes.
#include "text/text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/raised_flag.h"
#include "base/utf8.h"
#include "core/control.h"
#include "core/operand.h"
#include "files/fileio.h"
#include "host/osdepend.h"
#include "memory/memory.h"
#include "objects/object.h"
#include "screen/bccio.h"
#include "screen/screen.h"
#include "screen/windows.h"

namespace corvek {

zbyte lookup_table[ALPHABET_SIZE]{};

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

// Version 6's stream 3 with a width: the text is formatted into lines of at
// most width characters, each a length word and its characters, as
// print_form reads them. Width 0: not formatted.
struct formatted_table {
    zword width = 0;
    zword line_start = 0; // the length word of the line being written
    zword line_length = 0;
    int last_space = -1; // in the line, -1: none
    zword widest = 0;
};
formatted_table form{};

// Stream 3 nests: each selection while it is selected keeps the outer
// one here, to go on with it when the inner one is deselected.
constexpr int MOST_REDIRECTS = 16;

// What nests in the output (reset_text: nesting = {}).
struct nesting_state {
    bool flushing = false;
    int abbreviation_depth = 0;
    redirect_state outer_redirects[MOST_REDIRECTS - 1] = {};
    formatted_table outer_forms[MOST_REDIRECTS - 1] = {}; // and how they are formatted
    int outer_redirect_count = 0;
};
nesting_state nesting;

// ZSCII 155 to 223 of a story without a table of its own.
constexpr char32_t default_unicode[] = {
    0xE4, 0xF6, 0xFC, 0xC4, 0xD6, 0xDC, 0xDF, 0xBB, 0xAB,             // 155-163
    0xEB, 0xEF, 0xFF, 0xCB, 0xCF,                                     // 164-168
    0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0xFD, 0xC1, 0xC9, 0xCD, 0xD3, 0xDA, 0xDD, // 169-180
    0xE0, 0xE8, 0xEC, 0xF2, 0xF9, 0xC0, 0xC8, 0xCC, 0xD2, 0xD9,       // 181-190
    0xE2, 0xEA, 0xEE, 0xF4, 0xFB, 0xC2, 0xCA, 0xCE, 0xD4, 0xDB,       // 191-200
    0xE5, 0xC5, 0xF8, 0xD8,                                           // 201-204
    0xE3, 0xF1, 0xF5, 0xC3, 0xD1, 0xD5,                               // 205-210
    0xE6, 0xC6, 0xE7, 0xC7,                                           // 211-214
    0xFE, 0xF0, 0xDE, 0xD0,                                           // 215-218
    0xA3, 0x153, 0x152, 0xA1, 0xBF,                                   // 219-223
};
constexpr int FIRST_EXTRA = 155;
constexpr int MOST_EXTRA = 252 - FIRST_EXTRA; // 155 to 251
constexpr int DEFAULT_COUNT = static_cast<int>(std::size(default_unicode));

constexpr std::array<char32_t, MOST_EXTRA> default_table() {
    std::array<char32_t, MOST_EXTRA> table{};
    for (int i = 0; i < DEFAULT_COUNT; ++i)
        table[static_cast<std::size_t>(i)] = default_unicode[i];
    return table;
}

// Holds the default from the start, so keys typed before the first restart
// already find their codes.
std::array<char32_t, MOST_EXTRA> unicode_table = default_table();
int unicode_count = DEFAULT_COUNT;

void use_default_unicode() {
    unicode_table = default_table();
    unicode_count = DEFAULT_COUNT;
}

// Beyond Zork draws its borders, map and compass with the IBM PC's own
// line and block characters, ZSCII 176 to 223 read as code page 437, when
// the header names the PC as the interpreter (as Corvek's does); every other
// story means the accented letters of the default table there. Its releases
// are known by release number and serial number.
constexpr int FIRST_PC_GRAPHIC = 176;
constexpr int LAST_PC_GRAPHIC = 223;
constexpr char32_t pc_graphics[LAST_PC_GRAPHIC - FIRST_PC_GRAPHIC + 1] = {
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // 176-183
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // 184-191
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // 192-199
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // 200-207
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // 208-215
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // 216-223
};
struct story_release {
    zword release;
    char serial[H_SERIAL_LENGTH + 1];
};
constexpr story_release beyond_zork[] = {
    {47, "870915"}, {49, "870917"}, {51, "870923"}, {57, "871221"}, {60, "880610"},
};

bool draws_with_pc_codes() {
    if (header.h_interpreter != 6 || memory.data_size < H_SERIAL + H_SERIAL_LENGTH)
        return false;
    for (const story_release& r : beyond_zork)
        if (header.h_version == r.release &&
            std::memcmp(memory.datap + H_SERIAL, r.serial, H_SERIAL_LENGTH) == 0)
            return true;
    return false;
}

// Code page 437's arrows, which codes 24 to 27 have always shown.
constexpr char32_t arrows[4] = {0x2191, 0x2193, 0x2192, 0x2190};

// A word of the story anywhere in the file; tables the header points at
// must lie inside it.
zword story_word(std::uint32_t address, const char* what) {
    if (address + 2 > story_length())
        fatal(what);
    return read_data_word(address);
}

// The line width, never wider than the line buffer.
std::int16_t line_width() {
    if (header.h_type == 6) [[unlikely]]
        return window_line_width();
    int width = screen.screen_cols - screen.right_margin;
    if (width > screen.screen_cols)
        width = screen.screen_cols;
    return static_cast<std::int16_t>(width);
}

void decode_string(std::uint32_t& address);

void end_line();

bool takes_column(char32_t c) { return c >= 32 && c != 127; }

// The screen line is full and a character that is not a space comes: the
// line ends at the buffer's last space, and the word after it starts the
// next line. A buffer without a space goes on the next line whole if a part
// of this line was shown before it, else it is broken hard there.
CORVEK_NOINLINE void wrap_line() {
    int p = output.line_fill - 1;
    while (p >= 0 && output.line[p] != ' ')
        --p;
    if (p < 0 && !output.part_shown) {
        output.line[output.line_fill] = 0;
        end_line();
        return;
    }
    // The part after the space (or the whole buffer) is kept aside while
    // the line before it ends.
    const int from = p + 1;
    const int n = output.line_fill - from;
    const char32_t first = output.line[from];
    output.line[p < 0 ? 0 : p] = 0;
    output.line_fill = static_cast<zword>(p < 0 ? 0 : p);
    end_line();
    output.line[from] = first;
    if (n > 0)
        std::memmove(output.line, output.line + from, static_cast<std::size_t>(n) * sizeof *output.line);
    output.line_fill = static_cast<zword>(n);
    for (int i = 0; i < n; ++i)
        if (takes_column(output.line[i]))
            --output.columns_left;
}

// The ZSCII code a character of the output is stored as in a table, so that
// the story reads back what it printed.
zbyte table_code(char32_t c) {
    int code = c < 128 ? static_cast<int>(c) : unicode_to_zscii(c);
    for (int i = 0; i < 4; ++i)
        if (c == arrows[i])
            code = 24 + i;
    return static_cast<zbyte>(code >= 0 ? code : '?');
}

// Ends the formatted line: its length goes in front of it, and the next
// line's length word follows its characters.
void end_formatted_line() {
    set_word(form.line_start, form.line_length);
    form.widest = std::max(form.widest, form.line_length);
    form.line_start = output.redirect.redirect_cursor;
    // A table that would run past the top of memory takes nothing more.
    output.redirect.redirect_cursor = output.redirect.redirect_cursor > 0xFFFD ? 0xFFFF : static_cast<zword>(output.redirect.redirect_cursor + 2);
    form.line_length = 0;
    form.last_space = -1;
}

// A character into a formatted table. A line that is full breaks at its
// last space (which is dropped), or before the character when it has none.
// Out of write_char, which stays as small as the other versions need it.
CORVEK_COLD void write_formatted(char32_t c) {
    if (c == 13) {
        end_formatted_line();
        return;
    }
    if (form.line_length >= form.width) {
        if (c == ' ') {
            end_formatted_line();
            return;
        }
        const std::uint32_t chars = form.line_start + 2u;
        if (form.last_space < 0 ||
            static_cast<std::uint32_t>(output.redirect.redirect_cursor) + 1 > memory.dynamic_size) {
            end_formatted_line();
        } else {
            // The space and the characters after it move on by one byte, so
            // that the next line's length word takes the space's place.
            const auto space = static_cast<std::uint32_t>(form.last_space);
            const zword tail = static_cast<zword>(form.line_length - space - 1);
            std::memmove(memory.datap + chars + space + 2, memory.datap + chars + space + 1, tail);
            form.line_length = static_cast<zword>(space);
            set_word(form.line_start, form.line_length);
            form.widest = std::max(form.widest, form.line_length);
            form.line_start = static_cast<zword>(chars + space);
            form.line_length = tail;
            form.last_space = -1;
            output.redirect.redirect_cursor = static_cast<zword>(form.line_start + 2 + tail);
        }
    }
    set_byte(output.redirect.redirect_cursor, table_code(c));
    if (c == ' ')
        form.last_space = form.line_length;
    ++form.line_length;
    ++output.redirect.redirect_cursor;
}

// Version 6: the width of the text last written to stream 3, in the header:
// its widest line.
CORVEK_COLD void note_table_width() {
    zword widest = 0;
    if (form.width != 0) {
        widest = form.widest;
    } else {
        zword run = 0;
        for (std::uint32_t a = output.redirect.redirect_table + 2u; a < output.redirect.redirect_cursor && a < memory.data_size; ++a) {
            run = memory.datap[a] == 13 ? 0 : static_cast<zword>(run + 1);
            widest = std::max(widest, run);
        }
    }
    set_word(H_STREAM3_WIDTH, widest);
}

// A line end on the screen and in the transcript. The wrap uses it directly:
// with buffering turned on while stream 3 is selected, new_line would put a
// 13 into the full buffer, which would break the line again, without end.
void end_line() {
    flush_buffer(1);
    script_new_line();
    output_new_line();
}

void expand_abbreviation(int bank, int c) {
    const zword entry = static_cast<zword>(header.h_synonyms_offset + 64 * (bank - 1) + 2 * c);
    std::uint32_t string = static_cast<std::uint32_t>(get_word(entry)) * 2;
    if (nesting.abbreviation_depth >= MAX_ABBREVIATION_DEPTH)
        fatal("Abbreviations nested too deeply");
    ++nesting.abbreviation_depth;
    decode_string(string);
    --nesting.abbreviation_depth;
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
        // Past the end of the file the words read 0: the string ends there.
        if (word == 0 && beyond_story_file(address - 2)) [[unlikely]]
            break;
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
                else if (current == 2 && k == 1 && header.h_type >= 2)
                    new_line();
                else
                    write_zchar(lookup_table[26 * current + k]);
                current = lock;
            } else if (c == 0) {
                write_zchar(' ');
            } else if (header.h_type >= 3) {
                if (c <= 3)
                    abbreviation_bank = c;
                else {
                    current = c - 3; // 4 shifts to A1, 5 to A2
                    lock = 0;
                }
            } else if (c == 1) {
                if (header.h_type == 1)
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

// The row (bits 5 and 6) and position (bits 0 to 4) of each character in the
// alphabet table, made with the table, so that the encoder finds a character
// without searching: the last match wins, and a character found nowhere is
// the escape at row 2, position 0.
constexpr zbyte ESCAPE_PLACE = 2 << 5;
zbyte alphabet_place[256];

void place_alphabet() {
    std::memset(alphabet_place, ESCAPE_PLACE, sizeof alphabet_place);
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 26; ++j)
            alphabet_place[lookup_table[26 * r + j]] = static_cast<zbyte>(r << 5 | j);
}

} // namespace

// --- Decoding ---------------------------------------------------------------

void set_alphabet_table() {
    if (header.h_alternate_alphabet_offset != 0) {
        for (int i = 0; i < ALPHABET_SIZE; ++i)
            lookup_table[i] = get_byte(static_cast<zword>(header.h_alternate_alphabet_offset + i));
        place_alphabet();
        return;
    }
    const char* const* rows = header.h_type == 1 ? builtin_alphabet_v1 : builtin_alphabet_v2;
    for (int r = 0; r < 3; ++r)
        std::memcpy(lookup_table + 26 * r, rows[r], 26);
    place_alphabet();
}

void decode_text(std::uint32_t& address) { decode_string(address); }

// The character travels on as Unicode: the screen and the transcript show
// it, and stream 3 turns it back into the same ZSCII code.
void write_zchar(zword value) {
    const int code = value & 0xFF;
    if (code >= 28 && code <= 126) [[likely]] {
        write_char(static_cast<char32_t>(code));
        return;
    }
    if (code < 24) {
        // ZSCII 13 is the newline: the console would take it as a carriage
        // return and write the next line over this one. ZSCII 0 is null: it
        // shows nothing and takes no place in a stream 3 table.
        if (code == 13)
            new_line();
        else if (code != 0)
            write_char(static_cast<char32_t>(code));
        return;
    }
    const char32_t ch = code <= 27 ? arrows[code - 24] : zscii_to_unicode(static_cast<zword>(code));
    write_char(ch != 0 ? ch : U'?');
}

// --- Characters ---------------------------------------------------------------

void set_unicode_table() {
    use_default_unicode();
    if (header.h_type < 5 || memory.datap == nullptr)
        return;
    if (draws_with_pc_codes()) {
        for (int code = FIRST_PC_GRAPHIC; code <= LAST_PC_GRAPHIC; ++code)
            unicode_table[static_cast<std::size_t>(code - FIRST_EXTRA)] =
                pc_graphics[code - FIRST_PC_GRAPHIC];
        return;
    }
    const char* const outside = "Header extension table outside the story";
    const zword extension = get_word(H_EXTENSION);
    if (extension == 0 || story_word(extension, outside) < HX_UNICODE_TABLE)
        return;
    const zword table = story_word(extension + 2u * HX_UNICODE_TABLE, outside);
    if (table == 0)
        return;
    std::uint32_t address = table;
    if (address >= story_length())
        fatal("Unicode table outside the story");
    const int count = std::min<int>(read_data_byte(address), MOST_EXTRA);
    for (int i = 0; i < count; ++i) {
        const std::uint32_t entry = address + 2u * static_cast<std::uint32_t>(i);
        unicode_table[static_cast<std::size_t>(i)] = story_word(entry, "Unicode table outside the story");
    }
    unicode_count = count;
}

char32_t zscii_to_unicode(zword code) {
    if (code >= 32 && code <= 126)
        return code;
    if (code >= FIRST_EXTRA && code < FIRST_EXTRA + unicode_count)
        return unicode_table[static_cast<std::size_t>(code - FIRST_EXTRA)];
    return 0;
}

char32_t typed_char(zbyte code) {
    if (code < 128)
        return code;
    const char32_t ch = zscii_to_unicode(code);
    return ch != 0 ? ch : U'?';
}

std::string zscii_to_utf8(const char* zscii) {
    std::string out;
    for (const char* p = zscii; *p != '\0'; ++p)
        put_utf8(out, typed_char(static_cast<zbyte>(*p)));
    return out;
}

int unicode_to_zscii(char32_t ch) {
    if (ch >= 32 && ch <= 126)
        return static_cast<int>(ch);
    if (ch == 0)
        return -1;
    for (int i = 0; i < unicode_count; ++i)
        if (unicode_table[static_cast<std::size_t>(i)] == ch)
            return FIRST_EXTRA + i;
    return -1;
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
        const int place = alphabet_place[chars[i]];
        const int row = place >> 5, position = place & 0x1F;
        if (header.h_type <= 2) {
            if (row != lock) {
                const int next_row = i + 1 < count ? alphabet_place[chars[i + 1]] >> 5 : 0;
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
    words[header.h_type <= 3 ? 1 : 2] |= 0x8000;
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

void write_char(char32_t c) {
    if (output.formatting == 1 && screen.screen_window == 0) {
        const std::int16_t width = line_width();
        // Only the characters that print take columns; style codes take none.
        const auto used = static_cast<std::int16_t>(width - output.columns_left);
        if (fit_line(output.line, used, width) == 0) [[unlikely]] {
            if (c == ' ') {
                output.line[output.line_fill] = 0;
                end_line();
                if (windows.interrupts_due != 0) [[unlikely]]
                    run_newline_interrupts();
                return;
            }
            wrap_line();
            if (windows.interrupts_due != 0) [[unlikely]]
                run_newline_interrupts();
        }
        if (c != 0) {
            // A buffer full of style codes shows what it holds, and the
            // screen line goes on.
            if (output.line_fill >= output.line_capacity) [[unlikely]]
                flush_buffer(0);
            output.line[output.line_fill++] = c;
            if (takes_column(c))
                --output.columns_left;
        }
        return;
    }
    if (output.redirecting == 1) {
        // Characters past the end of the status line's buffer are dropped; a
        // story's table must hold its text in dynamic memory.
        if (output.redirect.redirect_to_status) {
            if (screen.status_line != nullptr && static_cast<std::int16_t>(screen.status_pos) >= 0 &&
                static_cast<std::int16_t>(screen.status_pos) < screen.screen_cols)
                screen.status_line[screen.status_pos] = c;
            ++screen.status_pos;
        } else if (form.width != 0) [[unlikely]] {
            write_formatted(c);
        } else {
            set_byte(output.redirect.redirect_cursor, table_code(c));
            ++output.redirect.redirect_cursor;
            ++output.redirect.redirect_count;
        }
        return;
    }
    script_char(c);
    output_char(c);
    if (windows.interrupts_due != 0) [[unlikely]]
        run_newline_interrupts();
}

void write_string(const char* text) {
    for (const char* p = text; *p != '\0'; ++p)
        write_zchar(static_cast<zbyte>(*p));
}

void flush_buffer(zword flag) {
    // The transcript's prompt, which a flush can open, may flush again from
    // inside (a status line redrawn at [MORE]): the line goes out once.
    if (nesting.flushing)
        return;
    const raised_flag flushing(nesting.flushing);
    output.line[output.line_fill] = 0;
    script_string(output.line);
    output_string(output.line);
    if (flag == 1) {
        output.columns_left = line_width();
        output.part_shown = false;
    } else if (output.columns_left < line_width()) {
        output.part_shown = true;
    }
    output.line_fill = 0;
}

void new_line() {
    if (output.redirecting != 0) {
        write_char(13);
        return;
    }
    end_line();
    if (windows.interrupts_due != 0) [[unlikely]]
        run_newline_interrupts();
}

void set_format_mode(zword mode) {
    flush_buffer(0);
    output.formatting = mode != 0 ? 1 : 0;
}

void set_print_modes(std::int16_t stream, zword table) {
    switch (stream) {
    case 1:
        output.outputting = 1;
        break;
    case 2:
        open_script();
        break;
    case 3:
        // A restart leaves stream 3 without deselecting it: no outer levels then.
        if (output.redirecting != 1) {
            nesting.outer_redirect_count = 0;
        } else {
            if (nesting.outer_redirect_count == MOST_REDIRECTS - 1)
                fatal("Stream 3 nested too deeply");
            nesting.outer_forms[nesting.outer_redirect_count] = form;
            nesting.outer_redirects[nesting.outer_redirect_count++] = output.redirect;
        }
        form = formatted_table{};
        output.redirect.formatting_before_redirect = output.formatting;
        output.formatting = 0;
        output.redirecting = 1;
        // A story's table takes the text in every version.
        output.redirect.redirect_to_status = header.h_type <= 3 && table == 0;
        if (!output.redirect.redirect_to_status) {
            // The length word at least must lie in dynamic memory, and the
            // text after it too as it is written.
            check_dynamic(table, 2);
            output.redirect.redirect_count = 0;
            output.redirect.redirect_table = table;
            output.redirect.redirect_cursor = static_cast<zword>(table + 2);
        } else {
            screen.status_pos = 0;
        }
        break;
    case 4:
        open_record();
        break;
    case -1:
        output.outputting = 0;
        break;
    case -2:
        close_script();
        break;
    case -3:
        if (output.redirecting == 1) {
            output.formatting = output.redirect.formatting_before_redirect;
            output.redirecting = 0;
            const redirect_state& r = output.redirect;
            if (form.width != 0) {
                end_formatted_line();
                set_word(form.line_start, 0);
            } else if (!r.redirect_to_status) {
                set_word(r.redirect_table, r.redirect_count);
            }
            if (header.h_type == 6)
                note_table_width();
            form = formatted_table{};
            if (nesting.outer_redirect_count > 0) {
                --nesting.outer_redirect_count;
                output.redirect = nesting.outer_redirects[nesting.outer_redirect_count];
                form = nesting.outer_forms[nesting.outer_redirect_count];
                output.redirecting = 1;
            }
        }
        break;
    case -4:
        close_record();
        break;
    default:
        break;
    }
}

void set_v6_print_modes(int count, const zword* operands) {
    const auto stream = static_cast<std::int16_t>(operands[0]);
    set_print_modes(stream, count > 1 ? operands[1] : 0);
    if (stream != 3 || count < 3)
        return;
    // A negative width is that of the window it names.
    const auto width = static_cast<std::int16_t>(operands[2]);
    const zword units = width >= 0 ? static_cast<zword>(width)
                                   : window_property_value(window_named(static_cast<zword>(-width)), WINDOW_WIDTH);
    if (units == 0)
        return;
    // The first line's length word is the table's first word.
    form.width = units;
    form.line_start = output.redirect.redirect_table;
}

void set_video_attribute(std::int16_t style) {
    // Style codes are 1 to 9; a negative style names none and shows nothing.
    if (style >= 0 && style <= 8)
        write_char(static_cast<char32_t>(style + 1));
}

// --- Print opcodes ----------------------------------------------------------

void print_character(zword code) { write_zchar(code & 0xFF); }

namespace {

// Characters a story may print or test: no control codes, no surrogates.
bool printable(char32_t ch) {
    return ch >= 32 && !(ch >= 0x7F && ch < 0xA0) && !(ch >= 0xD800 && ch < 0xE000);
}

} // namespace

void print_unicode(zword ch) { write_char(printable(ch) ? ch : U'?'); }

void check_unicode(zword ch) {
    zword result = 0;
    if (printable(ch) && can_display(ch)) {
        result |= 1;
        // Typed characters reach the story as ZSCII, so only those with a code.
        if (can_type(ch) && unicode_to_zscii(ch) >= 0)
            result |= 2;
    }
    store_operand(result);
}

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
    std::uint32_t a = string_address(packed);
    decode_text(a);
}

void print_object(zword object) {
    if (object == 0)
        return;
    const zword entry = static_cast<zword>(get_object_address(object) + (header.h_type <= 3 ? 7 : 12));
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
    place_alphabet();
    nesting = {};
    form = {};
    use_default_unicode();
}

} // namespace corvek
