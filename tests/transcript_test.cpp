// The transcript: its two switches, the prompt the first time only, appending
// afterwards, what reaches the file and what never does.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/extern.h"
#include "files/fileio.h"
#include "input/input.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "support/assemble.h"
#include "support/machine.h"
#include "text/text.h"

namespace corvek::test {
namespace {

constexpr std::uint32_t TEXT = 0x0600;

int transcript_bit() { return get_byte(H_FLAGS2_LOW) & 0x01; }
void set_transcript_bit(int on) {
    set_byte(H_FLAGS2_LOW, static_cast<zbyte>((get_byte(H_FLAGS2_LOW) & ~0x01) | on));
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Names are typed relative to a directory of the test's own.
class Transcript : public ::testing::Test {
protected:
    void SetUp() override { start_machine(story_image(5)); }
    void TearDown() override { reset_machine(); }
    test_directory directory;
    int prompts() { return count_of(screen_text(), "Enter a file name."); }
};

TEST_F(Transcript, HeaderBitOpensAtTheNextCharacterWhichStartsTheFile) {
    platform::memory_push_keys("game.scr\r");
    set_transcript_bit(1);
    EXPECT_EQ(output.scripting, 0) << "nothing happens until a character is written";
    write_string("West of House");
    new_line();
    EXPECT_EQ(prompts(), 1);
    EXPECT_EQ(output.scripting, 1);
    EXPECT_EQ(std::string(files.default_transcript_path), "game.scr");
    close_script();
    EXPECT_EQ(transcript_bit(), 0);
    EXPECT_EQ(file_text("game.scr"), "West of House\n");
}

TEST_F(Transcript, StreamTwoPromptsOnceThenAppends) {
    platform::memory_push_keys("\r"); // the default name
    set_print_modes(2, 0);
    set_print_modes(2, 0);
    EXPECT_EQ(prompts(), 1);
    EXPECT_EQ(transcript_bit(), 1);
    write_string("one");
    new_line();
    set_print_modes(-2, 0);
    EXPECT_EQ(transcript_bit(), 0);
    EXPECT_EQ(output.scripting, 0);
    write_string("not copied");
    new_line();

    set_print_modes(2, 0);
    EXPECT_EQ(prompts(), 1) << "the second opening asks nothing";
    EXPECT_EQ(transcript_bit(), 1);
    write_string("two");
    new_line();
    close_script();
    const std::string name = files.default_transcript_path;
    EXPECT_EQ(name.substr(name.size() - 4), ".scr") << "the default from the story name";
    EXPECT_EQ(file_text(name), "one\ntwo\n");
}

TEST_F(Transcript, WhatReachesTheFileAndWhatNeverDoes) {
    platform::memory_push_keys("what.scr\r");
    set_print_modes(2, 0);

    // A typed command line, with its capitals, and a line end.
    set_byte(TEXT, 30);
    set_byte(TEXT + 1, 0);
    platform::memory_push_keys("Open Door\r");
    const zword operands[] = {TEXT};
    read_line(1, operands);

    write_string("a");
    write_char(9);    // tab
    write_char(3);    // a style code
    write_zchar(200); // an extra character: written in UTF-8
    new_line();
    script_string(U"b\u00E9c");
    script_new_line();
    output_line("a screen-direct message");
    select_window(1);
    write_string("upper window");
    select_window(0);
    set_print_modes(-1, 0); // screen off: the transcript still gets the text
    write_string("unseen");
    new_line();
    set_print_modes(1, 0);
    close_script();
    EXPECT_EQ(file_text("what.scr"), "Open Door\na\u00DB\nb\u00E9c\nunseen\n");
}

// The transcript is UTF-8 text: a story's Unicode table may name code points
// that no text holds (surrogates) or control codes (U+0080 to U+009F), and
// those are dropped as the other control codes are.
TEST_F(Transcript, StoryCodePointsNoTextHoldsAreNotWritten) {
    story_image image(5);
    image.word(0x36, 0x0700).word(0x0700, 3).word(0x0706, 0x0710); // header extension
    image.byte(0x0710, 6).word(0x0711, 0xD800).word(0x0713, 0xDFFF).word(0x0715, 0xE000).word(0x0717, 0xE9);
    image.word(0x0719, 0x80).word(0x071B, 0x9F);
    start_machine(image);
    platform::memory_push_keys("points.scr\r");
    set_print_modes(2, 0);
    write_string("a");
    for (zword code = 155; code <= 160; ++code)
        write_zchar(code);
    new_line();
    close_script();
    EXPECT_EQ(file_text("points.scr"), "a\uE000\u00E9\n");
}

TEST_F(Transcript, StoryClearingTheBitClosesBeforeTheNextCharacter) {
    platform::memory_push_keys("clear.scr\r");
    set_format_mode(0); // each character goes to the transcript at once
    set_print_modes(2, 0);
    write_string("kept");
    set_transcript_bit(0);
    write_string("X");
    EXPECT_EQ(output.scripting, 0);
    write_string("dropped");
    new_line();
    EXPECT_EQ(file_text("clear.scr"), "kept");
}

TEST_F(Transcript, FailuresLeaveItOffAndTheNextAttemptAsSpecified) {
    // A name that cannot be created: message, bit clear, the next attempt prompts.
    platform::memory_push_keys("no-dir/t.scr\r");
    set_print_modes(2, 0);
    EXPECT_NE(screen_text().find("Script file create failed"), std::string::npos);
    EXPECT_EQ(transcript_bit(), 0);
    EXPECT_EQ(output.scripting, 0);

    // Declining to overwrite: no message, bit clear, and the next attempt prompts again.
    write_file(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   "/old.scr", {'o', 'l', 'd'});
    platform::clrscr();
    platform::memory_push_keys("old.scr\rn");
    set_print_modes(2, 0);
    EXPECT_EQ(screen_text().find("failed"), std::string::npos);
    EXPECT_EQ(transcript_bit(), 0);
    EXPECT_EQ(file_text("old.scr"), "old");

    platform::clrscr();
    std::filesystem::create_directory("sub");
    platform::memory_push_keys("sub/t.scr\r");
    set_print_modes(2, 0);
    EXPECT_EQ(prompts(), 1);
    EXPECT_EQ(transcript_bit(), 1);
    set_print_modes(-2, 0);

    // The file cannot be reopened for appending: message, bit clear, no prompt.
    std::filesystem::remove_all("sub");
    platform::clrscr();
    set_print_modes(2, 0);
    EXPECT_NE(screen_text().find("Script file open failed"), std::string::npos);
    EXPECT_EQ(prompts(), 0);
    EXPECT_EQ(transcript_bit(), 0);
}

// A transcript or a record to a directory, a FIFO or a device is refused at
// once, with the reason and no overwrite question (the test answers none).
TEST_F(Transcript, NamesThatHoldNoFileAreRefusedAtOnceWithTheReason) {
    std::filesystem::create_directory("dir");
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    struct refused_case {
        std::string name;
        std::string reason;
    };
    const refused_case cases[] = {
        {"dir", "Is a directory"}, {"fifo", "not a regular file"}, {"/dev/null", "not a regular file"}};
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::clrscr();
        platform::memory_push_keys(c.name + "\r");
        set_print_modes(2, 0);
        EXPECT_EQ(output.scripting, 0);
        EXPECT_EQ(transcript_bit(), 0);
        platform::memory_push_keys(c.name + "\r");
        set_print_modes(4, 0);
        EXPECT_EQ(input.recording, 0);
        const std::string shown = screen_text();
        const std::string told = ": " + c.name + " (" + c.reason + ")";
        EXPECT_NE(shown.find("Script file create failed" + told), std::string::npos) << shown;
        EXPECT_NE(shown.find("Record file create failed" + told), std::string::npos) << shown;
        EXPECT_EQ(shown.find("write over"), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_fifo("fifo"));
}

// Exits 7 when, under a file size limit, the first line that cannot be
// written ends the transcript with one message and a clear bit, and the
// lines before it are in the file.
[[noreturn]] void transcript_under_size_limit() {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{40, 40};
    setrlimit(RLIMIT_FSIZE, &limit);
    platform::memory_push_keys("full.scr\r");
    set_print_modes(2, 0);
    for (int i = 0; i < 10; ++i) {
        write_string("line of twenty chars");
        new_line();
    }
    const bool told_once = count_of(screen_text(), "Transcript write failed") == 1;
    const bool off = output.scripting == 0 && transcript_bit() == 0;
    const bool kept = file_text("full.scr").starts_with("line of twenty chars\n");
    _exit(told_once && off && kept ? 7 : 1);
}

TEST_F(Transcript, FirstFailedWriteEndsItWithAMessage) {
    EXPECT_EXIT(transcript_under_size_limit(), ::testing::ExitedWithCode(7), "");
}

// A version 3 story that turns the transcript on itself through its header
// and prints a line.
story_image transcribing_story() {
    story_image image(3);
    image.code(CODE, assemble(3, {{"loadb", 0, H_FLAGS2_LOW, into(0)},
                                  {"or", SP, F2_TRANSCRIPT, into(0)},
                                  {"storeb", 0, H_FLAGS2_LOW, SP},
                                  {"print", text("hello")},
                                  {"new_line"},
                                  {"quit"}}));
    return image;
}

// The prompt's own lines reach the [MORE] point, which redraws the status
// line and so flushes the story's line, whose first character had opened
// the prompt: no second prompt starts, and the line goes out once.
TEST(TranscriptPrompt, OutputDuringThePromptStartsNoOtherPrompt) {
    const test_directory directory;
    start_machine(transcribing_story());
    screen.lines_written = 22; // the 23rd line end of 25 rows pages
    platform::memory_push_keys(" hello.scr\r");
    run();
    EXPECT_EQ(count_of(screen_text(), "Enter a file name."), 1) << screen_text();
    EXPECT_NE(screen_text().find("\nEnter a file name.\n(Default is"), std::string::npos) << screen_text();
    EXPECT_NE(screen_text().find("): hello.scr\nhello"), std::string::npos)
        << "the line once, after the prompt";
    EXPECT_EQ(file_text("hello.scr"), "hello\n");
    reset_machine();
}

// The end of input while the transcript's prompt is open ends the game as
// at any other read, with no transcript and no second prompt.
TEST(TranscriptPrompt, EndOfInputInThePromptEndsTheGame) {
    const std::string dir = temp_dir() + "/prompt-end";
    std::filesystem::create_directory(dir);
    const std::string story = write_file("prompt-end/hello.z3", transcribing_story().bytes);
    struct end_case {
        std::string story;
        std::string input;
    };
    std::vector<end_case> cases = {{story, ""}};
    if (const std::string zork = corpus_path("zork1.z3"); !zork.empty())
        cases.push_back({zork, "script\n"});
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.story);
        const std::string command = "cd '" + dir + "' && exec '" + corvek_binary() + "'";
        const run_result r = run_command({"sh", "-c", command + " '" + c.story + "'"}, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_of(r.out, "Enter a file name."), 1);
        const auto entries =
            std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
        EXPECT_EQ(entries, 1) << "no transcript beside the story";
    }
}

// The transcript reaches the disk whichever way the program ends.
TEST(TranscriptSession, ClosedAtQuitAndAtTheEndOfInput) {
    const std::string story = corpus_path("zork1.z3");
    if (story.empty())
        GTEST_SKIP() << "corpus not beside the checkout";
    const std::string dir = temp_dir() + "/zork-transcript";
    std::filesystem::create_directory(dir);
    struct ending_case {
        std::string input;
        std::string last_text;
    };
    const ending_case cases[] = {
        {"script\nquit.scr\nlook\nquit\ny\n", ">quit\n"},
        {"script\neof.scr\nlook\n", ">look\nWest of House\n"},
    };
    for (const ending_case& c : cases) {
        SCOPED_TRACE(c.input);
        const run_result r = run_command(
            {"sh", "-c", "cd '" + dir + "' && exec '" + corvek_binary() + "' '" + story + "'"}, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string name = c.input.substr(7, c.input.find('\n', 7) - 7);
        const std::string text = file_text(dir + "/" + name);
        EXPECT_NE(text.find(c.last_text), std::string::npos) << text;
    }
}

} // namespace
} // namespace corvek::test
