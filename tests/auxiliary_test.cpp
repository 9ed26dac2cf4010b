// Save and restore with operands: a story's table written to an auxiliary
// file and read back, names the story may not use, and the prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/extern.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "support/assemble.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

// The tests put ten known bytes and a file name into a version 5 story image, start the machine on
// it and drive save and restore either by calling the handlers directly or, in the last test, as
// opcodes in story code. A save is judged by its result and by the file it leaves, a restore by
// its result and by the table bytes in memory. Files are checked by relative path, so the tests
// count on an empty working directory at the start.
constexpr std::uint32_t TABLE = 0x0400;
constexpr std::uint32_t NAME = 0x0500;
constexpr std::uint32_t OTHER_NAME = 0x0540;
const std::vector<std::uint8_t> CONTENT = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// The name is stored as a length byte followed by its characters, so an empty name is a single
// zero byte and a length above 255 would wrap.
void put_name(story_image& image, std::uint32_t at, const std::string& name) {
    image.byte(at, static_cast<std::uint8_t>(name.size())).text(at + 1, name);
}

// Directory order is unspecified, so the names are sorted before they are compared. Subdirectories
// are listed too, but not what they contain.
std::vector<std::string> files_here() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<zbyte> table_bytes(std::size_t count) {
    return std::vector<zbyte>(memory.datap + TABLE, memory.datap + TABLE + count);
}

class Auxiliary : public ::testing::Test {
protected:
    // May be called again within a test: the table is back to CONTENT and the new name is in
    // place, while files already written stay on disk.
    void start(const std::string& name) {
        story_image image(5);
        put_store_branch(image);
        image.code(TABLE, CONTENT);
        put_name(image, NAME, name);
        start_machine(image);
    }
    void TearDown() override { reset_machine(); }
    // As a member it is destroyed after TearDown, so the machine is reset first.
    test_directory directory;

    // The handler gets the number of operands listed, so {TABLE, 3} passes two, which differs from
    // passing zeros for the rest.
    zword call(void (*handler)(int, const zword*), std::vector<zword> operands) {
        return store_and_branch([&] { handler(static_cast<int>(operands.size()), operands.data()); }).value;
    }
};

TEST_F(Auxiliary, TableGoesToItsFileAndComesBack) {
    start("notes.dat");
    EXPECT_EQ(call(save, {TABLE, 10, NAME, 0}), 1);
    EXPECT_EQ(read_file("notes.dat"), CONTENT);
    EXPECT_FALSE(screen_text().find("Enter a file name.") != std::string::npos) << "no prompt";

    struct read_case {
        zword bytes;
        zword result;
        std::vector<zbyte> table; // the first 12 bytes afterwards
    };
    const read_case cases[] = {
        {10, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}},
        {4, 4, {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}},     // at most the bytes asked for
        {12, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}},  // a shorter file: what it holds
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Cleared before each read, since the table still holds CONTENT and a restore that did
        // nothing would otherwise pass.
        std::fill(memory.datap + TABLE, memory.datap + TABLE + 12, 0);
        EXPECT_EQ(call(restore, {TABLE, c.bytes, NAME, 0}), c.result);
        EXPECT_EQ(table_bytes(12), c.table);
    }
    EXPECT_EQ(call(restore, {TABLE, 10, OTHER_NAME, 0}), 0) << "a name with no file";
    EXPECT_STRNE(files.default_save_path, "notes.dat") << "the game's default stays";
}

