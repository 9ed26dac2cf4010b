// The text console on the memory back-end: cputs with its control bytes,
// wrapping and scrolling, refused windows and cursor moves, block copies,
// and the scripted keyboard and clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"

namespace corvek::platform {
namespace {

std::string trimmed_row(int row) {
    std::string s = memory_row_text(row);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

class ConsoleTest : public ::testing::Test {
protected:
    void start(int rows, int cols) {
        use_memory_console(rows, cols);
        textmode(C80);
        _wscroll = 0; // as the driver runs it; cases that need it on say so
    }
    void TearDown() override { reset_console(); }
};

struct cputs_case {
    const char* rule;
    int rows, cols;
    int left, top, right, bottom; // active window
    int wscroll;
    std::vector<std::string> before; // rows written in the full-screen window first
    int column, row;    // window-relative start of the text under test
    const char* text;
    std::vector<std::string> expected_rows;
    int end_x, end_y; // window-relative cursor afterwards
};

TEST_F(ConsoleTest, CputsControlBytesWrapAndScroll) {
    const std::vector<cputs_case> cases = {
        {"plain text advances", 3, 8, 1, 1, 8, 3, 0, {}, 1, 1, "abc", {"abc", "", ""}, 4, 1},
        {"wrap goes to the left edge of the same row with wrap-scroll off", 3, 5, 1, 1, 5, 3, 0,
         {}, 1, 2, "abcdefg", {"", "fgcde", ""}, 3, 2},
        {"wrap moves down with wrap-scroll on", 3, 5, 1, 1, 5, 3, 1, {}, 1, 2, "abcdefg",
         {"", "abcde", "fg"}, 3, 3},
        {"wrap on the bottom row scrolls with wrap-scroll on", 2, 3, 1, 1, 3, 2, 1, {}, 1, 2,
         "abcd", {"abc", "d"}, 2, 2},
        {"backspace moves left and stops at the window's edge", 2, 8, 3, 1, 8, 2, 0, {}, 1, 1,
         "\bab\bc", {"  ac", ""}, 3, 1},
        {"carriage return goes to the window's left edge", 2, 8, 3, 1, 8, 2, 0, {}, 2, 1,
         "ab\rc", {"  cab", ""}, 2, 1},
        {"line feed keeps the column", 3, 8, 1, 1, 8, 3, 0, {}, 3, 1, "a\nb", {"  a", "   b", ""},
         5, 2},
        {"line feed below the bottom scrolls only the window", 4, 6, 1, 2, 6, 3, 0,
         {"top", "win1", "win2", "bot"}, 1, 2, "x\r\ny\r\nz", {"top", "y", "z", "bot"}, 2, 2},
        {"bell does not move the cursor", 1, 8, 1, 1, 8, 1, 0, {}, 2, 1, "a\ab", {" ab"}, 4, 1},
    };
    for (const cputs_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start(c.rows, c.cols);
        _wscroll = 0;
        for (std::size_t r = 0; r < c.before.size(); ++r) {
            gotoxy(1, static_cast<int>(r) + 1);
            cputs(c.before[r].c_str());
        }
        window(c.left, c.top, c.right, c.bottom);
        _wscroll = c.wscroll;
        gotoxy(c.column, c.row);
        cputs(c.text);
        for (int r = 1; r <= c.rows; ++r)
            EXPECT_EQ(trimmed_row(r), c.expected_rows[static_cast<std::size_t>(r - 1)])
                << "row " << r;
        EXPECT_EQ(wherex(), c.end_x);
        EXPECT_EQ(wherey(), c.end_y);
    }
}

TEST_F(ConsoleTest, CputsDrawsInCurrentColoursAndRingsTheBell) {
    start(2, 4);
    textcolor(14);
    textbackground(1);
    cputs("A\a");
    EXPECT_EQ(memory_cell(1, 1).ch, 'A');
    EXPECT_EQ(memory_cell(1, 1).fg, 14);
    EXPECT_EQ(memory_cell(1, 1).bg, 1);
    EXPECT_EQ(memory_bells(), 1);
    // A scroll blanks the new row in the current colours.
    textbackground(4);
    gotoxy(1, 2);
    cputs("\n");
    EXPECT_EQ(trimmed_row(1), "");
    EXPECT_EQ(memory_cell(2, 3).bg, 4);
}

struct window_case {
    const char* rule;
    int left, top, right, bottom;
    bool accepted;
};

TEST_F(ConsoleTest, WindowRefusesEmptyOrOffScreenRectangles) {
    const std::vector<window_case> cases = {
        {"inside", 2, 3, 10, 5, true},
        {"one cell", 20, 6, 20, 6, true},
        {"whole screen", 1, 1, 20, 6, true},
        {"left beyond right", 5, 1, 4, 6, false},
        {"top beyond bottom", 1, 4, 20, 3, false},
        {"past the right edge", 1, 1, 21, 6, false},
        {"past the bottom", 1, 1, 20, 7, false},
        {"column 0", 0, 1, 20, 6, false},
        {"row 0", 1, 0, 20, 6, false},
    };
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start(6, 20);
        window(3, 2, 8, 4);
        gotoxy(2, 2);
        window(c.left, c.top, c.right, c.bottom);
        text_info info{};
        gettextinfo(&info);
        if (c.accepted) {
            EXPECT_EQ(info.winleft, c.left);
            EXPECT_EQ(info.wintop, c.top);
            EXPECT_EQ(info.winright, c.right);
            EXPECT_EQ(info.winbottom, c.bottom);
            EXPECT_EQ(wherex(), 1);
            EXPECT_EQ(wherey(), 1);
        } else {
            EXPECT_EQ(info.winleft, 3);
            EXPECT_EQ(info.wintop, 2);
            EXPECT_EQ(info.winright, 8);
            EXPECT_EQ(info.winbottom, 4);
            EXPECT_EQ(wherex(), 2);
            EXPECT_EQ(wherey(), 2);
        }
        EXPECT_EQ(info.screenheight, 6);
        EXPECT_EQ(info.screenwidth, 20);
    }
}

TEST_F(ConsoleTest, GotoxyIsWindowRelativeAndRefusesOutside) {
    struct move {
        int column, row;
        int screen_column, screen_row; // where the cursor is afterwards
    };
    const std::vector<move> moves = {
        {1, 1, 3, 2}, {4, 3, 6, 4}, {5, 1, 6, 4}, {1, 4, 6, 4}, {0, 1, 6, 4}, {2, 0, 6, 4},
        {2, 2, 4, 3},
    };
    start(6, 20);
    window(3, 2, 6, 4);
    for (const move& m : moves) {
        SCOPED_TRACE(testing::Message() << "gotoxy(" << m.column << ", " << m.row << ")");
        gotoxy(m.column, m.row);
        EXPECT_EQ(wherex(), m.screen_column - 2);
        EXPECT_EQ(wherey(), m.screen_row - 1);
    }
    cputs("X");
    EXPECT_EQ(memory_cell(3, 4).ch, 'X');
}

TEST_F(ConsoleTest, ClrscrBlanksOnlyTheWindowInCurrentColours) {
    start(3, 5);
    for (int r = 1; r <= 3; ++r) {
        gotoxy(1, r);
        cputs("#####");
    }
    window(2, 2, 4, 3);
    textbackground(2);
    gotoxy(2, 2);
    clrscr();
    EXPECT_EQ(trimmed_row(1), "#####");
    EXPECT_EQ(trimmed_row(2), "#   #");
    EXPECT_EQ(trimmed_row(3), "#   #");
    EXPECT_EQ(memory_cell(3, 4).bg, 2);
    EXPECT_EQ(memory_cell(3, 5).bg, DISPLAY_BG);
    EXPECT_EQ(wherex(), 1);
    EXPECT_EQ(wherey(), 1);
}

TEST_F(ConsoleTest, MovetextCopiesCellsAndRefusesOffScreen) {
    start(4, 6);
    textcolor(3);
    const char* rows[] = {"abcdef", "ghijkl", "mnopqr", "stuvwx"};
    for (int r = 1; r <= 4; ++r) {
        gotoxy(1, r);
        cputs(rows[r - 1]);
    }
    // Overlapping copy one row up, as a scroll does.
    movetext(1, 2, 6, 4, 1, 1);
    EXPECT_EQ(trimmed_row(1), "ghijkl");
    EXPECT_EQ(trimmed_row(2), "mnopqr");
    EXPECT_EQ(trimmed_row(3), "stuvwx");
    EXPECT_EQ(trimmed_row(4), "stuvwx");
    // Overlapping copy down and right.
    movetext(1, 1, 2, 2, 2, 2);
    EXPECT_EQ(trimmed_row(2), "mghpqr");
    EXPECT_EQ(trimmed_row(3), "smnvwx");
    EXPECT_EQ(memory_cell(3, 3).fg, 3);

    // Whole rows down by two: the rows they leave keep what they showed.
    for (int r = 1; r <= 4; ++r) {
        gotoxy(1, r);
        cputs(rows[r - 1]);
    }
    movetext(1, 1, 6, 2, 1, 3);
    EXPECT_EQ(trimmed_row(1), "abcdef");
    EXPECT_EQ(trimmed_row(2), "ghijkl");
    EXPECT_EQ(trimmed_row(3), "abcdef");
    EXPECT_EQ(trimmed_row(4), "ghijkl");
    // Whole rows up by three, past most of themselves.
    movetext(1, 4, 6, 4, 1, 1);
    EXPECT_EQ(trimmed_row(1), "ghijkl");
    EXPECT_EQ(trimmed_row(4), "ghijkl");
    movetext(1, 2, 6, 4, 1, 1);
    EXPECT_EQ(trimmed_row(1) + "|" + trimmed_row(2) + "|" + trimmed_row(3) + "|" + trimmed_row(4),
              "ghijkl|abcdef|ghijkl|ghijkl");

    const std::string before = trimmed_row(1) + trimmed_row(2) + trimmed_row(3) + trimmed_row(4);
    movetext(1, 1, 2, 2, 6, 1);  // target leaves the screen
    movetext(1, 4, 2, 5, 1, 1);  // source leaves the screen
    movetext(3, 1, 2, 2, 1, 1);  // empty source
    movetext(1, 2, 6, 1, 1, 1);  // empty source (rows)
    EXPECT_EQ(trimmed_row(1) + trimmed_row(2) + trimmed_row(3) + trimmed_row(4), before);
}

// The screen takes a new size: the rows above the scrolling region stay,
// the region keeps its rows that end at the cursor, columns are cut or blank.
TEST_F(ConsoleTest, ResizeKeepsTheTopRowsAndTheRegionRowsThatEndAtTheCursor) {
    struct resize_case {
        const char* rule;
        int cursor_row;
        int rows, cols;
        std::vector<std::string> expected;
        int moved, end_row;
    };
    const resize_case cases[] = {
        {"fewer rows: the region's rows up to the cursor", 8, 5, 3, {"r1", "r2", "r6", "r7", "r8"}, -3, 5},
        {"fewer rows, the cursor high in the region: its first rows", 4, 5, 3,
         {"r1", "r2", "r3", "r4", "r5"}, 0, 4},
        {"the cursor in the top rows: the region from its start", 1, 4, 3, {"r1", "r2", "r3", "r4"}, 0, 1},
        {"more rows and columns: blank ones below and to the right", 8, 10, 6,
         {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "", ""}, 0, 8},
        {"fewer rows than the top rows: the region keeps its last row", 8, 2, 3, {"r1", "r8"}, -6, 2},
        {"narrower: rows cut at the right", 8, 8, 1, {"r", "r", "r", "r", "r", "r", "r", "r"}, 0, 8},
    };
    for (const resize_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start(8, 3);
        const char* const texts[] = {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"};
        for (int r = 1; r <= 8; ++r) {
            gotoxy(1, r);
            cputs(texts[r - 1]);
        }
        set_lower_top(3); // rows 1 and 2 are above the region
        textbackground(GREEN);
        gotoxy(2, c.cursor_row);
        EXPECT_EQ(resize_screen(c.rows, c.cols), c.moved);
        text_info info{};
        gettextinfo(&info);
        EXPECT_EQ(std::make_pair(info.screenheight, info.screenwidth), std::make_pair(c.rows, c.cols));
        EXPECT_EQ(std::make_pair(info.winbottom, info.winright), std::make_pair(c.rows, c.cols));
        for (int r = 1; r <= c.rows; ++r)
            EXPECT_EQ(trimmed_row(r), c.expected[static_cast<std::size_t>(r - 1)]) << "row " << r;
        EXPECT_EQ(wherey(), c.end_row);
        EXPECT_EQ(wherex(), std::min(2, c.cols));
        // New cells are blank in the colours in use.
        EXPECT_EQ(memory_cell(c.rows, c.cols).bg, c.rows > 8 || c.cols > 3 ? GREEN : DISPLAY_BG);
    }
}

TEST_F(ConsoleTest, TextmodeTakesTheWholeScreenAndGivesItBack) {
    start(5, 10);
    window(2, 2, 4, 4);
    textcolor(12);
    cputs("x");
    textmode(LASTMODE);
    text_info info{};
    gettextinfo(&info);
    EXPECT_EQ(info.winleft, 1);
    EXPECT_EQ(info.wintop, 1);
    EXPECT_EQ(info.winright, 10);
    EXPECT_EQ(info.winbottom, 5);
    clrscr();
    // Blank in the display's own colours again.
    EXPECT_EQ(memory_cell(2, 2).ch, ' ');
    EXPECT_EQ(memory_cell(2, 2).fg, DISPLAY_FG);
    EXPECT_EQ(memory_cell(2, 2).bg, DISPLAY_BG);
}

int handler_calls = 0;
void count_end() { ++handler_calls; }

TEST_F(ConsoleTest, MemoryKeysArriveAtTheirTimeOnTheTestClock) {
    start(2, 10);
    memory_set_clock(5000);
    memory_push_keys("a");
    memory_push_keys("bc", 7000);
    EXPECT_TRUE(key_waiting());
    EXPECT_EQ(read_key(), 'a');
    EXPECT_FALSE(key_waiting());

    // The wait advances the clock, and stops early when a key becomes due.
    idle_wait(1500);
    EXPECT_EQ(memory_clock(), 6500);
    EXPECT_FALSE(key_waiting());
    idle_wait(1000);
    EXPECT_EQ(memory_clock(), 7000);
    EXPECT_TRUE(key_waiting());
    idle_wait(1000);
    EXPECT_EQ(memory_clock(), 7000);

    // A blocking read of a later key waits for it.
    memory_push_keys("d", 9000);
    EXPECT_EQ(read_key(), 'b');
    EXPECT_EQ(read_key(), 'c');
    EXPECT_EQ(read_key(), 'd');
    EXPECT_EQ(memory_clock(), 9000);

    // An empty queue ends the input: the handler, then Enter.
    handler_calls = 0;
    set_input_end_handler(count_end);
    EXPECT_EQ(read_key(), 13);
    EXPECT_EQ(handler_calls, 1);
    set_input_end_handler(nullptr);
    EXPECT_EQ(read_key(), 13);
    EXPECT_EQ(handler_calls, 1);
}

TEST_F(ConsoleTest, WaitsOnABusyMachineComeLate) {
    start(1, 1);
    memory_set_clock(5000);
    EXPECT_EQ(read_clock(), 5000);
    memory_set_wait_slack(300);
    idle_wait(100);
    EXPECT_EQ(read_clock(), 5400);
    // A key that becomes due ends the wait, which still comes late.
    memory_push_keys("k", 5450);
    idle_wait(100);
    EXPECT_EQ(read_clock(), 5750);
    // With a key waiting there is no wait at all.
    idle_wait(100);
    EXPECT_EQ(read_clock(), 5750);
}

} // namespace
} // namespace corvek::platform

// --- The terminal back-end on a pseudo-terminal ------------------------------------------
namespace corvek::platform {
namespace {

struct pty_run {
    int status;
    std::string report;   // what the child wrote to its report pipe
    std::string terminal; // what it sent to the terminal
};

void drain(int fd, std::string& into, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, wait_ms) > 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        into.append(buffer, static_cast<std::size_t>(n));
        wait_ms = 20;
    }
}

// Runs body in a child whose standard input and output are a 24 by 80
// pseudo-terminal of the given type; each input is typed in one write, a
// pause apart. body writes its findings to the file descriptor it gets.
pty_run run_on_pty(const std::string& term, const std::vector<std::string>& inputs,
                   const std::function<int(int)>& body) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return {-1, "no pseudo-terminal", ""};
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    ioctl(master, TIOCSWINSZ, &size);
    const std::string slave_name = ptsname(master);
    int report[2];
    if (pipe(report) != 0)
        return {-1, "no pipe", ""};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10); // a key that never comes fails the test instead of hanging it
        setsid();
        const int slave = open(slave_name.c_str(), O_RDWR);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(report[1], 2); // notes for the player are reported too
        close(slave);
        close(master);
        close(report[0]);
        setenv("TERM", term.c_str(), 1);
        reset_console();
        _exit(body(report[1]));
    }
    close(report[1]);
    pty_run run{0, "", ""};
    drain(master, run.terminal, 300); // curses starting up
    for (const std::string& input : inputs) {
        if (write(master, input.data(), input.size()) < 0)
            break;
        drain(master, run.terminal, 80); // longer than the wait after a lone Escape
    }
    drain(report[0], run.report, 1000);
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    drain(master, run.terminal, 0);
    close(master);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

