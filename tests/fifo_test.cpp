// Names that hold no regular file (a FIFO, a directory): every file the
// program opens refuses them at once with its usual failure, and nothing
// waits in open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/extern.h"
#include "files/fileio.h"
#include "platform/console.h"
#include "support/machine.h"
#include "text/text.h"

namespace corvek::test {
namespace {

bool screen_shows(const std::string& text) { return screen_text().find(text) != std::string::npos; }

class NotAFile : public ::testing::Test {
protected:
    void SetUp() override {
        start_machine(story_image(5));
        ASSERT_EQ(mkfifo("pipe", 0600), 0);
        std::filesystem::create_directory("folder");
    }
    void TearDown() override { reset_machine(); }
    test_directory directory;
};

struct open_case {
    std::string rule;
    std::string keys; // the name, and the answer to the overwrite question
    std::function<void()> open;
    std::string message;
    std::function<bool()> refused;
};

// Exits 7 when the opening shows its message and leaves its file unused; an
// alarm ends a child that waits in open.
[[noreturn]] void open_in_child(const open_case& c) {
    alarm(5);
    platform::memory_push_keys(c.keys);
    c.open();
    _exit(screen_shows(c.message) && c.refused() ? 7 : 1);
}

TEST_F(NotAFile, EveryKindOfFileRefusesItWithoutWaiting) {
    const open_case cases[] = {
        {"save", "\ry", [] { save(); }, "Cannot open SAVE file", [] { return true; }},
        {"restore", "\r", [] { restore(); }, "Cannot open SAVE file", [] { return true; }},
        {"transcript", "\ry", [] { set_print_modes(2, 0); }, "Script file create failed",
         [] { return output.scripting == 0; }},
        {"record", "\ry", [] { set_print_modes(4, 0); }, "Record file create failed",
         [] { return input.recording == 0; }},
        {"playback", "\r", [] { open_playback(0); }, "Record file open failed",
         [] { return input.replaying == 0; }},
    };
    for (const char* name : {"pipe", "folder"}) {
        for (open_case c : cases) {
            SCOPED_TRACE(c.rule + " " + name);
            c.keys = name + c.keys;
            EXPECT_EXIT(open_in_child(c), ::testing::ExitedWithCode(7), "");
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo("pipe")) << "the save did not replace it";
}

TEST(NotAFileAsStory, StoryThatIsAFifoIsNotFound) {
    const std::string fifo = temp_dir() + "/story-pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const run_result r = run_command({"timeout", "10", corvek_binary(), fifo});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nFatal error: Game file not found: " + fifo + " (not a regular file)\n");
}

} // namespace
} // namespace corvek::test
