// Command recording and playback: the entry formats, the refusals, playback
// of lines and keys with the fall back to the keyboard, and a story driven to
// the same end by a recording as by typing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/extern.h"
#include "files/fileio.h"
#include "host/osdepend.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "support/assemble.h"
#include "support/machine.h"
#include "text/text.h"

namespace corvek::test {
namespace {

void write_text(const std::string& name, const std::string& text) {
    std::FILE* f = std::fopen(name.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

bool screen_shows(const std::string& text) { return screen_text().find(text) != std::string::npos; }

// Names are typed relative to a directory of the test's own.
class Record : public ::testing::Test {
protected:
    void SetUp() override { start_machine(story_image(5)); }
    void TearDown() override { reset_machine(); }
    test_directory directory;
    void start_playback(const std::string& name) {
        platform::memory_push_keys(name + "\r");
        open_playback(0); // any operand starts a playback
    }
};

TEST_F(Record, EntriesAreLinesAndOctalKeys) {
    platform::memory_push_keys("cmds.rec\r");
    set_print_modes(4, 0);
    ASSERT_EQ(input.recording, 1);
    EXPECT_EQ(std::string(files.default_record_path), "cmds.rec");
    record_line("open door");
    for (std::int16_t key : {32, 13, 129, 0, 255})
        record_key(key);
    record_line("");
    record_line("Quit");
    set_print_modes(-4, 0);
    EXPECT_EQ(input.recording, 0);
    EXPECT_EQ(file_text("cmds.rec"), "open door\n<40>\n<15>\n<201>\n<0>\n<377>\n\nQuit\n");
}

TEST_F(Record, SecondActivationIsRefusedInItsOwnWords) {
    write_text("play.rec", "look\n");
    struct refusal_case {
        bool replay_first;
        bool second_is_playback;
        std::string message;
    };
    const refusal_case cases[] = {
        {false, false, "Recording or playback are already active."},
        {false, true, "Recording or replaying is already active."},
        {true, false, "Recording or playback are already active."},
        {true, true, "Recording or replaying is already active."},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.message + (c.replay_first ? " (replaying)" : " (recording)"));
        platform::clrscr();
        if (c.replay_first) {
            start_playback("play.rec");
        } else {
            std::filesystem::remove("new.rec");
            platform::memory_push_keys("new.rec\r");
            open_record();
        }
        ASSERT_EQ(c.replay_first ? input.replaying : input.recording, 1);
        if (c.second_is_playback)
            open_playback(1);
        else
            open_record();
        EXPECT_TRUE(screen_shows(c.message));
        EXPECT_EQ(input.recording, c.replay_first ? 0 : 1);
        EXPECT_EQ(input.replaying, c.replay_first ? 1 : 0);
        EXPECT_FALSE(platform::key_waiting()) << "no prompt was shown";
        close_record();
    }
}

TEST_F(Record, FilesThatCannotBeOpenedLeaveItIdle) {
    platform::memory_push_keys("none.rec\r");
    open_playback(0);
    EXPECT_TRUE(screen_shows("Record file open failed"));
    platform::memory_push_keys("no-dir/x.rec\r");
    set_print_modes(4, 0);
    EXPECT_TRUE(screen_shows("Record file create failed"));
    EXPECT_EQ(input.recording, 0);
    EXPECT_EQ(input.replaying, 0);
    EXPECT_EQ(std::string(files.default_record_path).substr(0, 1), "/") << "the default stays the story's";
}

TEST_F(Record, PlaybackServesLinesAndKeysThenTheKeyboard) {
    write_text("play.rec", "look\n<40>\n<201>\nOpen The Door\n<15>\n");
    start_playback("play.rec");
    ASSERT_EQ(input.replaying, 1);
    zbyte buffer[80];
    std::int16_t length = -5;

    EXPECT_EQ(playback_line(80, buffer, length), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "look");
    EXPECT_EQ(playback_key(), 32);
    EXPECT_EQ(playback_key(), 129);
    EXPECT_EQ(playback_line(80, buffer, length), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "Open The Door");
    EXPECT_TRUE(screen_shows("look"));
    EXPECT_TRUE(screen_shows("Open The Door")) << "lines are echoed as typed";
    EXPECT_EQ(playback_key(), 13);
    EXPECT_EQ(input.replaying, 1);

    // The end of the file ends the playback; the caller reads the keyboard.
    EXPECT_EQ(playback_key(), -1);
    EXPECT_EQ(input.replaying, 0);
    EXPECT_EQ(playback_line(80, buffer, length), -1);
}

TEST_F(Record, EntriesOfTheOtherKind) {
    struct kind_case {
        std::string file;
        bool want_key;
        int result;
        std::string line;
        int replaying_after;
    };
    const kind_case cases[] = {
        // A key entry where a line is wanted is the line's text.
        {"<40>\n", false, 10, "<40>", 1},
        // A line where a key is wanted ends the playback.
        {"look\n<40>\n", true, -1, "", 0},
        // A last line without its line end still counts.
        {"quit", false, 10, "quit", 1},
        // An empty file ends at once.
        {"", false, -1, "", 0},
        {"", true, -1, "", 0},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.file);
        write_text("kind.rec", c.file);
        start_playback("kind.rec");
        ASSERT_EQ(input.replaying, 1);
        zbyte buffer[80];
        std::int16_t length = 0;
        if (c.want_key) {
            EXPECT_EQ(playback_key(), c.result);
        } else {
            EXPECT_EQ(playback_line(80, buffer, length), c.result);
            if (c.result == 10) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), c.line);
            }
        }
        EXPECT_EQ(input.replaying, c.replaying_after);
        close_record();
    }
}

