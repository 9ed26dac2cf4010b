// The story file: search, default names, pages, and the header rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/extern.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "support/assemble.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

// Builds small story images in memory, writes them to files and checks what the loader makes of
// them. Inside the test process a story goes through open_story, then read_story_header, and
// read_page only after both; the results are read from the shared globals header, files and
// memory, so state has to be reset between stories. Loads that must fail run inside EXPECT_EXIT,
// whose child process takes the fatal exit and leaves this process untouched. The StartUp tests at
// the end run the built program instead and judge its status and output.
class StoryFile : public ::testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        // The search path comes from the environment, so a value set in the developer's shell
        // could change which file open_story finds.
        unsetenv("INFOCOM_PATH");
    }
    void TearDown() override {
        reset_machine();
        unsetenv("INFOCOM_PATH");
    }
};

// One row per version byte. h_type folds versions 7 and 8 into 5, while GLOBALVER keeps the byte
// itself; length_units is the number of bytes that one unit of the header's length word stands
// for.
struct version_case {
    int version_byte;
    int h_type;
    int scaler;
    int length_units;
    int property_mask;
    int property_size_mask;
};

TEST_F(StoryFile, VersionConstantsByVersionByte) {
    // Version 7 is version 5 with the addresses of version 6.
    const version_case cases[] = {
        {1, 1, 2, 2, 0x1F, 0xE0}, {2, 2, 2, 2, 0x1F, 0xE0}, {3, 3, 2, 2, 0x1F, 0xE0},
        {4, 4, 4, 4, 0x3F, 0x3F}, {5, 5, 4, 4, 0x3F, 0x3F}, {6, 6, 4, 8, 0x3F, 0x3F},
        {7, 5, 4, 8, 0x3F, 0x3F}, {8, 5, 8, 8, 0x3F, 0x3F},
    };
    for (const version_case& c : cases) {
        SCOPED_TRACE(c.version_byte);
        // SetUp runs once per test, not once per row, so without this each story would be opened
        // over the state of the one before.
        reset_machine();
        story_image image(c.version_byte, 0x1000);
        // The two offset words differ so that a mix-up of the routine offset with the string
        // offset shows.
        image.word(0x28, 0x0123).word(0x2A, 0x0456);
        open_story(write_file("v.z", image.bytes).c_str());
        read_story_header(1, 8);
        EXPECT_EQ(header.h_type, c.h_type);
        EXPECT_EQ(header.GLOBALVER, c.version_byte);
        EXPECT_EQ(header.story_scaler, c.scaler);
        EXPECT_EQ(header.length_scaler, c.length_units);
        // The same 0x1000 bytes need a different length word in each group: 0x800 in units of 2,
        // 0x400 in units of 4, 0x200 in units of 8.
        EXPECT_EQ(story_length(), 0x1000u); // the length word in its units
        EXPECT_EQ(header.property_mask, c.property_mask);
        EXPECT_EQ(header.property_size_mask, c.property_size_mask);
        EXPECT_EQ(header.h_start_pc, c.version_byte == 6 ? CODE / 4 : CODE); // version 6: a packed routine
        EXPECT_EQ(header.h_globals_offset, GLOBALS);
        // The offsets of packed routines and strings, in units of 8, only
        // in versions 6 and 7.
        const bool offsets = c.version_byte == 6 || c.version_byte == 7;
        // In version 7 this is 0x10 * 4 + 8 * 0x0123 = 0x958, and the string below is 0x40 +
        // 0x22B0 = 0x22F0. In version 8 both are just 0x10 * 8 = 0x80.
        EXPECT_EQ(routine_address(0x10), 0x10u * c.scaler + (offsets ? 8u * 0x0123 : 0));
        EXPECT_EQ(string_address(0x10), 0x10u * c.scaler + (offsets ? 8u * 0x0456 : 0));
        EXPECT_EQ(memory.datap, nullptr); // the header page is not kept
    }
}

