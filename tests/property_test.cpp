// Properties in both layouts, and the table and memory opcodes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/extern.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "objects/property.h"
#include "support/assemble.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

constexpr std::uint32_t RESIDENT = 0x2000;         // data_size of every image here
constexpr std::uint32_t STORE_AT = 0x3810;        // store to global 16
constexpr std::uint32_t PROPERTIES = 0x600;       // property table of object 1
constexpr std::uint32_t EMPTY_PROPERTIES = 0x680; // object 2: no name, no properties

std::uint32_t entry_of(int version, int n) {
    return version <= 3 ? OBJECTS + 62 + static_cast<std::uint32_t>(n - 1) * 9
                        : OBJECTS + 126 + static_cast<std::uint32_t>(n - 1) * 14;
}

void put_property_table(story_image& image, int n, std::uint16_t table) {
    image.word(entry_of(image.version, n) + (image.version <= 3 ? 7 : 12), table);
}

story_image base_image(int version) {
    story_image image(version);
    image.word(0x04, RESIDENT);
    put_store_branch(image);
    image.code(STORE_AT, {0x10});
    return image;
}

template <typename F> zword stored(F f) {
    pc = STORE_AT;
    f();
    return get_word(GLOBALS);
}


std::vector<std::uint8_t> memory_bytes(std::uint32_t address, std::size_t length) {
    return std::vector<std::uint8_t>(memory.datap + address, memory.datap + address + length);
}

// Bytes to show when a death test's process exits, to see what a refused
// write left behind.
std::uint32_t watched_address = 0;
std::uint32_t watched_length = 0;

void report_watched() {
    std::fprintf(stderr, "watched:");
    for (std::uint32_t i = 0; i < watched_length; ++i)
        std::fprintf(stderr, " %02x", memory.datap[watched_address + i]);
    std::fprintf(stderr, "\n");
}

void watch(std::uint32_t address, std::uint32_t length) {
    watched_address = address;
    watched_length = length;
    std::atexit(report_watched);
}

// --- Properties --------------------------------------------------------------

// Object 1 of each layout; every property of it and the default of every
// number it lacks are told apart by value.
//   version 3: 18 (4 bytes), 10 (1 byte), 5 (2 bytes), 2 (1 byte)
//   version 5: 40 (two-byte header, 5 bytes), 20 (two-byte header with
//              length bits 0: 64 bytes), 10 (1 byte), 5 (2 bytes),
//              2 (two-byte header, 1 byte)
const std::vector<std::uint8_t> V3_TABLE = {
    0x01, 0x94, 0xA5,             // name: one word
    0x72, 0x11, 0x22, 0x33, 0x44, // 18
    0x0A, 0x55,                   // 10
    0x25, 0x66, 0x77,             // 5
    0x02, 0x88,                   // 2
    0x00, 0xEE,                   // terminator, then a byte of something else
};
std::vector<std::uint8_t> v5_table() {
    std::vector<std::uint8_t> t = {
        0x01, 0x94, 0xA5,                         // name
        0xA8, 0x85, 0x11, 0x22, 0x33, 0x44, 0x55, // 40
        0x94, 0xC0,                               // 20: length bits 0
    };
    // Data bytes that would read as headers if the length were taken as 0.
    for (std::uint8_t b = 0; b < 64; ++b)
        t.push_back(static_cast<std::uint8_t>(0x20 + b));
    for (std::uint8_t b : {0x0A, 0x55,                   // 10
                           0x45, 0x66, 0x77,             // 5
                           0x82, 0x81, 0x88,             // 2
                           0x00, 0xEE})
        t.push_back(b);
    return t;
}

story_image property_image(int version) {
    story_image image = base_image(version);
    for (std::uint16_t p = 0; p <= (version <= 3 ? 31 : 63); ++p)
        image.word(OBJECTS + 2u * (p - 1), static_cast<std::uint16_t>(0x0100 + p));
    // Defaults reached by numbers above 255 whose low byte is missing.
    image.word(OBJECTS + 2u * (0x103 - 1), 0xD00D);
    image.code(PROPERTIES, version <= 3 ? V3_TABLE : v5_table());
    image.code(EMPTY_PROPERTIES, {0x00, 0x00});
    put_property_table(image, 1, PROPERTIES);
    put_property_table(image, 2, EMPTY_PROPERTIES);
    return image;
}