// A line longer than the buffer is one command, cut where the buffer ends:
// its tail is no command of its own.
TEST_F(Record, LongLinesAreCutAndStreamMinusFourEndsPlayback) {
    write_text("long.rec", "abcdefg quit\nnext\n");
    start_playback("long.rec");
    zbyte buffer[8];
    std::int16_t length = 0;
    EXPECT_EQ(playback_line(5, buffer, length), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "abcd");
    EXPECT_EQ(playback_line(5, buffer, length), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "next");
    set_print_modes(-4, 0);
    EXPECT_EQ(input.replaying, 0);
    EXPECT_EQ(playback_line(5, buffer, length), -1);
}

// A recorded file name is the name the prompt took, the default filled in,
// as host text: it comes back whole, whatever the width of the screen or the
// characters ZSCII has, and the entry after it stays the next one.
TEST_F(Record, ReplayedFileNamesComeBackWholeAndInStep) {
    const std::string names[] = {
        "game.sav",
        std::string(120, 'd') + "/game.sav",  // a long default path
        "\u0421\u0435\u0439\u0432/\u65e5\u672c.sav", // no ZSCII codes
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        write_text("names.rec", name + "\nlook\n");
        start_playback("names.rec");
        char taken[FILE_NAME_SIZE] = {};
        EXPECT_EQ(get_file_name(taken, "other.sav", FILE_SAVE_READ), 0);
        EXPECT_EQ(std::string(taken), name);
        zbyte buffer[80];
        std::int16_t length = 0;
        EXPECT_EQ(playback_line(80, buffer, length), 10);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "look");
        close_record();
    }
}

// A record file written or edited where lines end in CR LF plays as one
// whose lines end in line feeds: no command or name holds a CR.
TEST_F(Record, CarriageReturnsAreNoPartOfAnEntry) {
    write_text("crlf.rec", "look\r\n<40>\r\ngame.sav\r\nabcd\r\nquit\r");
    start_playback("crlf.rec");
    zbyte buffer[80];
    std::int16_t length = 0;
    EXPECT_EQ(playback_line(80, buffer, length), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "look");
    EXPECT_EQ(playback_key(), 32);
    char name[FILE_NAME_SIZE] = {};
    get_file_name(name, "other.sav", FILE_SAVE_READ);
    EXPECT_EQ(std::string(name), "game.sav");
    EXPECT_EQ(playback_line(5, buffer, length), 10) << "a line that fills the buffer";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "abcd");
    EXPECT_EQ(playback_line(80, buffer, length), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "quit");
}

TEST_F(Record, NoPagingPauseWhileReplaying) {
    write_text("page.rec", "look\n");
    start_playback("page.rec");
    platform::memory_push_keys("z");
    for (int i = 0; i < 60; ++i) {
        write_string("line");
        new_line();
    }
    EXPECT_FALSE(screen_shows("[MORE]"));
    EXPECT_TRUE(platform::key_waiting()) << "no key was taken for a pause";
}

