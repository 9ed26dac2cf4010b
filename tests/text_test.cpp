// Decoding, encoding, the output streams and the print opcodes, on a story
// memory set up in the test; output is caught with stream 3.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/extern.h"
#include "support/machine.h"
#include "text/text.h"

namespace corvek::test {
namespace {

// Hides the constant of the same name and value in machine.h for the tests in this unnamed
// namespace.
constexpr zword ABBREVIATIONS = 0x0240;
constexpr zword TABLE = 0x0800;   // stream 3 table of version 4 and later
constexpr zword STRINGS = 0x1000; // test strings
// Large enough for the highest string used, at 0x91A0 in the version 8 case of
// PrintAddressScalesByVersion.
constexpr zword MEMORY_SIZE = 0xA000;

// Runs the text module without a story file or page cache: the global memory record points
// straight at test_memory, all of it dynamic, so any address below MEMORY_SIZE can be read and
// written unless a test lowers dynamic_size. Tests choose a version, place Z-characters and
// compare what capture returns.
class Text : public ::testing::Test {
protected:
    std::vector<zbyte> test_memory = std::vector<zbyte>(MEMORY_SIZE, 0);
    // One spare byte past each buffer shows writes beyond its end.
    std::vector<char32_t> line_buffer = std::vector<char32_t>(82, U'~');
    // 80 columns, a terminator and the spare cell make 82.
    std::vector<char32_t> status_buffer = std::vector<char32_t>(82, U'~');

    void SetUp() override {
        reset_globals();
        reset_text();
        memory.datap = test_memory.data();
        memory.data_size = MEMORY_SIZE;
        memory.dynamic_size = MEMORY_SIZE;
        screen.screen_cols = 80;
        output.line = line_buffer.data();
        screen.status_line = status_buffer.data();
        // Comes last because set_alphabet_table may take its rows from the memory and header set
        // up above.
        use_version(3);
    }
    // Runs before the vectors are destroyed, so the globals are reset while the buffers they point
    // to still exist.
    void TearDown() override {
        reset_globals();
        reset_text();
    }

    // Version 8 runs as type 5 with a scaler of 8, so here it differs from version 5 only in its
    // packed addresses. The alphabet is rebuilt after the type is set, since the built-in rows
    // depend on it; a test that changes the type or the alphabet offset must come through here
    // again.
    void use_version(int v) {
        header.h_type = static_cast<zbyte>(v == 8 ? 5 : v);
        header.story_scaler = static_cast<zword>(v <= 3 ? 2 : (v == 8 ? 8 : 4));
        header.h_synonyms_offset = ABBREVIATIONS;
        set_alphabet_table();
    }

    // The story's own alphabet table at 0x0700, in use from the next
    // use_version.
    void put_alphabet(const std::string (&rows)[3]) {
        // Each row needs 26 characters. Together they fill 78 bytes, 0x0700 to 0x074D.
        for (int r = 0; r < 3; ++r)
            for (int j = 0; j < 26; ++j)
                test_memory[0x0700 + 26 * r + j] = static_cast<zbyte>(rows[r][static_cast<std::size_t>(j)]);
        header.h_alternate_alphabet_offset = 0x0700;
    }

    void poke_word(std::uint32_t a, zword w) {
        test_memory.at(a) = static_cast<zbyte>(w >> 8);
        test_memory.at(a + 1) = static_cast<zbyte>(w);
    }
    zword peek_word(std::uint32_t a) const {
        return static_cast<zword>((test_memory.at(a) << 8) | test_memory.at(a + 1));
    }

    // Packs Z-characters three to a word, padding with 5, end bit on the last
    // word. Returns the number of bytes written.
    std::uint32_t put_zchars(std::uint32_t a, std::vector<int> z) {
        // An empty list still becomes one word of three 5s, so there is always a word to carry the
        // end bit.
        while (z.empty() || z.size() % 3 != 0)
            z.push_back(5);
        for (std::size_t i = 0; i < z.size(); i += 3) {
            // 6, 7, 8 pack to 0x18E8, or 0x98E8 when the word is the last.
            int w = (z[i] << 10) | (z[i + 1] << 5) | z[i + 2];
            if (i + 3 == z.size())
                w |= 0x8000;
            poke_word(static_cast<std::uint32_t>(a + 2 * (i / 3)), static_cast<zword>(w));
        }
        return static_cast<std::uint32_t>(z.size() / 3 * 2);
    }

    // What the action writes, caught through stream 3 (the status-line
    // buffer in versions 1 to 3, the table from version 4 on).
    std::string capture(const std::function<void()>& action) {
        set_print_modes(3, header.h_type <= 3 ? 0 : TABLE);
        action();
        set_print_modes(-3, 0);
        if (header.h_type <= 3)
            return utf8(screen.status_line, screen.status_pos);
        // The length word is filled in when the stream is deselected, so it can be read only now.
        // These are the table's raw bytes, whereas the status line above comes back as UTF-8.
        return std::string(reinterpret_cast<const char*>(&test_memory[TABLE + 2]), peek_word(TABLE));
    }

