// Stories in Blorb files: played from their Z-code chunk, verified over it,
// named after the Blorb file, and refused clearly when the Blorb holds no
// Z-code story or is damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/extern.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

// Wraps Z-code stories in Blorb files built in memory, edits single fields of them, and checks how
// the interpreter reacts. Two routes are used. Tests of the fixture load a file into this process
// with start_machine_file, so they can call verify or read_page directly and inspect globals such
// as pc, header and files, which must be reset afterwards. The others run the built program as a
// child, because they judge its exit status and its two output streams. Edits to a good Blorb go
// through put32 or a copied chunk name, so each case differs from a working file in a known place.
std::vector<std::uint8_t> file_bytes(const std::string& path) { return read_file(path); }

// Writes the high byte first, the order IFF files use for their numbers: 0x4000 becomes 00 00 40
// 00. An offset outside the vector throws from at() instead of writing past its end.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

TEST(Blorb, StoryPlaysAsFromTheBareFile) {
    const std::string bare = source_path("stories/demo.z5");
    const std::string wrapped = write_file("demo.zblorb", blorb_of(file_bytes(bare)));
    const std::string input = "look\nnorth\nup\nverify\nquit\ny\n";
    const run_result from_bare = run_command({corvek_binary(), bare}, input);
    const run_result from_blorb = run_command({corvek_binary(), wrapped}, input);
    EXPECT_EQ(from_blorb.status, 0) << from_blorb.err;
    EXPECT_EQ(from_blorb.err, "");
    // Equal output alone would also hold if both runs failed alike, so the searches below make
    // sure the game was really played and verified.
    EXPECT_EQ(from_blorb.out, from_bare.out);
    EXPECT_NE(from_blorb.out.find("Lamp Room"), std::string::npos) << from_blorb.out;
    EXPECT_NE(from_blorb.out.find("The game file has verified as intact."), std::string::npos)
        << from_blorb.out;
}

class BlorbStory : public ::testing::Test {
protected:
    // The machine lives in globals, so without this a story loaded by one test would still be
    // there for the next.
    void TearDown() override { reset_machine(); }
};

TEST_F(BlorbStory, VerifySumsTheStoryChunkOnly) {
    struct verify_case {
        std::string rule;
        bool length_in_header;
        int changed_story_byte; // -1: none
        bool verifies;
        bool story_last = false; // the picture after the story cut off
    };
    const verify_case cases[] = {
        {"length from the header", true, -1, true},
        {"length from the chunk", false, -1, true},
        {"a changed story byte", true, 0x3000, false},
        {"the story chunk ends the form", true, -1, true, true},
    };
    for (const verify_case& c : cases) {
        SCOPED_TRACE(c.rule);
        story_image image(5);
        put_store_branch(image);
        image.checksum();
        // The length word is cleared after the checksum was taken. That leaves the sum valid,
        // since verify counts bytes from 0x40 on, and forces the length to come from the chunk.
        if (!c.length_in_header)
            image.word(0x1A, 0);
        // Changed after checksum(), so the sum in the header no longer matches the bytes.
        if (c.changed_story_byte >= 0)
            image.byte(static_cast<std::uint32_t>(c.changed_story_byte), 0x42);
        std::vector<std::uint8_t> blorb = blorb_of(image.bytes);
        if (c.story_last) {
            // Cuts the file right behind the last story byte: 8 bytes of chunk header, then the
            // image. The form length must shrink too, as it counts everything after its own first
            // 8 bytes, or the file would count as damaged.
            blorb.resize(BLORB_STORY_CHUNK + 8 + image.bytes.size());
            put32(blorb, 4, static_cast<std::uint32_t>(blorb.size() - 8));
            put32(blorb, BLORB_INDEX_COUNT, 2); // the index's last entry named the picture
        }
        start_machine_file(write_file("verify.zblorb", blorb));
        // Version 5 stores the length divided by 4. The result is 0x1000 in each case, also where
        // the header word was 0.
        EXPECT_EQ(header.h_file_size, 0x4000 / 4);
        pc = STORE_BRANCH_AT + 1; // the branch byte
        verify();
        // A branch not taken leaves pc just behind the single branch byte, at STORE_BRANCH_AT + 2.
        // Any other value means verify took the branch, which is its answer for a matching sum.
        EXPECT_EQ(pc != STORE_BRANCH_AT + 2, c.verifies);
    }
}