TEST_F(Auxiliary, NamesAStoryMayNotUseFailAndWriteNothing) {
    const std::string names[] = {
        "../x", "sub/x", "/tmp/corvek-aux-x", ".hidden", "", std::string(65, 'a'), "a b", "caf\xE9",
        "x\\y",
    };
    // The directory exists so that "sub/x" fails because of its name and not for want of a
    // directory.
    std::filesystem::create_directory("sub");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        start(name);
        EXPECT_EQ(call(save, {TABLE, 10, NAME, 0}), 0);
        EXPECT_EQ(call(restore, {TABLE, 10, NAME, 0}), 0);
        EXPECT_EQ(call(save, {TABLE, 10, NAME, 1}), 0) << "no prompt for a refused name either";
        EXPECT_EQ(screen_text().find("Enter a file name."), std::string::npos);
        EXPECT_EQ(files_here(), std::vector<std::string>{"sub"});
    }
    // files_here does not look inside sub, so a file written there would show only here.
    EXPECT_TRUE(std::filesystem::is_empty("sub"));
    EXPECT_FALSE(std::filesystem::exists("../x"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/corvek-aux-x"));

    // The longest name allowed, and the characters allowed.
    start(std::string(64, 'a'));
    EXPECT_EQ(call(save, {TABLE, 10, NAME, 0}), 1);
    start("Az09.-_");
    EXPECT_EQ(call(save, {TABLE, 10, NAME, 0}), 1);
    EXPECT_EQ(read_file("Az09.-_"), CONTENT);
}

TEST_F(Auxiliary, PromptOffersTheStorysNameAndTakesThePlayersAnswer) {
    start("notes.dat");
    platform::memory_push_keys("Mine.DAT\r");
    EXPECT_EQ(call(save, {TABLE, 10, NAME, 1}), 1);
    EXPECT_NE(screen_text().find("(Default is \"notes.dat\"): Mine.DAT"), std::string::npos) << screen_text();
    EXPECT_EQ(read_file("Mine.DAT"), CONTENT);

    // Enter takes the default; an existing file asks first, and "n" fails.
    platform::memory_push_keys("\r");
    EXPECT_EQ(call(save, {TABLE, 10, NAME, 1}), 1);
    EXPECT_EQ(read_file("notes.dat"), CONTENT);
    // The table now differs from the file, so an overwrite despite the "n" would show as 99 in the
    // first byte.
    memory.datap[TABLE] = 99;
    platform::memory_push_keys("\rn");
    EXPECT_EQ(call(save, {TABLE, 10, NAME, 1}), 0);
    EXPECT_EQ(read_file("notes.dat"), CONTENT);

    memory.datap[TABLE] = 0;
    platform::memory_push_keys("Mine.DAT\r");
    EXPECT_EQ(call(restore, {TABLE, 10, NAME, 1}), 10);
    EXPECT_EQ(table_bytes(10), CONTENT);
}

TEST_F(Auxiliary, NoNameTakesTheStoryFilesAndTablesMustFit) {
    start("notes.dat");
    EXPECT_EQ(call(save, {TABLE, 10, 0, 0}), 1);
    const std::vector<std::string> files = files_here();
    // Stops the test here on a wrong count, because files[0] is read next.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].starts_with("story")) << files[0];
    EXPECT_TRUE(files[0].ends_with(".aux")) << files[0];
    EXPECT_EQ(call(restore, {TABLE, 3}), 3) << "bytes given, name left out";

    // A table past the story, or one to read into beyond dynamic memory.
    EXPECT_EQ(call(save, {0x3FF0, 0x20, NAME, 0}), 0);
    // Ten bytes from DYNAMIC_END - 4 would run six past the end. The file saved above exists, so
    // only the table can make this fail.
    EXPECT_EQ(call(restore, {DYNAMIC_END - 4, 10, 0, 0}), 0);
    EXPECT_EQ(files_here(), files);
}

// The opcodes in a story: a save of a table, a change, the restore, and a
// refused name.
TEST_F(Auxiliary, StoryKeepsATableInAFile) {
    story_image image(5);
    image.code(TABLE, CONTENT);
    put_name(image, NAME, "notes.dat");
    put_name(image, OTHER_NAME, "../x");
    // Global n is variable 0x10 + n.
    start_code(image, {{"save", TABLE, 10, NAME, 0, into(0x11)},
                       {"storeb", TABLE, 0, 99},
                       {"restore", TABLE, 10, NAME, 0, into(0x12)},
                       {"save", TABLE, 10, OTHER_NAME, 0, into(0x13)},
                       {"save", into(0x14)}});
    platform::memory_push_keys("whole.sav\r");
    run();
    EXPECT_EQ(get_word(GLOBALS + 2), 1);
    EXPECT_EQ(get_word(GLOBALS + 4), 10);
    EXPECT_EQ(table_bytes(10), CONTENT);
    EXPECT_EQ(get_word(GLOBALS + 6), 0);
    EXPECT_FALSE(std::filesystem::exists("../x"));
    // Without operands the save is the whole game's, through the prompt.
    EXPECT_EQ(get_word(GLOBALS + 8), 1);
    EXPECT_EQ(read_file("whole.sav").size(), 2048u + DYNAMIC_END);
}

} // namespace
} // namespace corvek::test