    // Overwrites the string at STRINGS on each call. The action works on a copy of the address
    // because decode_text advances its argument.
    std::string decoded(const std::vector<int>& z) {
        put_zchars(STRINGS, z);
        return capture([] {
            std::uint32_t a = STRINGS;
            decode_text(a);
        });
    }
};

// --- Decoding ---------------------------------------------------------------

struct decode_case {
    int version;
    std::vector<int> zchars;
    std::string text;
    // Shown by SCOPED_TRACE when the case fails, as the loop alone would not tell which one it
    // was.
    const char* rule;
};

// From version 3 on, 4 and 5 shift one character to A1 and A2. In versions 1 and 2 that is done by
// 2 and 3, relative to the current alphabet, while 4 and 5 lock. The 5s that put_zchars adds as
// padding print nothing.
TEST_F(Text, DecodesShiftsLocksAndEscapesByVersion) {
    // An escape's value is 32 times its first part plus the second: 3, 1 gives 97, and 11, 1 gives
    // 353, whose low byte is 97 again. In the lock case 4, 2, 8, 6 the lock selects A1, the shift
    // moves one on to A2 for the 0, and 6 is read in A1 once more as A.
    const decode_case cases[] = {
        {3, {6, 7, 8}, "abc", "A0 letters"},
        {3, {0, 31}, " z", "zchar 0 is a space"},
        {3, {4, 6, 6}, "Aa", "v3 shift lasts one character"},
        {3, {4, 0, 6}, " A", "the shift survives a space"},
        {3, {5, 8, 17}, "0l", "v3 A2 digit, then back to A0"},
        {3, {5, 6, 3, 1}, "a", "10-bit escape 3,1 is 97"},
        {3, {5, 6, 2, 0}, "@", "escape for 64"},
        {3, {5, 6, 11, 1}, "a", "escape keeps only the low 8 bits (353)"},
        {3, {5, 7, 6}, "\ra", "A2 7 is a line end from v2 on"},
        {5, {5, 7, 6}, "\ra", "same in v5"},
        {3, {6, 5, 6}, "a", "escape missing both zchars is dropped"},
        {3, {5, 6, 3}, "", "escape missing one zchar is dropped"},
        {2, {3, 7}, "\r", "v2 A2 7 is a line end"},
        {1, {3, 7}, "0", "v1 A2 7 is the digit 0"},
        {1, {1, 6}, "\ra", "v1 zchar 1 is a line end"},
        {1, {3, 24, 3, 27}, "\"<", "v1 A2 row has < where v2 has backslash"},
        {1, {4, 6, 6}, "AA", "v1 shift lock holds"},
        {2, {4, 6, 6}, "AA", "v2 shift lock holds"},
        {2, {2, 6, 6}, "Aa", "v2 single shift"},
        {2, {5, 8, 9}, "01", "v2 lock on A2"},
        {2, {4, 2, 8, 6}, "0A", "v2 shift from lock A1 reaches A2, lock stays"},
        {2, {4, 3, 6, 6}, "aA", "v2 shift from lock A1 by 2 reaches A0"},
        {2, {4, 4, 8}, "0", "v2 two locks reach A2"},
        {2, {5, 4, 6}, "a", "v2 locks wrap around to A0"},
    };
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.rule);
        use_version(c.version);
        EXPECT_EQ(decoded(c.zchars), c.text);
    }
}

TEST_F(Text, DecodeLeavesTheAddressAfterTheLastWord) {
    for (int words : {1, 3}) {
        SCOPED_TRACE(words);
        std::vector<int> z(static_cast<std::size_t>(3 * words), 6);
        put_zchars(STRINGS, z);
        // The word holds 7, 5, 5 with the end bit, so a decoder running on would add a "b".
        poke_word(STRINGS + 2 * words, 0x9CA5); // a following string must not be read
        std::uint32_t a = STRINGS;
        std::string text = capture([&] { decode_text(a); });
        // Two bytes a word: 0x1002 after one word, 0x1006 after three.
        EXPECT_EQ(a, STRINGS + 2u * words);
        EXPECT_EQ(text, std::string(static_cast<std::size_t>(3 * words), 'a'));
    }
}