struct property_case {
    zword property;
    zword value;   // get_prop
    zword address; // get_prop_addr
    zword length;  // get_prop_len of that address
};

struct layout_cases {
    int version;
    std::vector<property_case> cases;
    std::vector<zword> order; // get_next_prop from 0 on
};

const layout_cases LAYOUTS[] = {
    {3,
     {
         {18, 0x1122, 0x604, 4},   // longer than a word: the first two bytes
         {10, 0x0055, 0x609, 1},   // one byte
         {5, 0x6677, 0x60B, 2},    // a word
         {0x105, 0x6677, 0x60B, 2}, // only the low byte is searched for
         {2, 0x0088, 0x60E, 1},
         {1, 0x0101, 0, 0},        // missing: the first default word
         {3, 0x0103, 0, 0},
         {0x103, 0xD00D, 0, 0},    // the default with the full number
         {0, 0x0100, 0, 0},        // 0 ends the list and is never found
     },
     {18, 10, 5, 2, 0}},
    {5,
     {
         {40, 0x1122, 0x605, 5},
         {20, 0x2021, 0x60C, 64},  // 64 bytes: the first two as a word
         {10, 0x0055, 0x64D, 1},   // starts after the 64 data bytes
         {5, 0x6677, 0x64F, 2},
         {0x105, 0x6677, 0x64F, 2},
         {2, 0x0088, 0x653, 1},    // two-byte header of length 1 holds a byte
         {3, 0x0103, 0, 0},
         {63, 0x013F, 0, 0},
         {0x103, 0xD00D, 0, 0},
     },
     {40, 20, 10, 5, 2, 0}},
};

void PrintTo(const layout_cases& l, std::ostream* os) { *os << "version " << l.version; }

class Properties : public ::testing::TestWithParam<layout_cases> {
protected:
    void SetUp() override { load_story(property_image(GetParam().version)); }
    void TearDown() override { reset_machine(); }
};

TEST_P(Properties, GetPropGetPropAddrAndLength) {
    for (const property_case& c : GetParam().cases) {
        SCOPED_TRACE(c.property);
        EXPECT_EQ(stored([&] { load_property(1, c.property); }), c.value);
        EXPECT_EQ(stored([&] { load_property_address(1, c.property); }), c.address);
        EXPECT_EQ(stored([&] { load_property_length(c.address); }), c.length);
    }
}

TEST_P(Properties, GetNextPropWalksInOrder) {
    // get_next_prop 1 0 -> g17, then from each property found the next:
    // get_next_prop 1 g17 -> g18, and so on.
    const int version = GetParam().version;
    const std::vector<zword>& order = GetParam().order;
    std::vector<instruction> walk = {{"get_next_prop", 1, 0, into(17)}, {"get_next_prop", 2, 0, into(16)}};
    for (int i = 1; i < static_cast<int>(order.size()); ++i)
        walk.push_back({"get_next_prop", 1, var(16 + i), into(17 + i)});
    run_code(property_image(version), walk);
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(get_word(GLOBALS + 2 * (1 + static_cast<zword>(i))), order[i]) << "step " << i;
    EXPECT_EQ(get_word(GLOBALS), 0) << "object 2 has no properties";
}

TEST_P(Properties, PutPropWritesOnlyTheValueBytes) {
    const int version = GetParam().version;
    struct put_case {
        zword property;
        zword value;
        std::uint32_t address;
        std::vector<std::uint8_t> bytes; // what lands at address
    };
    const std::vector<put_case> cases =
        version <= 3 ? std::vector<put_case>{{18, 0xABCD, 0x604, {0xAB, 0xCD}},
                                             {10, 0x1234, 0x609, {0x34}},
                                             {0x105, 0xBEEF, 0x60B, {0xBE, 0xEF}},
                                             {2, 0x1234, 0x60E, {0x34}}}
                     : std::vector<put_case>{{40, 0xABCD, 0x605, {0xAB, 0xCD}},
                                             {20, 0xFACE, 0x60C, {0xFA, 0xCE}},
                                             {10, 0x1234, 0x64D, {0x34}},
                                             {5, 0xBEEF, 0x64F, {0xBE, 0xEF}},
                                             {2, 0x1234, 0x653, {0x34}}};
    for (const put_case& c : cases) {
        SCOPED_TRACE(c.property);
        load_story(property_image(version));
        std::vector<std::uint8_t> expected = memory_bytes(PROPERTIES, 0x60);
        for (std::size_t i = 0; i < c.bytes.size(); ++i)
            expected[c.address - PROPERTIES + i] = c.bytes[i];
        store_property(1, c.property, c.value);
        EXPECT_EQ(memory_bytes(PROPERTIES, 0x60), expected);
        EXPECT_EQ(stored([&] { load_property(1, c.property); }),
                  c.bytes.size() == 1 ? (c.value & 0xFF) : c.value);
    }
}

