// The keyboard input opcodes (read_char, sread/aread) with their timeouts,
// and the tokeniser with the dictionary search.
#include "input/input.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <iterator>
#include <string>

#include "core/control.h"
#include "core/interpre.h"
#include "core/operand.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "screen/bccio.h"
#include "screen/screen.h"
#include "screen/windows.h"
#include "text/text.h"

namespace corvek {

namespace {

// --- Line reading ---------------------------------------------------------------

// Characters of a text buffer start after the length byte, and in version 5
// and later also after the count byte.
zword text_start() { return header.h_type >= 5 ? 2 : 1; }

// The line editor's limit L (it takes L - 1 characters) for a buffer whose
// byte 0 is max_length: in versions 1 to 4 the buffer also holds the zero
// byte, from version 5 on it holds max_length characters. The screen's
// width has no say: a long line scrolls in the editor.
int line_limit(zbyte max_length) { return header.h_type >= 5 ? max_length + 1 : max_length; }

// Runs the story's timeout routine as an interrupt, without arguments (its
// locals all start at 0); true when it asks for the input to end (or the
// story quit in it). What it printed is shown at once, not with the next key.
bool timeout_ends_input(zword routine) {
    const zword operands[1] = {routine};
    if (header.h_type == 6)
        windows_after_input(); // what the routine prints follows the typed line
    const zword result = call(1, operands, CALL_INTERRUPT);
    flush_buffer(0);
    return result != 0 || registers.stop_requested;
}

// The codes a key read may give: a key without one (Tab, Ctrl-letters and
// the other control keys) is ignored, and the story waits on.
bool story_can_receive(std::int16_t key) {
    return key == ZKEY_BACKSPACE || key == ZKEY_RETURN || key == ZKEY_ESCAPE ||
           (key >= 32 && key <= 126) || (key >= ZKEY_UP && key <= 251);
}

// A recorded line for a buffer too short for one character is read and
// dropped, so that the recording stays in step.
std::int16_t skip_recorded_line() {
    zbyte scratch[2];
    std::int16_t ignored = 0;
    return playback_line(2, scratch, ignored) != -1 ? 10 : -1;
}

// The story's terminating characters (the table at header word
// H_TERMINATORS, version 5 and later): function keys that end a line as
// Enter does; 255 stands for all.
void read_terminators(std::bitset<256>& keys) {
    if (header.h_type < 5 || memory.data_size < H_TERMINATORS + 2)
        return;
    std::uint32_t address = get_word(H_TERMINATORS);
    if (address == 0)
        return;
    const std::uint32_t end = story_length();
    for (int n = 0; n < 256 && address < end; ++n) {
        const zbyte code = read_data_byte(address);
        if (code == 0)
            break;
        if (code == 255) {
            for (int k = 129; k <= 154; ++k)
                keys.set(static_cast<std::size_t>(k));
            for (int k = 252; k <= 254; ++k)
                keys.set(static_cast<std::size_t>(k));
        } else if ((code >= 129 && code <= 154) || (code >= 252 && code <= 254)) {
            keys.set(code);
        }
    }
}

// Lower case of the capitals of Unicode's Latin, Greek and Cyrillic blocks
// that the character tables can hold; anything else is its own.
char32_t unicode_lower(char32_t ch) {
    if ((ch >= 0xC0 && ch <= 0xDE && ch != 0xD7) || (ch >= 0x391 && ch <= 0x3AB && ch != 0x3A2) ||
        (ch >= 0x410 && ch <= 0x42F))
        return ch + 0x20;
    if (ch >= 0x400 && ch <= 0x40F)
        return ch + 0x50;
    if (ch == 0x130) // the dotted capital I's small letter is i, not the dotless 0x131
        return 'i';
    if ((ch >= 0x100 && ch <= 0x137) || (ch >= 0x14A && ch <= 0x177))
        return (ch % 2 == 0) ? ch + 1 : ch;
    if ((ch >= 0x139 && ch <= 0x148) || (ch >= 0x179 && ch <= 0x17E))
        return (ch % 2 == 1) ? ch + 1 : ch;
    if (ch == 0x178)
        return 0xFF;
    return ch;
}

// A-Z, and the extra characters whose small letter the table holds too.
zbyte lower_case(zbyte c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<zbyte>(c - 'A' + 'a');
    if (c < 155)
        return c;
    const char32_t ch = zscii_to_unicode(c);
    const char32_t small = unicode_lower(ch);
    if (ch == 0 || small == ch)
        return c;
    const int code = unicode_to_zscii(small);
    return code > 0 ? static_cast<zbyte>(code) : c;
}

// --- Tokeniser ------------------------------------------------------------------

// The characters that end a word without being words themselves.
constexpr zbyte builtin_separators[] = {' ', '\t', '\n', '\f', '.', ',', '?'};

// The dictionary's own separators. A dictionary may list up to 255; all of
// them are kept, so none of a story's separators is lost.
zbyte separators[256];
int separator_count = 0;

std::uint32_t dict_base = 0;
std::int16_t dict_count = 0;
zbyte dict_entry_size = 0;

bool is_dictionary_separator(zbyte c) {
    return std::find(separators, separators + separator_count, c) != separators + separator_count;
}

bool is_builtin_separator(zbyte c) {
    return std::find(std::begin(builtin_separators), std::end(builtin_separators), c) !=
           std::end(builtin_separators);
}

// The text runs from its first character up to the first zero byte or the
// end address, whichever comes first.
struct text_span {
    std::uint32_t end;
    zbyte at(std::uint32_t address) const { return address < end ? get_byte(address) : 0; }
};

struct word_found {
    std::uint32_t start;
    int length; // 0: no more words
};

// Finds the next word from cursor on and moves cursor past what was used.
word_found scan_word(const text_span& text, std::uint32_t& cursor) {
    word_found word{cursor, 0};
    for (;;) {
        const zbyte c = text.at(cursor);
        if (c == 0)
            return word;
        if (is_dictionary_separator(c)) {
            if (word.length == 0) {
                word = {cursor, 1};
                ++cursor;
            }
            return word;
        }
        if (is_builtin_separator(c)) {
            ++cursor;
            if (word.length != 0)
                return word;
            continue;
        }
        if (word.length == 0)
            word.start = cursor;
        ++word.length;
        ++cursor;
    }
}

// The encoded word against the entry's, word by word as unsigned numbers:
// negative, 0 or positive. (A signed difference overflows where an early
// story's entry lacks the end bit that the encoded word has.)
int compare_entry(const zword coded[3], std::uint32_t entry) {
    const int words = header.h_type <= 3 ? 2 : 3;
    for (int i = 0; i < words; ++i) {
        const zword word = get_word(entry + 2 * static_cast<std::uint32_t>(i));
        if (coded[i] != word)
            return coded[i] < word ? -1 : 1;
    }
    return 0;
}

std::uint32_t entry_address(int index) {
    return dict_base + static_cast<std::uint32_t>(index) * dict_entry_size;
}

// Address of the dictionary entry for the word, or 0.
zword search_dictionary(int length, std::uint32_t start, int step) {
    if (dict_count == 0)
        return 0;
    zword coded[3] = {};
    encode_text(static_cast<std::int16_t>(std::min(length, 0x7FFF)), memory.datap + start, coded);

    if (dict_count < 0) {
        for (int index = 0; index < -dict_count; ++index) {
            if (compare_entry(coded, entry_address(index)) == 0)
                return static_cast<zword>(entry_address(index));
        }
        return 0;
    }

    const int last = dict_count - 1;
    int index = step - 1;
    while (step != 0) {
        step /= 2;
        index = std::min(index, last);
        const int difference = compare_entry(coded, entry_address(index));
        if (difference == 0)
            return static_cast<zword>(entry_address(index));
        if (difference > 0)
            index = std::min(index + step, last);
        else
            index = std::max(index - step, 0);
    }
    return 0;
}

// Largest power of two not above the count, and 2 for a count of 1.
int initial_step(int count) {
    int step = 1;
    int half = count / 2;
    do {
        step *= 2;
        half /= 2;
    } while (half != 0);
    return step;
}

void read_dictionary_header(zword dictionary) {
    std::uint32_t address = dictionary;
    separator_count = get_byte(address++);
    for (int i = 0; i < separator_count; ++i)
        separators[i] = get_byte(address++);
    dict_entry_size = get_byte(address++);
    dict_count = static_cast<std::int16_t>(get_word(address));
    dict_base = address + 2;
}

} // namespace

void read_character(int count, const zword* operands) {
    const zword device = operands[0];
    const zword timeout = count > 1 ? operands[1] : 0;
    const zword routine = count > 2 ? operands[2] : 0;

    flush_buffer(0);
    screen.lines_written = 0;
    if (header.h_type == 6)
        windows_before_input();

    if (device != 1) {
        store_operand(0);
        return;
    }

    const std::int16_t replayed = playback_key();
    if (replayed != -1) {
        store_operand(static_cast<zword>(replayed));
        return;
    }

    std::int16_t key;
    for (;;) {
        key = input_character(static_cast<std::int16_t>(timeout));
        if (key == -1) {
            if (timeout_ends_input(routine)) {
                store_operand(0);
                return;
            }
        } else if (story_can_receive(key)) {
            break;
        }
    }
    record_key(key);
    store_operand(static_cast<zword>(key));
}

void read_line(int count, const zword* operands) {
    const zword text = operands[0];
    const zword parse = count > 1 ? operands[1] : 0;
    const zword timeout = count > 2 ? operands[2] : 0;
    const zword routine = count > 3 ? operands[3] : 0;

    if (header.h_type <= 3)
        display_status_line();
    flush_buffer(1);
    screen.lines_written = 0;
    if (header.h_type == 6)
        windows_before_input();

    // The whole buffer the line can fill, with its zero byte, must lie in
    // dynamic memory before the editor writes into it.
    const zword start = text_start();
    check_dynamic(text, start);
    const int old_count = header.h_type >= 5 ? get_byte(text + 1u) : 0;
    // That is byte 0's count after the first character's place: the zero
    // byte of a full version 5 line would lie past it and is not written.
    const int room = std::max<int>(get_byte(text), old_count);
    check_dynamic(text, start + static_cast<std::uint32_t>(room));

    const std::uint32_t chars = text + start;
    // The player may edit the characters that were there: from the first
    // one the edit changed on, the line counts as typed.
    zbyte old_chars[256];
    std::memcpy(old_chars, memory.datap + chars, static_cast<std::size_t>(old_count));

    const std::int16_t key = get_line(memory.datap + text, timeout, routine, true);
    if (header.h_type == 6)
        windows_after_input();

    const char* line = reinterpret_cast<const char*>(memory.datap + chars);
    const std::size_t new_count = header.h_type >= 5 ? get_byte(text + 1u) : std::strlen(line);
    const std::string typed(line, new_count);
    script_line(typed.c_str());
    record_line(typed.c_str());

    const int unchanged = std::min(old_count, static_cast<int>(new_count));
    int kept = 0;
    while (kept < unchanged && get_byte(chars + static_cast<std::uint32_t>(kept)) == old_chars[kept])
        ++kept;
    for (int i = kept; i < static_cast<int>(new_count); ++i) {
        const std::uint32_t at = chars + static_cast<std::uint32_t>(i);
        set_byte(at, lower_case(get_byte(at)));
    }

    if (parse != 0)
        split_into_words(text, parse, header.h_words_offset, 0);

    // A line ended by the timeout routine reads as terminated by key 0, as a
    // key read ended the same way does.
    if (header.h_type >= 5)
        store_operand(key == -1 ? 0 : static_cast<zword>(key));
}

std::int16_t get_line(zbyte* buffer, zword timeout, zword routine, bool story_terminators) {
    const int limit = line_limit(buffer[0]);
    zbyte* chars = header.h_type >= 5 ? buffer + 2 : buffer + 1;
    std::int16_t count = header.h_type >= 5 ? buffer[1] : 0;

    std::int16_t key = limit < 2 ? skip_recorded_line()
                                 : playback_line(static_cast<std::int16_t>(limit), chars, count);
    if (key == -1) {
        // The editor's state lives here, so that nothing of it outlasts a
        // read that a timeout routine leaves.
        line_edit edit;
        if (story_terminators)
            read_terminators(edit.terminators);
        while ((key = input_line(static_cast<std::int16_t>(std::max(limit, 0)), chars,
                                 static_cast<std::int16_t>(timeout), count, edit)) == -1) {
            if (timeout_ends_input(routine)) {
                count = 0;
                break;
            }
        }
    }

    if (count < buffer[0] || header.h_type < 5)
        chars[count] = 0;
    if (header.h_type >= 5)
        buffer[1] = static_cast<zbyte>(count);
    // Enter ends the line as ZSCII's newline.
    return key == ZKEY_ENTER ? ZKEY_RETURN : key;
}

void tokenise(int count, const zword* operands) {
    // Dictionary 0 is the main one too: a story passes it to give the flag.
    const zword dictionary = count > 2 && operands[2] != 0 ? operands[2] : header.h_words_offset;
    const zword flag = count > 3 ? operands[3] : 0;
    split_into_words(operands[0], operands[1], dictionary, flag);
}

void split_into_words(zword text, zword parse, zword dictionary, zword flag) {
    // In version 5 the count byte bounds the text too, so a buffer the story
    // filled without a zero byte ends where its count says.
    text_span span{static_cast<std::uint32_t>(memory.data_size)};
    if (header.h_type >= 5)
        span.end = text + 2u + get_byte(text + 1u);
    std::uint32_t cursor = text + text_start();

    read_dictionary_header(dictionary);
    const int step = dict_count > 0 ? initial_step(dict_count) : 0;

    int stored = 0;
    for (;;) {
        const word_found word = scan_word(span, cursor);
        if (word.length == 0)
            break;

        const auto capacity = static_cast<std::int8_t>(get_byte(parse));
        if (stored >= capacity) {
            std::u32string rest;
            for (std::uint32_t a = word.start; span.at(a) != 0; ++a) {
                const char32_t ch = zscii_to_unicode(span.at(a));
                rest += ch != 0 ? ch : U'?';
            }
            output_string("Too many words typed, discarding: ");
            output_string(rest.c_str());
            output_new_line();
            continue;
        }

        const zword found = search_dictionary(word.length, word.start, step);
        const std::uint32_t entry = parse + 2u + 4u * static_cast<std::uint32_t>(stored);
        if (found != 0 || flag == 0)
            set_word(entry, found);
        set_byte(entry + 2, static_cast<zbyte>(word.length));
        set_byte(entry + 3, static_cast<zbyte>(word.start - text));
        ++stored;
    }
    set_byte(parse + 1u, static_cast<zbyte>(stored));
}

} // namespace corvek
