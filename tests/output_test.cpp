// The line buffer and its word wrap, seen on the memory console: what reaches
// the screen, and what is still waiting in the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/extern.h"
#include "files/fileio.h"
#include "screen/screen.h"
#include "support/assemble.h"
#include "support/machine.h"
#include "text/text.h"

namespace corvek::test {
namespace {

// A machine is started inside each test, not in a SetUp, because width, version and story differ
// from test to test and many tests start one per case. TearDown runs after failed expectations
// too, so a broken test still ends in reset_machine.
class Output : public ::testing::Test {
protected:
    void TearDown() override { reset_machine(); }

    // A version 5 story on a screen cols wide: the lower window starts at row 1.
    static void start(int cols, int version = 5) { start_machine(story_image(version), 25, cols); }
    // Reads line_fill bytes instead of stopping at a terminator, so control bytes that wait in the
    // buffer, such as the 13 of a line end, are part of the result.
    static std::string buffered() { return utf8(output.line, output.line_fill); }
};

// One text written on a fresh ten-column screen: the two rows it must leave there, and the tail
// that must still sit in the buffer. The rule names the case when an expectation fails.
struct wrap_case {
    std::string text;
    std::string row1;
    std::string row2;
    std::string waiting;
    const char* rule;
};

TEST_F(Output, WrapsAtTheLineWidth) {
    // Text leaves the buffer only when something arrives that no longer fits, so ten letters alone
    // show nothing yet. In "abcd efghi jklmn opqrs" the first ten columns go to row 1 and the
    // space after them is dropped; "jklmn opqrs" would need eleven, so it breaks at its space and
    // "opqrs" waits.
    const wrap_case cases[] = {
        {"abcd efghij", "abcd", "", "efghij", "break at the last space, which is not shown"},
        {"abcdefghij", "", "", "abcdefghij", "a line holds exactly W bytes"},
        {"abcdefghij kl", "abcdefghij", "", "kl", "the space arriving at a full line is dropped"},
        {"abcdefghijkl", "abcdefghij", "", "kl", "a word longer than the line is broken hard"},
        {"ab cd efghij", "ab cd", "", "efghij", "text before an earlier space stays"},
        {"abcd efghi jklmn opqrs", "abcd efghi", "jklmn", "opqrs", "two breaks"},
        {"abcdefghijklmnopqrstuv", "abcdefghij", "klmnopqrst", "uv", "hard breaks repeat"},
    };
    for (const wrap_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start(10);
        write_string(c.text.c_str());
        EXPECT_EQ(screen_row(1), c.row1);
        EXPECT_EQ(screen_row(2), c.row2);
        EXPECT_EQ(buffered(), c.waiting);
    }
}

TEST_F(Output, WidthIsScreenColumnsLessTheRightMargin) {
    start(20);
    // 20 columns less 10 leave a line of 10, so the eleven characters below must break at their
    // space. The flush comes after the margin is set and before any text, when the buffer holds
    // nothing to show.
    screen.right_margin = 10;
    flush_buffer(1);
    write_string("abcd efghij");
    EXPECT_EQ(screen_row(1), "abcd");
    EXPECT_EQ(buffered(), "efghij");
}

TEST_F(Output, NegativeRightMarginStillWrapsAtTheScreenWidth) {
    start(10);
    // Plain subtraction would give 10 + 5 = 15 columns, and the twelve letters would all wait in
    // the buffer. Breaking after ten shows that the width is held to that of the screen.
    screen.right_margin = -5;
    flush_buffer(1);
    write_string("abcdefghijkl");
    EXPECT_EQ(screen_row(1), "abcdefghij");
    EXPECT_EQ(buffered(), "kl");
}

// Style changes take no column: the wrap counts only what prints.
TEST_F(Output, StyleCodesTakeNoColumn) {
    struct style_case {
        const char* rule;
        std::string before, after; // written around a style change
        std::string row1, row2, waiting;
    };
    // Without the style change these are lines of 10, 12 and 11 columns. If the change counted as
    // a column, the first would wrap at its space and "defghij" in the second would no longer fit
    // beside "abc".
    const style_case cases[] = {
        {"a line of ten columns with a style change fits", "a", "bcd efghi\r", "abcd efghi", "", ""},
        {"a word that ends at the margin stays", "abc", "defghij k", "abcdefghij", "", "k"},
        {"the wrap after it", "ab", "cdef ghijk", "abcdef", "", "ghijk"},
    };
    for (const style_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start(10);
        write_string(c.before.c_str());
        set_video_attribute(1);
        write_string(c.after.c_str());
        EXPECT_EQ(screen_row(1), c.row1);
        EXPECT_EQ(screen_row(2), c.row2);
        // The waiting text has to be the tail of the buffer, and bytes in front of it, such as a
        // style code, are accepted. An empty string is found at 0 in any buffer, so the first case
        // asks nothing of the buffer here.
        EXPECT_EQ(buffered().find(c.waiting), c.waiting.empty() ? 0 : buffered().size() - c.waiting.size());
    }
    // A buffer full of style codes shows what it holds and the line goes on.
    start(10);
    write_string("ab");
    // The attribute alternates between 0 and 1 so that each call differs from the one before it.
    // Two letters before and eight after still make exactly ten columns.
    for (int i = 0; i < 100; ++i)
        set_video_attribute(i % 2);
    write_string("cdefghij k");
    EXPECT_EQ(screen_row(1), "abcdefghij");
    EXPECT_EQ(buffered(), "k");
}

// A part of a line flushed (by print_table, a key read, a window change):
// the next word that does not fit goes to the next line whole, unless it is
// longer than a line.
TEST_F(Output, AWordAfterAFlushedPartIsNeverSplit) {
    struct flushed_case {
        const char* rule;
        std::string flushed, text;
        std::string row1, row2, waiting;
    };
    const flushed_case cases[] = {
        {"the line goes on while it fits", "abc", "defghij klm", "abcdefghij", "", "klm"},
        {"a word that does not fit goes on whole", "north. ", "Thexyzw", "north.", "", "Thexyzw"},
        {"and the line after it counts it", "abcde", "fghijkl mnop", "abcde", "fghijkl", "mnop"},
        {"a word longer than a line is broken on its own line", "abcde", "fghijklmnopq", "abcde",
         "fghijklmno", "pq"},
    };
    for (const flushed_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start(10);
        write_string(c.flushed.c_str());
        // Flushing with 0 shows the part without ending the line, and the columns it used stay
        // used. After "abc" seven are left, which "defghij" fills exactly; after "north. " only
        // three are left, so "Thexyzw" moves to row 2 whole.
        flush_buffer(0);
        write_string(c.text.c_str());
        EXPECT_EQ(screen_row(1), c.row1);
        EXPECT_EQ(screen_row(2), c.row2);
        EXPECT_EQ(buffered(), c.waiting);
    }
}

TEST_F(Output, NewLineShowsTheBufferAndRestoresTheWidth) {
    start(10);
    write_string("ab");
    new_line();
    write_string("cd");
    new_line();
    EXPECT_EQ(screen_row(1), "ab");
    EXPECT_EQ(screen_row(2), "cd");
    // Two columns were used by "cd" before the second line end, so a full 10 here means that
    // new_line gave them back.
    EXPECT_EQ(output.line_fill, 0);
    EXPECT_EQ(output.columns_left, 10);
}

TEST_F(Output, UnbufferedTextGoesStraightToTheScreen) {
    start(10);
    set_format_mode(0);
    write_string("abc");
    EXPECT_EQ(screen_row(1), "abc");
    EXPECT_EQ(output.line_fill, 0);
    set_format_mode(1);
    EXPECT_EQ(output.formatting, 1);
}

TEST_F(Output, UpperWindowTextBypassesTheBuffer) {
    start(10);
    set_status_size(2);
    select_window(1);
    write_string("up above");
    EXPECT_EQ(output.line_fill, 0);
    EXPECT_EQ(screen_row(1), "up above");
    // Returning to the lower window must leave buffering on without a call to set_format_mode.
    select_window(0);
    EXPECT_EQ(output.formatting, 1);
}

TEST_F(Output, BufferModeFlushesWhatWaits) {
    // "ab" is still waiting when the opcode runs. Left there, it would appear after later text
    // that goes straight to the screen.
    start_code(story_image(5), {{"print", text("ab")}, {"buffer_mode", 0}}, 25, 10);
    run();
    EXPECT_EQ(screen_row(1), "ab");
    EXPECT_EQ(output.formatting, 0);
}

TEST_F(Output, StreamOneOffKeepsTextOffTheScreen) {
    start(10);
    set_print_modes(-1, 0);
    write_string("ab");
    new_line();
    set_print_modes(1, 0);
    write_string("cd");
    new_line();
    // Row 1 holding "cd" shows that neither "ab" nor its line end moved the cursor while the
    // stream was off.
    EXPECT_EQ(screen_row(1), "cd");
}

TEST_F(Output, BufferingTurnedOnUnderStream3FillsTheLineBuffer) {
    start(10);
    const zword table = 0x0600;
    set_print_modes(3, table);
    set_format_mode(1);
    write_string("abcdefghijk");
    EXPECT_EQ(screen_row(1), "abcdefghij");
    EXPECT_EQ(buffered(), "k");
    // A line end there is the byte 13, even into a full buffer.
    write_string("lmnopqrst");
    new_line();
    EXPECT_EQ(screen_row(2), "klmnopqrst");
    EXPECT_EQ(buffered(), "\r");
    // With buffering off again, 'z' goes to the table. Its count word is 1, so none of the text
    // that passed through the line buffer was stored there.
    set_format_mode(0);
    write_char('z');
    set_print_modes(-3, 0);
    EXPECT_EQ(memory.datap[table], 0);
    EXPECT_EQ(memory.datap[table + 1], 1);
    EXPECT_EQ(memory.datap[table + 2], 'z');
}

TEST_F(Output, SelectingStream3DoesNotFlush) {
    start(10);
    write_string("ab");
    set_print_modes(3, 0x0600);
    // This goes to the table, so the buffer must still hold just "ab" afterwards.
    write_string("cd");
    set_print_modes(-3, 0);
    EXPECT_EQ(screen_row(1), "");
    EXPECT_EQ(buffered(), "ab");
}

TEST_F(Output, TranscriptTakesBufferedTextEvenWithStream1Off) {
    start(10);
    const std::string path = temp_dir() + "/stream2.scr";
    // A file left by an earlier run could otherwise add its text to what is compared below.
    std::remove(path.c_str());
    std::strcpy(files.default_transcript_path, path.c_str());
    files.transcript_named = 1; // reopen without asking
    set_print_modes(2, 0);
    set_print_modes(-1, 0);
    write_string("abcd efghij");
    new_line();
    set_print_modes(-2, 0);
    set_print_modes(1, 0);
    // The file is read only after stream 2 is closed. The wrap at width 10 appears in it as a line
    // end in place of the space.
    const std::vector<std::uint8_t> bytes = read_file(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcd\nefghij\n");
    EXPECT_EQ(screen_row(1), "");
}

// ZSCII 13 is the newline: printed as a character it ends the line, as
// new_line does, wherever the text goes.
TEST_F(Output, PrintedCode13EndsTheLine) {
    struct newline_case {
        const char* rule;
        std::function<void()> setup;
        int first_row;
    };
    const newline_case cases[] = {
        {"buffered lower window", [] {}, 1},
        {"unbuffered lower window", [] { set_format_mode(0); }, 1},
        {"upper window", [] {
             set_status_size(3);
             select_window(1);
         }, 1},
    };
    for (const newline_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start(10);
        c.setup();
        write_string("ab");
        print_character(13);
        write_string("cd");
        // Only the buffered case still has "cd" waiting here; the other two have already shown it.
        flush_buffer(0);
        EXPECT_EQ(screen_row(c.first_row), "ab");
        EXPECT_EQ(screen_row(c.first_row + 1), "cd");
        // The setups change the buffer mode or the window, so the machine is reset before the next
        // case starts.
        reset_machine();
    }
}

TEST_F(Output, PrintedCode0ShowsNothing) {
    struct null_case {
        const char* rule;
        std::function<void()> setup;
    };
    const null_case cases[] = {
        {"buffered lower window", [] {}},
        {"unbuffered lower window", [] { set_format_mode(0); }},
        {"upper window", [] {
             set_status_size(3);
             select_window(1);
         }},
    };
    for (const null_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start(10);
        c.setup();
        write_string("ab");
        print_character(0);
        write_string("cd");
        flush_buffer(0);
        // A 0 that took a column would leave a gap between "ab" and "cd".
        EXPECT_EQ(screen_row(1), "abcd");
        reset_machine();
    }
}

TEST_F(Output, PrintedCode13IsALineEndInTheTranscript) {
    start(10);
    const std::string path = temp_dir() + "/newline.scr";
    std::remove(path.c_str());
    std::strcpy(files.default_transcript_path, path.c_str());
    files.transcript_named = 1; // reopen without asking
    set_print_modes(2, 0);
    write_string("ab");
    print_character(13);
    write_string("cd");
    new_line();
    set_print_modes(-2, 0);
    const std::vector<std::uint8_t> bytes = read_file(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ab\ncd\n");
}

TEST_F(Output, PrintOpcodesInAStory) {
    story_image image(5);
    image.code(0x0600, zstring("cd", 5));
    // print_ret prints its text and a line end, then returns 1. That line end brings "abcdhi" to
    // row 1; the result goes onto the stack as variable 0, where print_num takes it, and the digit
    // waits in the buffer.
    image.code(HIGH, routine(5, 0, {{"print_ret", text("hi")}}));
    start_code(image,
               {{"print", text("ab")}, {"print_addr", 0x0600}, {"call_vs", image.packed(HIGH), into(0)},
                {"print_num", SP}},
               25, 10);
    run();
    EXPECT_EQ(screen_row(1), "abcdhi");
    EXPECT_EQ(buffered(), "1"); // the routine returned 1 after its line end
}

} // namespace
} // namespace corvek::test