TEST_P(Properties, MissingPropertiesStop) {
    EXPECT_EXIT(store_property(1, 3, 1), ::testing::ExitedWithCode(1), "No such property");
    EXPECT_EXIT(store_property(1, 0, 1), ::testing::ExitedWithCode(1), "No such property");
    EXPECT_EXIT(load_next_property(1, 3), ::testing::ExitedWithCode(1), "No such property");
    EXPECT_EXIT(load_next_property(2, 0x100), ::testing::ExitedWithCode(1), "No such property");
}

// A property table past the end of the file reads as empty (its bytes are
// 0), and one that runs past resident memory is read on from the file.
TEST_P(Properties, TablesPastTheFileReadAsEmpty) {
    const int version = GetParam().version;
    story_image image = property_image(version);
    put_property_table(image, 3, 0xF000);
    // A table without terminator that runs to the end of resident memory,
    // where the story's file holds a property 1 of one byte.
    for (std::uint32_t a = RESIDENT - 8; a < RESIDENT; ++a)
        image.byte(a, a == RESIDENT - 8 ? 0x00 : (version <= 3 ? 0x1F : 0x3F));
    image.byte(RESIDENT + 1, 0x01).byte(RESIDENT + 2, 0x5A).byte(RESIDENT + 3, 0);
    put_property_table(image, 4, static_cast<std::uint16_t>(RESIDENT - 8));
    // A table in static memory, whose one property (7, one byte) is read
    // but not written.
    image.code(DYNAMIC_END, {0x00, 0x07, 0x55, 0x00});
    put_property_table(image, 5, DYNAMIC_END);
    load_story(image);
    EXPECT_EQ(stored([] { load_property(5, 7); }), 0x55);
    EXPECT_EXIT(store_property(5, 7, 1), ::testing::ExitedWithCode(1),
                "Fatal error: Attempted write out of data area");
    EXPECT_EQ(stored([] { load_property(3, 1); }), 0x0101) << "the default";
    EXPECT_EQ(stored([] { load_property_address(3, 1); }), 0);
    EXPECT_EQ(stored([] { load_next_property(3, 0); }), 0);
    EXPECT_EQ(stored([] { load_property(4, 1); }), 0x5A);
    EXPECT_EQ(stored([] { load_property_length(0xF000); }), 1) << "a size byte of 0";
    EXPECT_EXIT(load_property_address(2000, 1), ::testing::ExitedWithCode(1),
                "Object 2000 lies outside story memory");
    EXPECT_EXIT(load_property(1, 0x1003), ::testing::ExitedWithCode(1),
                "Default of property 4099 lies outside story memory");
}

// Object 0 has no property table: get_prop gives the default, the others 0,
// and put_prop writes nothing. Its entry would lie in the defaults table;
// the word there that would be its table address points at object 1's.
TEST_P(Properties, ObjectZeroHasOnlyDefaults) {
    const int version = GetParam().version;
    story_image image = property_image(version);
    image.word(entry_of(version, 0) + (version <= 3 ? 7 : 12), PROPERTIES);
    load_story(image);
    for (zword p : {zword{2}, zword{5}, zword{10}}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(stored([&] { load_property(0, p); }), 0x0100 + p);
        EXPECT_EQ(stored([&] { load_property_address(0, p); }), 0);
        EXPECT_EQ(stored([&] { load_next_property(0, p); }), 0);
    }
    EXPECT_EQ(stored([] { load_next_property(0, 0); }), 0);
    const std::vector<std::uint8_t> before(memory.datap, memory.datap + memory.data_size);
    for (zword p : {zword{2}, zword{3}, zword{5}})
        store_property(0, p, 0xDEAD);
    EXPECT_TRUE(std::vector<std::uint8_t>(memory.datap, memory.datap + memory.data_size) == before);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Properties, ::testing::ValuesIn(LAYOUTS),
                         [](const auto& test) {
                             // Appended, not "V" + ...: GCC 12 at -O3 warns
                             // falsely (-Wrestrict) on that form.
                             std::string name = "V";
                             name += std::to_string(test.param.version);
                             return name;
                         });