// Exits 7 when, under a file size limit, the first entry that cannot be
// written ends the recording with one message, and the entries before it
// are in the file.
[[noreturn]] void record_under_size_limit() {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{40, 40};
    setrlimit(RLIMIT_FSIZE, &limit);
    platform::memory_push_keys("full.rec\r");
    set_print_modes(4, 0);
    for (int i = 0; i < 10; ++i) {
        record_line("a command of 19 ch");
        record_key(32);
    }
    const std::string screen = screen_text();
    const bool told_once = screen.find("Record write failed") != std::string::npos &&
                           screen.find("Record write failed") == screen.rfind("Record write failed");
    const bool kept = file_text("full.rec").starts_with("a command of 19 ch\n<40>\n");
    _exit(told_once && input.recording == 0 && kept ? 7 : 1);
}

TEST_F(Record, FirstFailedWriteEndsTheRecordingWithAMessage) {
    EXPECT_EXIT(record_under_size_limit(), ::testing::ExitedWithCode(7), "");
}

// --- Record, then replay, a fixture story ---------------------------------------

constexpr std::uint32_t TEXT = 0x0600;
constexpr std::uint32_t PARSE = 0x0680;

// Starts a recording (output stream 4) or a playback (input stream), saves,
// reads a line and a key, ends the recording or playback, quits.
story_image session_story(bool replay) {
    story_image image(5);
    image.byte(TEXT, 40).byte(PARSE, 5);
    // Global n is variable 0x10 + n.
    image.code(CODE, assemble(5, {replay ? instruction("input_stream", 1) : instruction("output_stream", 4),
                                  {"save", into(0x12)},
                                  {"aread", TEXT, PARSE, into(0x10)},
                                  {"read_char", 1, into(0x11)},
                                  {"output_stream", -4},
                                  {"quit"}}));
    return image;
}

// What the session leaves in story memory: globals 0 to 2, the text and parse buffers.
std::vector<zbyte> session_result() {
    std::vector<zbyte> result;
    for (std::uint32_t a = GLOBALS; a < GLOBALS + 6; ++a)
        result.push_back(get_byte(a));
    for (std::uint32_t a = TEXT; a < PARSE + 2 + 4 * 5; ++a)
        result.push_back(get_byte(a));
    return result;
}

TEST_F(Record, ReplayDrivesTheStoryToTheSameEndAsTyping) {
    start_machine(session_story(false));
    platform::memory_push_keys("session.rec\rgame.sav\rTake Lamp\rk");
    run();
    const std::vector<zbyte> typed = session_result();
    EXPECT_EQ(get_word(GLOBALS + 2), 'k');
    EXPECT_EQ(get_word(GLOBALS + 4), 1) << "the save succeeded";
    EXPECT_EQ(file_text("session.rec"), "game.sav\nTake Lamp\n<153>\n");
    EXPECT_FALSE(platform::key_waiting());

    start_machine(session_story(true));
    // Only the record file's name and the overwrite question come from the
    // keyboard; the saved game exists now.
    platform::memory_push_keys("session.rec\ry");
    run();
    EXPECT_EQ(session_result(), typed);
    EXPECT_FALSE(platform::key_waiting());
    EXPECT_TRUE(screen_shows("You are about to write over an existing file."));
    EXPECT_TRUE(screen_shows("Take Lamp"));
    EXPECT_EQ(file_text("session.rec"), "game.sav\nTake Lamp\n<153>\n") << "nothing recorded again";
}

// The line editor takes at most the characters that the playback of a line
// takes, so a command typed to the full is one entry: its line end leaves no
// empty command behind to put the rest of the playback out of step.
TEST_F(Record, CommandThatFillsTheBufferReplaysInStep) {
    start_machine(session_story(false));
    platform::memory_push_keys("session.rec\rgame.sav\r" + std::string(60, 'a') + "\rk");
    run();
    const std::vector<zbyte> typed = session_result();
    ASSERT_EQ(get_word(GLOBALS + 2), 'k');

    start_machine(session_story(true));
    platform::memory_push_keys("session.rec\ry");
    run();
    EXPECT_EQ(session_result(), typed);
    EXPECT_FALSE(platform::key_waiting());
}

} // namespace
} // namespace corvek::test