TEST_F(Text, ExpandsAbbreviationsFromTheirBanks) {
    // Bank b entry e lies at 64 (b - 1) + 2 e; entries hold word addresses.
    const std::uint32_t x = 0x2000, y = 0x2010, z = 0x2020;
    put_zchars(x, {29}); // "x"
    put_zchars(y, {4, 30, 30}); // "Yy"
    put_zchars(z, {0, 31}); // " z"
    // Entries hold the byte address halved, so 0x2000 is stored as 0x1000.
    poke_word(ABBREVIATIONS + 0, x / 2);
    poke_word(ABBREVIATIONS + 64 + 2, y / 2);
    // The last of the 96 entries, at 0x02FE, so both the bank and the entry arithmetic are tried
    // at their upper end.
    poke_word(ABBREVIATIONS + 128 + 62, z / 2);
    struct abbreviation_case {
        int version;
        std::vector<int> zchars;
        std::string text;
        const char* rule;
    };
    // 2, 1 selects entry 32 + 1, whose own shift makes "Yy"; the 6 after it is then read in A0. In
    // version 2 only Z-character 1 starts an abbreviation, as 2 and 3 are shifts there.
    const abbreviation_case cases[] = {
        {3, {1, 0, 6}, "xa", "bank 1 entry 0"},
        {3, {2, 1, 6}, "Yya", "bank 2 entry 1, with its own fresh state"},
        {3, {3, 31}, " z", "bank 3 entry 31"},
        {3, {4, 1, 0, 6}, "xa", "a shift before an abbreviation is used up"},
        {3, {6, 6, 1}, "aa", "an abbreviation code at the end is dropped"},
        {2, {1, 0, 6}, "xa", "v2 has bank 1"},
        {2, {4, 1, 0, 6}, "xA", "v2 lock survives the abbreviation"},
    };
    for (const abbreviation_case& c : cases) {
        SCOPED_TRACE(c.rule);
        use_version(c.version);
        EXPECT_EQ(decoded(c.zchars), c.text);
    }
}

// The outer string prints x, then 1, 1 leads to the inner y, and the calling string goes on with
// its own 6. Each level must therefore keep its own read address.
TEST_F(Text, AbbreviationInsideAnAbbreviationIsExpanded) {
    const std::uint32_t outer = 0x2000, inner = 0x2010;
    put_zchars(outer, {29, 1, 1}); // "x", then entry 1
    put_zchars(inner, {30});        // "y"
    poke_word(ABBREVIATIONS + 0, outer / 2);
    poke_word(ABBREVIATIONS + 2, inner / 2);
    EXPECT_EQ(decoded({1, 0, 6}), "xya");
}

TEST_F(Text, AbbreviationThatRefersToItselfStopsWithAMessage) {
    const std::uint32_t self = 0x2000;
    put_zchars(self, {6, 1, 0}); // "a", then itself
    poke_word(ABBREVIATIONS + 0, self / 2);
    // EXPECT_EXIT runs the statement in a child process, so the exit and any change of state stay
    // there and the test's own memory is untouched.
    EXPECT_EXIT(decoded({1, 0}), ::testing::ExitedWithCode(1),
                "Fatal error: Abbreviations nested too deeply");
}

TEST_F(Text, AlphabetTableComesFromTheStoryInAnyVersion) {
    // Rows spelt backwards.
    const std::string rows[3] = {"zyxwvutsrqponmlkjihgfedcba", "ZYXWVUTSRQPONMLKJIHGFEDCBA",
                                 " \n9876543210.,!?_#'\"/\\-:()"};
    put_alphabet(rows);
    for (int v : {1, 3, 5}) {
        SCOPED_TRACE(v);
        use_version(v);
        // Z-character n is position n - 6 of its row: 6 is z in A0, 7 is Y in A1 and 8 is 9 in A2.
        // Only the shift codes differ between versions.
        EXPECT_EQ(decoded({6, v <= 2 ? 2 : 4, 7, v <= 2 ? 3 : 5, 8}), "zY9");
    }
}

TEST_F(Text, AlphabetTableBuiltInRowsByVersion) {
    const std::string a2_v1 = " 0123456789.,!?_#'\"/\\<-:()";
    const std::string a2_v2 = " \n0123456789.,!?_#'\"/\\-:()";
    for (int v : {1, 2, 3, 5}) {
        SCOPED_TRACE(v);
        use_version(v);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(lookup_table), 26), "abcdefghijklmnopqrstuvwxyz");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(lookup_table) + 26, 26), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        // Without the line end, version 1 has its digits one place earlier: 0 is Z-character 7
        // there and 8 from version 2 on. Its < fills the row back up to 26.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(lookup_table) + 52, 26), v == 1 ? a2_v1 : a2_v2);
    }
}

// --- Encoding ---------------------------------------------------------------

struct encode_case {
    int version;
    std::string text;
    // All three words are compared, also where the end bit already stands in the second.
    zword words[3];
    const char* rule;
};

// Leaves the end bit clear; expected values add 0x8000 where the word must have it. pack(5, 5, 5)
// is 0x14A5, a word of padding.
constexpr zword pack(int a, int b, int c) { return static_cast<zword>((a << 10) | (b << 5) | c); }

