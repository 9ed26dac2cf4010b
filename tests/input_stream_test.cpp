// The reading opcodes in the built program on the stream back-end: key reads
// that take whole lines, lines cut to the story's buffer, and timed reads
// while standard input stays silent.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/machine.h"

namespace corvek::test {
namespace {

// keyline.z5 reads a key, then three lines into a buffer of 20.
TEST(StreamInput, AKeyTakesALineAndLongLinesAreCut) {
    const std::string long_line(300, 'x');
    const run_result r = run_command({corvek_binary(), source_path("tests/stories/keyline.z5")},
                                     "1\nlook\n" + long_line + "\ninventory\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("key 49\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("line [look] words 1\n"), std::string::npos) << r.out;
    // Byte 0 of a version 5 buffer is the number of characters it takes.
    EXPECT_NE(r.out.find("line [" + std::string(20, 'x') + "] words 1\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("line [inventory] words 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("line []"), std::string::npos) << r.out;
}

// The same fixture with the line typed in two parts: the routine's text
// comes between them, the line goes on after it, and the story gets what
// was typed.
TEST(StreamInput, TimedLineGoesOnAfterTheRoutinesText) {
    // 0.7 seconds between the parts: one to three ticks of the line read.
    const run_result r = run_command(
        {"/bin/sh", "-c",
         "(printf 'x\\nab'; sleep 0.7; printf 'c\\n') | \"$0\" \"$1\"", corvek_binary(),
         source_path("tests/stories/timed.z5")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("key 120 after 0 ticks\n>ab\ntick 1\n>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n>abc\nline [abc] ended by 13 after "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(">\n"), std::string::npos) << "no prompt on a line of its own";
    EXPECT_EQ(r.out.find("argument"), std::string::npos) << r.out;
}

// timed.z5 makes a key read and a line read of 3 tenths each, both ended by
// the routine on its fourth call: 2.4 seconds of waiting in all.
TEST(StreamInput, TimedReadsRunOnTimeWhileStandardInputIsIdle) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const std::string binary = corvek_binary();
    const std::string story = source_path("tests/stories/timed.z5");
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        execl(binary.c_str(), binary.c_str(), story.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // Standard input stays open and silent until the story's last line.
    std::string text;
    const std::string last = "ended by";
    double seconds = 0;
    while (text.find(last) == std::string::npos) {
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, 10000) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    close(in[1]);
    char buffer[4096];
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;

    EXPECT_NE(text.find("key 0 after 4 ticks"), std::string::npos) << text;
    EXPECT_NE(text.find("line [] ended by 0 after 4 ticks"), std::string::npos) << text;
    EXPECT_GE(seconds, 2.3);
    EXPECT_LE(seconds, 3.5);
    // Waiting blocks; it does not spin.
    EXPECT_LT(cpu, 0.3);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace corvek::test