TEST_F(StoryFile, RefusedVersionsEndWithTheHeaderMessage) {
    struct refused {
        int version;
        int flags;
        const char* cause;
    };
    // These texts become part of the regular expression that EXPECT_EXIT matches, which is why the
    // parentheses around them are escaped below.
    const char* const no_story = "not a Z-machine story file";
    const char* const marked = "marked as not playable in its header";
    // Both marked rows have bit 0 of the flags byte set, once alone (1) and once together with bit
    // 1 (3).
    const refused cases[] = {
        {0, 0, no_story}, {9, 0, no_story}, {255, 0, no_story}, {3, 1, marked}, {5, 3, marked},
    };
    for (const refused& r : cases) {
        SCOPED_TRACE(r.version);
        // The image is built as version 3 for each row and then gets its first two bytes replaced,
        // so the version and flags bytes are all that differs between the rows.
        story_image image(3, 0x1000);
        image.byte(0, static_cast<std::uint8_t>(r.version)).byte(1, static_cast<std::uint8_t>(r.flags));
        const std::string path = write_file("bad.z", image.bytes);
        // Both calls belong in the one statement: the story opened in the child process is not
        // open in this one. For the same reason the loop needs no reset between rows.
        EXPECT_EXIT(
            {
                open_story(path.c_str());
                read_story_header(1, 8);
            },
            ::testing::ExitedWithCode(1),
            "\nFatal error: wrong game or version: " + path + " \\(" + r.cause + "\\)\n");
    }
}

TEST_F(StoryFile, StaticMemoryBaseInsideTheHeaderIsRefused) {
    // The header takes bytes 0 to 0x3F, so these are the lowest and the highest base that lie
    // inside it.
    for (std::uint16_t base : {0x00, 0x3F}) {
        SCOPED_TRACE(base);
        story_image image(5, 0x1000);
        image.word(0x0E, base);
        const std::string path = write_file("base.z5", image.bytes);
        EXPECT_EXIT(
            {
                open_story(path.c_str());
                read_story_header(1, 8);
            },
            ::testing::ExitedWithCode(1), "Fatal error: Static memory base inside the story header");
    }
    // The first base past the header must load, which pins the limit from the other side.
    story_image image(5, 0x1000);
    image.word(0x0E, 0x40);
    open_story(write_file("base.z5", image.bytes).c_str());
    read_story_header(1, 8);
    EXPECT_EQ(header.h_restart_size, 0x40);
}

TEST_F(StoryFile, ZeroLengthWordIsCountedFromTheFile) {
    // units is wider than the header's 16-bit word because a counted length can reach 0x10000.
    struct length_case {
        int version;
        std::size_t bytes;
        std::uint32_t units;
    };
    // The expected units are the file's size divided by the version's unit, rounded down: 1000 / 2
    // = 500, 1000 / 4 = 250, 0x20000 / 2 = 0x10000 and 0x7FFF8 / 8 = 0xFFFF.
    const length_case cases[] = {
        {3, 1000, 500},
        {5, 1000, 250},
        {3, 0x20000, 0x10000},        // more than 16 bits hold
        {5, 0x40000 + 3, 0x10000},    // no story is longer: the rest is not counted
        {8, 0x7FFF8, 0xFFFF},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        reset_machine();
        story_image image(c.version, c.bytes);
        // A zero in the length word at 0x1A is what makes the loader count from the file.
        image.word(0x1A, 0);
        open_story(write_file("len.z", image.bytes).c_str());
        read_story_header(1, 8);
        EXPECT_EQ(header.h_file_size, c.units);
    }
}