// The encoder fills nine Z-characters in any version and cuts what goes beyond, even inside an
// escape: "abcdef@" needs 5, 6, 2, 0 after its six letters and loses the 0. In version 2, "AB1" is
// a lock to A1, 6, 7, then shift 2 from A1 to A2 and 9 for the digit.
TEST_F(Text, EncodesForTheDictionary) {
    const encode_case cases[] = {
        {3, "a", {0x18A5, 0x94A5, 0x14A5}, "v3: end bit in word 1"},
        {5, "a", {0x18A5, 0x14A5, 0x94A5}, "v5: end bit in word 2"},
        {3, "", {0x14A5, 0x94A5, 0x14A5}, "empty text is all 5s"},
        {5, "", {0x14A5, 0x14A5, 0x94A5}, "empty text v5"},
        {3, "Ab", {pack(4, 6, 7), 0x8000 | pack(5, 5, 5), pack(5, 5, 5)}, "capital costs a shift"},
        {3, "1", {pack(5, 9, 5), 0x8000 | pack(5, 5, 5), pack(5, 5, 5)}, "digit costs a shift"},
        {3, " ", {pack(5, 6, 1), 0x8000 | pack(0, 5, 5), pack(5, 5, 5)}, "space is the escape"},
        {5, "@", {pack(5, 6, 2), pack(0, 5, 5), 0x8000 | pack(5, 5, 5)}, "outside the alphabets"},
        {3, "abcdefg", {pack(6, 7, 8), 0x8000 | pack(9, 10, 11), pack(12, 5, 5)}, "v3: 7th zchar only in word 2"},
        {5, "abcdefghij", {pack(6, 7, 8), pack(9, 10, 11), 0x8000 | pack(12, 13, 14)}, "v5 keeps nine"},
        {3, "abcdef@", {pack(6, 7, 8), 0x8000 | pack(9, 10, 11), pack(5, 6, 2)}, "escape cut at nine"},
        {2, "12", {pack(5, 9, 10), 0x8000 | pack(5, 5, 5), pack(5, 5, 5)}, "v2 run of A2 takes a lock"},
        {2, "a1b", {pack(6, 3, 9), 0x8000 | pack(7, 5, 5), pack(5, 5, 5)}, "v2 single A2 takes a shift"},
        {1, "1", {pack(3, 8, 5), 0x8000 | pack(5, 5, 5), pack(5, 5, 5)}, "v1 A2 row"},
        {2, "AB1", {pack(4, 6, 7), 0x8000 | pack(2, 9, 5), pack(5, 5, 5)}, "v2 lock A1 then shift to A2"},
        {2, "AB1c", {pack(4, 6, 7), 0x8000 | pack(2, 9, 5), pack(8, 5, 5)}, "v2 shift keeps the lock A1"},
    };
    for (const encode_case& c : cases) {
        SCOPED_TRACE(c.rule);
        use_version(c.version);
        // The filler makes a word that encode_text leaves unwritten fail the comparison.
        zword words[3] = {0xDEAD, 0xDEAD, 0xDEAD};
        encode_text(static_cast<std::int16_t>(c.text.size()),
                    reinterpret_cast<const zbyte*>(c.text.data()), words);
        EXPECT_EQ(words[0], c.words[0]);
        EXPECT_EQ(words[1], c.words[1]);
        EXPECT_EQ(words[2], c.words[2]);
    }
}

