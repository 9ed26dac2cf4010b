// The tokeniser: word scanning with the two kinds of separators, the parse
// buffer, its limit and message, and the sorted and unsorted dictionary search.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/extern.h"
#include "input/input.h"
#include "support/assemble.h"
#include "support/machine.h"

namespace corvek {
namespace {

using test::story_image;

constexpr std::uint32_t TEXT = 0x0600;
constexpr std::uint32_t PARSE = 0x0700;

// Dictionary form of a word: lower-case letters, the A2 punctuation and
// ZSCII codes of 128 and up as ten-bit escapes, padded with 5s to six
// (version 3) or nine Z-characters, end bit on the last.
std::vector<zword> dict_word(const std::string& s, int version) {
    static const std::string a2 = "\n0123456789.,!?_#'\"/\\-:()";
    std::vector<int> z;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 'a' && c <= 'z') {
            z.push_back(c - 'a' + 6);
        } else if (c >= 128) {
            z.insert(z.end(), {5, 6, c >> 5, c & 0x1F});
        } else {
            z.push_back(5);
            z.push_back(static_cast<int>(a2.find(c)) + 7);
        }
    }
    const std::size_t size = version <= 3 ? 6 : 9;
    z.resize(size, 5);
    std::vector<zword> words;
    for (std::size_t i = 0; i < size; i += 3)
        words.push_back(static_cast<zword>((z[i] << 10) | (z[i + 1] << 5) | z[i + 2]));
    words.back() |= 0x8000;
    return words;
}

// Writes a dictionary at address: sorted by encoded word with a positive
// count, or in the given order with a negative count. Gives the address of
// the first entry of each word.
std::map<std::string, zword> place_dictionary(story_image& image, std::uint32_t address,
                                              const std::string& separators,
                                              std::vector<std::string> words, bool sorted = true) {
    const int v = image.version;
    if (sorted)
        std::sort(words.begin(), words.end(), [v](const std::string& a, const std::string& b) {
            return dict_word(a, v) < dict_word(b, v);
        });
    image.byte(address++, static_cast<std::uint8_t>(separators.size()));
    image.text(address, separators);
    address += static_cast<std::uint32_t>(separators.size());
    const int entry_size = v <= 3 ? 7 : 9;
    image.byte(address++, static_cast<std::uint8_t>(entry_size));
    const int count = static_cast<int>(words.size());
    image.word(address, static_cast<std::uint16_t>(sorted ? count : -count));
    address += 2;
    std::map<std::string, zword> found;
    for (const std::string& w : words) {
        std::uint32_t a = address;
        for (zword part : dict_word(w, v)) {
            image.word(a, part);
            a += 2;
        }
        found.emplace(w, static_cast<zword>(address));
        address += static_cast<std::uint32_t>(entry_size);
    }
    return found;
}

// A text buffer holding the text as the line reader leaves it.
void place_text(story_image& image, const std::string& text) {
    image.byte(TEXT, 200);
    std::uint32_t start = TEXT + 1;
    if (image.version >= 5) {
        image.byte(TEXT + 1, static_cast<std::uint8_t>(text.size()));
        start = TEXT + 2;
    }
    image.text(start, text);
    image.byte(start + static_cast<std::uint32_t>(text.size()), 0);
}

