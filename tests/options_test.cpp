// The option scanner and the command line: state, messages and exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/extern.h"
#include "files/fileio.h"
#include "host/getopt.h"
#include "host/osdepend.h"
#include "platform/console.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

// argv as the process would receive it, writable as getopt expects.
struct arguments {
    // The strings own the characters and the pointers refer into them, so text must not change
    // once the constructor has run. A copy of the struct would still point into the original's
    // strings, which is why each one is used where it was built.
    std::vector<std::string> text;
    std::vector<char*> pointers;
    explicit arguments(std::vector<std::string> args) : text(std::move(args)) {
        for (std::string& s : text)
            pointers.push_back(s.data());
        // As for a real process, argv[argc] is a null pointer. It is not counted, since argc comes
        // from the number of strings.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(text.size()); }
    char** argv() { return pointers.data(); }
};

// The scanner, the screen settings and the file settings are globals. Resetting before a test as
// well as after it makes the starting values independent of what ran earlier.
class Options : public ::testing::Test {
protected:
    void SetUp() override { reset_machine(); }
    void TearDown() override { reset_machine(); }
};

// One command line and the state the scanner should be in once it has returned -1.
struct scan_case {
    std::vector<std::string> args;
    std::string results;   // returned characters in order, '.' for -1
    int optind_after;
    std::string last_optarg; // "" when null
    std::string err;         // scanner messages
};

// An argument may be attached (-l25) or be the next word (-c 40), also after a cluster (-ml 7).
// The colon is refused as an option although it occurs in the option string. "--" is consumed, so
// optind is 2, while a lone "-" and a plain word stop the scan in place, with optind still 1.
TEST_F(Options, ScannerResultsStateAndMessages) {
    const scan_case cases[] = {
        {{"p", "-l25", "-c", "40", "s"}, "lc.", 4, "40", ""},
        {{"p", "-mv", "s"}, "mv.", 2, "", ""},
        {{"p", "-ml", "7", "s"}, "ml.", 3, "7", ""},
        {{"p", "-x", "s"}, "?.", 2, "", "p: illegal option -- x\n"},
        {{"p", "-:m"}, "?m.", 2, "", "p: illegal option -- :\n"},
        {{"p", "-l"}, "?.", 2, "", "p: option requires an argument -- l\n"},
        {{"p", "--", "-s"}, ".", 2, "", ""},
        {{"p", "-", "x"}, ".", 1, "", ""},
        {{"p", "s", "-m"}, ".", 1, "", ""},
        {{"p"}, ".", 1, "", ""},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
        // The scanner keeps its position between calls, so each new argument vector has to start
        // from a fresh state.
        reset_getopt();
        arguments a(c.args);
        std::string results;
        const char* last = nullptr;
        ::testing::internal::CaptureStderr();
        int r;
        // The limit of 10 results ends the loop even if the scanner never returns -1; the
        // comparison of the results then fails instead of the test hanging.
        do {
            r = getopt(a.argc(), a.argv(), "mvhl:c:r:t:");
            results += r == -1 ? '.' : static_cast<char>(r);
            // Taken only from calls that returned an option, so the final -1 has no say in the
            // expected value. The pointer leads into the strings of a, which live until the end of
            // this pass.
            if (r != -1)
                last = scanner.optarg;
        } while (r != -1 && results.size() < 10);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(scanner.optind, c.optind_after);
        EXPECT_EQ(last ? std::string(last) : std::string(), c.last_optarg);
        // The offset is the position inside the current argument, and 1 is the character behind
        // the dash. Back at 1, the scanner is ready for a new argument, even after a cluster or an
        // error.
        EXPECT_EQ(scanner.option_offset, 1);
    }
}

// An unknown letter inside a cluster costs only itself: q gives '?', and the next call still finds
// the m behind it.
TEST_F(Options, ScannerKeepsQuietWithoutOpterrAndNotesTheOption) {
    arguments a({"p", "-qm"});
    // With opterr at 0 the return value and optopt are the only signs of the unknown option.
    scanner.opterr = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(getopt(a.argc(), a.argv(), "m"), '?');
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(scanner.optopt, 'q');
    EXPECT_EQ(scanner.option_offset, 2); // the m of the same argument comes next
    // The index moves on only when the last letter of an argument has been used, so it is still 1
    // after the q and becomes 2 after the m.
    EXPECT_EQ(scanner.optind, 1);
    EXPECT_EQ(getopt(a.argc(), a.argv(), "m"), 'm');
    EXPECT_EQ(scanner.optind, 2);
}

TEST_F(Options, SettingsFromTheCommandLine) {
    const std::string story = write_file("story.z3", story_image(3, 0x1000).bytes);
    // Members left out of a case fall back to the values here: no fixed seed, no Quetzal saves, no
    // classic colours.
    struct setting_case {
        std::vector<std::string> args; // "S" stands for the story
        int rows, cols, right, top, mono;
        int seed = -1; // -1: the clock
        int quetzal = 0;
        int classic = 0;
    };
    // A row or column count of 0 stands for the display's own size, whether it was typed or the
    // option was left out. A seed of 0 is different: it is a real seed, so a separate flag tells
    // it from no seed at all.
    const setting_case cases[] = {
        {{"-l25", "-c", "40", "S"}, 25, 40, 0, 0, 0},
        {{"-m", "-r", "5", "-t3", "S"}, 0, 0, 5, 3, 1},
        {{"-l", "0", "-c", "0", "S"}, 0, 0, 0, 0, 0}, // the display's own size
        {{"-l", "12", "-c", "40", "S"}, 12, 40, 0, 0, 0}, // the smallest screen
        {{"-s", "0", "S"}, 0, 0, 0, 0, 0, 0},
        {{"-s65535", "-m", "S"}, 0, 0, 0, 0, 1, 65535},
        {{"-qm", "S"}, 0, 0, 0, 0, 1, -1, 1}, // Quetzal saves, and their default name
        {{"-b", "S"}, 0, 0, 0, 0, 0, -1, 0, 1},
        // Options after the story are options too; after "--" only names.
        {{"S", "-s", "12", "-m"}, 0, 0, 0, 0, 1, 12},
        {{"-c", "50", "S", "-l30"}, 30, 50, 0, 0, 0},
        {{"-m", "--", "S"}, 0, 0, 0, 0, 1},
    };
    for (const setting_case& c : cases) {
        // Uses the first two arguments, so every case needs at least two.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        reset_machine();
        platform::use_memory_console(50, 132); // room for every size asked
        screen.monochrome = 1 - c.mono; // cleared by the scan unless -m is given
        // Set to the opposite of the expected value as well, so that the check below passes only
        // if the command line handling really wrote the field.
        screen.classic_colours = 1 - c.classic;
        std::vector<std::string> args{"corvek"};
        for (const std::string& arg : c.args)
            args.push_back(arg == "S" ? story : arg);
        arguments a(args);
        process_arguments(a.argc(), a.argv());
        EXPECT_EQ(screen.screen_rows, c.rows);
        EXPECT_EQ(screen.screen_cols, c.cols);
        EXPECT_EQ(screen.right_margin, c.right);
        EXPECT_EQ(screen.top_margin, c.top);
        EXPECT_EQ(screen.monochrome, c.mono);
        EXPECT_EQ(screen.classic_colours, c.classic);
        // The seed itself is compared only when one was given; without -s just the flag is
        // certain.
        EXPECT_EQ(input.random_seed_fixed, c.seed >= 0 ? 1 : 0);
        if (c.seed >= 0) {
            EXPECT_EQ(input.random_seed, c.seed);
        }
        EXPECT_EQ(files.use_quetzal, c.quetzal);
        // The default save name is the story's path with its extension replaced: story.z3 becomes
        // story.sav, or story.qzl with -q, in the story's own directory.
        EXPECT_EQ(std::string(files.default_save_path), temp_dir() + (c.quetzal ? "/story.qzl" : "/story.sav"));
    }
}

// The expected help is spelled out in full and compared character by character, so a change to the
// program's text has to be made here too. The program's name comes in as a parameter because the
// text shows the path it was started with.
std::string usage_text(const std::string& program) {
    return "usage: " + program + " [options] story-file\n\n" + std::string(VERSION_STRING) +
           " plays Z-machine story files of versions 1 to 8.\n\n"
           "  -l n  screen height in rows, 12 to 255 (default: the terminal's)\n"
           "  -c n  screen width in columns, 40 to 255 (default: the terminal's)\n"
           "  -r n  right margin in columns, leaving at least 20 (default 0)\n"
           "  -t n  top margin: lines fewer before each [MORE] (default 0)\n"
           "  -s n  seed the random numbers with n, 0 to 65535, at every restart\n"
           "        (default: the clock)\n"
           "  -m    monochrome: the story's colours are not shown\n"
           "  -b    the classic look: light grey on blue\n"
           "  -q    save games in the Quetzal format (story.qzl)\n"
           "  -S    on a pipe, write the status line before each input\n"
           "  -p f  the pictures of a version 6 story from the Blorb file f\n"
           "  -v, --version  show the version and stop\n"
           "  -h, --help     show this text and stop\n\n"
           "Options may also follow the story file. To record the commands typed and\n"
           "replay them later, use the story's own commands (in Inform games:\n"
           "\"recording\", \"recording off\" and \"replay\"); the file name is asked for,\n"
           "the story's name with .rec by default.\n";
}

// Version and release date come from the program's own constants, so a new release needs no change
// here.
std::string version_text() {
    return std::string(VERSION_STRING) + " (" + RELEASE_DATE + ")\n"
           "An interpreter for Z-machine story files of versions 1 to 8.\n"
           "Written by the Corvek developers.\n";
}

// These cases start the real program, since the exit status and the split between standard output
// and standard error can only be seen from outside the process.
TEST_F(Options, CommandLinesEndWithTheirTextAndStatus) {
    const std::string bin = corvek_binary();
    const std::string usage = usage_text(bin);
    const std::string version = version_text();
    const std::string story = write_file("story.z3", story_image(3, 0x1000).bytes);
    const std::string v6_story = write_file("story.z6", story_image(6, 0x1000).bytes);
    // A Blorb file whose form is longer than the file, beside a story of its name.
    const std::vector<std::uint8_t> cut_blorb = {'F', 'O', 'R', 'M', 0, 0, 1, 0, 'I', 'F', 'R', 'S'};
    // The length bytes 0, 0, 1, 0 are a big-endian 256, while only 4 of the file's 12 bytes follow
    // them.
    const std::string damaged = write_file("damaged.blb", cut_blorb);
    // Shares its name up to the extension with damaged.blb, so the picture file is found without
    // -p; one case below passes this story alone and expects the Blorb error.
    const std::string beside = write_file("damaged.z6", story_image(6, 0x1000).bytes);
    struct command_case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    // A refused value: one line naming the option, the value and the reason.
    auto refused = [&](const std::string& option, const std::string& reason) {
        // The value is repeated as typed, which is why an argument of " 30" appears with two
        // spaces behind -l and an empty one leaves a trailing space.
        return bin + ": " + option + ": " + reason + "\n" + usage;
    };
    // Two of the refused numbers would look valid if cut to fewer bits: 4294967308 is 2^32 + 12, a
    // seed of 12 in 32 bits, and 65616 is 65536 + 80, a width of 80 in 16 bits. For the margins,
    // 80 - 61 and 40 - 21 both leave 19 columns, one too few. With 200 columns a margin of 108
    // would leave 92; it is refused because 127 - 108 is 19.
    const command_case cases[] = {
        {{}, "", usage, 1},
        // Asked for, help and the version go to standard output and end well.
        {{"-h"}, usage, "", 0},
        {{"--help"}, usage, "", 0},
        {{"-h", story}, usage, "", 0},
        {{story, "-h"}, usage, "", 0},
        {{"-v"}, version, "", 0},
        {{"--version"}, version, "", 0},
        {{"-mv"}, version, "", 0},
        {{"-v", "-x"}, version, bin + ": illegal option -- x\n", 0},
        {{"-x", story}, "", bin + ": illegal option -- x\n" + usage, 1},
        {{"-:", story}, "", bin + ": illegal option -- :\n" + usage, 1},
        {{"--colour", story}, "", bin + ": unknown option --colour\n" + usage, 1},
        {{"-l"}, "", bin + ": option requires an argument -- l\n" + usage, 1},
        {{story, "-l"}, "", bin + ": option requires an argument -- l\n" + usage, 1},
        {{"missing.z3"}, "", "\nFatal error: Game file not found: missing.z3 (No such file or directory)\n",
         1},
        {{story, "other.z3"}, "", bin + ": one story file at a time: other.z3 is one too many\n" + usage, 1},
        // A picture file is named with the cause, as a story file is.
        {{"-p", "missing.blb", v6_story}, "",
         "\nFatal error: Picture file not found: missing.blb (No such file or directory)\n", 1},
        {{"-p", story, v6_story}, "", "\nFatal error: The picture file is not a Blorb file: " + story + "\n", 1},
        {{"-p", damaged, v6_story}, "", "\nFatal error: Damaged Blorb file: " + damaged + "\n", 1},
        {{beside}, "", "\nFatal error: Damaged Blorb file: " + damaged + "\n", 1},
        // Values that are no number, or out of their range, are refused.
        {{"-s", "abc", story}, "", refused("-s abc", "not a number"), 1},
        {{"-s", "12abc", story}, "", refused("-s 12abc", "not a number"), 1},
        {{story, "-s", "12abc"}, "", refused("-s 12abc", "not a number"), 1},
        {{"-s", "4294967308", story}, "", refused("-s 4294967308", "the seed must be 0 to 65535"), 1},
        {{"-s", "-1", story}, "", refused("-s -1", "the seed must be 0 to 65535"), 1},
        {{"-l", "abc", story}, "", refused("-l abc", "not a number"), 1},
        {{"-l", " 30", story}, "", refused("-l  30", "not a number"), 1},
        {{"-l", "", story}, "", refused("-l ", "not a number"), 1},
        {{"-l", "11", story}, "", refused("-l 11", "the screen must have at least 12 rows"), 1},
        {{"-l", "-25", story}, "", refused("-l -25", "the screen must have at least 12 rows"), 1},
        {{"-l", "256", story}, "", refused("-l 256", "the screen can have at most 255 rows"), 1},
        {{"-c", "39", story}, "", refused("-c 39", "the screen must have at least 40 columns"), 1},
        {{"-c", "65616", story}, "", refused("-c 65616", "the screen can have at most 255 columns"), 1},
        {{"-t", "-2", story}, "", refused("-t -2", "the margin must be 0 to 255"), 1},
        {{"-r", "-1", story}, "", refused("-r -1", "the margin must be 0 to 255"), 1},
        // The right margin leaves 20 columns of the width in use, however it
        // was set: on a pipe the screen is 80 columns wide.
        {{"-r", "70", story}, "", refused("-r 70", "the right margin must leave 20 columns"), 1},
        {{"-r", "61", story}, "", refused("-r 61", "the right margin must leave 20 columns"), 1},
        {{"-c", "40", "-r", "21", story}, "", refused("-r 21", "the right margin must leave 20 columns"), 1},
        {{"-c", "200", "-r", "108", story}, "", refused("-r 108", "the right margin must leave 20 columns"),
         1}, // commands: 127 at most
        // More arguments than the scanner's 16-bit index can count: refused,
        // the story name never looked for before the argument list.
        {[&] {
             // With the story and the program's name the count comes to 32769, above 32767, the
             // largest signed 16-bit value.
             std::vector<std::string> many(32767, "-m");
             many.push_back(story);
             return many;
         }(),
         "", usage, 1},
    };
    for (const command_case& c : cases) {
        std::vector<std::string> args{bin};
        // The program's path goes first, as argv[0]; the messages and the help text start with it.
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const run_result r = run_command(args);
        // The two streams are compared separately, so help that was asked for must leave standard
        // error empty, and a refusal must leave standard output empty.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// On a display of 25 by 80: a larger screen is cut to it with a note, and
// the margin is checked against the width in use.
TEST_F(Options, ScreenIsCutToTheDisplayAndTheMarginFitsTheWidthInUse) {
    const std::string story = write_file("story.z3", story_image(3, 0x1000).bytes);
    struct size_case {
        std::vector<std::string> options;
        int rows, cols, margin;
        bool note;
    };
    // The size is cut first and the margin checked afterwards: 100 columns become 80, and a margin
    // of 60 then leaves exactly the 20 required. Rows that were not given stay 0 even when the
    // columns are cut, though the note names both sizes of the display.
    const size_case cases[] = {
        {{"-l", "30", "-c", "100"}, 25, 80, 0, true},
        {{"-c", "100", "-r", "60"}, 0, 80, 60, true},
        {{"-l", "20", "-c", "60"}, 20, 60, 0, false},
        {{"-c", "40", "-r", "20"}, 0, 40, 20, false}, // the largest margin for 40 columns
        {{"-c", "40"}, 0, 40, 0, false},             // narrow, but no margin
        {{"-r", "60"}, 0, 0, 60, false},              // the display's 80 columns
        {{}, 0, 0, 0, false},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "(none)" : c.options[0]);
        reset_machine();
        // Installed after the reset and before the arguments are processed, because that is when
        // the requested size is compared with the display.
        platform::use_memory_console(25, 80);
        std::vector<std::string> args{"corvek"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(story);
        arguments a(args);
        // The arguments are processed inside the test process here, so the note has to be caught
        // from its own standard error.
        testing::internal::CaptureStderr();
        process_arguments(a.argc(), a.argv());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(screen.screen_rows, c.rows);
        EXPECT_EQ(screen.screen_cols, c.cols);
        EXPECT_EQ(screen.right_margin, c.margin);
        // The name before the colon is the first argument given above, not the path of a program.
        EXPECT_EQ(err, c.note ? "corvek: the screen is cut to 25 rows and 80 columns to fit the display\n"
                              : "");
    }
}

// --- The file-name prompt ----------------------------------------------------

class FileNamePrompt : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the machine is reset while the directory object
    // still exists.
    void TearDown() override { reset_machine(); }
    // Relative names such as "given" resolve inside this directory, while write_file reaches the
    // same file as "prompt/given".
    test_directory directory{"prompt"};
    // Declared after directory because members are initialised in the order of their declaration
    // and this one calls directory.path().
    const std::string dir = directory.path();
};

TEST_F(FileNamePrompt, DefaultCaseOverwriteQuestionAndRecording) {
    // A result of 0 means the name was accepted, 1 that the overwrite question was answered with
    // no. The name is handed back in both cases.
    struct prompt_case {
        std::string rule;
        int kind;
        std::string keys;
        bool exists;
        int result;
        std::string name;
        std::string question; // "" when no question is asked
    };
    // A typed name is taken as it is: case, inner blanks and even the trailing blank survive. At
    // the question, x and 7 are passed over until the n arrives, and either case of a letter will
    // do. Only kinds that write a file ask; the two that read one take an existing name at once.
    const prompt_case cases[] = {
        {"Enter takes the default", FILE_SAVE_WRITE, "\r", false, 0, "default.sav", ""},
        {"typed exactly", FILE_SAVE_WRITE, "My Game.SAV \r", false, 0, "My Game.SAV ", ""},
        {"extra characters make a UTF-8 name", FILE_SAVE_WRITE, "Café.sav\r", false, 0, "Café.sav", ""},
        {"other keys are ignored", FILE_SAVE_WRITE, "given\rx7n", true, 1, "given", "Proceed? (Y/N) N"},
        {"y goes ahead", FILE_SAVE_WRITE, "given\rY", true, 0, "given", "Proceed? (Y/N) Y"},
        {"transcript asks", FILE_TRANSCRIPT, "given\ry", true, 0, "given", "Proceed? (Y/N) Y"},
        {"record asks", FILE_RECORD_WRITE, "given\rn", true, 1, "given", "Proceed? (Y/N) N"},
        {"restore never asks", FILE_SAVE_READ, "given\r", true, 0, "given", ""},
        {"playback never asks", FILE_RECORD_READ, "given\r", true, 0, "given", ""},
    };
    for (const prompt_case& c : cases) {
        SCOPED_TRACE(c.rule);
        start_machine(story_image(5));
        std::filesystem::remove("given");
        if (c.exists)
            write_file("prompt/given", {'o', 'l', 'd'});
        // An active recording receives the accepted name.
        std::filesystem::remove("log.rec");
        // The recording is opened through the same prompt, so its name is typed too. The old
        // log.rec has just been removed; otherwise, from the second case on, the overwrite
        // question would want one more key.
        platform::memory_push_keys("log.rec\r");
        open_record();
        ASSERT_EQ(input.recording, 1);
        // Clears away the prompt of the recording, so that the searches below see only the one
        // being tested.
        platform::clrscr();

        platform::memory_push_keys(c.keys);
        // The filler shows that the function really wrote a name, also when the answer was no.
        char name[FILE_NAME_SIZE] = "unset";
        EXPECT_EQ(get_file_name(name, "default.sav", c.kind), c.result);
        EXPECT_EQ(std::string(name), c.name);
        const std::string screen = screen_text();
        // The answer is typed on the prompt's own line.
        std::string typed = c.keys.substr(0, c.keys.find('\r'));
        while (!typed.empty() && typed.back() == ' ')
            typed.pop_back(); // the screen rows are read without trailing blanks
        const std::string prompt = "Enter a file name.\n(Default is \"default.sav\"):";
        // With just Enter there is no typed text to look for, and the blank behind the prompt is
        // not searched either, as trailing blanks are missing from the screen text.
        EXPECT_NE(screen.find(typed.empty() ? prompt : prompt + " " + typed), std::string::npos) << screen;
        EXPECT_EQ(screen.find("You are about to write over an existing file.") != std::string::npos,
                  !c.question.empty());
        if (!c.question.empty()) {
            EXPECT_NE(screen.find(c.question), std::string::npos) << screen;
        }
        // No key may be left over. A skipped question would leave its answer waiting here.
        EXPECT_FALSE(platform::key_waiting());
        close_record();
        // The recording is read after it was closed. It holds the accepted name and a line end,
        // with Enter alone recorded as the full default name; a declined name leaves it empty.
        EXPECT_EQ(file_text("log.rec"), c.result == 0 ? c.name + "\n" : "");
        EXPECT_EQ(file_text("given"), c.exists ? "old" : "") << "the prompt writes no file";
    }
}

// A regular file is asked about even when it cannot be opened for reading,
// or is reached through a link: the save would replace it all the same.
// Nothing else is: a directory, a FIFO, a socket or a device cannot be
// written over, and a missing directory or a link to nothing holds no file,
// so the caller goes on at once (and refuses what it cannot write).
TEST_F(FileNamePrompt, OnlyRegularFilesAreAskedAbout) {
    // The make function creates the obstacle afresh for each run, and asked tells whether the
    // overwrite question must appear.
    struct taken_case {
        const char* rule;
        std::function<void()> make;
        std::string name;
        bool asked;
    };
    const taken_case cases[] = {
        {"a file without read permission (for any user but root)",
         [] {
             // The file is written first and loses its read permission afterwards. Its existence
             // has to be noticed without opening it.
             write_file("prompt/given", {'o', 'l', 'd'});
             std::filesystem::permissions("given", std::filesystem::perms::owner_write);
         },
         "given", true},
        {"a link to a file", [] {
             // The link's target is relative to the directory of the link, so "target" means the
             // file beside it.
             write_file("prompt/target", {'o', 'l', 'd'});
             std::filesystem::create_symlink("target", "given");
         }, "given", true},
        {"a directory", [] { std::filesystem::create_directory("given"); }, "given", false},
        {"a FIFO", [] { ASSERT_EQ(::mkfifo("given", 0600), 0); }, "given", false},
        {"a socket",
         [] {
             // Binding creates the socket's entry in the file system, and the entry stays when the
             // descriptor is closed. The short relative name also fits the small fixed-size
             // sun_path, which a long directory path might not.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "given");
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         "given", false},
        {"a device", [] {}, "/dev/null", false},
        {"a link to a directory", [] {
             std::filesystem::create_directory("target");
             std::filesystem::create_directory_symlink("target", "given");
         }, "given", false},
        {"a link to nothing", [] { std::filesystem::create_symlink("nothing", "given"); }, "given", false},
        {"a missing directory", [] {}, "missing/given", false},
    };
    for (const taken_case& c : cases) {
        // Each obstacle is tried with all three kinds that write, 27 runs in all, since the rule
        // must not depend on what is being written.
        for (int kind : {FILE_SAVE_WRITE, FILE_TRANSCRIPT, FILE_RECORD_WRITE}) {
            SCOPED_TRACE(std::string(c.rule) + ", kind " + std::to_string(kind));
            start_machine(story_image(5));
            // remove_all is needed because some cases leave directories. It removes a link itself
            // and not what the link leads to, so both names are listed.
            for (const char* old : {"given", "target"})
                std::filesystem::remove_all(old);
            c.make();
            // The n is pushed only where a question is expected; the check for waiting keys at the
            // end then proves that it was read.
            platform::memory_push_keys(c.name + "\r");
            if (c.asked)
                platform::memory_push_keys("n");
            char name[FILE_NAME_SIZE] = "unset";
            EXPECT_EQ(get_file_name(name, "default.sav", kind), c.asked ? 1 : 0);
            EXPECT_EQ(std::string(name), c.name);
            EXPECT_EQ(screen_text().find("You are about to write over an existing file.") != std::string::npos,
                      c.asked)
                << screen_text();
            EXPECT_FALSE(platform::key_waiting());
        }
    }
    for (const char* old : {"given", "target"})
        std::filesystem::remove_all(old);
}

// Follows long names through the prompt, a save and the default offered by the next restore, to
// show that none of these steps shortens them.
TEST_F(FileNamePrompt, LongAnswersAreKeptWhole) {
    story_image image(3);
    image.code(CODE, {0xB5, 0xC2}); // save ?(the next instruction)
    // The screen is 200 columns wide so that the answer fits on one row: the prompt's last line
    // takes 27 columns, then come a blank and 110 letters, 138 in all.
    start_machine(image, 25, 200);
    const std::string typed(110, 'a');
    platform::memory_push_keys(typed + "\r");
    char name[FILE_NAME_SIZE];
    EXPECT_EQ(get_file_name(name, "default.sav", FILE_SAVE_READ), 0);
    EXPECT_EQ(std::string(name), typed);

    // A save under a long name, then the restore that offers it as the default.
    const std::string long_name = std::string(120, 'b') + ".sav";
    platform::memory_push_keys(long_name + "\r");
    // Skips the opcode byte, because save reads its branch from pc. An offset of 2 leads to the
    // byte after the branch, the same place as a branch not taken, so execution goes on there
    // either way.
    pc = CODE + 1;
    EXPECT_EQ(save(), 0);
    EXPECT_EQ(read_file(dir + "/" + long_name).size(), 2048u + DYNAMIC_END);
    // Enter alone accepts the default, so the restore succeeds only if the save stored the whole
    // long name as the new default.
    platform::memory_push_keys("\r");
    EXPECT_EQ(restore(), 0);
    EXPECT_EQ(std::string(files.default_save_path), long_name);
}

} // namespace
} // namespace corvek::test