TEST_F(BlorbStory, PagesComeFromTheChunkAndEndWithIt) {
    // The last page is partial: a read of the whole page would run into the
    // picture chunk after the story.
    story_image image(3, 0x3100);
    // The last byte of the story. Pages have 0x200 bytes, so page 0x18 covers 0x3000 to 0x31FF and
    // this byte lands at page[0xFF].
    image.byte(0x30FF, 0xAB);
    start_machine_file(write_file("pages.blb", blorb_of(image.bytes)));
    zbyte page[512];
    read_page(0x18, page);
    EXPECT_EQ(page[0xFF], 0xAB);
    EXPECT_EQ(page[0x100], 0) << "past the story: cleared, not the picture after it";
    // Page 0x19 starts at 0x3200, wholly past the story's end at 0x3100. The fatal error exits the
    // process, so the call needs a death test.
    EXPECT_EXIT(read_page(0x19, page), ::testing::ExitedWithCode(1), "Cannot read the story file at address");
}

TEST_F(BlorbStory, DefaultNamesComeFromTheBlorbFile) {
    start_machine_file(write_file("Game.zblorb", blorb_of(story_image(5).bytes)));
    EXPECT_EQ(std::string(files.default_save_path), temp_dir() + "/Game.sav");
    EXPECT_EQ(std::string(files.default_transcript_path), temp_dir() + "/Game.scr");
    EXPECT_EQ(std::string(files.default_record_path), temp_dir() + "/Game.rec");
}

// --- Blorbs the program refuses: always through fatal, with status 1 ------------

run_result run_on(const std::vector<std::uint8_t>& file) {
    return run_command({corvek_binary(), write_file("refused.zblorb", file)});
}

TEST(BlorbRefusals, NoZCodeStoryIsSaidPlainly) {
    const std::vector<std::uint8_t> story = story_image(5).bytes;
    std::vector<std::uint8_t> pictures_only = blorb_of(story);
    // Only the index entry changes; the story chunk itself stays in the file. A story is therefore
    // found through its Exec entry, not by looking for a chunk of the right type.
    std::copy_n("Pict", 4, pictures_only.begin() + BLORB_EXEC_ENTRY);
    std::vector<std::uint8_t> other_number = blorb_of(story);
    put32(other_number, BLORB_EXEC_ENTRY + 4, 1);
    struct refusal_case {
        std::string rule;
        std::vector<std::uint8_t> file;
        std::string message;
    };
    const refusal_case cases[] = {
        {"a Glulx story", blorb_of(story, "GLUL"), "Glulx story: Corvek plays Z-code stories only"},
        {"another kind of story", blorb_of(story, "TAD3"),
         "Unknown story type in this Blorb file: Corvek plays Z-code stories only"},
        {"pictures only", pictures_only, "No story in this Blorb file"},
        {"no Exec number 0", other_number, "No story in this Blorb file"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.rule);
        const run_result r = run_on(c.file);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "\nFatal error: " + c.message + "\n"); // no program counter before the story runs
        EXPECT_EQ(r.out, "");
    }
}