TEST_F(Text, EncodesWithTheStoryAlphabet) {
    // 'a' also stands last in row 0, which wins; 'z' is in no row, so it is
    // escaped: A2 shift, 6, then its code 0x7A in two parts.
    const std::string rows[3] = {"abcdefghijklmnopqrstuvwxya", "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                 " \n0123456789.,!?_#'\"/\\-:()"};
    put_alphabet(rows);
    use_version(3);
    zword words[3];
    encode_text(2, reinterpret_cast<const zbyte*>("az"), words);
    // 'a' takes position 25, hence 31 and not 6. The 5 and 6 open the escape for 'z', which
    // continues in the next word with 3 and 26: 3 * 32 + 26 is 0x7A.
    EXPECT_EQ(words[0], pack(31, 5, 6));
    EXPECT_EQ(words[1], 0x8000 | pack(3, 26, 5));
    // Back to the built-in rows: 'a' is at position 0 again, 'z' in row 0.
    header.h_alternate_alphabet_offset = 0;
    // Clearing the offset alone does not bring the rows back; the table has to be rebuilt.
    use_version(3);
    encode_text(2, reinterpret_cast<const zbyte*>("az"), words);
    EXPECT_EQ(words[0], pack(6, 31, 5));
}

TEST_F(Text, EncodedWordsDecodeBackToTheirText) {
    struct round_trip_case {
        int version;
        std::string text;
    };
    // Each text must fit in nine Z-characters, or the cut would spoil the comparison. "Zz9@" uses
    // them all: 4, 31, 31, 5, 17, 5, 6, 2, 0.
    for (round_trip_case c : {round_trip_case{1, "AB1c"}, round_trip_case{2, "AB1c"},
                              round_trip_case{2, "a12Bc"}, round_trip_case{2, "1Ab"},
                              round_trip_case{1, "x<y"}, round_trip_case{3, "A1 b"},
                              round_trip_case{5, "Zz9@"}}) {
        SCOPED_TRACE(c.text);
        use_version(c.version);
        zword words[3];
        encode_text(static_cast<std::int16_t>(c.text.size()),
                    reinterpret_cast<const zbyte*>(c.text.data()), words);
        // The whole nine Z-characters, ending on the last word.
        poke_word(STRINGS, words[0] & 0x7FFF);
        // Up to version 3 the encoder puts the end bit here, where the decoder would stop after
        // six Z-characters; "AB1c" in version 2 has its c in the third word.
        poke_word(STRINGS + 2, words[1] & 0x7FFF);
        poke_word(STRINGS + 4, words[2] | 0x8000);
        EXPECT_EQ(capture([] {
                      std::uint32_t a = STRINGS;
                      decode_text(a);
                  }),
                  c.text);
    }
}

TEST_F(Text, EncodeOpcodeReadsFromTextPlusFromAndWritesSixBytes) {
    use_version(5);
    const std::string typed = "xxhello";
    for (std::size_t i = 0; i < typed.size(); ++i)
        test_memory[0x0900 + i] = static_cast<zbyte>(typed[i]);
    const zword sp_before = registers.sp;
    // Reads five bytes from 0x0900 + 2, so the leading "xx" must not show up in the result.
    encode(0x0900, 5, 2, 0x0A00);
    EXPECT_EQ(peek_word(0x0A00), pack(13, 10, 17));
    EXPECT_EQ(peek_word(0x0A02), pack(17, 20, 5));
    EXPECT_EQ(peek_word(0x0A04), 0x8000 | pack(5, 5, 5));
    EXPECT_EQ(registers.sp, sp_before); // no result stored
}

TEST_F(Text, EncodeOpcodeOutsideMemoryStops) {
    use_version(5);
    // Four bytes are left at the target where six are needed; on the next line the text starts on
    // the last byte and runs out of memory.
    EXPECT_EXIT(encode(0x0900, 3, 0, MEMORY_SIZE - 4), ::testing::ExitedWithCode(1), "Fatal error");
    EXPECT_EXIT(encode(MEMORY_SIZE - 1, 3, 0, 0x0A00), ::testing::ExitedWithCode(1), "Fatal error");
}

// --- Stream 3 ---------------------------------------------------------------

TEST_F(Text, Stream3InVersion5FillsTheTableAndItsLength) {
    use_version(5);
    // A marker in the length word shows whether anything is written there while the stream is
    // still open.
    test_memory[TABLE] = test_memory[TABLE + 1] = 0xEE;
    set_print_modes(3, TABLE);
    EXPECT_EQ(output.formatting, 0);
    write_char('a');
    write_char('b');
    new_line();
    write_char('c');
    EXPECT_EQ(test_memory[TABLE], 0xEE); // the length word waits for deselection
    set_print_modes(-3, 0);
    // The count includes the line end, stored as the single byte 13.
    EXPECT_EQ(peek_word(TABLE), 4);
    EXPECT_EQ(std::vector<zbyte>(test_memory.begin() + TABLE + 2, test_memory.begin() + TABLE + 6),
              (std::vector<zbyte>{97, 98, 13, 99}));
    EXPECT_EQ(output.formatting, 1);
    EXPECT_EQ(output.redirecting, 0);
}

TEST_F(Text, Stream3InVersion3WritesTheStatusBufferOnly) {
    use_version(3);
    const std::vector<zbyte> before = test_memory;
    // A leftover position: selecting the stream has to start at 0 again, or "ab" would land in
    // cells 7 and 8.
    screen.status_pos = 7;
    set_print_modes(3, 0); // table 0: the status line's own use
    write_string("ab");
    set_print_modes(-3, 0);
    EXPECT_EQ(utf8(screen.status_line, 2), "ab");
    EXPECT_EQ(screen.status_pos, 2);
    EXPECT_EQ(test_memory, before); // no length word anywhere
}

TEST_F(Text, Stream3InVersion3FillsTheStorysTable) {
    use_version(3);
    status_buffer.assign(status_buffer.size(), U'~');
    set_print_modes(3, TABLE);
    write_string("ab");
    new_line();
    set_print_modes(-3, 0);
    EXPECT_EQ(peek_word(TABLE), 3);
    EXPECT_EQ(std::vector<zbyte>(test_memory.begin() + TABLE + 2, test_memory.begin() + TABLE + 5),
              (std::vector<zbyte>{97, 98, 13}));
    EXPECT_EQ(status_buffer[0], U'~'); // the status line's own buffer is left alone
    EXPECT_EQ(output.redirecting, 0);
}

TEST_F(Text, Stream3InVersion3DropsTextBeyondTheStatusBuffer) {
    use_version(3);
    // Narrower than the buffer, so the limit must come from the screen width: of fourteen letters
    // ten are kept.
    screen.screen_cols = 10;
    set_print_modes(3, 0);
    write_string("abcdefghijklmn");
    set_print_modes(-3, 0);
    EXPECT_EQ(utf8(screen.status_line, 10), "abcdefghij");
    EXPECT_EQ(status_buffer[10], U'~'); // the terminator's cell stays free
    EXPECT_EQ(status_buffer[11], U'~');
}

// Dynamic memory ends 5 bytes into the table; static memory follows.
TEST_F(Text, Stream3TextPastDynamicMemoryStopsTheStory) {
    for (int version : {3, 5}) {
        SCOPED_TRACE(version);
        use_version(version);
        // Two length bytes and three letters fill the dynamic part exactly; the fourth letter
        // would be the first to fall into static memory.
        memory.dynamic_size = static_cast<zword>(TABLE + 5);
        test_memory[TABLE + 5] = 0xEE;
        set_print_modes(3, TABLE);
        write_string("abc");
        EXPECT_EXIT(write_string("d"), ::testing::ExitedWithCode(1),
                    "Fatal error: Attempted write out of data area");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&test_memory[TABLE + 2]), 3), "abc");
        EXPECT_EQ(test_memory[TABLE + 5], 0xEE);
        // The failed write happened in the child, so here the stream is still open with three
        // characters, which its length word must show.
        set_print_modes(-3, 0);
        EXPECT_EQ(peek_word(TABLE), 3);
    }
}

