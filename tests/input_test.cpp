// The reading opcodes: read_char and sread/aread with their operand defaults,
// flushes, buffer layouts, lower-casing and timeout routines on the test clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/extern.h"
#include "files/fileio.h"
#include "input/input.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "support/assemble.h"
#include "support/machine.h"
#include "text/text.h"

namespace corvek {
namespace {

using test::if_true;
using test::label;
using test::story_image;
using test::var;

constexpr std::uint32_t TEXT = 0x0600;
constexpr std::uint32_t PARSE = 0x0700;
constexpr std::uint32_t ROUTINE = test::HIGH;
constexpr zword UNTOUCHED = 0xBEEF;

zword global(int n) { return get_word(test::GLOBALS + 2u * static_cast<std::uint32_t>(n)); }

// A story whose first instruction byte is a store to global 3, and whose
// timeout routine counts its calls in global 1, keeps its argument in
// global 2 and returns 0 until it has been called `calls_to_end` times.
story_image input_story(int version, int calls_to_end) {
    story_image image(version);
    image.byte(test::CODE, 0x13); // store byte: global 3
    image.word(test::GLOBALS + 6, UNTOUCHED);
    // Global n is variable 0x10 + n.
    image.code(ROUTINE, test::routine(version, 1,
                                      {{"inc", 0x11},
                                       {"store", 0x12, var(1)},
                                       {"jl", var(0x11), calls_to_end, if_true("more")},
                                       {"rtrue"},
                                       label("more"),
                                       {"rfalse"}}));
    return image;
}

// Characters of the text buffer from the first one up to the zero byte.
std::string buffer_text() {
    const zbyte* p = memory.datap + TEXT + (header.h_type >= 5 ? 2 : 1);
    return reinterpret_cast<const char*>(p);
}

// --- read_char -----------------------------------------------------------------------

TEST(ReadChar, OnlyDeviceOneReadsAKey) {
    story_image image = input_story(5, 1);
    test::start_machine(image);
    platform::memory_push_keys("k");

    const zword device_two[] = {2};
    read_character(1, device_two);
    EXPECT_EQ(global(3), 0);
    EXPECT_TRUE(platform::key_waiting()) << "no key is read for another device";
}

// A key read gives only codes a story can receive: keys without one are
// ignored, without a bell, and the read waits on.
TEST(ReadChar, KeysWithoutACodeAreIgnored) {
    struct key_case {
        int key;
        zword code; // 0: ignored
    };
    const key_case cases[] = {
        {'\t', 0}, {1, 0}, {26, 0}, {31, 0}, {7, 0}, {0x7F, 8}, {platform::key_backspace, 8},
        {platform::key_enter, 13}, {platform::key_escape, 27}, {' ', ' '}, {'~', '~'},
        {platform::key_up, 129}, {platform::key_f1, 133}, {platform::key_keypad_9, 154},
        {0xE9, 170}, // é, through the default table
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.key);
        story_image image = input_story(5, 1);
        test::start_machine(image);
        platform::memory_push_key(c.key);
        platform::memory_push_keys("q");

        const zword operands[] = {1};
        read_character(1, operands);
        EXPECT_EQ(global(3), c.code != 0 ? c.code : 'q');
        EXPECT_EQ(platform::memory_bells(), 0);
    }
}

TEST(ReadChar, FlushKeepsThePartialLine) {
    story_image image = input_story(5, 1);
    test::start_machine(image);
    write_string("Hello");
    screen.lines_written = 7;
    platform::memory_push_keys("k");

    const zword operands[] = {1};
    read_character(1, operands);

    EXPECT_EQ(global(3), 'k');
    EXPECT_EQ(screen.lines_written, 0);
    EXPECT_EQ(output.columns_left, screen.screen_cols - 5) << "the partial line keeps its width";
    EXPECT_NE(test::screen_text().find("Hello"), std::string::npos);
}

struct timed_case {
    const char* rule;
    bool with_routine;
    int calls_to_end;
    std::int64_t key_at_ms;
    int expected_calls;
    zword expected_result;
};

std::ostream& operator<<(std::ostream& out, const timed_case& c) { return out << c.rule; }

class TimedReadChar : public ::testing::TestWithParam<timed_case> {};

TEST_P(TimedReadChar, RunsTheRoutineOncePerPeriod) {
    const timed_case& c = GetParam();
    story_image image = input_story(5, c.calls_to_end);
    test::start_machine(image);
    platform::memory_set_clock(0);
    platform::memory_push_keys("a", c.key_at_ms);

    const zword operands[] = {1, 3, c.with_routine ? image.packed(ROUTINE) : zword{0}};
    read_character(3, operands);

    EXPECT_EQ(global(3), c.expected_result) << c.rule;
    EXPECT_EQ(global(1), c.expected_calls) << c.rule;
    if (c.expected_calls > 0) {
        EXPECT_EQ(global(2), 0) << "the routine gets no argument: its local starts at 0";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Input, TimedReadChar,
    // The time is in tenths: 3 tenths is a call every 300 ms.
    ::testing::Values(timed_case{"a key in time", true, 100, 0, 0, 'a'},
                      timed_case{"routine returning 0 keeps waiting", true, 100, 1000, 3, 'a'},
                      timed_case{"routine returning 1 ends with 0", true, 2, 1000, 2, 0},
                      timed_case{"no routine waits on", false, 1, 2500, 0, 'a'}));

// --- sread / aread -------------------------------------------------------------------

struct limit_case {
    int max_length;
    int cols;
    int margin;
    int accepted; // L - 1
};

TEST(ReadLine, VersionThreeLineIsLimitedAndLowered) {
    // The buffer sets the limit, not the screen: a long line scrolls.
    const limit_case cases[] = {
        {20, 80, 0, 19},
        {100, 40, 0, 99},
        {100, 80, 10, 99},
        {200, 80, 0, 199},
    };
    for (const limit_case& c : cases) {
        story_image image = input_story(3, 1);
        image.byte(TEXT, static_cast<std::uint8_t>(c.max_length));
        image.byte(PARSE, 10);
        image.word(test::GLOBALS + 2, 42); // the score on the status line
        test::start_machine(image, 25, c.cols);
        screen.right_margin = static_cast<std::int16_t>(c.margin);
        // Far more letters than fit: the extra ones are refused, and the last
        // accepted one is taken back so that Enter can end the line.
        std::string typed;
        for (int i = 0; i < 260; ++i)
            typed += static_cast<char>('A' + i % 26);
        platform::memory_push_keys(typed + "\b\r");

        const zword operands[] = {TEXT, PARSE};
        read_line(2, operands);

        std::string expected;
        for (int i = 0; i < c.accepted - 1; ++i)
            expected += static_cast<char>('a' + i % 26);
        EXPECT_EQ(buffer_text(), expected) << c.max_length << " " << c.cols << " " << c.margin;
        EXPECT_EQ(global(3), UNTOUCHED) << "nothing is stored in version 3";
        EXPECT_EQ(pc, test::CODE) << "no store byte is read in version 3";
        EXPECT_EQ(memory.datap[PARSE + 1], 1) << "the line was tokenised";
        EXPECT_NE(test::screen_row(1).find("Score: 42"), std::string::npos)
            << "the status line is redrawn";
    }
}

// A buffer with room for no character still ends its line at Enter (the line
// editor alone would refuse every key but backspace for it), and keeps
// nothing. Byte 0 counts the zero byte before version 5, not from it on.
TEST(ReadLine, BufferWithoutRoomEndsAtEnter) {
    struct room_case {
        int version, max_length;
        std::string kept;
    };
    const room_case cases[] = {{3, 0, ""}, {3, 1, ""}, {5, 0, ""}, {5, 1, "a"}};
    for (const room_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.max_length);
        story_image image = input_story(c.version, 1);
        image.byte(TEXT, static_cast<std::uint8_t>(c.max_length));
        image.text(TEXT + (c.version >= 5 ? 2 : 1), "XX");
        test::start_machine(image);
        platform::set_input_end_handler([] { throw std::runtime_error("the line never ended"); });
        platform::memory_push_keys("ab\r");

        const zword operands[] = {TEXT, 0};
        EXPECT_NO_THROW(read_line(2, operands));
        if (c.version >= 5) {
            EXPECT_EQ(memory.datap[TEXT + 1], c.kept.size());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.datap + TEXT + 2), c.kept.size()),
                      c.kept);
        } else {
            EXPECT_EQ(buffer_text(), c.kept);
        }
    }
    platform::set_input_end_handler(nullptr);
}