// Truncations and corrupted lengths and offsets of a good Blorb: every one
// ends through fatal, none reads outside the file.
TEST(BlorbRefusals, DamagedFilesEndThroughFatal) {
    const std::vector<std::uint8_t> good = blorb_of(story_image(5).bytes);
    const std::size_t story_data = BLORB_STORY_CHUNK + 8;
    struct damage_case {
        std::string rule;
        std::vector<std::uint8_t> file;
        std::string message;
    };
    std::vector<damage_case> cases;
    for (std::size_t size : {std::size_t{0}, std::size_t{4}, std::size_t{11}, std::size_t{12}, std::size_t{16},
                             std::size_t{20}, std::size_t{23}, std::size_t{30}, std::size_t{47}, std::size_t{60},
                             std::size_t{70}, story_data - 1, story_data, story_data + 100,
                             story_data + 0x4000, good.size() - 515, good.size() - 1}) {
        // The form length still states the full size, so even a cut behind the complete story, at
        // story_data + 0x4000, counts as damage.
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        // Below 12 bytes it is no Blorb, and too short for a story.
        const std::string too_short =
            "Game file read error: " + temp_dir() + "/refused.zblorb (not a Z-machine story file)";
        cases.push_back({"cut to " + std::to_string(size), cut, size < 12 ? too_short : "Damaged Blorb file"});
    }
    auto with32 = [&](const std::string& rule, std::size_t at, std::uint32_t value,
                      const std::string& message = "Damaged Blorb file") {
        // Each case patches a fresh copy, so damage never adds up.
        std::vector<std::uint8_t> b = good;
        put32(b, at, value);
        cases.push_back({rule, b, message});
    };
    // The correct value is the file size less 8, so this claims just one byte too many.
    with32("form length past the file", 4, static_cast<std::uint32_t>(good.size() - 7));
    // Adding the 8 header bytes in 32 bits would wrap to 7 and seem to fit.
    with32("form length 0xFFFFFFFF", 4, 0xFFFFFFFF);
    with32("form length 0", 4, 0);
    with32("index length past the form", 16, static_cast<std::uint32_t>(good.size()));
    with32("index length 0", 16, 0);
    // The intact index has 3 entries, so a fourth would lie beyond its chunk.
    with32("count beyond the index", BLORB_INDEX_COUNT, 4);
    with32("count 0xFFFFFFFF", BLORB_INDEX_COUNT, 0xFFFFFFFF);
    // An empty index is well formed, hence the different message.
    with32("count 0", BLORB_INDEX_COUNT, 0, "No story in this Blorb file");
    with32("story at 0", BLORB_EXEC_ENTRY + 8, 0);
    with32("story inside the index", BLORB_EXEC_ENTRY + 8, 24);
    with32("story past the file", BLORB_EXEC_ENTRY + 8, static_cast<std::uint32_t>(good.size()));
    // Only 4 of the chunk header's 8 bytes would be left in the file.
    with32("story header past the file", BLORB_EXEC_ENTRY + 8, static_cast<std::uint32_t>(good.size() - 4));
    // Here offset plus 8 wraps to 0 in 32 bits.
    with32("story at 0xFFFFFFF8", BLORB_EXEC_ENTRY + 8, 0xFFFFFFF8);
    // The story is intact, yet a bad offset in another entry still refuses the file.
    with32("picture past the file", BLORB_EXEC_ENTRY + 20, static_cast<std::uint32_t>(good.size() + 2));
    with32("story chunk past the form", BLORB_STORY_CHUNK + 4, static_cast<std::uint32_t>(good.size() - story_data + 1));
    with32("story chunk length 0xFFFFFFFF", BLORB_STORY_CHUNK + 4, 0xFFFFFFFF);
    with32("story chunk shorter than a page", BLORB_STORY_CHUNK + 4, 100, "Cannot read the story file at address 0");
    // The header claims 0x4000 bytes, so loading fails at the first page beyond the chunk; the
    // address is printed in hexadecimal.
    with32("story chunk shorter than its header says", BLORB_STORY_CHUNK + 4, 0x2000,
           "Cannot read the story file at address 2000");
    std::vector<std::uint8_t> no_index = good;
    std::copy_n("RIdy", 4, no_index.begin() + 12);
    cases.push_back({"no index first", no_index, "Damaged Blorb file"});

    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.rule);
        const run_result r = run_on(c.file);
        EXPECT_EQ(r.status, 1);
        // Compares only the start of the message, as more text may follow it.
        EXPECT_EQ(r.err.rfind("\nFatal error: " + c.message, 0), 0u) << r.err;
    }
}

} // namespace
} // namespace corvek::test