// A story of 128 KB whose header gives no length: verify sums all of it, and
// a save is not refused for a program counter past 64K units of length.
TEST_F(StoryFile, LongStoryWithoutALengthWordVerifiesAndSaves) {
    const test_directory directory;
    story_image image(3, 0x20000);
    // A nonzero byte close to the end of the file: a sum that stopped early would miss the 0xFF
    // and verify would fail.
    image.byte(0x1FFF0, 0xFF);
    // Each store is reached only through the branch before it. If verify or save fails, the quit
    // that follows it ends the run and the later globals are not written.
    image.code(CODE, assemble(3, {{"verify", if_true("verified")},
                                  {"quit"},
                                  label("verified"),
                                  {"store", 16, 1},
                                  {"save", if_true("saved")},
                                  {"quit"},
                                  label("saved"),
                                  {"store", 17, 1},
                                  {"quit"}}));
    // The checksum covers the bytes from 64 on, modulo 0x10000. It has to be taken after the code
    // is in place; the two header words written next lie below 64 and do not change it.
    std::uint16_t sum = 0;
    for (std::size_t i = 64; i < image.bytes.size(); ++i)
        sum = static_cast<std::uint16_t>(sum + image.bytes[i]);
    image.word(0x1C, sum).word(0x1A, 0);
    start_machine(image);
    // The keys must be queued before run(), since the save instruction asks for the file name
    // while the story is running.
    platform::memory_push_keys("long.sav\r");
    run();
    // Variable 16 is the first global, at GLOBALS, and variable 17 the word after it.
    EXPECT_EQ(get_word(GLOBALS), 1) << "verified";
    EXPECT_EQ(get_word(GLOBALS + 2), 1) << "saved";
    EXPECT_EQ(read_file("long.sav").size(), 2048u + DYNAMIC_END);
}

TEST_F(StoryFile, DefaultNamesReplaceTheExtensionOfTheFilesOwnName) {
    struct name_case {
        const char* story;
        const char* save;
        const char* transcript;
        const char* record;
    };
    // Only a dot after the last slash starts an extension. The dots in "../mygame" and
    // "dir.d/zork1" belong to directories and stay, and "c.d.z5" loses just its last part.
    const name_case cases[] = {
        {"MYGAME.DAT", "MYGAME.sav", "MYGAME.scr", "MYGAME.rec"},
        {"games/mygame", "games/mygame.sav", "games/mygame.scr", "games/mygame.rec"},
        {"../mygame", "../mygame.sav", "../mygame.scr", "../mygame.rec"},
        {"dir.d/zork1", "dir.d/zork1.sav", "dir.d/zork1.scr", "dir.d/zork1.rec"},
        {"a.b/c.d.z5", "a.b/c.d.sav", "a.b/c.d.scr", "a.b/c.d.rec"},
        {"game.zblorb", "game.sav", "game.scr", "game.rec"},
    };
    for (const name_case& c : cases) {
        set_names(c.story);
        EXPECT_STREQ(files.default_save_path, c.save);
        EXPECT_STREQ(files.default_transcript_path, c.transcript);
        EXPECT_STREQ(files.default_record_path, c.record);
    }
}

TEST_F(StoryFile, LongPathsKeepTheirWholeNameAndQuetzalSavesTheirExtension) {
    // The stem is 100 + 1 + 200 = 301 characters, so a name cut at 255 would fail the comparison.
    const std::string stem = std::string(100, 'x') + "/" + std::string(200, 'y');
    set_names((stem + ".z5").c_str());
    EXPECT_EQ(std::string(files.default_save_path), stem + ".sav");
    EXPECT_EQ(std::string(files.default_record_path), stem + ".rec");
    // This must be set before set_names, which makes the default names. It changes the extension
    // of the save name, not that of the transcript.
    files.use_quetzal = 1;
    set_names("dir/game.z5");
    EXPECT_STREQ(files.default_save_path, "dir/game.qzl");
    EXPECT_STREQ(files.default_transcript_path, "dir/game.scr");
}