TEST(ReadLine, VersionFiveContinuesAfterCharactersAlreadyThere) {
    story_image image = input_story(5, 1);
    image.byte(TEXT, 20).byte(TEXT + 1, 3).text(TEXT + 2, "ABC");
    image.byte(PARSE, 10);
    test::start_machine(image);
    platform::memory_push_keys("De F\r");

    const zword operands[] = {TEXT, PARSE};
    read_line(2, operands);

    EXPECT_EQ(memory.datap[TEXT + 1], 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.datap + TEXT + 2), 8),
              std::string("ABCde f\0", 8))
        << "only the new characters are lowered, and a zero follows";
    EXPECT_EQ(global(3), 13) << "the terminating key: Enter is ZSCII's newline";
    EXPECT_EQ(memory.datap[PARSE + 1], 2);
    EXPECT_EQ(memory.datap[PARSE + 4], 5) << "first word: ABCde";
}

// The player may edit the characters that were there: what the edit
// changed, and everything after it, reaches the story lowered.
TEST(ReadLine, VersionFiveLowersCharactersEditedIntoTheOldOnes) {
    struct edit_case {
        const char* rule;
        std::string earlier; // a line typed before, for the history
        std::vector<int> keys;
        std::string stored;
    };
    const auto text = [](const std::string& s) { return std::vector<int>(s.begin(), s.end()); };
    auto keys = [&](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> all;
        for (const std::vector<int>& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const edit_case cases[] = {
        {"backspaced over and typed again", "", text("\b\b\bNORTH\r"), "north"},
        {"replaced by a line from the history", "TAKE LAMP", keys({{platform::key_up}, text("\r")}),
         "take lamp"},
        {"typed into after the first", "", keys({{platform::key_left, platform::key_left}, text("X\r")}),
         "Axbc"},
        {"left alone", "", text("D\r"), "ABCd"},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.rule);
        story_image image = input_story(5, 1);
        image.byte(TEXT, 20);
        test::start_machine(image);
        const zword operands[] = {TEXT, 0};
        if (!c.earlier.empty()) {
            platform::memory_push_keys(c.earlier + "\r");
            read_line(2, operands);
            pc = test::CODE;
        }
        memory.datap[TEXT + 1] = 3;
        std::memcpy(memory.datap + TEXT + 2, "ABC", 3);
        for (int key : c.keys)
            platform::memory_push_key(key);

        read_line(2, operands);

        EXPECT_EQ(buffer_text(), c.stored);
        EXPECT_EQ(memory.datap[TEXT + 1], c.stored.size());
    }
}

TEST(ReadLine, WithoutParseBufferNothingIsTokenised) {
    story_image image = input_story(5, 1);
    image.byte(TEXT, 20);
    test::start_machine(image);
    // Address 0 taken as a parse buffer would overwrite these.
    const zbyte header[4] = {memory.datap[0], memory.datap[1], memory.datap[2], memory.datap[3]};
    platform::memory_push_keys("go north\r");

    const zword operands[] = {TEXT, 0};
    read_line(2, operands);

    EXPECT_EQ(buffer_text(), "go north");
    EXPECT_EQ(std::vector<zbyte>(memory.datap, memory.datap + 4), std::vector<zbyte>(header, header + 4));
}

TEST(ReadLine, FlushGivesTheNextLineFullWidth) {
    story_image image = input_story(5, 1);
    image.byte(TEXT, 20);
    test::start_machine(image);
    write_string("Prompt>");
    screen.lines_written = 9;
    platform::memory_push_keys("x\r");

    const zword operands[] = {TEXT};
    read_line(1, operands);

    EXPECT_EQ(screen.lines_written, 0);
    EXPECT_EQ(output.columns_left, screen.screen_cols - screen.right_margin);
    EXPECT_NE(test::screen_text().find("Prompt>x"), std::string::npos);
}

struct timed_line_case {
    const char* rule;
    int calls_to_end;
    std::string text;
    zword result;
    int calls;
};

std::ostream& operator<<(std::ostream& out, const timed_line_case& c) { return out << c.rule; }

class TimedReadLine : public ::testing::TestWithParam<timed_line_case> {};

TEST_P(TimedReadLine, TimeoutRoutineKeepsOrEndsTheLine) {
    const timed_line_case& c = GetParam();
    story_image image = input_story(5, c.calls_to_end);
    image.byte(TEXT, 20);
    test::start_machine(image);
    platform::memory_set_clock(0);
    platform::memory_push_keys("Ab", 0);
    platform::memory_push_keys("c\r", 2500);

    const zword operands[] = {TEXT, 0, 10, image.packed(ROUTINE)};
    read_line(4, operands);

    EXPECT_EQ(buffer_text(), c.text) << c.rule;
    EXPECT_EQ(memory.datap[TEXT + 1], c.text.size()) << c.rule;
    EXPECT_EQ(global(3), c.result) << c.rule;
    EXPECT_EQ(global(1), c.calls) << c.rule;
}

INSTANTIATE_TEST_SUITE_P(
    Input, TimedReadLine,
    ::testing::Values(
        timed_line_case{"routine returning 0 continues the line", 100, "abc", 13, 2},
        // A line ended by the routine reads as an empty line ended by key 0.
        timed_line_case{"routine returning 1 empties the line", 1, "", 0, 1}));

TEST(ReadChar, TimeoutRoutineTextShowsAtOnce) {
    // The routine prints "tick" without a line end and asks to go on.
    story_image image = input_story(5, 1);
    image.code(ROUTINE, test::routine(5, 0, {{"print", test::text("tick")}, {"rfalse"}}));
    test::start_machine(image);
    platform::memory_set_clock(0);
    platform::memory_push_keys("a", 500);

    const zword operands[] = {1, 3, image.packed(ROUTINE)};
    read_character(3, operands);

    EXPECT_EQ(global(3), 'a');
    EXPECT_NE(test::screen_text().find("tick"), std::string::npos) << test::screen_text();
}

struct terminator_case {
    const char* rule;
    int version;
    std::vector<std::uint8_t> table; // empty: none
    zword result;
    std::string text;
    std::uint32_t at = 0x0E00;
};

TEST(ReadLine, StoryTerminatingCharactersEndTheLine) {
    const std::vector<terminator_case> cases = {
        {"a listed cursor key ends the line", 5, {131, 0}, 131, "ab"},
        {"255 lists every function key", 5, {255, 0}, 131, "ab"},
        {"a listed function key; the cursor keys still edit", 5, {133, 0}, 133, "ab"},
        {"no table: only Enter ends the line", 5, {}, 13, "acb"},
        {"codes that are no function keys are ignored", 5, {97, 13, 0}, 13, "acb"},
        {"before version 5 there is no table", 3, {131, 0}, UNTOUCHED, "acb"},
        {"a table at the end of the story ends with it", 5, {131}, 131, "ab", 0x3FFF},
    };
    for (const terminator_case& c : cases) {
        SCOPED_TRACE(c.rule);
        story_image image = input_story(c.version, 1);
        image.byte(TEXT, 20);
        if (!c.table.empty()) {
            image.word(0x2E, static_cast<std::uint16_t>(c.at));
            image.code(c.at, c.table);
        }
        test::start_machine(image);
        platform::memory_push_keys("ab");
        platform::memory_push_key(platform::key_left);
        platform::memory_push_key(platform::key_f1);
        platform::memory_push_keys("c\r");

        const zword operands[] = {TEXT, 0};
        read_line(2, operands);

        EXPECT_EQ(buffer_text(), c.text);
        EXPECT_EQ(global(3), c.result);
    }
}

TEST(ReadLine, TypedExtraCharactersArriveAsZsciiAndAreLowered) {
    struct lower_case {
        const char* rule;
        std::vector<std::uint16_t> unicode_table; // empty: the default one
        std::string typed;
        std::string stored;
    };
    const std::vector<lower_case> cases = {
        {"the default table", {}, "ÉCOLE Ärger ŒUVRE ÿ",
         "\xAA" "cole \x9B" "rger \xDC" "uvre \xA6"},
        {"a story's table with both letters", {0x3A9, 0x3C9}, "ΩωΩ", "\x9C\x9C\x9C"},
        {"a capital whose small letter the table lacks", {0x3A9}, "Ω", "\x9B"},
        // The small letter of the dotted capital I is i, not the dotless one.
        {"dotted capital I", {0x130, 0x131}, "İı", "i\x9C"},
        {"the multiplication sign is no capital", {0xD7, 0xF7}, "×÷", "\x9B\x9C"},
    };
    for (const lower_case& c : cases) {
        SCOPED_TRACE(c.rule);
        story_image image = input_story(5, 1);
        image.byte(TEXT, 40);
        if (!c.unicode_table.empty()) {
            image.word(0x36, 0x0D00).word(0x0D00, 3).word(0x0D06, 0x0D10);
            image.byte(0x0D10, static_cast<std::uint8_t>(c.unicode_table.size()));
            for (std::size_t i = 0; i < c.unicode_table.size(); ++i)
                image.word(0x0D11 + 2 * static_cast<std::uint32_t>(i), c.unicode_table[i]);
        }
        test::start_machine(image);
        platform::memory_push_keys(c.typed + "\r");

        const zword operands[] = {TEXT, 0};
        read_line(2, operands);

        EXPECT_EQ(buffer_text(), c.stored);
    }
}

// The timed fixture story: a key read and a line read of 3 tenths each,
// whose routine prints a line of its own every time (and the prompt again
// in the line read), on the test clock. The routine gets no argument, and
// the line goes on after what it printed, shown there once.
TEST(TimedStory, RoutineRunsEveryThreeTenthsAndTheLineIsRedrawn) {
    test::start_machine_file(test::source_path("tests/stories/timed.z5"));
    platform::memory_set_clock(0);
    platform::memory_push_keys("x", 1000);
    platform::memory_push_keys("ab", 1100);
    platform::memory_push_keys("c\r", 2000);
    test::run();
    EXPECT_EQ(test::screen_text(), "Key?\n"
                                   "tick 1\n"
                                   "tick 2\n"
                                   "tick 3\n"
                                   "key 120 after 3 ticks\n"
                                   ">ab\n"
                                   "tick 1\n"
                                   ">ab\n"
                                   "tick 2\n"
                                   ">ab\n"
                                   "tick 3\n"
                                   ">abc\n"
                                   "line [abc] ended by 13 after 3 ticks");
    EXPECT_EQ(platform::memory_clock(), 2000);
}

TEST(ReadLine, BufferPastDynamicMemoryStops) {
    // 100 characters from 0x07F0 would run past dynamic memory at 0x0800,
    // and from 0x0FF0 past the resident part at 0x1000; a buffer in static
    // memory takes nothing either.
    for (zword buffer : {zword{0x07F0}, zword{0x0FF0}, zword{0x0900}}) {
        SCOPED_TRACE(buffer);
        story_image image = input_story(3, 1);
        image.byte(buffer, 100);
        test::start_machine(image);
        platform::memory_push_keys("look\r");
        const zword operands[] = {buffer, 0};
        EXPECT_EXIT(read_line(2, operands), ::testing::ExitedWithCode(1),
                    "Fatal error: Attempted write out of data area");
    }
}

// --- Transcript, record file and playback ---------------------------------------

TEST(ReadLine, TranscriptAndRecordGetTheLineAsTyped) {
    story_image image = input_story(5, 1);
    image.byte(TEXT, 40);
    test::start_machine(image);
    const std::string transcript = test::temp_dir() + "/typed.scr";
    const std::string record = test::temp_dir() + "/typed.rec";
    std::remove(transcript.c_str());
    std::remove(record.c_str());
    std::strcpy(files.default_transcript_path, transcript.c_str());
    files.transcript_named = 1;
    set_byte(H_FLAGS2_LOW, get_byte(H_FLAGS2_LOW) | 0x01);
    std::strcpy(files.default_record_path, record.c_str());
    platform::memory_push_keys("\r"); // the default record file name
    open_record();
    ASSERT_EQ(input.recording, 1);
    platform::memory_push_keys("Take LAMP\rQ");

    const zword line_operands[] = {TEXT, 0};
    read_line(2, line_operands);
    pc = test::CODE;
    const zword key_operands[] = {1};
    read_character(1, key_operands);
    close_record();
    close_script();

    EXPECT_EQ(buffer_text(), "take lamp");
    EXPECT_EQ(global(3), 'Q');
    EXPECT_EQ(test::file_text(record), "Take LAMP\n<121>\n");
    EXPECT_NE(test::file_text(transcript).find("Take LAMP\n"), std::string::npos) << test::file_text(transcript);
}

TEST(ReadLine, PlaybackThenKeyboardInTheSameRead) {
    story_image image = input_story(5, 1);
    image.byte(TEXT, 40);
    test::start_machine(image);
    const std::string record = test::write_file("play.rec", {'G', 'o', ' ', 'N', '\n', '<', '1',
                                                            '7', '0', '>', '\n'});
    std::strcpy(files.default_record_path, record.c_str());
    platform::memory_push_keys("\r");
    open_playback(0);
    ASSERT_EQ(input.replaying, 1);
    platform::memory_push_keys("Look\rk");

    const zword line_operands[] = {TEXT, 0};
    read_line(2, line_operands);
    EXPECT_EQ(buffer_text(), "go n");
    pc = test::CODE;
    const zword key_operands[] = {1};
    read_character(1, key_operands);
    EXPECT_EQ(global(3), 'x') << "key 0170 from the file";

    // The file is used up: this read falls back to the keyboard.
    memory.datap[TEXT + 1] = 0;
    pc = test::CODE;
    read_line(2, line_operands);
    EXPECT_EQ(input.replaying, 0);
    EXPECT_EQ(buffer_text(), "look");
}

} // namespace
} // namespace corvek
