// The built program on its two real back-ends: on pipes (what a script reads
// on standard output) and in a real terminal inside a detached tmux session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
    const std::vector<std::uint8_t> code =
        std::vector<std::uint8_t>{0xEA, 0x7F, 0x01,  // split_window 1
                                  0xEB, 0x7F, 0x01,  // set_window 1
                                  0xB2} +            // print
        zstring("upper", 5) +
        std::vector<std::uint8_t>{0xEB, 0x7F, 0x00,  // set_window 0
                                  0xB2} +
        zstring("hello", 5) +
        std::vector<std::uint8_t>{0xBB,                                    // new_line
                                  0xE4, 0x0F, 0x04, 0x00, 0x05, 0x00, 0x10, // aread -> g0
                                  0xB2} +
        zstring("bye", 5) + std::vector<std::uint8_t>{0xBB, 0xBA}; // new_line, quit
    image.code(CODE, code);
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
        {"a line end is Enter", "look\n", "hello\nlook\nbye\n"},
        {"CRLF is one Enter", "look\r\nmore\r\n", "hello\nlook\nbye\n"},
        {"input ending mid-story ends the program cleanly", "", "hello\n"},
        {"a last line without a line end is shown but never entered", "lo", "hello\nlo\n"},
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

// --- tmux --------------------------------------------------------------------------
bool have_tmux() { return run_command({"sh", "-c", "command -v tmux"}).status == 0; }

class TerminalConsole : public ::testing::Test {
protected:
    std::string socket = "corvek-test-" + std::to_string(getpid());

    void SetUp() override {
        if (!have_tmux())
            GTEST_SKIP() << "tmux is not installed";
    }
    void TearDown() override {
        if (have_tmux())
            tmux({"kill-server"});
    }
    run_result tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-L", socket});
        return run_command(args);
    }
    std::string screen(bool attributes = false) {
        std::vector<std::string> args = {"capture-pane", "-p", "-t", "play"};
        if (attributes)
            args.push_back("-e");
        return tmux(args).out;
    }
    // Waits up to ten seconds for text to show on the screen.
    bool wait_for(const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            if (screen().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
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
};

TEST_F(TerminalConsole, PlaysInATerminalAndRestoresItAfterCtrlC) {
    ASSERT_EQ(tmux({"new-session", "-d", "-s", "play", "-x", "80", "-y", "25",
                    "env PS1='$ ' bash --norc --noprofile"})
                  .status,
              0);
    ASSERT_TRUE(wait_for("$"));
    tmux({"send-keys", "-t", "play", corvek_binary() + " " + source_path("stories/demo.z5"),
          "Enter"});
    ASSERT_TRUE(wait_for("Rocky Shore")) << screen();
    ASSERT_TRUE(wait_for(">")) << screen();

    // The status line on row 1 in reverse video, the text light grey on blue.
    const std::string plain = screen();
    EXPECT_NE(row(plain, 1).find("Rocky Shore"), std::string::npos) << plain;
    EXPECT_NE(row(plain, 1).find("Moves: 0"), std::string::npos) << plain;
    const std::string coloured = screen(true);
    EXPECT_NE(row(coloured, 1).find("47m"), std::string::npos) << row(coloured, 1);
    EXPECT_NE(row(coloured, 2).find("44m"), std::string::npos) << row(coloured, 2);

    // Keys reach the line editor: a backspace takes back a typo.
    tmux({"send-keys", "-t", "play", "-l", "ex"});
    tmux({"send-keys", "-t", "play", "BSpace", "Enter"});
    ASSERT_TRUE(wait_for("Fisherman's Shed")) << screen();
    EXPECT_TRUE(wait_for("Moves: 1")) << screen();
    EXPECT_NE(screen().find(">e\n"), std::string::npos) << screen();

    // Ctrl-C ends the program and the shell gets a sane terminal back.
    tmux({"send-keys", "-t", "play", "C-c"});
    tmux({"send-keys", "-t", "play", "echo status=$?; stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e echo | tr '\\n' ' '; echo", "Enter"});
    ASSERT_TRUE(wait_for("status=")) << screen();
    ASSERT_TRUE(wait_for("icanon")) << screen();
    const std::string after = screen();
    EXPECT_NE(after.find("status=130"), std::string::npos) << after;
    EXPECT_NE(after.find("icanon echo"), std::string::npos) << after;
}

} // namespace
} // namespace corvek::test