TEST_F(StoryFile, SearchPathSkipsEmptyEntriesAndKeepsBareDefaultNames) {
    const std::string dir = temp_dir() + "/stories";
    std::filesystem::create_directories(dir);
    story_image image(3, 0x1000);
    write_file("stories/found.z3", image.bytes);
    // Empty entries stand at the start, in the middle and at the end, along with a directory that
    // does not exist; the search has to get past them to the one that holds the story.
    const std::string search = ";;" + temp_dir() + "/nothing-here;;" + dir + ";;";
    setenv("INFOCOM_PATH", search.c_str(), 1);
    open_story("found.z3");
    read_story_header(1, 8);
    EXPECT_EQ(header.h_type, 3);
    // The default name follows the name as given, not the directory in which the search found the
    // story.
    EXPECT_STREQ(files.default_save_path, "found.sav");
}

TEST_F(StoryFile, MissingStoryEndsWithNotFound) {
    EXPECT_EXIT(open_story("/nonexistent/story.z5"), ::testing::ExitedWithCode(1),
                "Fatal error: Game file not found: /nonexistent/story.z5 \\(No such file or directory\\)\n");
    // The name as given, and its own cause, after the search.
    setenv("INFOCOM_PATH", ";/nonexistent;;", 1);
    EXPECT_EXIT(open_story("story.z5"), ::testing::ExitedWithCode(1),
                "Fatal error: Game file not found: story.z5 \\(No such file or directory\\)\n");
    // A directory of the search that has the name, but as a folder, is the cause.
    std::filesystem::create_directories(temp_dir() + "/search/story.z5");
    setenv("INFOCOM_PATH", (temp_dir() + "/search").c_str(), 1);
    EXPECT_EXIT(open_story("story.z5"), ::testing::ExitedWithCode(1),
                "Fatal error: Game file not found: story.z5 \\(Is a directory\\)\n");
}

TEST_F(StoryFile, FileShorterThanAPageIsRefusedAtTheHeader) {
    // 400 bytes do not fill the first 512-byte page. A short page is accepted at the end of a
    // story, but not for the page that holds the header.
    story_image image(3, 400);
    const std::string path = write_file("short.z3", image.bytes);
    EXPECT_EXIT(
        {
            open_story(path.c_str());
            read_story_header(1, 8);
        },
        ::testing::ExitedWithCode(1), "Fatal error: Cannot read the story file at address 0\n");
}

TEST_F(StoryFile, ShortLastPageIsReadUpToTheStoryEnd) {
    story_image image(3, 1000);
    // Page 1 starts at byte 512, so these are the first byte of the page and, at 999 - 512 = 487,
    // the last one that the file holds.
    image.byte(999, 0xAB).byte(512, 0xCD);
    open_story(write_file("partial.z3", image.bytes).c_str());
    read_story_header(1, 8);
    zbyte page[512];
    // Filled with 0xFF so that a zero after the read proves that read_page cleared the rest.
    std::fill(std::begin(page), std::end(page), 0xFF);
    read_page(1, page);
    EXPECT_EQ(page[0], 0xCD);
    EXPECT_EQ(page[487], 0xAB);
    EXPECT_EQ(page[488], 0); // beyond the story: cleared, not left over
    // Page 2 would start at 1024, wholly past the 1000 bytes, so there is nothing to read.
    EXPECT_EXIT(read_page(2, page), ::testing::ExitedWithCode(1), "Cannot read the story file at address");
}

TEST_F(StoryFile, WholePagesAcceptNoShortRead) {
    story_image image(3, 1024);
    open_story(write_file("whole.z3", image.bytes).c_str());
    read_story_header(1, 8);
    zbyte page[512];
    read_page(1, page);
    // The file ends exactly where page 2 would start. A read of no bytes must be fatal and not
    // pass for a short last page.
    EXPECT_EXIT(read_page(2, page), ::testing::ExitedWithCode(1), "Cannot read the story file at address");
}