void report_line(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0)
        _exit(8);
}

// Takes the terminal and reports every key as its number until 'q'.
int report_keys(int fd) {
    textmode(C80);
    if (current_backend() != backend_kind::terminal)
        return 9;
    for (int key; (key = read_key()) != 'q';)
        report_line(fd, std::to_string(key));
    textmode(LASTMODE);
    return 0;
}

struct sequence_case {
    const char* term;
    const char* typed;
    int key;
};

TEST(TerminalKeys, EscapeSequencesArriveAsTheirKeys) {
    const std::vector<sequence_case> cases = {
        // xterm: its own sequences, normal and application mode, and modifiers
        {"xterm", "\033OH", key_home},         {"xterm", "\033[H", key_home},
        {"xterm", "\033OF", key_end},          {"xterm", "\033[3~", key_delete},
        {"xterm", "\033[2~", key_insert},      {"xterm", "\033[5~", key_page_up},
        {"xterm", "\033[6~", key_page_down},   {"xterm", "\033OA", key_up},
        {"xterm", "\033[B", key_down},         {"xterm", "\033[1;5C", key_right},
        {"xterm", "\033[1;2D", key_left},      {"xterm", "\033OP", key_f1},
        {"xterm", "\033[15~", key_f1 + 4},     {"xterm", "\033[24~", key_f12},
        {"xterm", "\033[3;5~", key_delete},    {"xterm", "\033Op", key_keypad_0},
        {"xterm", "\033Oy", key_keypad_9},     {"xterm", "\033OE", key_keypad_0 + 5},
        // the application keypad's other keys are their characters
        {"xterm", "\033Oj", '*'},              {"xterm", "\033Ok", '+'},
        {"xterm", "\033Om", '-'},              {"xterm", "\033On", '.'},
        {"xterm", "\033Oo", '/'},              {"tmux-256color", "\033Ok", '+'},
        // what tmux and screen send
        {"screen", "\033[1~", key_home},       {"screen", "\033[4~", key_end},
        {"tmux-256color", "\033[1~", key_home}, {"tmux-256color", "\033[4~", key_end},
        {"xterm", "\033[1~", key_home},        {"xterm", "\033[4~", key_end},
        {"xterm-256color", "\033[1~", key_home},
        // the Linux console and rxvt
        {"linux", "\033[[A", key_f1},          {"linux", "\033[[E", key_f1 + 4},
        {"linux", "\033[G", key_keypad_0 + 5}, {"linux", "\033[1~", key_home},
        {"rxvt", "\033[7~", key_home},         {"rxvt", "\033[8~", key_end},
        {"rxvt", "\033[11~", key_f1},          {"rxvt", "\033Oc", key_right},
        // F13 and up (kf13 on) are F1 to F12 with a modifier
        {"linux", "\033[25~", key_f1},         {"linux", "\033[34~", key_f1 + 7},
        {"rxvt", "\033[25~", key_f1},          {"rxvt", "\033[12^", key_f12},
        // keys that print nothing come as their control codes
        {"xterm", "\033", 27},                 {"xterm", "\t", 9},
        {"xterm", "\x0c", 12},                 {"xterm", "\x7f", 8},
        {"xterm", "\r", 13},                   {"xterm", "\xc3\xa9", 0xE9},
    };
    std::map<std::string, std::vector<const sequence_case*>> by_term;
    for (const sequence_case& c : cases)
        by_term[c.term].push_back(&c);
    for (const auto& [term, list] : by_term) {
        SCOPED_TRACE(term);
        std::vector<std::string> typed;
        std::string expected;
        for (const sequence_case* c : list) {
            typed.push_back(c->typed);
            expected += std::to_string(c->key) + "\n";
        }
        typed.push_back("q");
        const pty_run run = run_on_pty(term, typed, report_keys);
        // One line per key, in the order typed.
        std::istringstream got(run.report), want(expected);
        std::string got_line, want_line;
        for (const sequence_case* c : list) {
            std::getline(got, got_line);
            std::getline(want, want_line);
            EXPECT_EQ(got_line, want_line) << "typed " << testing::PrintToString(std::string(c->typed));
        }
        EXPECT_FALSE(std::getline(got, got_line)) << "an extra key: " << got_line;
        // A run that waited for its last key until the alarm: the next would too.
        ASSERT_EQ(run.status, 0);
    }
}