TEST_F(Text, Stream3TableOutsideDynamicMemoryStopsTheStory) {
    use_version(5);
    // Only the first byte of the length word is still dynamic, so checking the table's start
    // address alone would not be enough.
    memory.dynamic_size = static_cast<zword>(TABLE + 1);
    const std::vector<zbyte> before = test_memory;
    // For the last two values table + 2 passes 0xFFFF, so an address kept in 16 bits would wrap to
    // the start of memory and seem valid.
    for (zword table : {zword{TABLE}, zword{0xFFF0}, zword{0xFFFE}, zword{0xFFFF}}) {
        SCOPED_TRACE(table);
        EXPECT_EXIT(set_print_modes(3, table), ::testing::ExitedWithCode(1),
                    "Fatal error: Attempted write out of data area");
    }
    EXPECT_EQ(test_memory, before);
}

TEST_F(Text, Stream3SelectedTwiceStartsAfreshOnTheNewTable) {
    use_version(5);
    const zword second = TABLE + 0x40;
    set_print_modes(3, TABLE);
    write_string("ab");
    output.formatting = 1; // buffering turned on in between is what deselection restores
    set_print_modes(3, second);
    write_string("c");
    set_print_modes(-3, 0);
    // One deselection closes the second table only. The first is still open, so its length word
    // has not been written yet.
    EXPECT_EQ(peek_word(TABLE), 0);
    EXPECT_EQ(peek_word(second), 1);
    EXPECT_EQ(test_memory[second + 2], 'c');
    EXPECT_EQ(output.formatting, 1);
}

TEST_F(Text, Stream3NestsAndEachLevelKeepsItsOwnTable) {
    for (int version : {3, 4, 5, 8}) {
        SCOPED_TRACE(version);
        use_version(version);
        // Clears both tables, so that lengths and text left by the previous version cannot pass
        // for this one's.
        std::fill(test_memory.begin() + TABLE, test_memory.begin() + TABLE + 0x80, zbyte{0});
        const zword inner = TABLE + 0x40;
        // Each selection saves this flag and turns it off, so it is 1 again only after the
        // outermost level has been closed.
        output.formatting = 1;
        set_print_modes(3, TABLE);
        write_string("ab");
        set_print_modes(3, inner);
        write_string("cd");
        new_line();
        set_print_modes(-3, 0);
        EXPECT_EQ(output.redirecting, 1); // back on the outer table
        write_string("e");
        set_print_modes(-3, 0);
        EXPECT_EQ(peek_word(inner), 3);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&test_memory[inner + 2]), 3), "cd\r");
        EXPECT_EQ(peek_word(TABLE), 3);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&test_memory[TABLE + 2]), 3), "abe");
        EXPECT_EQ(output.redirecting, 0);
        EXPECT_EQ(output.formatting, 1); // buffering is back as it was before the outer table
    }
}

TEST_F(Text, Stream3NestsSixteenDeepAndNoFurther) {
    use_version(5);
    // Eight bytes a level leave room for the length word and one letter without touching the next
    // table.
    const auto table_of = [](int level) { return static_cast<zword>(TABLE + 8 * level); };
    for (int level = 0; level < 16; ++level) {
        set_print_modes(3, table_of(level));
        write_char(static_cast<char32_t>('a' + level));
    }
    // The refused seventeenth selection takes place in the child, so all sixteen levels are still
    // open for the loop below.
    EXPECT_EXIT(set_print_modes(3, 0x0A00), ::testing::ExitedWithCode(1), "Fatal error");
    // Levels close from the innermost out, and each must find its own table and a count of 1
    // again.
    for (int level = 15; level >= 0; --level) {
        set_print_modes(-3, 0);
        EXPECT_EQ(peek_word(table_of(level)), 1) << level;
        EXPECT_EQ(test_memory[table_of(level) + 2u], 'a' + level) << level;
    }
    EXPECT_EQ(output.redirecting, 0);
}

