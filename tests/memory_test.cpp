// The resident part, the page cache in most-recently-used order, the readers.
#include <gtest/gtest.h>

#include <vector>

#include "core/extern.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "support/machine.h"
#include "text/text.h"

namespace corvek::test {
namespace {

std::vector<int> cache_pages() {
    std::vector<int> pages;
    for (cache_block* b = cache_list(); b != nullptr; b = b->next)
        pages.push_back(b->page);
    return pages;
}

class Memory : public ::testing::Test {
protected:
    void TearDown() override { reset_machine(); }
};

TEST_F(Memory, LoadFillsResidentPartAndCachesTheRestHighestFirst) {
    story_image image(3, 6 * 512);
    image.word(0x04, 2 * 512 + 10); // three resident pages
    image.byte(3 * 512, 0x33).byte(5 * 512 + 7, 0x57);
    load_story(image);
    EXPECT_EQ(memory.data_size, 3 * 512);
    EXPECT_EQ(cache_pages(), (std::vector<int>{5, 4, 3, 0}));
    EXPECT_EQ(cache_list()->bytes[7], 0x57);
    EXPECT_NE(memory.undo_datap, nullptr);
    EXPECT_NE(output.line, nullptr);
    EXPECT_NE(screen.status_line, nullptr);
}

TEST_F(Memory, ResidentPageCountFromTheDataSizeWord) {
    struct size_case {
        int data_size_word;
        int pages;
    };
    for (size_case c : {size_case{1, 1}, size_case{512, 1}, size_case{513, 2}, size_case{0xFE00, 127}}) {
        SCOPED_TRACE(c.data_size_word);
        story_image image(5, 0x10000);
        image.word(0x04, static_cast<std::uint16_t>(c.data_size_word));
        load_story(image);
        EXPECT_EQ(memory.data_size, c.pages * 512);
    }
}

TEST_F(Memory, DataSizeThatWrapsToZeroPagesIsRefused) {
    story_image image(5, 0x10000);
    image.word(0x04, 0xFE01);
    EXPECT_EXIT(load_story(image), ::testing::ExitedWithCode(1),
                "Fatal error: Insufficient memory to play game");
}

TEST_F(Memory, DictionaryRuleExtendsTheResidentPartToTheDictionaryEnd) {
    story_image image(3, 12 * 512);
    image.byte(0x01, 0x04).word(0x04, 512).word(0x0E, 512).word(0x08, 0x0A00);
    // Two separators, entries of 7 bytes, 300 entries: ends at 0x0A06 + 2100.
    image.byte(0x0A00, 2).byte(0x0A03, 7).word(0x0A04, 300);
    load_story(image);
    EXPECT_EQ(memory.data_size, ((0x0A06 + 2100) + 511) / 512 * 512);
}

TEST_F(Memory, DictionaryRuleRefusesMoreThan127Pages) {
    story_image image(5, 0x20000);
    image.byte(0x01, 0x04).word(0x04, 512).word(0x0E, 512).word(0x08, 0x0A00);
    image.byte(0x0A00, 0).byte(0x0A01, 9).word(0x0A02, 0x7FFF);
    EXPECT_EXIT(load_story(image), ::testing::ExitedWithCode(1),
                "Fatal error: Insufficient memory to play game");
}

TEST_F(Memory, CodeComesFromTheFileEvenWhereTheStoryWroteIt) {
    story_image image(3, 16 * 512);
    image.byte(0x0900, 0x42);
    load_story(image);
    memory.datap[0x0900] = 0x99;
    pc = 0x0900;
    EXPECT_EQ(read_code_byte(), 0x42);
    EXPECT_EQ(pc, 0x0901u);
    std::uint32_t address = 0x0900;
    EXPECT_EQ(read_data_byte(address), 0x99);
    EXPECT_EQ(address, 0x0901u);
}

TEST_F(Memory, ReadersFetchBigEndianWordsAcrossPages) {
    story_image image(3, 6 * 512);
    image.word(0x04, 512);
    image.byte(3 * 512 - 1, 0x12).byte(3 * 512, 0x34);
    load_story(image);
    pc = 3 * 512 - 1;
    EXPECT_EQ(read_code_word(), 0x1234);
    std::uint32_t address = 3 * 512 - 1;
    EXPECT_EQ(read_data_word(address), 0x1234);
    EXPECT_EQ(address, 3u * 512 + 1);
}

TEST_F(Memory, OnlyTheEmptyBlockIsReloadedOnEveryPageChange) {
    story_image image(3, 4 * 512);
    image.word(0x04, 4 * 512); // everything resident: the cache is one empty block
    image.byte(2 * 512, 0xA2).byte(3 * 512, 0xA3);
    load_story(image);
    ASSERT_EQ(cache_pages(), std::vector<int>{0});
    pc = 2 * 512;
    EXPECT_EQ(read_code_byte(), 0xA2);
    EXPECT_EQ(cache_pages(), std::vector<int>{2});
    pc = 3 * 512;
    EXPECT_EQ(read_code_byte(), 0xA3);
    EXPECT_EQ(cache_pages(), std::vector<int>{3});
    pc = 2 * 512;
    EXPECT_EQ(read_code_byte(), 0xA2);
}

TEST_F(Memory, TwoBlocksReplaceEachOtherInUseOrder) {
    story_image image(3, 5 * 512);
    image.word(0x04, 4 * 512); // pages 0-3 resident, page 4 cached
    image.byte(1 * 512, 0xB1).byte(2 * 512, 0xB2).byte(4 * 512, 0xB4);
    load_story(image);
    ASSERT_EQ(cache_pages(), (std::vector<int>{4, 0}));

    pc = 1 * 512; // the empty block takes it
    EXPECT_EQ(read_code_byte(), 0xB1);
    EXPECT_EQ(cache_pages(), (std::vector<int>{1, 4}));

    std::uint32_t address = 4 * 512; // a hit moves page 4 to the front
    EXPECT_EQ(read_data_byte(address), 0xB4);
    EXPECT_EQ(cache_pages(), (std::vector<int>{4, 1}));
    EXPECT_EQ(memory.last_data_page, 4);

    pc = 2 * 512; // the last block is the victim
    EXPECT_EQ(read_code_byte(), 0xB2);
    EXPECT_EQ(cache_pages(), (std::vector<int>{2, 4}));

    pc = 1 * 512; // now page 4's block goes, and the data reader forgets it
    EXPECT_EQ(read_code_byte(), 0xB1);
    EXPECT_EQ(cache_pages(), (std::vector<int>{1, 2}));
    EXPECT_EQ(memory.last_data_page, 0);
    address = 4 * 512;
    EXPECT_EQ(read_data_byte(address), 0xB4);
    EXPECT_EQ(cache_pages(), (std::vector<int>{4, 1}));
}

TEST_F(Memory, CodeGoesOnFromItsPageAfterItsBlockWasRefilled) {
    // A machine short of memory: three blocks for four pages beyond the
    // resident part, so the data reader's misses evict what code runs from.
    story_image image(3, 6 * 512);
    image.word(0x04, 2 * 512); // pages 0-1 resident, 2-5 through the cache
    image.byte(1 * 512 + 1, 0xC1).byte(2 * 512 + 1, 0xC2);
    load_story(image, 3);
    ASSERT_EQ(cache_pages(), (std::vector<int>{3, 2, 0}));
    pc = 1 * 512; // code runs from page 1 in the empty block
    read_code_byte();
    for (std::uint32_t page : {4u, 5u, 2u}) {
        std::uint32_t address = page * 512;
        read_data_byte(address);
    }
    // Page 2 took the block of page 1, and the code reader forgot it.
    ASSERT_EQ(cache_pages(), (std::vector<int>{2, 5, 4}));
    EXPECT_EQ(read_code_byte(), 0xC1);
    EXPECT_EQ(pc, 1u * 512 + 2);
    EXPECT_EQ(cache_pages(), (std::vector<int>{1, 2, 5}));
}

TEST_F(Memory, RememberedPageSparesTheListWalkWithinAPage) {
    story_image image(3, 6 * 512);
    image.word(0x04, 512);
    load_story(image);
    pc = 3 * 512;
    read_code_byte();
    std::uint32_t address = 5 * 512; // the data reader reorders the list ...
    read_data_byte(address);
    read_code_byte(); // ... but the code reader, still in its page, does not
    EXPECT_EQ(cache_pages()[0], 5);
    EXPECT_EQ(cache_pages()[1], 3);
    EXPECT_EQ(memory.last_code_page, 3);
}

// Data past the end of the file reads 0 and the story goes on; code there
// stops the program with the address.
TEST_F(Memory, ReadsPastTheFileEndGiveZeroButCodeThereStops) {
    story_image image(3, 2 * 512 + 100);
    image.word(0x04, 512).byte(2 * 512 + 99, 0x77);
    load_story(image);
    std::uint32_t last = 2 * 512 + 99;
    EXPECT_EQ(read_data_byte(last), 0x77);
    for (std::uint32_t at : {2u * 512 + 100, 3u * 512, 0xFFFFu, 0x1FFFEu}) {
        SCOPED_TRACE(at);
        std::uint32_t address = at;
        EXPECT_EQ(read_data_byte(address), 0);
        address = at;
        EXPECT_EQ(read_data_word(address), 0);
    }
    pc = 10 * 512;
    EXPECT_EXIT(read_code_byte(), ::testing::ExitedWithCode(1),
                "Cannot read the story file at address 1400");
}

// A version 3 story that reads a word, a byte and a property length past the
// end of its file plays on.
TEST(PastTheFileEnd, StoryReadsZeroAndGoesOn) {
    const run_result r = run_command({corvek_binary(), source_path("tests/stories/pastend.z3")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "word 0 byte 0\nlength 1 number 7\nstill here\n");
}

// A string whose last word in the file lacks the end bit ends with the file.
TEST(PastTheFileEnd, StringEndsWithTheFile) {
    story_image image(3, 0x4000);
    image.word(0x3FFE, 0x18C6); // "aaa", no end bit
    start_machine(image);
    print_address(0x3FFE / 2);
    EXPECT_EQ(utf8(output.line, output.line_fill), "aaa");
}

// Reads reach the end of the resident part, stores the end of dynamic memory.
TEST_F(Memory, CheckedAccessorsStopOutsideTheirPart) {
    story_image image(3, 2 * 512);
    image.word(0x04, 512).word(0x0E, 400).word(400, 0xCAFE);
    load_story(image);
    set_word(398, 0xBEEF);
    EXPECT_EQ(get_word(398), 0xBEEF);
    EXPECT_EQ(get_word(400), 0xCAFE);
    EXPECT_EQ(get_byte(511), 0);
    EXPECT_EXIT(get_byte(512), ::testing::ExitedWithCode(1), "outside the resident part");
    EXPECT_EXIT(get_word(511), ::testing::ExitedWithCode(1), "outside the resident part");
    EXPECT_EXIT(check_resident(500, 13), ::testing::ExitedWithCode(1), "outside the resident part");
    const char* refused = "Attempted write out of data area";
    EXPECT_EXIT(set_word(399, 1), ::testing::ExitedWithCode(1), refused);
    EXPECT_EXIT(set_byte(400, 1), ::testing::ExitedWithCode(1), refused);
    EXPECT_EXIT(set_word(511, 1), ::testing::ExitedWithCode(1), refused);
    EXPECT_EXIT(check_dynamic(390, 11), ::testing::ExitedWithCode(1), refused);
    check_dynamic(390, 10);
}

} // namespace
} // namespace corvek::test