struct entry {
    zword address;
    int length;
    int position;
    bool operator==(const entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const entry& e) {
    return out << "{" << e.address << ", " << e.length << ", " << e.position << "}";
}

std::vector<entry> parsed_entries() {
    std::vector<entry> entries;
    for (int i = 0; i < memory.datap[PARSE + 1]; ++i) {
        const zbyte* p = memory.datap + PARSE + 2 + 4 * i;
        entries.push_back({static_cast<zword>((p[0] << 8) | p[1]), p[2], p[3]});
    }
    return entries;
}

// The rows of the screen that show something, top to bottom.
std::vector<std::string> shown_rows() {
    std::vector<std::string> rows;
    for (int row = 1; row <= screen.screen_rows; ++row) {
        std::string text = test::screen_row(row);
        if (!text.empty())
            rows.push_back(text);
    }
    return rows;
}

// --- Scanning ----------------------------------------------------------------------

struct scan_case {
    const char* rule;
    int version;
    std::string separators;
    std::string text;
    // Expected words with length and position; "?" marks a word that is not
    // in the dictionary.
    std::vector<std::tuple<std::string, int, int>> words;
};

std::ostream& operator<<(std::ostream& out, const scan_case& c) { return out << c.rule; }

class ScanWords : public ::testing::TestWithParam<scan_case> {};

TEST_P(ScanWords, FillsTheParseBuffer) {
    const scan_case& c = GetParam();
    story_image image(c.version);
    auto dict = place_dictionary(image, test::DICTIONARY, c.separators,
                                 {"take", "lamp", "x", "y", ".", ","});
    place_text(image, c.text);
    image.byte(PARSE, 10);
    test::start_machine(image);

    split_into_words(TEXT, PARSE, test::DICTIONARY, 0);

    std::vector<entry> expected;
    for (const auto& [word, length, position] : c.words)
        expected.push_back({word == "?" ? zword{0} : dict.at(word), length, position});
    EXPECT_EQ(parsed_entries(), expected) << c.rule;
}

INSTANTIATE_TEST_SUITE_P(
    Tokenise, ScanWords,
    ::testing::Values(
        scan_case{"listed separators are words", 3, ".,", "take lamp.",
                  {{"take", 4, 1}, {"lamp", 4, 6}, {".", 1, 10}}},
        scan_case{"unlisted full stop is dropped", 3, "", "take lamp.",
                  {{"take", 4, 1}, {"lamp", 4, 6}}},
        scan_case{"positions count from byte 0 in version 5", 5, ".,", "take lamp.",
                  {{"take", 4, 2}, {"lamp", 4, 7}, {".", 1, 11}}},
        scan_case{"blanks, tabs and line feeds make no entries", 3, "",
                  "  take \t\n  lamp  \n", {{"take", 4, 3}, {"lamp", 4, 12}}},
        scan_case{"a separator right after a word", 3, ",", "x,y",
                  {{"x", 1, 1}, {",", 1, 2}, {"y", 1, 3}}},
        scan_case{"built-in separators end words", 3, "", "x.y?x",
                  {{"x", 1, 1}, {"y", 1, 3}, {"x", 1, 5}}},
        scan_case{"unknown words get address 0", 3, "", "take the lamp",
                  {{"take", 4, 1}, {"?", 3, 6}, {"lamp", 4, 10}}},
        scan_case{"an empty text gives no entries", 3, ".", "", {}},
        scan_case{"an empty version 5 text gives no entries", 5, ".", "", {}}));

TEST(Tokenise, VersionThreeMatchesOnlySixCharacters) {
    story_image image(3);
    auto dict = place_dictionary(image, test::DICTIONARY, "", {"lanter", "lamp"});
    place_text(image, "lantern lanterns lante");
    image.byte(PARSE, 10);
    test::start_machine(image);

    split_into_words(TEXT, PARSE, test::DICTIONARY, 0);

    const zword lanter = dict.at("lanter");
    EXPECT_EQ(parsed_entries(),
              (std::vector<entry>{{lanter, 7, 1}, {lanter, 8, 9}, {0, 5, 18}}));
}

// --- Parse-buffer limit ------------------------------------------------------------

TEST(Tokenise, ExtraWordsAreShownAndDiscarded) {
    struct limit_case {
        int capacity;
        std::string text;
        int stored;
        std::vector<std::string> shown;
    };
    const limit_case cases[] = {
        {2, "a b c d", 2, {"c d", "d"}},
        {0x80, "a b", 0, {"a b", "b"}}, // read as a negative count: no room
        {4, "a b", 2, {}},
        {1, "a caf\xAA", 1, {"café"}}, // ZSCII shown as its character
    };
    for (const limit_case& c : cases) {
        story_image image(3);
        place_dictionary(image, test::DICTIONARY, "", {"a", "b"});
        place_text(image, c.text);
        image.byte(PARSE, static_cast<std::uint8_t>(c.capacity));
        test::start_machine(image);

        split_into_words(TEXT, PARSE, test::DICTIONARY, 0);

        EXPECT_EQ(memory.datap[PARSE + 1], c.stored) << c.text;
        std::vector<std::string> expected;
        for (const std::string& rest : c.shown)
            expected.push_back("Too many words typed, discarding: " + rest);
        EXPECT_EQ(shown_rows(), expected) << c.capacity;
    }
}

// Typed extra characters reach the dictionary as ZSCII escapes: café (with
// ZSCII 170) is found in a dictionary that holds it, and not as cafè.
TEST(Tokenise, WordsWithExtraCharactersAreFound) {
    struct extra_case {
        int version;
        std::string word;
    };
    for (const extra_case& c : {extra_case{5, "caf\xAA"}, extra_case{3, "t\xAA"}}) {
        SCOPED_TRACE(c.version);
        story_image image(c.version);
        auto dict = place_dictionary(image, test::DICTIONARY, "", {"cafe", c.word});
        std::string other = c.word;
        other.back() = '\xB6'; // è
        place_text(image, c.word + " " + other);
        image.byte(PARSE, 10);
        test::start_machine(image);

        split_into_words(TEXT, PARSE, test::DICTIONARY, 0);

        const int start = c.version >= 5 ? 2 : 1;
        const int length = static_cast<int>(c.word.size());
        EXPECT_EQ(parsed_entries(), (std::vector<entry>{{dict.at(c.word), length, start},
                                                        {0, length, start + length + 1}}));
    }
}

// --- The flag --------------------------------------------------------------------------

TEST(Tokenise, FlagKeepsTheAddressOfUnknownWords) {
    story_image image(5);
    auto dict = place_dictionary(image, test::DICTIONARY, "", {"lamp"});
    place_text(image, "xyzzy lamp");
    image.byte(PARSE, 10);
    image.word(PARSE + 2, 0xABCD).word(PARSE + 6, 0x1234);
    test::start_machine(image);

    split_into_words(TEXT, PARSE, test::DICTIONARY, 1);

    EXPECT_EQ(parsed_entries(),
              (std::vector<entry>{{0xABCD, 5, 2}, {dict.at("lamp"), 4, 8}}));
}

// --- Dictionary search ----------------------------------------------------------

TEST(Tokenise, SortedDictionariesFindEveryEntry) {
    const std::vector<std::string> all = {"apple", "grape", "lemon", "mango", "peach",
                                          "plum", "quince", "zest"};
    for (int version : {3, 5}) {
        for (std::size_t size : {1u, 2u, 3u, 5u, 8u}) {
            std::vector<std::string> words(all.begin(), all.begin() + static_cast<long>(size));
            story_image image(version);
            auto dict = place_dictionary(image, test::DICTIONARY, "", words);
            std::string text;
            for (const std::string& w : words)
                text += w + " ";
            // Words before, between and after the entries are not found.
            text += "aaa kiwi zzz";
            place_text(image, text);
            image.byte(PARSE, 20);
            test::start_machine(image);

            split_into_words(TEXT, PARSE, test::DICTIONARY, 0);

            const std::vector<entry> entries = parsed_entries();
            ASSERT_EQ(entries.size(), size + 3);
            for (std::size_t i = 0; i < size; ++i)
                EXPECT_EQ(entries[i].address, dict.at(words[i]))
                    << "version " << version << ", " << size << " entries, " << words[i];
            for (std::size_t i = size; i < size + 3; ++i)
                EXPECT_EQ(entries[i].address, 0) << "version " << version << ", " << size;
        }
    }
}

// Encoded words are ordered as unsigned numbers: an early story's entry may
// lack the end bit (0x67C3 beside the 0xE7C5 of "nasty"), and a signed
// difference of the two would send the search the wrong way.
TEST(Tokenise, EncodedWordsCompareUnsigned) {
    story_image image(3);
    const std::vector<zword> nasty = dict_word("nasty", 3); // 0x4CD8, 0xE7C5
    ASSERT_EQ(nasty[1], 0xE7C5);
    // The search looks at the entry of 0x67C3 first.
    const zword second_words[] = {0x0001, 0x2345, 0x3000, 0x67C3, 0xE7C5, dict_word("nastz", 3)[1]};
    // No separators, entries of 7 bytes, 6 of them.
    image.byte(test::DICTIONARY, 0).byte(test::DICTIONARY + 1, 7).word(test::DICTIONARY + 2, 6);
    const std::uint32_t first = test::DICTIONARY + 4;
    std::uint32_t address = first;
    for (zword second : second_words) {
        image.word(address, nasty[0]).word(address + 2, second);
        address += 7;
    }
    place_text(image, "nasty nastz");
    image.byte(PARSE, 5);
    test::start_machine(image);

    split_into_words(TEXT, PARSE, test::DICTIONARY, 0);

    const std::vector<entry> entries = parsed_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].address, first + 4 * 7);
    EXPECT_EQ(entries[1].address, first + 5 * 7);
}