// --- Table and memory opcodes ----------------------------------------------

constexpr std::uint32_t TABLE = 0x700;
constexpr std::uint32_t DYNAMIC = 0x1F00; // static memory, still resident, from here
constexpr std::uint32_t CACHED = 0x2000;  // first byte past resident memory

story_image table_image() {
    story_image image = base_image(5);
    image.word(0x0E, DYNAMIC);
    image.code(TABLE, {0x00, 0x01, 0x00, 0x02, 0x12, 0x34, 0x00, 0x04, 0x12, 0x34});
    image.code(DYNAMIC - 2, {0xAB, 0xCD});
    image.code(RESIDENT - 2, {0xAB, 0xCD});
    image.code(CACHED, {0xCA, 0xFE});
    return image;
}

class Tables : public ::testing::Test {
protected:
    void SetUp() override { load_story(table_image()); }
    void TearDown() override { reset_machine(); }
};

TEST_F(Tables, LoadsWrapAndReadPastResidentMemory) {
    struct load_case {
        const char* what;
        bool word;
        zword array, index, value;
    };
    const load_case cases[] = {
        {"loadw", true, TABLE, 2, 0x1234},
        {"loadw with a negative index", true, TABLE + 6, 0xFFFF, 0x1234},
        {"loadw wraps to address 0", true, 0xFFFE, 1, 0x0500},
        {"loadw across the end of resident memory", true, RESIDENT - 1, 0, 0xCDCA},
        {"loadw from the cache", true, CACHED, 0, 0xCAFE},
        {"loadb", false, TABLE, 5, 0x34},
        {"loadb wraps", false, 0xFFFF, 1, 0x05},
        {"loadb from the cache", false, CACHED - 1, 2, 0xFE},
    };
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.what);
        const zword value = stored([&] {
            if (c.word)
                load_word(c.array, c.index);
            else
                load_byte(c.array, c.index);
        });
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(Tables, StoresUpToTheEndOfDynamicMemory) {
    struct write_case {
        const char* what;
        bool word;
        zword array, index;
        std::uint32_t address;
    };
    const write_case cases[] = {
        {"storew", true, TABLE, 1, TABLE + 2},
        {"storew into the header", true, 0x10, 0, 0x10},
        {"storew ending on the last byte", true, DYNAMIC - 2, 0, DYNAMIC - 2},
        {"storeb on the last byte", false, DYNAMIC - 1, 0, DYNAMIC - 1},
        {"storeb with a wrapping index", false, 0xFFFF, 0x11, 0x10},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        load_story(table_image());
        std::vector<std::uint8_t> expected = memory_bytes(0, RESIDENT);
        if (c.word) {
            store_word(c.array, c.index, 0x9876);
            expected[c.address] = 0x98;
            expected[c.address + 1] = 0x76;
        } else {
            store_byte(c.array, c.index, 0x9876);
            expected[c.address] = 0x76;
        }
        EXPECT_EQ(memory_bytes(0, RESIDENT), expected);
    }
}

// Static memory is read, never written, resident or not.
TEST_F(Tables, WritesPastDynamicMemoryStopWithNothingStored) {
    EXPECT_EXIT((watch(DYNAMIC - 1, 1), store_word(DYNAMIC - 1, 0, 0x9876)),
                ::testing::ExitedWithCode(1), "Attempted write out of data area.*watched: cd");
    EXPECT_EXIT((watch(DYNAMIC, 1), store_byte(DYNAMIC, 0, 1)), ::testing::ExitedWithCode(1),
                "Attempted write out of data area.*watched: 00");
    EXPECT_EXIT(store_word(0xFFFF, 0, 0x9876), ::testing::ExitedWithCode(1),
                "Attempted write out of data area");
    EXPECT_EXIT(store_byte(RESIDENT, 0, 1), ::testing::ExitedWithCode(1),
                "Attempted write out of data area");
    EXPECT_EXIT(store_byte(RESIDENT - 1, 1, 1), ::testing::ExitedWithCode(1),
                "Attempted write out of data area");
}