TEST_F(StoryFile, PaddedFileReadsFullPagesBeyondTheStoryLength) {
    story_image image(3, 1536);
    // The length word says 1000 bytes in a file of three full pages. Byte 1100 lies past the
    // story's length but within the file, in page 2, which starts at 1024.
    image.word(0x1A, 1000 / 2).byte(1100, 0x5A);
    open_story(write_file("padded.z3", image.bytes).c_str());
    read_story_header(1, 8);
    zbyte page[512];
    read_page(2, page);
    EXPECT_EQ(page[1100 - 1024], 0x5A);
}

// The program itself on files it cannot play: the message with the file's
// name and the cause, no program counter (none has run), and status 1.
TEST(StartUp, BadStoriesEndTheProgramWithTheirFatalMessage) {
    story_image version9(3, 1024);
    version9.byte(0, 9);
    const std::string bin = corvek_binary();
    // Saved games of the demo story, in both formats, made by the program.
    const std::string own = temp_dir() + "/demo.sav", quetzal = temp_dir() + "/demo.qzl";
    // ASSERT, not EXPECT: without these files the rows for saved games below would test a missing
    // file instead.
    ASSERT_EQ(run_command({bin, source_path("stories/demo.z5")}, "save\n" + own + "\n").status, 0);
    ASSERT_EQ(run_command({bin, "-q", source_path("stories/demo.z5")}, "save\n" + quetzal + "\n").status, 0);
    ASSERT_TRUE(std::filesystem::is_regular_file(own) && std::filesystem::is_regular_file(quetzal));
    const std::string folder = temp_dir() + "/a-folder.z5";
    std::filesystem::create_directories(folder);
    struct start_case {
        std::string path;
        std::string message;
        std::string cause;
    };
    // The 6-byte and empty files fail as read errors, while 700 bytes of 'x' are enough to reach
    // the version check, where 'x' (120) is no version.
    std::vector<start_case> cases = {
        {temp_dir() + "/no-such-story.z5", "Game file not found", "No such file or directory"},
        {folder, "Game file not found", "Is a directory"},
        {write_file("notes.txt", {'H', 'e', 'l', 'l', 'o', '\n'}), "Game file read error",
         "not a Z-machine story file"},
        {write_file("empty.z5", {}), "Game file read error", "not a Z-machine story file"},
        {write_file("text.z5", std::vector<std::uint8_t>(700, 'x')), "wrong game or version",
         "not a Z-machine story file"},
        {own, "wrong game or version", "not a Z-machine story file"},
        {quetzal, "wrong game or version", "not a Z-machine story file"},
        {write_file("nine.z9", version9.bytes), "wrong game or version", "not a Z-machine story file"},
    };
    if (geteuid() != 0) { // root reads any file
        const std::string locked = write_file("locked.z5", story_image(5).bytes);
        // Replaces all of the file's permissions, so the owner can write the file but no longer
        // read it.
        std::filesystem::permissions(locked, std::filesystem::perms::owner_write);
        cases.push_back({locked, "Game file not found", "Permission denied"});
    }
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.path);
        run_result r = run_command({bin, c.path});
        EXPECT_EQ(r.status, 1);
        // Compared as a whole, not searched, so extra output before or after the message fails
        // too.
        EXPECT_EQ(r.err, "\nFatal error: " + c.message + ": " + c.path + " (" + c.cause + ")\n");
        EXPECT_EQ(r.out, "");
    }
}

// Real stories of versions 3 and 5 start and run their first instructions.
TEST(StartUp, RealStoriesReachTheInstructionLoop) {
    for (const std::string& story : {source_path("stories/demo.z5"), corpus_path("zork1.z3")}) {
        // An empty path means the story is not available here; it is skipped and does not fail the
        // test.
        if (story.empty())
            continue;
        SCOPED_TRACE(story);
        // The second line answers the question that follows quit.
        run_result r = run_command({corvek_binary(), story}, "quit\ny\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Exit status 0 alone would not show that the story printed its opening text.
        EXPECT_NE(r.out.find("Release"), std::string::npos) << r.out;
    }
}

} // namespace
} // namespace corvek::test