TEST_F(Text, DeselectingStream3WhenNotSelectedChangesNothing) {
    use_version(5);
    output.formatting = 0;
    // Leftovers of an earlier redirection: a deselection that did not check whether the stream is
    // on would write 3 to the table and set formatting to 1.
    output.redirect.formatting_before_redirect = 1;
    output.redirect.redirect_table = TABLE;
    output.redirect.redirect_count = 3;
    set_print_modes(-3, 0);
    EXPECT_EQ(output.formatting, 0);
    EXPECT_EQ(peek_word(TABLE), 0);
}

TEST_F(Text, Stream1SwitchesTheScreenAndUnknownStreamsDoNothing) {
    set_print_modes(-1, 0);
    EXPECT_EQ(output.outputting, 0);
    // Neither an unknown number nor 0 may change the screen's state, so outputting is checked
    // while it is off and has to stay off.
    set_print_modes(5, 0);
    set_print_modes(-5, 0);
    set_print_modes(0, 0);
    EXPECT_EQ(output.outputting, 0);
    EXPECT_EQ(output.redirecting, 0);
    set_print_modes(1, 0);
    EXPECT_EQ(output.outputting, 1);
}

TEST_F(Text, TextStyleGoesIntoTheOutputAsCodeStylePlusOne) {
    use_version(5);
    struct style_case {
        std::int16_t style;
        std::string bytes;
    };
    // Style 0 becomes byte 1 and style 8 byte 9, the highest accepted; 9 and above, like the
    // negative ones, must write nothing.
    for (style_case c : {style_case{0, "\x01"}, style_case{8, "\x09"}, style_case{9, ""},
                         style_case{300, ""}, style_case{-3, ""},
                         style_case{-1, ""}}) { // a negative style names none
        SCOPED_TRACE(c.style);
        EXPECT_EQ(capture([&] { set_video_attribute(c.style); }), c.bytes);
    }
}

// --- Characters and print opcodes -----------------------------------------------

TEST_F(Text, WriteZcharKeepsPlainCodesAndOnlyTheLowByte) {
    use_version(5);
    EXPECT_EQ(capture([] {
                  // 0x141 has the low byte 0x41.
                  write_zchar(321); // 0x141: A
                  write_zchar('~');
                  write_zchar(13);
                  write_zchar(0x105); // style code 5 passes as is
              }),
              "A~\r\x05");
}

// A table gets back the very codes printed; codes with no character are "?".
TEST_F(Text, WriteZcharKeepsExtraCharactersAndQuestionMarksOtherwise) {
    use_version(5);
    struct zchar_case {
        zword code;
        std::string bytes;
    };
    // The codes lie at both edges of the ranges: 155 to 223 pass, 154 and 224 do not. 256 has a
    // low byte of 0 and so prints nothing, like 0 itself.
    for (zchar_case c : {zchar_case{24, "\x18"}, zchar_case{27, "\x1B"}, zchar_case{155, "\x9B"},
                         zchar_case{163, "\xA3"}, zchar_case{164, "\xA4"}, zchar_case{179, "\xB3"},
                         zchar_case{200, "\xC8"}, zchar_case{223, "\xDF"}, zchar_case{127, "?"},
                         zchar_case{154, "?"}, zchar_case{224, "?"}, zchar_case{255, "?"},
                         zchar_case{0, ""}, zchar_case{256, ""}}) { // 0 is null: nothing
        SCOPED_TRACE(c.code);
        EXPECT_EQ(capture([&] { write_zchar(c.code); }), c.bytes);
    }
}

