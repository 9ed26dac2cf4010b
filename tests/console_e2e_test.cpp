// The built program on its two real back-ends: on pipes (what a script reads
// on standard output) and in a real terminal inside a detached tmux session.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/assemble.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Splits the screen, prints in the upper window, then in the lower window
// reads a line between two prints and quits.
std::string lower_window_story() {
    story_image image(5);
    image.byte(0x0400, 20); // text buffer
    image.byte(0x0500, 4);  // parse buffer
    image.code(CODE, assemble(5, {{"split_window", 1},
                                  {"set_window", 1},
                                  {"print", text("upper")},
                                  {"set_window", 0},
                                  {"print", text("hello")},
                                  {"new_line"},
                                  {"aread", 0x0400, 0x0500, into(0x10)},
                                  {"print", text("bye")},
                                  {"new_line"},
                                  {"quit"}}));
    return write_file("lower.z5", image.bytes);
}

TEST(StreamConsole, ScriptReadsTheLowerWindow) {
    struct stream_case {
        const char* rule;
        std::string input;
        std::string output;
    };
    const std::vector<stream_case> cases = {
        // After quit the story just ends: no exit prompt waits on a pipe.
        // The upper window's row comes before the input, after the lower
        // window's finished lines.
        {"a line end is Enter", "look\n", "hello\nupper\nlook\nbye\n"},
        {"CRLF is one Enter", "look\r\nmore\r\n", "hello\nupper\nlook\nbye\n"},
        {"input ending mid-story ends the program cleanly", "", "hello\nupper\n"},
        {"a last line without a line end is shown but never entered", "lo", "hello\nupper\nlo\n"},
    };
    const std::string story = lower_window_story();
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.rule);
        const run_result r = run_command({corvek_binary(), story}, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.output);
    }
}