TEST(TerminalKeys, TerminalWithoutCursorAddressingGetsTheStream) {
    const pty_run run = run_on_pty("dumb", {}, [](int fd) {
        int rows = 0, cols = 0;
        display_size(rows, cols);
        report_line(fd, current_backend() == backend_kind::stream ? "stream" : "other");
        return 0;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.report, "corvek: the terminal cannot be used; writing plain text\nstream\n");
}

TEST(TerminalScreen, RedrawSendsTheWholeScreenAgain) {
    const pty_run run = run_on_pty("xterm", {"a", "r", "q"}, [](int fd) {
        textmode(C80);
        gotoxy(5, 3);
        cputs("Lighthouse");
        gotoxy(1, 24);
        cputs("bottom row");
        for (int key; (key = read_key()) != 'q';) {
            if (key == 'r') {
                report_line(fd, "redraw");
                redraw();
            } else {
                report_line(fd, "key");
            }
        }
        textmode(LASTMODE);
        return 0;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.report, "key\nredraw\n");
    // Drawn once at the first read, again at the redraw, and not for the key.
    auto count = [&](const std::string& text) {
        int n = 0;
        for (std::size_t at = run.terminal.find(text); at != std::string::npos;
             at = run.terminal.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Lighthouse"), 2) << testing::PrintToString(run.terminal);
    EXPECT_EQ(count("bottom row"), 2);
}

} // namespace
} // namespace corvek::platform
