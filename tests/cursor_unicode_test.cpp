// get_cursor, print_unicode and check_unicode, run from a fixture story on
// the memory console.
#include <gtest/gtest.h>

#include <string>

#include "core/extern.h"
#include "platform/console.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

TEST(CursorAndUnicode, FixtureStoryReportsEachOpcode) {
    const test_directory dir;
    start_machine_file(source_path("tests/stories/unicode.z5"));
    platform::memory_push_keys("uni.scr\r");
    run();
    const std::string screen = screen_text();
    // set_cursor 3 7 in the upper window reads back as it was set; in the
    // lower window the buffered "abc" stands before the cursor.
    EXPECT_NE(screen.find("upper 3 7\nabclower 6 4\n"), std::string::npos) << screen;
    // é has a ZSCII code, Ω none, 7 is no character.
    EXPECT_NE(screen.find("uni éΩ?\n"), std::string::npos) << screen;
    EXPECT_EQ(file_text("uni.scr"), "uni éΩ?\n");
    // A table gets ZSCII: é is 170, Ω has no code and is stored as "?".
    EXPECT_NE(screen.find("table3: 170 63 101\n"), std::string::npos) << screen;
    // Accented characters printed into a table read back as the codes
    // printed (ä 155, é 170, œ 220) and print as themselves again.
    EXPECT_NE(screen.find("accents3: 155 170 220 äéœ\n"), std::string::npos) << screen;
    // a and é can be shown and typed, Ω only shown; Delete and a lone
    // surrogate are no characters at all.
    EXPECT_NE(screen.find("check 3 3 1 0 0"), std::string::npos) << screen;
}

TEST(CursorAndUnicode, GetCursorIsIllegalBeforeVersion4) {
    story_image image(3);
    image.code(CODE, {0xF0, 0x3F, 0x01, 0x00, 0xBA}); // get_cursor 0x100; quit
    EXPECT_EXIT(
        {
            start_machine(image);
            run();
        },
        ::testing::ExitedWithCode(1), "Illegal operation");
}

} // namespace
} // namespace corvek::test