// On a pipe the rows of the upper window that changed since the last input
// are written before the next one, top row first, once each (version 4 on);
// with -S, the status line of versions 1 to 3 before each input.
TEST(StreamConsole, UpperWindowRowsThatChangedComeBeforeEachInput) {
    story_image image(5);
    image.byte(0x0400, 20).byte(0x0500, 4); // text and parse buffers
    const std::vector<std::uint8_t> upper = {0xEB, 0x7F, 0x01};        // set_window 1
    const std::vector<std::uint8_t> lower = {0xEB, 0x7F, 0x00};        // set_window 0
    const std::vector<std::uint8_t> read = {0xE4, 0x0F, 0x04, 0x00, 0x05, 0x00, 0x10}; // aread
    auto at_row = [](std::uint8_t row) { return std::vector<std::uint8_t>{0xEF, 0x5F, row, 0x01}; };
    const std::vector<std::uint8_t> code =
        std::vector<std::uint8_t>{0xEA, 0x7F, 0x03} + upper + at_row(3) + std::vector<std::uint8_t>{0xB2} +
        zstring("third", 5) + at_row(1) + std::vector<std::uint8_t>{0xB2} + zstring("top", 5) + lower + read +
        upper + at_row(3) + std::vector<std::uint8_t>{0xB2} + zstring("fourth", 5) + lower + read +
        read + std::vector<std::uint8_t>{0xBA};
    image.code(CODE, code);
    const run_result r = run_command({corvek_binary(), write_file("upper.z5", image.bytes)}, "a\nb\nc\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "top\nthird\na\nfourth\nb\nc\n");

    story_image v3(3);
    v3.byte(0x0400, 20).byte(0x0500, 4);
    v3.code(CODE, {0xE4, 0x0F, 0x04, 0x00, 0x05, 0x00, 0xE4, 0x0F, 0x04, 0x00, 0x05, 0x00, 0xBA}); // sread twice
    const std::string story3 = write_file("status.z3", v3.bytes);
    const run_result plain = run_command({corvek_binary(), story3}, "look\nlook\n");
    EXPECT_EQ(plain.out, "look\nlook\n");
    const run_result status = run_command({corvek_binary(), "-S", story3}, "look\nlook\n");
    const std::string line = status.out.substr(0, status.out.find('\n') + 1);
    EXPECT_NE(line.find("Score: 0"), std::string::npos) << status.out;
    EXPECT_EQ(status.out, line + "look\n" + line + "look\n");

    // The interpreter's own questions are no input of the story's: the
    // status line waits for the story's next read.
    story_image saving(3);
    saving.byte(0x0400, 20).byte(0x0500, 4);
    saving.code(CODE, {0xE4, 0x0F, 0x04, 0x00, 0x05, 0x00, // sread
                       0xB5, 0xC2,                         // save ?(on)
                       0xE4, 0x0F, 0x04, 0x00, 0x05, 0x00, 0xBA});
    const std::string prompting = write_file("prompt.z3", saving.bytes);
    const run_result saved = run_command({corvek_binary(), "-S", prompting}, "save\n\nlook\n");
    EXPECT_EQ(saved.out, line + "save\nEnter a file name.\n(Default is \"" + temp_dir() +
                             "/prompt.sav\"): \n" + line + "look\n");
}

// A quotation box as Inform draws it: the upper window made taller, the box
// drawn there, the window made one row again at once. The rows it gives up
// go out then, those drawn since the last input, as far as drawn: not what
// the lower window had left in them before.
TEST(StreamConsole, RowsTheUpperWindowGivesUpGoOutWhenDrawnSinceTheLastInput) {
    story_image image(5);
    image.byte(0x0400, 20).byte(0x0500, 4);
    image.code(CODE, assemble(5, {{"split_window", 1},
                                  {"set_window", 1},
                                  {"print", text("status")},
                                  {"set_window", 0},
                                  {"print", text("lower one")},
                                  {"new_line"},
                                  {"print", text("lower two")},
                                  {"new_line"},
                                  {"print", text("lower three, a longer line")},
                                  {"new_line"},
                                  {"split_window", 4},
                                  {"set_window", 1},
                                  {"set_cursor", 3, 8},
                                  {"print", text("quote")},
                                  {"set_cursor", 4, 8},
                                  {"print", text("-- author")},
                                  {"set_window", 0},
                                  {"split_window", 1},
                                  {"print", text("after")},
                                  {"new_line"},
                                  {"aread", 0x0400, 0x0500, into(0x10)},
                                  {"quit"}}));
    const run_result r = run_command({corvek_binary(), write_file("box.z5", image.bytes)}, "x\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "lower one\nlower two\nlower three, a longer line\nquote\n-- author\nafter\nstatus\nx\n");
}

// The Inform library draws its status line in the upper window without
// splitting again: on a screen never split, and after clearing the screen
// (which unsplits it) with a status line of two rows. Its rows go out as
// the upper window's, and the prompt drawn before them stays one line.
TEST(StreamConsole, StatusLineDrawnOnAnUnsplitScreenIsTheUpperWindows) {
    story_image image(5);
    image.byte(0x0400, 20).byte(0x0500, 4);
    std::vector<instruction> code;
    // A line, the prompt, the status line of one or two rows, the read.
    auto turn = [&code](const char* said, const char* first, const char* second) {
        code.insert(code.end(), {{"print", text(said)}, {"new_line"}, {"print", text(">")},
                                 {"set_window", 1}, {"set_cursor", 1, 1}, {"print", text(first)}});
        if (second != nullptr)
            code.insert(code.end(), {{"set_cursor", 2, 1}, {"print", text(second)}});
        code.insert(code.end(), {{"set_window", 0}, {"aread", 0x0400, 0x0500, into(0x10)}});
    };
    turn("one", "status", nullptr);
    code.push_back({"split_window", 2});
    turn("two", "castle", "exits");
    code.push_back({"erase_window", -1});
    turn("cleared", "garden", "doors");
    code.push_back({"quit"});
    image.code(CODE, assemble(5, code));
    const run_result r = run_command({corvek_binary(), write_file("unsplit.z5", image.bytes)}, "a\nb\nc\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "one\nstatus\n>a\ntwo\ncastle\nexits\n>b\ncleared\ngarden\ndoors\n>c\n");
}

// A command as long as the story's buffer takes, far longer than the row:
// the story gets it whole (the demo's buffer takes 120 characters).
TEST(StreamConsole, LongCommandIsTakenWhole) {
    const run_result r = run_command({corvek_binary(), source_path("stories/demo.z5")},
                                     std::string(118, ' ') + "e\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Fisherman's Shed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("I beg your pardon?"), std::string::npos) << r.out;
}

// On a pipe the header claims no colours, bold or italic (Flags 1 bits 0,
// 2 and 3), so that a story writes its emphasis another way; fixed pitch
// and timed input stay.
TEST(StreamConsole, HeaderClaimsNoColoursOrStyles) {
    story_image image(5);
    image.code(CODE, {0x10, 0x00, 0x01, 0x00, // loadb 0 1 -> sp
                      0xE6, 0xBF, 0x00,       // print_num sp
                      0xBA});                 // quit
    const run_result r = run_command({corvek_binary(), write_file("flags.z5", image.bytes)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "144\n") << "fixed pitch and timed input only";
}

// What the story printed before a fatal error reaches a script, the
// unfinished last line too; the message goes to standard error.
TEST(StreamConsole, TextBeforeAFatalErrorIsWritten) {
    story_image image(5);
    image.code(CODE, assemble(5, {{"print", text("first")}, {"new_line"}, {"print", text("last")}}) +
                         std::vector<std::uint8_t>{0xBE, 0x05}); // no such opcode
    const std::string story = write_file("fatal.z5", image.bytes);
    const run_result r = run_command({corvek_binary(), story}, "look\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "first\nlast\n");
    EXPECT_EQ(r.err.rfind("\nFatal error: Illegal operation (PC = ", 0), 0u) << r.err;
}

// Standard output that cannot be written (a full disk, a pipe whose reader
// has gone, with SIGPIPE ignored as a parent may leave it) ends the game:
// the error is told once on standard error, and the status is 1.
TEST(StreamConsole, OutputThatCannotBeWrittenEndsWithTheErrorToldOnce) {
    const std::string game = "'" + corvek_binary() + "' '" + source_path("stories/demo.z5") + "'";
    struct output_case {
        std::string command;
        std::string reason;
    };
    const output_case cases[] = {
        {"exec " + game + " > /dev/full", "No space left on device"},
        {"trap '' PIPE; { sleep 0.3; " + game + "; echo \"status $?\" >&2; } | true", "Broken pipe"},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.command);
        const run_result r = run_command({"sh", "-c", c.command}, "look\nlook\nquit\ny\n");
        const std::string told = "corvek: cannot write to standard output: " + c.reason + "\n";
        EXPECT_EQ(r.err.find(told), r.err.rfind(told)) << r.err;
        EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
        if (c.reason == "Broken pipe") {
            EXPECT_NE(r.err.find("status 1"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 1);
        }
    }
}

// A child a test started and has not waited for is stopped.
void stop_child(pid_t pid, bool finished) {
    if (pid > 0 && !finished) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Reads what comes from fd, handing each piece to take, until done() holds,
// for at most ms milliseconds: true when it does.
bool read_until(int fd, const std::function<bool()>& done,
                const std::function<void(const char*, std::size_t)>& take, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        take(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// A program on pipes, driven the way a script drives it: it writes a command
// only after it has read the prompt.
class piped_program {
public:
    explicit piped_program(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]})
                close(fd);
            exec_command(args);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~piped_program() {
        if (in_ >= 0)
            close(in_);
        if (out_ >= 0)
            close(out_);
        stop_child(pid_, finished_);
    }
    piped_program(const piped_program&) = delete;
    piped_program& operator=(const piped_program&) = delete;

    // Reads until what came since the last command ends with the prompt, for
    // at most ms milliseconds: true when it does.
    bool wait_for_prompt(const std::string& prompt, int ms = 5000) {
        return read_until(
            out_, [&] { return ends_with(since_command_, prompt); },
            [&](const char* bytes, std::size_t n) {
                since_command_.append(bytes, n);
                all_.append(bytes, n);
            },
            ms);
    }
    void send(const std::string& line) {
        since_command_.clear();
        const sigpipe_ignored guard; // a program that has ended fails the write
        if (write(in_, line.data(), line.size()) < 0)
            ADD_FAILURE() << "write failed";
    }
    // Ends the input, reads what is left and gives the exit status.
    int finish() {
        close(in_);
        in_ = -1;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out_, buffer, sizeof buffer)) > 0)
            all_.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid_, &status, 0);
        finished_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& since_command() const { return since_command_; }
    const std::string& all() const { return all_; }

private:
    static bool ends_with(const std::string& s, const std::string& end) {
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    }
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool finished_ = false;
    std::string since_command_, all_;
};

// buffer_screen in version 6, on a story that prints and then loops for
// ever without a read: in mode 0 each line reaches the pipe as it ends, -1
// sends what was printed at once, and in mode 1 nothing comes before a read.
TEST(StreamConsole, Version6BufferScreenModes) {
    struct mode_case {
        const char* rule;
        std::vector<instruction> code;
        const char* shown; // nullptr: nothing
    };
    const mode_case cases[] = {
        {"mode 0, the start's", {{"print", text("working")}, {"new_line"}, {"print", text("still")}}, "working\n"},
        {"-1", {{"print", text("working")}, {"buffer_screen", -1, into(16)}}, "working"},
        {"mode 1", {{"buffer_screen", 1, into(16)}, {"print", text("working")}, {"new_line"}, {"new_line"}},
         nullptr},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.rule);
        std::vector<instruction> code = c.code;
        code.insert(code.end(), {label("again"), {"jump", to_label("again")}});
        story_image image(6);
        image.code(MAIN_CODE, assemble(6, code));
        piped_program game({corvek_binary(), write_file("working.z6", image.bytes)});
        if (c.shown != nullptr) {
            EXPECT_TRUE(game.wait_for_prompt(c.shown)) << game.all();
            EXPECT_EQ(game.all(), c.shown);
        } else {
            EXPECT_FALSE(game.wait_for_prompt("working\n", 300)) << game.all();
        }
    }
}

TEST(StreamConsole, ProgramSendsEachCommandAfterReadingThePrompt) {
    piped_program game({corvek_binary(), source_path("stories/demo.z5")});
    struct step {
        const char* command;
        const char* reply; // text the reply must hold
    };
    const step steps[] = {
        {"e\n", "Fisherman's Shed"}, {"take can\n", "You lift the can."},     {"w\n", "Rocky Shore"},
        {"n\n", "Lighthouse"},       {"take matches\n", "Taken."}, {"u\n", "Lamp Room"},
        {"put can in lamp\n", "You pour the oil into the reservoir."},
    };
    ASSERT_TRUE(game.wait_for_prompt("\n>")) << game.all();
    EXPECT_NE(game.all().find("Rocky Shore"), std::string::npos);
    for (const step& s : steps) {
        SCOPED_TRACE(s.command);
        game.send(s.command);
        ASSERT_TRUE(game.wait_for_prompt("\n>")) << game.since_command();
        // The command's echo ends the prompt line, then the reply.
        EXPECT_EQ(game.since_command().rfind(std::string(s.command), 0), 0u) << game.since_command();
        EXPECT_NE(game.since_command().find(s.reply), std::string::npos) << game.since_command();
    }
    game.send("light lamp\n");
    // The upper window's status line, changed, comes before the prompt.
    ASSERT_TRUE(game.wait_for_prompt("Moves: 8\n>")) << game.since_command();
    EXPECT_NE(game.since_command().find("QUIT?\n Lamp Room"), std::string::npos) << game.since_command();
    EXPECT_NE(game.since_command().find("3 out of a possible 3"), std::string::npos);
    game.send("quit\n");
    EXPECT_EQ(game.finish(), 0);
    // Each line went out once: the prompt before its read, the echo after it.
    EXPECT_EQ(game.all().find(">e\n"), game.all().rfind(">e\n"));
    EXPECT_NE(game.all().find(">e\n\nFisherman's Shed"), std::string::npos) << game.all();
    EXPECT_EQ(game.all().find("[Hit any key to exit.]"), std::string::npos);
}

// A program drives a version 6 game as any other: each command after its
// prompt, window 1's status row before the prompt when it changed, a save
// and a restore by file name.
TEST(StreamConsole, ProgramDrivesAVersion6Game) {
    const test_directory directory;
    piped_program game({corvek_binary(), source_path("tests/stories/v6_game.z6")});
    auto status = [](int moves) {
        return " Version 6 game" + std::string(39, ' ') + "Moves: " + std::to_string(moves) + "\n>";
    };
    struct step {
        const char* command;
        std::string reply; // what came back, up to the next prompt
    };
    const step steps[] = {
        {"count\n", "count\nCounted: 1\n\n" + status(1)},
        {"save\n", "save\nEnter a file name.\n(Default is \"" + source_path("tests/stories/v6_game.sav") + "\"): "},
        {"game.sav\n", "game.sav\nSaved.\n\n>"}, // the status row as it was: not again
        {"count\n", "count\nCounted: 2\n\n" + status(2)},
        {"restore\n", "restore\nEnter a file name.\n(Default is \"game.sav\"): "},
        {"game.sav\n", "game.sav\nRestored.\n\n" + status(1)},
    };
    ASSERT_TRUE(game.wait_for_prompt(status(0))) << game.all();
    for (const step& s : steps) {
        SCOPED_TRACE(s.command);
        game.send(s.command);
        ASSERT_TRUE(game.wait_for_prompt(s.reply.substr(s.reply.size() - 2))) << game.since_command();
        EXPECT_EQ(game.since_command(), s.reply);
    }
    game.send("quit\n");
    EXPECT_EQ(game.finish(), 0);
    EXPECT_EQ(game.all().substr(game.all().size() - 5), "Bye.\n");
}

TEST(StreamConsole, NoPagingHoweverLongTheTextBeforeARead) {
    const run_result r =
        run_command({corvek_binary(), source_path("tests/stories/long_text.z5")}, "hello\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (int i = 1; i <= 600; ++i)
        expected += "Line " + std::to_string(i) + ".\n";
    expected += ">hello\nRead 5 characters.\n";
    EXPECT_EQ(r.out, expected);
}

TEST(StreamConsole, ScreenTakesTheWidthAsked) {
    const run_result r = run_command({corvek_binary(), "-c", "120", source_path("stories/demo.z5")}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("The storm has put out the lighthouse lamp, and a ship is out there somewhere in "
                          "the dark.\n", 0), 0u) << r.out;
}

// --- A pseudo-terminal ------------------------------------------------------------

// The program on a pseudo-terminal of 80 x 25 that is not its controlling
// terminal: closing the other side ends its input with no hangup signal,
// as a terminal that is gone does.
class pseudo_terminal {
public:
    explicit pseudo_terminal(const std::vector<std::string>& args) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        const winsize size{25, 80, 0, 0};
        ioctl(master_, TIOCSWINSZ, &size);
        const std::string slave = ptsname(master_);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
            const int null = open("/dev/null", O_WRONLY);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(null, 2);
            close(master_);
            setenv("TERM", "xterm", 1);
            exec_command(args);
        }
    }
    ~pseudo_terminal() {
        close_terminal();
        stop_child(pid_, finished_);
    }
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;

    void type(const std::string& bytes) {
        if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "write failed";
    }
    // Reads what the program draws until it holds the text, for at most five
    // seconds (the text as curses writes it, in one piece).
    bool wait_for(const std::string& text) {
        return read_until(
            master_, [&] { return shown_.find(text) != std::string::npos; },
            [&](const char* bytes, std::size_t n) { shown_.append(bytes, n); });
    }
    bool running() { return !finished_ && waitpid(pid_, &status_, WNOHANG) == 0; }
    void close_terminal() {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }
    // The exit status, waiting at most five seconds; -1 when it has not ended.
    int exit_status() {
        for (int i = 0; i < 100 && running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (running())
            return -1;
        finished_ = true;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = 0;
    bool finished_ = false;
    std::string shown_;
};

// Bytes that make no character in the terminal's UTF-8 (Latin-1 e acute,
// then Backspace; a lone continuation byte, then cursor up) are dropped and
// the game reads on; only the end of the terminal ends it.
TEST(TerminalInput, BytesThatAreNoCharacterAreDroppedAndTheGameGoesOn) {
    pseudo_terminal terminal({corvek_binary(), source_path("stories/demo.z5")});
    ASSERT_TRUE(terminal.wait_for("Rocky Shore"));
    terminal.type("\xE9\x7F");
    terminal.type("\xB3\x1B[A");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(terminal.running()) << "the bytes ended the game";
    terminal.type("quit\r");
    EXPECT_TRUE(terminal.wait_for("Are you sure you want to quit?"));
    terminal.close_terminal();
    EXPECT_EQ(terminal.exit_status(), 0);
}

// --- tmux --------------------------------------------------------------------------
bool have_tmux() { return run_command({"sh", "-c", "command -v tmux"}).status == 0; }

// The numbers of the attribute sequences (ESC [ ... m) of a capture with -e.
std::vector<int> attribute_numbers(const std::string& capture) {
    std::vector<int> numbers;
    for (std::size_t at = capture.find("\033["); at != std::string::npos;
         at = capture.find("\033[", at + 1)) {
        const std::size_t end = capture.find_first_not_of("0123456789;", at + 2);
        if (end == std::string::npos || capture[end] != 'm')
            continue;
        std::istringstream fields(capture.substr(at + 2, end - at - 2));
        for (std::string field; std::getline(fields, field, ';');)
            numbers.push_back(field.empty() ? 0 : std::stoi(field));
    }
    return numbers;
}
bool sets_attribute(const std::string& capture, int number) {
    const std::vector<int> numbers = attribute_numbers(capture);
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}
// A background colour of its own (40 to 48, 100 to 107), not the terminal's.
bool sets_background(const std::string& capture) {
    for (int n : attribute_numbers(capture))
        if ((n >= 40 && n <= 48) || (n >= 100 && n <= 107))
            return true;
    return false;
}

// A shell in a detached tmux session of its own: the program runs in a real
// terminal, keys are sent to it and the screen is read back.
class TerminalConsole : public ::testing::Test {
protected:
    std::string socket;
    std::string session = "play";

    void SetUp() override {
        if (!have_tmux())
            GTEST_SKIP() << "tmux is not installed";
        // A server of its own for each test: one that is shutting down
        // refuses new sessions.
        static int tests = 0;
        socket = "corvek-test-" + std::to_string(getpid()) + "-" + std::to_string(++tests);
    }
    void TearDown() override {
        if (have_tmux())
            tmux({"kill-server"});
    }
    run_result tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-L", socket});
        return run_command(args);
    }
    // A shell with the prompt "$ " on a terminal of the size given, in a
    // session of that name, which the other calls then use.
    void start_shell(int cols = 80, int rows = 25, const std::string& name = "play") {
        session = name;
        ASSERT_EQ(tmux({"new-session", "-d", "-s", session, "-x", std::to_string(cols), "-y",
                        std::to_string(rows), "env PS1='$ ' bash --norc --noprofile"})
                      .status,
                  0);
        ASSERT_TRUE(wait_for("$"));
    }
    // Types a command line into the shell.
    void run_in_shell(const std::string& command) {
        tmux({"send-keys", "-t", session, "-l", command});
        tmux({"send-keys", "-t", session, "Enter"});
    }
    // Sends keys by tmux's names (Enter, BSpace, C-l, ...).
    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args = {"send-keys", "-t", session};
        args.insert(args.end(), names.begin(), names.end());
        tmux(args);
    }
    void type(const std::string& text) { tmux({"send-keys", "-t", session, "-l", text}); }
    // Resizes the window and waits until the terminal has the size (tmux
    // may resize it after keys sent at once have arrived), then a moment for
    // the program to take the signal.
    void resize(int cols, int rows) {
        tmux({"resize-window", "-t", session, "-x", std::to_string(cols), "-y",
              std::to_string(rows)});
        std::string tty = tmux({"display-message", "-p", "-t", session, "#{pane_tty}"}).out;
        tty = tty.substr(0, tty.find('\n'));
        const std::string size = std::to_string(rows) + " " + std::to_string(cols) + "\n";
        for (int i = 0; i < 100 && run_command({"stty", "-F", tty, "size"}).out != size; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string screen(bool attributes = false) {
        std::vector<std::string> args = {"capture-pane", "-p", "-t", session};
        if (attributes) {
            args.push_back("-e");
            args.push_back("-N"); // blanks at the end of a row have colours too
        }
        return tmux(args).out;
    }
    // Waits up to ten seconds for the screen to satisfy the test.
    bool wait_until(const std::function<bool(const std::string&)>& test) {
        for (int i = 0; i < 200; ++i) {
            if (test(screen()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wait_for(const std::string& text) {
        return wait_until([&](const std::string& s) { return s.find(text) != std::string::npos; });
    }
    static std::string row(const std::string& screen, int n) {
        std::size_t from = 0;
        for (int i = 1; i < n && from != std::string::npos; ++i) {
            from = screen.find('\n', from);
            if (from != std::string::npos)
                ++from;
        }
        if (from == std::string::npos)
            return "";
        return screen.substr(from, screen.find('\n', from) - from);
    }
    // Starts the demo story and plays until its text reaches the bottom row.
    void play_demo_to_the_bottom(const std::string& options = "") {
        start_shell();
        run_in_shell(corvek_binary() + options + " " + source_path("stories/demo.z5"));
        ASSERT_TRUE(wait_for("Rocky Shore")) << screen();
        for (const char* command : {"e", "w", "e", "w"}) {
            ASSERT_TRUE(wait_until([](const std::string& s) { return row(s, 25) == ">" || s.rfind("\n>\n") != std::string::npos; }))
                << screen();
            type(command);
            keys({"Enter"});
        }
        ASSERT_TRUE(wait_until([](const std::string& s) {
            return row(s, 25) == ">" && row(s, 1).find("Moves: 4") != std::string::npos;
        })) << screen();
    }
};

TEST_F(TerminalConsole, PlaysInATerminalAndRestoresItAfterCtrlC) {
    start_shell();
    run_in_shell(corvek_binary() + " " + source_path("stories/demo.z5"));
    ASSERT_TRUE(wait_for("Rocky Shore")) << screen();
    ASSERT_TRUE(wait_for(">")) << screen();

    // The status line on row 1 in reverse video, the text in the terminal's
    // own colours.
    const std::string plain = screen();
    EXPECT_NE(row(plain, 1).find("Rocky Shore"), std::string::npos) << plain;
    EXPECT_NE(row(plain, 1).find("Moves: 0"), std::string::npos) << plain;
    const std::string coloured = screen(true);
    EXPECT_TRUE(sets_attribute(row(coloured, 1), 7)) << row(coloured, 1);
    EXPECT_FALSE(sets_background(coloured)) << coloured;

    // Keys reach the line editor: a backspace takes back a typo.
    type("ex");
    keys({"BSpace", "Enter"});
    ASSERT_TRUE(wait_for("Fisherman's Shed")) << screen();
    EXPECT_TRUE(wait_for("Moves: 1")) << screen();
    EXPECT_NE(screen().find(">e\n"), std::string::npos) << screen();

    // Ctrl-C ends the program and the shell gets a sane terminal back.
    keys({"C-c"});
    // The shell's prompt on a row of its own: the game's screen is gone.
    ASSERT_TRUE(wait_until([](const std::string& s) {
        return s.find("Moves:") == std::string::npos && s.find("\n$\n") != std::string::npos;
    })) << screen();
    run_in_shell("echo status=$?; stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e echo | tr '\\n' ' '; echo");
    // The command's last output, not its echo (which has the words apart).
    ASSERT_TRUE(wait_for("icanon echo")) << screen();
    const std::string after = screen();
    EXPECT_NE(after.find("status=130"), std::string::npos) << after;
    EXPECT_NE(after.find("icanon echo"), std::string::npos) << after;
}

// A command of 119 characters typed at the prompt: the line scrolls
// sideways at the right edge, the keys still edit it, and the story gets it.
TEST_F(TerminalConsole, LongCommandScrollsAndIsTakenWhole) {
    start_shell();
    run_in_shell(corvek_binary() + " " + source_path("stories/demo.z5"));
    ASSERT_TRUE(wait_for("Rocky Shore")) << screen();
    ASSERT_TRUE(wait_for(">")) << screen();
    type(std::string(118, ' ') + "w");
    // The view follows the cursor: the row ends with the line's tail.
    ASSERT_TRUE(wait_for("     w\n")) << screen();
    // The keys edit the whole line: its end, then its start, out of view.
    keys({"BSpace"});
    type("e");
    keys({"Home", "Delete", "End", "Enter"});
    EXPECT_TRUE(wait_for("Fisherman's Shed")) << screen();
    EXPECT_EQ(screen().find("I beg your pardon?"), std::string::npos) << screen();
}

// The other keys that end a program by a signal give the terminal back too.
TEST_F(TerminalConsole, SignalKeysRestoreTheTerminal) {
    struct signal_case {
        const char* key;
        const char* status;
    };
    const signal_case cases[] = {
        {"C-\\", "status=131"},
    };
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.key);
        start_shell(80, 25, std::string("signal") + c.key);
        // No core file from the quit signal.
        run_in_shell("ulimit -c 0; " + corvek_binary() + " " + source_path("stories/demo.z5"));
        ASSERT_TRUE(wait_for("Moves: 0")) << screen();
        ASSERT_TRUE(wait_for(">")) << screen();
        keys({c.key});
        ASSERT_TRUE(wait_until([](const std::string& s) {
            return s.find("Moves:") == std::string::npos && s.find("$") != std::string::npos;
        })) << screen();
        run_in_shell("echo status=$?");
        ASSERT_TRUE(wait_for(c.status)) << screen();
    }
}

// --- The line editor in a real terminal ----------------------------------------
class TerminalLineEditor : public TerminalConsole {
protected:
    void start_demo() {
        ASSERT_EQ(tmux({"new-session", "-d", "-s", "play", "-x", "80", "-y", "25",
                        corvek_binary() + " " + source_path("stories/demo.z5")})
                      .status,
                  0);
        ASSERT_TRUE(wait_for("Rocky Shore")) << screen();
        ASSERT_TRUE(wait_for(">")) << screen();
    }
    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args = {"send-keys", "-t", "play"};
        args.insert(args.end(), names.begin(), names.end());
        tmux(args);
    }
    void text(const std::string& typed) { tmux({"send-keys", "-t", "play", "-l", typed}); }
};

TEST_F(TerminalLineEditor, CursorKeysEditTheLineAndUpRecallsIt) {
    start_demo();
    // A letter typed mid-line after moving left goes in at the cursor.
    text("nrth");
    keys({"Left", "Left", "Left"});
    text("o");
    keys({"End"});
    text(" ");
    keys({"BSpace", "Enter"});
    ASSERT_TRUE(wait_for("Foot of the Lighthouse")) << screen();
    EXPECT_NE(screen().find(">north\n"), std::string::npos) << screen();

    // Home and Delete edit at the start; Up and Down walk the history.
    text("xsouth");
    keys({"Home", "DC", "Enter"});
    ASSERT_TRUE(wait_for("Waves break")) << screen();
    // Up past the oldest line stays there; Down and Up again give "north".
    keys({"Up", "Up", "Up", "Down", "Up", "Enter"});
    ASSERT_TRUE(wait_for("Moves: 3")) << screen();
    // The recalled command and its answer come after the "south" line.
    std::string shown;
    for (int i = 0; i < 200; ++i) {
        shown = screen();
        const std::size_t south = shown.rfind("\n>south\n");
        const std::size_t north = shown.rfind("\n>north\n");
        if (south != std::string::npos && north != std::string::npos && north > south &&
            shown.find("A spiral stair", north) != std::string::npos)
            break;
        shown.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(shown.empty()) << screen();
    EXPECT_EQ(shown.find("I don't know the word"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("not a verb"), std::string::npos) << shown;
}

TEST_F(TerminalLineEditor, EnterEndsAFullLine) {
    start_demo();
    text(std::string(100, 'x'));
    keys({"Enter"});
    ASSERT_TRUE(wait_for("That's not a verb I recognise.")) << screen();
    EXPECT_NE(screen().find(">" + std::string(78, 'x') + "\n"), std::string::npos) << screen();
}

// Rows of a screen capture cut to a width, trailing blanks dropped.
std::vector<std::string> cut_rows(const std::string& screen, std::size_t width) {
    std::vector<std::string> rows;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, width);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        rows.push_back(line);
    }
    return rows;
}

// What the story is told, in the terminal's own colours or the classic look,
// on a terminal with colours and on one without.
TEST_F(TerminalConsole, StoryIsToldWhatTheTerminalHasAndDrawnInItsColours) {
    struct colour_case {
        const char* command; // before the story's name
        const char* told;
        bool own_background;
    };
    const colour_case cases[] = {
        {"", "Screen 80 x 25, colours yes.", true},
        {" -b", "Screen 80 x 25, colours yes.", false},
        {" -m", "Screen 80 x 25, colours no.", true},
        {"TERM=vt100 ", "Screen 80 x 25, colours no.", true},
    };
    int n = 0;
    for (const colour_case& c : cases) {
        SCOPED_TRACE(c.command);
        start_shell(80, 25, "colours" + std::to_string(++n));
        const std::string command =
            c.command[0] == 'T' ? c.command + corvek_binary() : corvek_binary() + c.command;
        run_in_shell(command + " " + source_path("tests/stories/resize.z5"));
        ASSERT_TRUE(wait_for("Key:")) << screen();
        EXPECT_EQ(row(screen(), 1), c.told);
        const std::string shown = screen(true);
        EXPECT_EQ(sets_background(shown), !c.own_background) << shown;
        if (!c.own_background) {
            EXPECT_TRUE(sets_attribute(row(shown, 1), 44)) << row(shown, 1); // light grey on blue
        }
        type("q");
        ASSERT_TRUE(wait_for("[Hit any key to exit.]")) << screen();
        keys({"Enter"});
    }
}

// A smaller terminal is a smaller screen from then on: the story is told its
// size, the text wraps at its width and [MORE] comes at its height.
TEST_F(TerminalConsole, ResizedTerminalIsTheScreenFromThenOn) {
    start_shell();
    run_in_shell(corvek_binary() + " " + source_path("tests/stories/resize.z5"));
    ASSERT_TRUE(wait_for("Key:")) << screen();
    resize(60, 15);
    type("s");
    ASSERT_TRUE(wait_for("Screen 60 x 15, colours yes.")) << screen();
    type("p");
    const std::vector<std::string> paragraph = {
        "The keeper climbs the spiral stair each evening at dusk,",
        "trims the wick, polishes the great lens until it shines, and",
        "watches the grey water for the lights of ships that pass far",
        "out beyond the reef.",
    };
    ASSERT_TRUE(wait_for(paragraph[3])) << screen();
    const std::vector<std::string> rows = cut_rows(screen(), 200);
    const auto first = std::find(rows.begin(), rows.end(), paragraph[0]);
    ASSERT_NE(first, rows.end()) << screen();
    EXPECT_TRUE(std::equal(paragraph.begin(), paragraph.end(), first)) << screen();
    // The key line, then 13 lines fill 14 rows above [MORE] on row 15.
    type("l");
    ASSERT_TRUE(wait_until([](const std::string& s) { return row(s, 15) == "[MORE]"; })) << screen();
    EXPECT_EQ(row(screen(), 14), "Line 13.");
    type("x");
    ASSERT_TRUE(wait_until([](const std::string& s) {
        return row(s, 14) == "Line 27." && row(s, 15) == "[MORE]";
    })) << screen();
}

// Below 40 columns by 12 rows the story keeps that size and the terminal
// shows the part that fits; a restart then gives the story the same size.
TEST_F(TerminalConsole, TerminalBelowTheSmallestScreenShowsWhatFits) {
    start_shell();
    run_in_shell(corvek_binary() + " " + source_path("tests/stories/resize.z5"));
    ASSERT_TRUE(wait_for("Key:")) << screen();
    resize(24, 10);
    type("s");
    // The first 24 columns of the story's 40.
    ASSERT_TRUE(wait_until([](const std::string& s) {
        return row(s, 3) == "Screen 40 x 12, colours" && row(s, 4) == "Key:";
    })) << screen();
    // An early resize to 24 by 19, then a restart: the header gets 40 by 19.
    resize(24, 19);
    type("r");
    ASSERT_TRUE(wait_until([](const std::string& s) {
        return row(s, 1) == "Screen 40 x 19, colours" && row(s, 2) == "Key:";
    })) << screen();
    resize(80, 25);
    type("s");
    ASSERT_TRUE(wait_for("Screen 80 x 25, colours yes.")) << screen();
}

// The line editor keeps what was typed across a resize; the demo's own
// status line follows the new width at the next turn.
TEST_F(TerminalConsole, TypingGoesOnAcrossAResize) {
    play_demo_to_the_bottom();
    type("x la");
    ASSERT_TRUE(wait_for(">x la")) << screen();
    resize(50, 14);
    ASSERT_TRUE(wait_until([](const std::string& s) { return row(s, 14) == ">x la"; })) << screen();
    type("mp");
    keys({"Enter"});
    ASSERT_TRUE(wait_for(">x lamp\nYou can't see any such thing.")) << screen();
    EXPECT_TRUE(wait_until([](const std::string& s) {
        const std::string status = row(s, 1);
        return status.size() <= 50 && status.find("Rocky Shore") != std::string::npos;
    })) << screen();
}

// With standard input on the terminal and no screen to draw (TERM=dumb, or
// standard output on a pipe), the terminal shows what is typed, once.
TEST_F(TerminalConsole, StreamModeOnATerminalEchoesACommandOnce) {
    for (const char* command : {"TERM=dumb corvek", "corvek | cat"}) {
        SCOPED_TRACE(command);
        start_shell(80, 25, command[0] == 'T' ? "dumb" : "piped");
        std::string line = command;
        line.replace(line.find("corvek"), 6, corvek_binary() + " " + source_path("stories/demo.z5"));
        run_in_shell(line);
        ASSERT_TRUE(wait_for("A path climbs east towards a shed.")) << screen();
        type("e");
        keys({"Enter"});
        ASSERT_TRUE(wait_for("Nets hang from every beam.")) << screen();
        const std::string shown = screen();
        EXPECT_NE(shown.find(">e\n\nFisherman's Shed\n"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\ne\n"), std::string::npos) << shown;
        keys({"C-d"});
        ASSERT_TRUE(wait_until([](const std::string& s) { return s.rfind("\n$") != std::string::npos; }))
            << screen();
    }
}

TEST_F(TerminalConsole, OversizeScreenIsCutToTheTerminalWithANote) {
    start_shell();
    const std::string note = temp_dir() + "/oversize-note.txt";
    run_in_shell(corvek_binary() + " -l 40 -c 120 " + source_path("stories/demo.z5") + " 2>" + note);
    ASSERT_TRUE(wait_for("Moves: 0")) << screen();
    // The status line is laid out for 80 columns, and nothing wraps.
    const std::string shown = screen();
    EXPECT_EQ(row(shown, 1).find("Score: 0     Moves: 0"), 53u) << shown;
    EXPECT_EQ(row(shown, 2), "") << shown;
    keys({"C-c"});
    ASSERT_TRUE(wait_for("$ ")) << screen();
    std::ifstream in(note);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, corvek_binary() + ": the screen is cut to 25 rows and 80 columns to fit the display\n");
}

// Prints a line, then sets an impossible colour.
std::string fatal_story() {
    story_image image(5);
    // rtrue outside a routine stops the story
    image.code(CODE, assemble(5, {{"print", text("the end is near")}, {"new_line"}, {"rtrue"}}));
    return write_file("fatal.z5", image.bytes);
}

TEST_F(TerminalConsole, FatalErrorIsShownBeforeTheExitPrompt) {
    start_shell();
    run_in_shell(corvek_binary() + " " + fatal_story() + "; echo status=$?");
    ASSERT_TRUE(wait_for("[Hit any key to exit.]")) << screen();
    const std::string shown = screen();
    const std::size_t message = shown.find("Fatal error: Return with no routine to return from (PC = ");
    EXPECT_NE(message, std::string::npos) << shown;
    EXPECT_LT(shown.find("the end is near"), message);
    EXPECT_LT(message, shown.find("[Hit any key to exit.]"));
    keys({"Enter"});
    ASSERT_TRUE(wait_for("status=1")) << screen();
    // Standard error has it too, once the terminal is back.
    EXPECT_NE(screen().find("Fatal error: Return with no routine"), std::string::npos);
}

TEST_F(TerminalConsole, StoryColoursStylesAndReverseRowsAreDrawn) {
    struct run_case {
        const char* options;
        bool colours;
    };
    for (const run_case& c : {run_case{"", true}, run_case{" -m", false}}) {
        SCOPED_TRACE(c.options);
        start_shell(80, 25, c.colours ? "colours" : "monochrome");
        run_in_shell(corvek_binary() + c.options + " " + source_path("tests/stories/styles.z5"));
        ASSERT_TRUE(wait_for("Press a key.")) << screen();
        const std::string shown = screen(true);
        // Blocks of coloured blanks: red, then green.
        EXPECT_EQ(row(shown, 1).find("41m    ") != std::string::npos, c.colours) << row(shown, 1);
        EXPECT_EQ(row(shown, 1).find("42m    ") != std::string::npos, c.colours) << row(shown, 1);
        // Bold on a colour stays bold; italic is italic, not bold.
        const std::string styled = row(shown, 2);
        const std::size_t bold = styled.find("BOLD"), italic = styled.find("ITALIC");
        ASSERT_NE(bold, std::string::npos) << styled;
        ASSERT_NE(italic, std::string::npos) << styled;
        EXPECT_NE(styled.rfind("1m", bold), std::string::npos) << styled;
        EXPECT_NE(styled.substr(bold, italic - bold).find("3m"), std::string::npos) << styled;
        EXPECT_EQ(styled.substr(bold + 4, italic - bold - 4).find("1m"), std::string::npos) << styled;
        EXPECT_EQ(styled.find("93m") != std::string::npos, c.colours) << styled; // bright yellow
        // The reverse-video blank row is drawn: the terminal's own pair reversed.
        EXPECT_TRUE(sets_attribute(row(shown, 3), 7)) << row(shown, 3);
        keys({"Enter"});
        ASSERT_TRUE(wait_for("[Hit any key to exit.]")) << screen();
        keys({"Enter"});
    }
}

// A version 6 story's split screen: the status line of window 1, window 0's
// paragraph between its margins, window 2's box beside window 0's text.
TEST_F(TerminalConsole, Version6SplitScreenIsDrawnWhereTheStoryPutsItsWindows) {
    start_shell();
    run_in_shell(corvek_binary() + " " + source_path("tests/stories/v6_split.z6"));
    ASSERT_TRUE(wait_for("Type a word:")) << screen();
    type("hello");
    keys({"Enter"});
    ASSERT_TRUE(wait_for("[Hit any key to exit.]")) << screen();
    const std::string shown = screen();
    const std::vector<std::string> rows = v6_split_screen("hello");
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(row(shown, static_cast<int>(i) + 1), rows[i]) << shown;
    // The status line's row in reverse video, of the terminal's own colours
    // as in the other versions.
    EXPECT_TRUE(sets_attribute(row(screen(true), 1), 7)) << row(screen(true), 1);
    EXPECT_FALSE(sets_background(screen(true))) << screen(true);
    keys({"Enter"});
}

// set_cursor -1 hides the terminal's cursor and -2 shows it again; the
// shell gets it back when the story ends with it hidden.
TEST_F(TerminalConsole, Version6HidesAndShowsTheCursor) {
    story_image image(6);
    image.code(MAIN_CODE, assemble(6, {{"print", text("hidden")}, {"set_cursor", -1},
                                       {"read_char", 1, into(16)},
                                       {"set_cursor", -2}, {"print", text(" shown")},
                                       {"read_char", 1, into(16)},
                                       {"set_cursor", -1}, {"quit"}}));
    start_shell();
    run_in_shell(corvek_binary() + " " + write_file("cursor.z6", image.bytes));
    auto cursor_seen = [&] { return tmux({"display-message", "-p", "-t", session, "#{cursor_flag}"}).out; };
    ASSERT_TRUE(wait_for("hidden")) << screen();
    EXPECT_EQ(cursor_seen(), "0\n");
    keys({"x"});
    ASSERT_TRUE(wait_for("shown")) << screen();
    EXPECT_EQ(cursor_seen(), "1\n");
    keys({"x"});
    ASSERT_TRUE(wait_for("[Hit any key to exit.]")) << screen();
    EXPECT_EQ(cursor_seen(), "0\n");
    keys({"x"});
    ASSERT_TRUE(wait_for("\n$")) << screen(); // the shell's prompt again
    EXPECT_EQ(cursor_seen(), "1\n");
}

// Ctrl-L at the prompt draws the whole screen again over what another
// program wrote on the terminal.
TEST_F(TerminalConsole, CtrlLRedrawsAGarbledScreen) {
    play_demo_to_the_bottom();
    const std::string before = screen();
    // Something else writes over the terminal behind the program's back.
    const std::string tty = tmux({"display-message", "-p", "-t", session, "#{pane_tty}"}).out;
    run_command({"sh", "-c", "printf '\\033[5;5HGARBAGE GARBAGE' > " + tty.substr(0, tty.size() - 1)});
    ASSERT_TRUE(wait_for("GARBAGE")) << screen();
    keys({"C-l"});
    EXPECT_TRUE(wait_until([&](const std::string& s) { return s == before; })) << screen();
}

} // namespace
} // namespace corvek::test