TEST_F(Tables, ScanTable) {
    struct scan_case {
        const char* what;
        std::vector<operand> operands; // value, table, length[, form]
        zword found;                   // 0: no match, no branch
    };
    const scan_case cases[] = {
        {"three operands search words", {0x1234, TABLE, 5}, TABLE + 4},
        {"a match on the first entry gives the table", {0x0001, TABLE, 5}, TABLE},
        {"no entries", {0x1234, TABLE, 0}, 0},
        {"only n entries are compared", {0x1234, TABLE, 2}, 0},
        {"form 0x01 searches consecutive bytes", {0x34, TABLE, 10, 0x01}, TABLE + 5},
        {"a byte never matches a value above 255", {0x1234, TABLE, 10, 0x01}, 0},
        {"records of 4: the second word is skipped", {0x0002, TABLE, 3, 0x84}, 0},
        {"records of 4: the first word is found", {0x1234, TABLE, 3, 0x84}, TABLE + 4},
        {"field length 0 compares the first entry again", {0x0002, TABLE, 3, 0x80}, 0},
        {"field length 1 makes words overlap", {0x0100, TABLE, 5, 0x81}, TABLE + 1},
        {"entries past resident memory", {0xCAFE, RESIDENT - 4, 3}, CACHED},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.what);
        instruction scan("scan_table", into(16), if_true("found"));
        scan.operands = c.operands;
        run_code(table_image(), {scan, {"quit"}, label("found"), {"store", 17, 1}});
        EXPECT_EQ(get_word(GLOBALS), c.found);
        EXPECT_EQ(get_word(GLOBALS + 2), c.found != 0 ? 1 : 0) << "branched";
    }
}

TEST_F(Tables, CopyTable) {
    // Offsets within a 16-byte area at TABLE.
    struct copy_case {
        const char* what;
        std::vector<std::uint8_t> start; // at offset 8
        int first, second;               // offsets, or -1 for address 0
        zword size;
        std::vector<std::uint8_t> expected; // offsets 8 to 15
    };
    const copy_case cases[] = {
        {"overlap, destination below: forward", {0, 0, 1, 2, 3, 4}, 10, 8, 4,
         {1, 2, 3, 4, 3, 4, 0, 0}},
        {"overlap, destination above: backward", {0, 0, 1, 2, 3, 4}, 10, 12, 4,
         {0, 0, 1, 2, 1, 2, 3, 4}},
        {"negative size forces the forward copy", {1, 2, 3, 4}, 8, 10, 0xFFFC,
         {1, 2, 1, 2, 1, 2, 0, 0}},
        {"second 0 clears", {1, 2, 3, 4}, 9, -1, 3, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"same table", {1, 2, 3, 4}, 8, 8, 4, {1, 2, 3, 4, 0, 0, 0, 0}},
        {"size 0", {1, 2, 3, 4}, 8, 12, 0, {1, 2, 3, 4, 0, 0, 0, 0}},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.what);
        story_image image = table_image();
        image.code(TABLE + 8, c.start);
        start_code(image, {{"copy_table", TABLE + c.first, c.second < 0 ? 0 : TABLE + c.second, c.size}});
        const std::vector<std::uint8_t> outside = memory_bytes(0, TABLE + 8);
        run();
        EXPECT_EQ(memory_bytes(TABLE + 8, 8), c.expected);
        EXPECT_EQ(memory_bytes(0, TABLE + 8), outside);
    }
    // The source may lie past resident memory.
    run_code(table_image(), {{"copy_table", CACHED, TABLE, 2}});
    EXPECT_EQ(memory_bytes(TABLE, 2), (std::vector<std::uint8_t>{0xCA, 0xFE}));
}

TEST_F(Tables, CopyReachingTheEndStopsAfterTheBytesBefore) {
    // Backward copy: the first byte written is the one past the end.
    EXPECT_EXIT((watch(DYNAMIC - 2, 2), move_data(TABLE, DYNAMIC - 2, 4)),
                ::testing::ExitedWithCode(1), "Attempted write out of data area.*watched: ab cd");
    // Forward copy: the two bytes before the end are written first.
    EXPECT_EXIT((watch(DYNAMIC - 2, 2), move_data(TABLE + 2, DYNAMIC - 2, 0xFFFC)),
                ::testing::ExitedWithCode(1), "Attempted write out of data area.*watched: 00 02");
    // Clearing with a negative size runs up to the end.
    EXPECT_EXIT((watch(DYNAMIC - 3, 3), move_data(DYNAMIC - 3, 0, 0xFFFF)),
                ::testing::ExitedWithCode(1), "Attempted write out of data area.*watched: 00 00 00");
}

} // namespace
} // namespace corvek::test