TEST(Tokenise, UnsortedDictionaryGivesTheFirstMatch) {
    story_image image(3);
    auto dict = place_dictionary(image, test::DICTIONARY, "", {"zebra", "apple", "apple", "mango"},
                                 false);
    place_text(image, "apple mango zebra kiwi");
    image.byte(PARSE, 10);
    test::start_machine(image);

    split_into_words(TEXT, PARSE, test::DICTIONARY, 0);

    const zword entries = test::DICTIONARY + 4;
    EXPECT_EQ(dict.at("apple"), entries + 7); // the first of the two
    EXPECT_EQ(parsed_entries(), (std::vector<entry>{{dict.at("apple"), 5, 1},
                                                    {dict.at("mango"), 5, 7},
                                                    {dict.at("zebra"), 5, 13},
                                                    {0, 4, 19}}));
}

TEST(Tokenise, EmptyDictionaryFindsNothing) {
    story_image image(3);
    place_text(image, "take lamp");
    image.byte(PARSE, 10);
    test::start_machine(image);

    split_into_words(TEXT, PARSE, test::DICTIONARY, 0);

    EXPECT_EQ(parsed_entries(), (std::vector<entry>{{0, 4, 1}, {0, 4, 6}}));
}

// --- Opcode operands and unsafe story data ------------------------------------------