// The box codes of Beyond Zork (known by its header's release and serial
// number) show as lines, on a screen that has them and as + - | on a pipe;
// the same codes are the default table's accented letters in any other story.
TEST(BoxCodes, BeyondZorksHeaderMeansLinesAndOthersAccents) {
    const std::string fixture = source_path("tests/stories/boxes.z5");
    std::vector<std::uint8_t> other = read_file(fixture);
    // read_file returns an empty vector for a missing fixture, and the unchecked index below must
    // not run on it.
    ASSERT_GT(other.size(), 3u);
    other[3] = 48; // release 48: no release of Beyond Zork's
    const std::string accents = write_file("accents.z5", other);
    struct box_case {
        const char* rule;
        std::string story;
        bool stream;
        std::string shown;
    };
    const box_case cases[] = {
        {"lines on a screen that has them", fixture, false, "┌─┬─┐\n│x│y│\n└─┴─┘\n▓ä"},
        {"plain text on a pipe", fixture, true, "+-+-+\n|x|y|\n+-+-+\n#ä\n"},
        {"accented letters in another story", accents, false, "ÐÂôÂâ\nÚxÚyÚ\nêÂîÂÞ\nÓä"},
        {"the same on a pipe", accents, true, "ÐÂôÂâ\nÚxÚyÚ\nêÂîÂÞ\nÓä\n"},
    };
    for (const box_case& c : cases) {
        SCOPED_TRACE(c.rule);
        if (c.stream) {
            // Runs the built program as a child whose standard output is a pipe, while the other
            // branch runs the machine in this process on the memory console. The pipe's text ends
            // with a line end, which screen_text leaves off.
            const run_result r = run_command({corvek_binary(), c.story});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, c.shown);
        } else {
            start_machine_file(c.story);
            run();
            EXPECT_EQ(screen_text(), c.shown);
            // This test has no fixture to clean up after it, so it releases the story itself.
            reset_machine();
        }
    }
}

TEST_F(Text, PrintNumberIsSigned) {
    use_version(5);
    struct number_case {
        zword value;
        std::string text;
    };
    // The word is read as 16-bit two's complement: 65535 is -1. 32768 is the lowest value, whose
    // positive counterpart does not fit in 16 bits.
    for (number_case c : {number_case{0, "0"}, number_case{65535, "-1"}, number_case{32768, "-32768"},
                          number_case{32767, "32767"}, number_case{1234, "1234"}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(capture([&] { print_number(c.value); }), c.text);
    }
}

TEST_F(Text, PrintTimeIsTwelveHourWithSuffix) {
    use_version(3);
    struct time_case {
        std::int16_t hours, minutes;
        std::string text;
    };
    // Hours above 12 lose 12, so 24 gives 12 and counts as pm, while 0 shows as 12 am. A one-digit
    // hour is padded with a blank and the minutes with a zero.
    for (time_case c : {time_case{0, 0, "12:00 am"}, time_case{9, 5, " 9:05 am"},
                        time_case{11, 59, "11:59 am"}, time_case{12, 0, "12:00 pm"},
                        time_case{12, 30, "12:30 pm"}, time_case{13, 7, " 1:07 pm"},
                        time_case{23, 10, "11:10 pm"}, time_case{24, 0, "12:00 pm"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(capture([&] { print_time(c.hours, c.minutes); }), c.text);
    }
}

TEST_F(Text, PrintAddressScalesByVersion) {
    struct packed_case {
        int version;
        std::uint32_t address;
    };
    // The same packed address 0x1234 is multiplied by 2, 4 and 8.
    for (packed_case c : {packed_case{3, 0x2468}, packed_case{5, 0x48D0}, packed_case{8, 0x91A0}}) {
        SCOPED_TRACE(c.version);
        use_version(c.version);
        put_zchars(c.address, {6, 7});
        EXPECT_EQ(capture([] { print_address(0x1234); }), "ab");
    }
}

TEST_F(Text, PrintLiteralMovesPcPastTheString) {
    use_version(3);
    const std::uint32_t length = put_zchars(STRINGS, {4, 13, 10, 17, 17, 20});
    pc = STRINGS;
    EXPECT_EQ(capture([] { print_literal(); }), "Hello");
    // Six Z-characters make two words, so pc moves from 0x1000 to 0x1004, where the next
    // instruction would start.
    EXPECT_EQ(pc, STRINGS + length);
    std::uint32_t unchanged = pc;
    // print_offset is given an address of its own and must leave pc alone.
    EXPECT_EQ(capture([] { print_offset(STRINGS); }), "Hello");
    EXPECT_EQ(pc, unchanged);
}

TEST_F(Text, PrintObjectDecodesTheShortName) {
    struct object_case {
        int version;
        std::uint32_t entry; // object 2
        int property_offset;
    };
    // Property defaults of 31 or 63 words, then entries of 9 or 14 bytes.
    for (object_case c : {object_case{3, 0x0300 + 62 + 9, 7}, object_case{5, 0x0300 + 126 + 14, 12}}) {
        SCOPED_TRACE(c.version);
        use_version(c.version);
        header.h_objects_offset = 0x0300;
        poke_word(c.entry + static_cast<std::uint32_t>(c.property_offset), 0x0600);
        test_memory[0x0600] = 1; // text length, not consulted
        // The name follows the length byte. Its seven Z-characters take three words although that
        // byte says 1, so decoding has to stop at the end bit.
        put_zchars(0x0601, {4, 19, 10, 17, 24, 20, 19});
        EXPECT_EQ(capture([] { print_object(2); }), "Nelson");
        // Object 0 stands for no object and prints nothing.
        EXPECT_EQ(capture([] { print_object(0); }), "");
    }
}

} // namespace
} // namespace corvek::test