TEST(Tokenise, MissingOrZeroDictionaryMeansTheMainOne) {
    constexpr std::uint32_t OTHER = 0x0E00;
    story_image image(5);
    auto main_dict = place_dictionary(image, test::DICTIONARY, "", {"lamp"});
    auto other = place_dictionary(image, OTHER, "", {"lamp"});
    place_text(image, "lamp");
    image.byte(PARSE, 10);
    test::start_machine(image);

    const zword two[] = {TEXT, PARSE};
    tokenise(2, two);
    EXPECT_EQ(parsed_entries(), (std::vector<entry>{{main_dict.at("lamp"), 4, 2}}));

    const zword three[] = {TEXT, PARSE, OTHER};
    tokenise(3, three);
    EXPECT_EQ(parsed_entries(), (std::vector<entry>{{other.at("lamp"), 4, 2}}));

    // Address 0 is the header, never a dictionary: a story that wants the
    // flag with the main dictionary passes 0 for it.
    const zword zero_with_flag[] = {TEXT, PARSE, 0, 1};
    tokenise(4, zero_with_flag);
    EXPECT_EQ(parsed_entries(), (std::vector<entry>{{main_dict.at("lamp"), 4, 2}}));
}

TEST(Tokenise, EncodeTextGivesTheDictionaryFormOfAWord) {
    // encode_text text length from coded: the word starts from bytes into the text.
    constexpr std::uint32_t CODED = 0x0780;
    story_image image(5);
    image.text(TEXT, "xxhello");
    test::run_code(image, {{"encode_text", TEXT, 5, 2, CODED}});
    std::vector<zword> coded;
    for (std::uint32_t a = CODED; a < CODED + 6; a += 2)
        coded.push_back(static_cast<zword>((memory.datap[a] << 8) | memory.datap[a + 1]));
    EXPECT_EQ(coded, dict_word("hello", 5));
    EXPECT_EQ(registers.sp, STACK_SIZE) << "no result stored";
}

TEST(Tokenise, AllOfMoreThanFifteenSeparatorsCount) {
    story_image image(3);
    const std::string separators = "0123456789;:-+=!,";
    auto dict = place_dictionary(image, test::DICTIONARY, separators, {"x", ","});
    place_text(image, "x,x!x");
    image.byte(PARSE, 10);
    test::start_machine(image);

    split_into_words(TEXT, PARSE, test::DICTIONARY, 0);

    const zword x = dict.at("x");
    EXPECT_EQ(parsed_entries(), (std::vector<entry>{{x, 1, 1},
                                                    {dict.at(","), 1, 2},
                                                    {x, 1, 3},
                                                    {0, 1, 4},
                                                    {x, 1, 5}}));
}

TEST(Tokenise, VersionFiveTextEndsAtItsCount) {
    story_image image(5);
    auto dict = place_dictionary(image, test::DICTIONARY, "", {"lamp"});
    // The story filled the buffer itself: a count of 4 and no zero byte.
    image.byte(TEXT, 20).byte(TEXT + 1, 4).text(TEXT + 2, "lamp take more");
    image.byte(PARSE, 10);
    test::start_machine(image);

    split_into_words(TEXT, PARSE, test::DICTIONARY, 0);

    EXPECT_EQ(parsed_entries(), (std::vector<entry>{{dict.at("lamp"), 4, 2}}));
}

} // namespace
} // namespace corvek
