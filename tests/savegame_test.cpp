// Saved games and undo: the file layout, round trips, the results by version,
// the failure cases that must leave the game as it was, and the undo level.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/control.h"
#include "core/extern.h"
#include "files/fileio.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "support/assemble.h"
#include "support/machine.h"

namespace corvek::test {
namespace {

constexpr zword RELEASE = 0x1234;
// Store bytes (global 0) and branch bytes placed in the story's code.
constexpr std::uint32_t STORE_SAVE = CODE + 0x03;    // BE 00 FF [10]
constexpr std::uint32_t STORE_RESTORE = CODE + 0x13; // BE 01 FF [10]
constexpr std::uint32_t BRANCH_SAVE = CODE + 0x21;   // B5 [C5]: success to +0x25
constexpr std::uint32_t BRANCH_RESTORE = CODE + 0x31; // B6 [C5]: success to +0x35

// The game in progress of play_a_little: a frame at 1017 called from the
// top level by the call whose store byte is at RETURN_ADDRESS, of a routine
// of one local, with two arguments; stopped at the save whose store or
// branch byte is PC.
constexpr int FRAME = 1017;
constexpr zword FRAME_WORD = 0x1002; // one local, two arguments, stores
constexpr std::uint32_t RETURN_ADDRESS = 0x31F0;
constexpr std::uint32_t PC = 0x32B5; // needs both pc words
constexpr std::uint32_t ROUTINE = HIGH;

story_image save_story(int version) {
    story_image image(version);
    image.word(0x02, RELEASE);
    image.code(CODE, {0xBE, 0x00, 0xFF, 0x10});
    image.code(CODE + 0x10, {0xBE, 0x01, 0xFF, 0x10});
    image.code(CODE + 0x20, {0xB5, 0xC5});
    image.code(CODE + 0x30, {0xB6, 0xC5});
    const zword routine = image.packed(ROUTINE);
    // call_vs ROUTINE 5 6 -> g0
    image.code(RETURN_ADDRESS - 6,
               {0xE0, 0x17, static_cast<zbyte>(routine >> 8), static_cast<zbyte>(routine), 5, 6});
    image.byte(RETURN_ADDRESS, 0x10);
    image.code(ROUTINE, {1, 0, 0}); // one local, its initial value before version 5
    if (version <= 3)
        image.code(PC - 1, {0xB5, 0xC5}); // save ?(...)
    else
        image.code(PC - 3, {0xBE, 0x00, 0xFF, 0x10}); // save -> g0
    return image;
}

zword global0() { return get_word(GLOBALS); }

struct machine_state {
    std::vector<zword> stack_words;
    zword sp, fp;
    std::uint32_t pc;
    std::vector<zbyte> dynamic;
    bool operator==(const machine_state&) const = default;
};

machine_state current_state() {
    return {std::vector<zword>(registers.stack, registers.stack + STACK_SIZE), registers.sp, registers.fp, pc,
            std::vector<zbyte>(memory.datap, memory.datap + header.h_restart_size)};
}

// What the game can see: the stack array below sp is free space, which a
// save uses for the register block.
machine_state live_state() {
    machine_state state = current_state();
    state.stack_words.erase(state.stack_words.begin(), state.stack_words.begin() + registers.sp);
    return state;
}

// A game in progress: a pattern in the whole stack array, a frame with a few
// words, registers that need both pc words, changed globals.
void play_a_little() {
    for (int i = 0; i < STACK_SIZE; ++i)
        registers.stack[i] = static_cast<zword>(0xA000 + i * 3);
    registers.sp = 1010;
    registers.fp = FRAME;
    registers.stack[FRAME + 1] = FRAME_WORD;
    registers.stack[FRAME + 2] = STACK_SIZE - 1;
    registers.stack[FRAME + 3] = RETURN_ADDRESS % 512;
    registers.stack[FRAME + 4] = RETURN_ADDRESS / 512;
    pc = PC;
    set_word(GLOBALS + 2, 0x4242);
    set_byte(DYNAMIC_END - 1, 0x77);
}

// Changes everything the transfer restores.
void play_on() {
    for (int i = 0; i < STACK_SIZE; ++i)
        registers.stack[i] = static_cast<zword>(i);
    registers.sp = 1000;
    registers.fp = 1003;
    pc = 0x3333;
    set_word(GLOBALS + 2, 0x9999);
    set_byte(DYNAMIC_END - 1, 0x01);
}

std::string save_path(const std::string& name) { return temp_dir() + "/" + name; }

bool screen_shows(const std::string& text) { return screen_text().find(text) != std::string::npos; }

class SaveGame : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { start_machine(save_story(GetParam())); }
    void TearDown() override { reset_machine(); }
};

TEST_P(SaveGame, FileHoldsTheStackHighByteFirstThenDynamicMemory) {
    play_a_little();
    set_byte(H_FLAGS2_LOW, get_byte(H_FLAGS2_LOW) | 0x01); // transcript on
    const machine_state before = current_state();
    const std::string path = save_path("layout.sav");

    ASSERT_EQ(transfer_game_state(path.c_str(), MODE_SAVE), 0);

    const std::vector<std::uint8_t> file = read_file(path);
    ASSERT_EQ(file.size(), 2048u + DYNAMIC_END);
    auto word_at = [&](int index) {
        return static_cast<zword>(file[2 * index] << 8 | file[2 * index + 1]);
    };
    const int s = 1010 - 4;
    EXPECT_EQ(word_at(0), s);
    EXPECT_EQ(word_at(1), 0xA003);          // below the live stack: as it was
    EXPECT_EQ(word_at(s - 1), 0xA000 + (s - 1) * 3);
    EXPECT_EQ(word_at(s), RELEASE);
    EXPECT_EQ(word_at(s + 1), FRAME);       // fp
    EXPECT_EQ(word_at(s + 2), PC % 512);
    EXPECT_EQ(word_at(s + 3), PC / 512);
    for (int i = 1010; i < STACK_SIZE; ++i)
        EXPECT_EQ(word_at(i), before.stack_words[i]) << i;
    for (std::uint32_t a = 0; a < DYNAMIC_END; ++a) {
        const zbyte expected = a == H_FLAGS2_LOW ? memory.datap[a] & ~0x01 : memory.datap[a];
        ASSERT_EQ(file[2048 + a], expected) << a;
    }
    // The machine, transcript bit and the free words below sp included, is as it was.
    EXPECT_EQ(current_state(), before);
}

TEST_P(SaveGame, RestoreBringsBackWhatWasSaved) {
    play_a_little();
    const std::string path = save_path("round.sav");
    ASSERT_EQ(transfer_game_state(path.c_str(), MODE_SAVE), 0);
    const machine_state saved = live_state();
    play_on();

    ASSERT_EQ(transfer_game_state(path.c_str(), MODE_RESTORE), 0);
    EXPECT_EQ(live_state(), saved);
}

// Bits 0 and 1 of Flags 2 (transcript, fixed pitch) are the player's: the
// file's never replace them, set or clear; its other bits are restored, but
// a redraw asked for (bit 2) since a resize stays asked for.
TEST_P(SaveGame, RestoreKeepsTheTranscriptAndFixedPitchBitsAsTheyWere) {
    play_a_little();
    set_byte(H_FLAGS2_LOW, 0x00);
    const std::string path = save_path("bits.sav");
    ASSERT_EQ(transfer_game_state(path.c_str(), MODE_SAVE), 0);
    std::vector<std::uint8_t> with_bits = read_file(path);
    with_bits[2048 + H_FLAGS2_LOW] = 0x07; // as another interpreter may save it
    const std::string bits_path = write_file("bits-set.sav", with_bits);

    for (const std::string& file : {path, bits_path}) {
        for (zbyte before = 0; before <= 7; ++before) {
            SCOPED_TRACE(file + " " + std::to_string(before));
            set_byte(H_FLAGS2_LOW, before);
            ASSERT_EQ(transfer_game_state(file.c_str(), MODE_RESTORE), 0);
            EXPECT_EQ(get_byte(H_FLAGS2_LOW), file == path ? before : (before | 0x04));
        }
    }
}

// The header bytes that tell the story of this interpreter and its screen
// stay as they are now: a game saved on a pipe or before a resize, restored
// or undone, must not be told of the screen it was saved on.
TEST_P(SaveGame, RestoreAndUndoKeepTheHeaderBytesOfTheScreenInUse) {
    play_a_little();
    const std::string path = save_path("screen.sav");
    ASSERT_EQ(transfer_game_state(path.c_str(), MODE_SAVE), 0);
    ASSERT_EQ(transfer_game_state(nullptr, MODE_UNDO_SAVE), 0);
    const std::vector<std::pair<zword, zbyte>> now = {
        {H_CONFIG, 0x9D},           {H_INTERPRETER, 6},       {H_INTERPRETER_VERSION, 0x42},
        {H_SCREEN_ROWS, 30},        {H_SCREEN_COLS, 90},      {H_SCREEN_WIDTH, 0},
        {H_SCREEN_WIDTH + 1, 90},   {H_SCREEN_HEIGHT, 0},     {H_SCREEN_HEIGHT + 1, 30},
        {H_FONT_WIDTH, 1},          {H_FONT_HEIGHT, 1},       {H_DEFAULT_BACKGROUND, 4},
        {H_DEFAULT_FOREGROUND, 9},  {H_STANDARD_MAJOR, 1},    {H_STANDARD_MINOR, 1}};
    for (const int mode : {MODE_RESTORE, MODE_UNDO_RESTORE}) {
        SCOPED_TRACE(mode);
        for (auto [address, value] : now)
            set_byte(address, value);
        play_on();
        ASSERT_EQ(transfer_game_state(mode == MODE_RESTORE ? path.c_str() : nullptr, mode), 0);
        for (auto [address, value] : now)
            EXPECT_EQ(get_byte(address), value) << address;
        EXPECT_EQ(get_word(GLOBALS + 2), 0x4242) << "the rest is the saved game's";
    }
}

// A good file, then files that go wrong in each way a restore must survive.
TEST_P(SaveGame, BadFilesLeaveTheGameExactlyAsItWas) {
    play_a_little();
    const std::string good = save_path("good.sav");
    ASSERT_EQ(transfer_game_state(good.c_str(), MODE_SAVE), 0);
    const std::vector<std::uint8_t> bytes = read_file(good);
    const int s = 1006;
    auto with_words = [&](std::initializer_list<std::pair<int, zword>> words) {
        std::vector<std::uint8_t> b = bytes;
        for (auto [index, value] : words) {
            b[2 * index] = static_cast<std::uint8_t>(value >> 8);
            b[2 * index + 1] = static_cast<std::uint8_t>(value);
        }
        return b;
    };
    auto with_word = [&](int index, zword value) { return with_words({{index, value}}); };
    // The two words of an address, its offset in the page and the page.
    auto with_address = [&](int at, std::uint32_t address) {
        return with_words(
            {{at, static_cast<zword>(address % 512)}, {at + 1, static_cast<zword>(address / 512)}});
    };
    auto with_pc = [&](std::uint32_t address) { return with_address(s + 2, address); };
    auto with_return_address = [&](std::uint32_t address) { return with_address(FRAME + 3, address); };
    auto cut = [&](std::size_t size) { return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + size); };
    auto with_memory_byte = [&](std::uint32_t address, std::uint8_t value) {
        std::vector<std::uint8_t> b = bytes;
        b[2048 + address] = value;
        return b;
    };

    struct bad_case {
        std::string rule;
        std::vector<std::uint8_t> file;
        std::string message;
    };
    const bad_case cases[] = {
        {"empty", {}, "Read from SAVE file failed"},
        {"short stack block", cut(1000), "Read from SAVE file failed"},
        {"short memory block", cut(2048 + 100), "Read from SAVE file failed"},
        {"one byte short", cut(bytes.size() - 1), "Read from SAVE file failed"},
        {"another release", with_word(s, RELEASE + 1), "Wrong game or version"},
        {"stack pointer 0", with_word(0, 0), "Read from SAVE file failed"},
        {"stack pointer 1021", with_word(0, 1021), "Read from SAVE file failed"},
        {"stack pointer 65535", with_word(0, 0xFFFF), "Read from SAVE file failed"},
        // Saves that cannot be resumed in this story.
        {"another release in memory", with_memory_byte(0x03, (RELEASE + 1) & 0xFF), "Wrong game or version"},
        {"another serial number", with_memory_byte(0x12 + 5, '9'), "Wrong game or version"},
        {"another checksum", with_memory_byte(0x1D, 0x01), "Wrong game or version"},
        {"fp outside the stack", with_word(s + 1, 1021), "Restore failed"},
        {"fp far outside the stack", with_word(s + 1, 0xFFFF), "Restore failed"},
        {"fp below the live stack", with_word(s + 1, 1000), "Restore failed"},
        {"frame linked to itself", with_word(FRAME + 2, FRAME), "Restore failed"},
        {"frame linked past the base", with_word(FRAME + 2, 1022), "Restore failed"},
        {"return address outside the story", with_word(FRAME + 4, 0x20), "Restore failed"},
        // A restore always goes on in the outermost loop, so the return of
        // a timer routine's frame would end the game.
        {"frame of an interrupt routine", with_word(FRAME + 1, CALL_INTERRUPT | FRAME_WORD), "Restore failed"},
        {"pc outside the story", with_word(s + 3, 0x20), "Restore failed"},
        // The pc must be where a save leaves it, each return address where
        // the call that made the frame returns, and the frame as that call
        // made it.
        {"pc a byte past the save's", with_pc(PC + 1), "Restore failed"},
        {"pc a byte before the save's", with_pc(PC - 1), "Restore failed"},
        {"pc on a call's store byte", with_pc(RETURN_ADDRESS), "Restore failed"},
        {"return address a byte past the call's", with_return_address(RETURN_ADDRESS + 1), "Restore failed"},
        {"return address a byte before the call's", with_return_address(RETURN_ADDRESS - 1), "Restore failed"},
        {"return address at the save", with_return_address(PC), "Restore failed"},
        {"a frame that discards from a call that stores", with_word(FRAME + 1, FRAME_WORD | CALL_DISCARDS),
         "Restore failed"},
        {"one argument fewer than the call gives", with_word(FRAME + 1, FRAME_WORD - 1), "Restore failed"},
        {"one argument more than the call gives", with_word(FRAME + 1, FRAME_WORD + 1), "Restore failed"},
        {"14 locals for a routine of 1", with_word(FRAME + 1, 0xE002), "Restore failed"},
        {"no locals for a routine of 1", with_word(FRAME + 1, 0x0002), "Restore failed"},
        // The stack pointer at the frame: no room for its local.
        {"a local that does not fit",
         with_words({{0, FRAME - 3},
                     {FRAME - 3, RELEASE},
                     {FRAME - 2, FRAME},
                     {FRAME - 1, PC % 512},
                     {FRAME, PC / 512}}),
         "Restore failed"},
    };
    play_on();
    const machine_state before = current_state();
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.rule);
        platform::clrscr();
        screen.lines_written = 0; // no [MORE] between the cases
        const std::string path = write_file("bad.sav", c.file);
        EXPECT_EQ(transfer_game_state(path.c_str(), MODE_RESTORE), 1);
        EXPECT_TRUE(screen_shows(c.message)) << screen_text();
        EXPECT_EQ(current_state(), before);
    }
    platform::clrscr();
    EXPECT_EQ(transfer_game_state(save_path("none.sav").c_str(), MODE_RESTORE), 1);
    EXPECT_TRUE(screen_shows("Cannot open SAVE file"));
    EXPECT_EQ(current_state(), before);

    // The edges of the stack pointer's range are accepted, with the top
    // level's fp and the save's pc.
    for (zword edge : {zword{1}, zword{1020}}) {
        const std::vector<std::uint8_t> b = with_words({{0, edge}, {edge, RELEASE}, {edge + 1, 1023},
                                                        {edge + 2, PC % 512}, {edge + 3, PC / 512}});
        EXPECT_EQ(transfer_game_state(write_file("edge.sav", b).c_str(), MODE_RESTORE), 0) << edge;
        EXPECT_EQ(registers.sp, edge + 4);
        EXPECT_EQ(pc, PC);
    }
}

// Names in the directory of the saved game, to see that no scratch file stays.
std::vector<std::string> directory_names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A name that holds no regular file, or lies in no directory, fails at
// once with the reason, without the overwrite question (the test gives the
// name and no answer), and changes nothing, the thing it names included.
TEST_P(SaveGame, SaveThatCannotBeCreatedFailsAtOnceWithTheReason) {
    const test_directory directory("cannot-" + std::to_string(GetParam()));
    write_file(directory.path().substr(temp_dir().size() + 1) + "/plain.txt", {'x'});
    std::filesystem::create_directory("dir.sav");
    ASSERT_EQ(::mkfifo("fifo.sav", 0600), 0);
    std::filesystem::create_symlink("loop.sav", "loop.sav");
    struct refused_case {
        std::string name;
        std::string reason;
    };
    const refused_case cases[] = {
        {"dir.sav", "Is a directory"},
        {"fifo.sav", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {"no-such-dir/x.sav", "No such file or directory"},
        {"plain.txt/x.sav", "Not a directory"},
        {"loop.sav", "Too many levels of symbolic links"},
    };
    play_a_little();
    const std::vector<std::string> names = directory_names(".");
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::clrscr();
        screen.lines_written = 0;
        pc = GetParam() <= 3 ? BRANCH_SAVE : STORE_SAVE;
        set_word(GLOBALS, 0x5555);
        const machine_state before = live_state();
        platform::memory_push_keys(c.name + "\r");
        EXPECT_EQ(save(), 1);
        EXPECT_TRUE(screen_shows("Cannot open SAVE file: " + c.name + " (" + c.reason + ")")) << screen_text();
        EXPECT_FALSE(screen_shows("write over")) << "no question";
        // The save's failure reported, and nothing else changed.
        EXPECT_EQ(pc, GetParam() <= 3 ? BRANCH_SAVE + 1 : STORE_SAVE + 1);
        EXPECT_EQ(global0(), GetParam() <= 3 ? 0x5555 : 0);
        set_word(GLOBALS, 0x5555);
        pc = before.pc;
        EXPECT_EQ(live_state(), before);
        EXPECT_EQ(directory_names("."), names) << "nothing made, nothing left";
    }
    EXPECT_TRUE(std::filesystem::is_fifo("fifo.sav"));
    EXPECT_EQ(read_file("plain.txt"), std::vector<std::uint8_t>{'x'});
}

// A save to a symbolic link writes through it: the file it names is
// replaced, or made, and the link stays as it was.
TEST_P(SaveGame, SaveWritesThroughALinkToItsTarget) {
    const test_directory directory("link-" + std::to_string(GetParam()));
    std::filesystem::create_directory("saves");
    write_file(directory.path().substr(temp_dir().size() + 1) + "/saves/old.sav", {'o', 'l', 'd'});
    std::filesystem::create_symlink("saves/old.sav", "old.sav");
    std::filesystem::create_symlink("saves/new.sav", "new.sav");
    play_a_little();
    for (const char* name : {"old.sav", "new.sav"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(transfer_game_state(name, MODE_SAVE), 0) << screen_text();
        EXPECT_TRUE(std::filesystem::is_symlink(name));
        EXPECT_EQ(read_file(std::string("saves/") + name).size(), 2048u + DYNAMIC_END);
        EXPECT_EQ(transfer_game_state(name, MODE_RESTORE), 0) << screen_text();
    }
    EXPECT_EQ(directory_names("saves"), (std::vector<std::string>{"new.sav", "old.sav"}));
}


// Exits 7 when a save under the file size limit fails as it should: result 1,
// the machine unchanged, the message on the screen. The program itself keeps
// the limit's signal from ending the process.
[[noreturn]] void save_under_size_limit(const std::string& path, rlim_t bytes) {
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    const machine_state before = live_state();
    const int result = transfer_game_state(path.c_str(), MODE_SAVE);
    const bool unchanged = live_state() == before;
    // _exit: the forked child must not remove the test's temporary files.
    _exit(result == 1 && unchanged && screen_shows("Write to SAVE file failed") ? 7 : 1);
}

TEST_P(SaveGame, FailedWriteKeepsTheOldFileAndLeavesNoScratchFile) {
    const std::string dir = save_path("over-" + std::to_string(GetParam()));
    std::filesystem::create_directory(dir);
    const std::string path = dir + "/old.sav";
    const std::vector<std::uint8_t> old_bytes(3000, 0x5A);
    write_file("over-" + std::to_string(GetParam()) + "/old.sav", old_bytes);
    play_a_little();

    // The file size limit stops the writes part way through the memory block.
    EXPECT_EXIT(save_under_size_limit(path, 2500), ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(read_file(path), old_bytes);
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"old.sav"});

    // Without the limit the same save replaces the old file.
    ASSERT_EQ(transfer_game_state(path.c_str(), MODE_SAVE), 0);
    EXPECT_EQ(read_file(path).size(), 2048u + DYNAMIC_END);
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"old.sav"});
}

// Ends by SIGTERM, as the program does, while the save's scratch file is
// being written: the write that passes the file size limit raises it.
[[noreturn]] void terminated_while_saving(const std::string& path) {
    // The console's own ending by a signal, on the stream back-end.
    platform::reset_console();
    platform::textmode(platform::C80);
    platform::set_shutdown_hook(close_files_at_exit);
    signal(SIGXFSZ, [](int) { raise(SIGTERM); });
    const rlimit limit{2500, 2500};
    setrlimit(RLIMIT_FSIZE, &limit);
    transfer_game_state(path.c_str(), MODE_SAVE);
    _exit(1);
}

TEST_P(SaveGame, SignalDuringASaveLeavesNoScratchFile) {
    const std::string dir = save_path("signal-" + std::to_string(GetParam()));
    std::filesystem::create_directory(dir);
    const std::vector<std::uint8_t> old_bytes(3000, 0x5A);
    write_file("signal-" + std::to_string(GetParam()) + "/old.sav", old_bytes);
    play_a_little();
    EXPECT_EXIT(terminated_while_saving(dir + "/old.sav"), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(read_file(dir + "/old.sav"), old_bytes);
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"old.sav"});
}

// The same through the program, as a player under a file size limit meets it.
TEST(SaveUnderSizeLimit, FailsLikeAnyWriteAndTheGameGoesOn) {
    const std::string dir = temp_dir() + "/size-limit";
    std::filesystem::create_directory(dir);
    const std::string input = "save\nbig.sav\nlook\nquit\ny\n";
    const run_result r = run_command({"sh", "-c", "cd '" + dir + "' && ulimit -f 4 && exec '" +
                                                      corvek_binary() + "' '" +
                                                      source_path("stories/demo.z5") + "'"},
                                     input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Write to SAVE file failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(">look\n\nRocky Shore"), std::string::npos) << r.out;
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{}) << "no scratch file, no save";
}

// --- The opcodes, with the name typed at the prompt ----------------------------

TEST_P(SaveGame, OpcodesReportByVersionAndRestoreCompletesTheSave) {
    const bool branches = GetParam() <= 3;
    play_a_little();
    // A name typed as a player would, relative to the current directory.
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(temp_dir());
    const std::string path = "op" + std::to_string(GetParam()) + ".sav";
    platform::memory_push_keys(path + "\r");
    pc = branches ? BRANCH_SAVE : STORE_SAVE;
    EXPECT_EQ(save(), 0);
    EXPECT_TRUE(screen_shows("Enter a file name."));
    EXPECT_TRUE(screen_shows("(Default is \"" + temp_dir())) << screen_text();
    EXPECT_EQ(std::string(files.default_save_path), path);
    if (branches) {
        EXPECT_EQ(pc, BRANCH_SAVE + 4);
    } else {
        EXPECT_EQ(global0(), 1);
        EXPECT_EQ(pc, STORE_SAVE + 1);
    }

    // Enter takes the default, which is now the name just used.
    set_word(GLOBALS, 0x5555);
    play_on();
    platform::memory_push_keys("\r");
    pc = branches ? BRANCH_RESTORE : STORE_RESTORE;
    EXPECT_EQ(restore(), 0);
    if (branches) {
        EXPECT_EQ(pc, BRANCH_SAVE + 4) << "the save's own branch is taken";
    } else {
        EXPECT_EQ(global0(), 2) << "the save's own store receives 2";
        EXPECT_EQ(pc, STORE_SAVE + 1);
    }
    EXPECT_EQ(get_word(GLOBALS + 2), 0x4242);

    // A restore that fails reports through its own instruction.
    set_word(GLOBALS, 0x5555);
    platform::memory_push_keys("missing.sav\r");
    pc = branches ? BRANCH_RESTORE : STORE_RESTORE;
    EXPECT_EQ(restore(), 1);
    if (branches) {
        EXPECT_EQ(pc, BRANCH_RESTORE + 1);
    } else {
        EXPECT_EQ(global0(), 0);
        EXPECT_EQ(pc, STORE_RESTORE + 1);
    }
    EXPECT_EQ(std::string(files.default_save_path), path) << "a failed restore keeps the default";
    std::filesystem::current_path(home);
}

TEST_P(SaveGame, OverwriteQuestionTakesOnlyYOrN) {
    const std::string path = write_file("exists" + std::to_string(GetParam()) + ".sav", {'o', 'l', 'd'});
    struct answer_case {
        std::string keys;
        int result;
        std::string echoed;
    };
    for (const answer_case& c : {answer_case{"x7n", 1, "Proceed? (Y/N) N"}, answer_case{"qy", 0, "Proceed? (Y/N) Y"}}) {
        SCOPED_TRACE(c.keys);
        platform::clrscr();
        platform::memory_push_keys(path + "\r" + c.keys);
        pc = STORE_SAVE;
        save();
        EXPECT_TRUE(screen_shows("You are about to write over an existing file."));
        EXPECT_TRUE(screen_shows(c.echoed));
        const bool kept = read_file(path) == std::vector<std::uint8_t>{'o', 'l', 'd'};
        EXPECT_EQ(kept, c.result == 1);
        EXPECT_FALSE(screen_shows("SAVE file")) << "declining is no failure to report";
        if (GetParam() > 3) {
            EXPECT_EQ(global0(), c.result == 1 ? 0 : 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, SaveGame, ::testing::Values(3, 5));

// --- Undo --------------------------------------------------------------------------

class Undo : public ::testing::Test {
protected:
    void SetUp() override { start_machine(save_story(5)); }
    void TearDown() override { reset_machine(); }

    zword run_store(void (*handler)()) {
        pc = STORE_SAVE;
        set_word(GLOBALS, 0x5555);
        handler();
        return global0();
    }
};

// What an undo brings back: the state at the undo save, whose store (global
// 0) then receives 2.
machine_state as_undone(machine_state state) {
    state.pc = STORE_SAVE + 1;
    state.dynamic[GLOBALS] = 0;
    state.dynamic[GLOBALS + 1] = 2;
    return state;
}

TEST_F(Undo, EachUndoGoesOneStateFurtherBackUntilNoneIsLeft) {
    EXPECT_EQ(run_store(undo_restore), 0) << "nothing to undo yet";

    // Three moves, each with its undo save first.
    std::vector<machine_state> saved;
    for (zword move = 1; move <= 3; ++move) {
        play_a_little();
        set_word(GLOBALS + 2, move);
        pc = STORE_SAVE;
        set_word(GLOBALS, 0x5555);
        saved.push_back(as_undone(live_state()));
        undo_save();
        EXPECT_EQ(global0(), 1);
    }
    EXPECT_EQ(files.undo_held, 3);
    for (int back = 2; back >= 0; --back) {
        play_on();
        EXPECT_EQ(run_store(undo_restore), 2) << back;
        EXPECT_EQ(live_state(), saved[back]) << back;
    }
    play_on();
    set_word(GLOBALS, 0);
    const machine_state before = live_state();
    EXPECT_EQ(run_store(undo_restore), 0) << "all three undone";
    EXPECT_EQ(live_state().dynamic, before.dynamic) << "nothing but the store of 0";
    EXPECT_EQ(files.undo_held, 0);
}

TEST_F(Undo, StatesOutliveRestartAndTheOldestAreDroppedFirst) {
    const int moves = UNDO_LEVELS + 8;
    for (int move = 1; move <= moves; ++move) {
        set_word(GLOBALS + 2, static_cast<zword>(move));
        EXPECT_EQ(run_store(undo_save), 1);
    }
    EXPECT_EQ(files.undo_held, UNDO_LEVELS);
    restart();
    EXPECT_EQ(get_word(GLOBALS + 2), 0);
    for (int move = moves; move > moves - UNDO_LEVELS; --move) {
        EXPECT_EQ(run_store(undo_restore), 2) << move;
        EXPECT_EQ(get_word(GLOBALS + 2), move);
    }
    EXPECT_EQ(run_store(undo_restore), 0) << "the first eight were dropped";
    EXPECT_EQ(get_word(GLOBALS + 2), moves - UNDO_LEVELS + 1);
}

TEST_F(Undo, KeepsTheTranscriptAndFixedPitchBitsAsTheyWere) {
    for (zbyte at_save = 0; at_save <= 3; ++at_save) {
        set_byte(H_FLAGS2_LOW, at_save);
        EXPECT_EQ(run_store(undo_save), 1);
        for (zbyte now = 0; now <= 3; ++now) {
            SCOPED_TRACE(std::to_string(at_save) + " " + std::to_string(now));
            set_byte(H_FLAGS2_LOW, now);
            EXPECT_EQ(run_store(undo_restore), 2);
            EXPECT_EQ(get_byte(H_FLAGS2_LOW) & 0x03, now);
            EXPECT_EQ(run_store(undo_save), 1);
        }
    }
}

TEST_F(Undo, MissingUndoAreaStoresMinusOne) {
    zbyte* area = memory.undo_datap;
    memory.undo_datap = nullptr;
    const zword save_result = run_store(undo_save);
    const zword restore_result = run_store(undo_restore);
    memory.undo_datap = area;
    EXPECT_EQ(save_result, 0xFFFF);
    EXPECT_EQ(restore_result, 0xFFFF);
    EXPECT_EQ(files.undo_held, 0);
}

// Global n is variable 0x10 + n.
TEST_F(Undo, StoryUndoesItsOwnMove) {
    run_code(story_image(5), {{"save_undo", into(0x10)},
                              {"je", var(0x10), 2, if_true("done")},
                              {"inc", 0x11},
                              {"restore_undo", into(0x12)},
                              {"quit"},
                              label("done"),
                              {"store", 0x13, 1}});
    EXPECT_EQ(get_word(GLOBALS), 2) << "the undo save completes a second time with 2";
    EXPECT_EQ(get_word(GLOBALS + 2), 0) << "the move is undone";
    EXPECT_EQ(get_word(GLOBALS + 6), 1) << "and the story goes on from the save";
}

// A story that makes a move after each undo save ("m"), undoes ("u") or
// quits ("q") at the player's keys. Global 1 counts the moves in force;
// global 3 starts at 0xFFFF and receives 0 when an undo finds nothing left.
story_image undoing_story() {
    story_image image(5);
    image.word(GLOBALS + 6, 0xFFFF);
    image.code(CODE, assemble(5, {label("loop"),
                                  {"save_undo", into(0x10)},
                                  {"je", var(0x10), 2, if_true("keys")},
                                  {"inc", 0x11},
                                  label("keys"),
                                  {"read_char", 1, into(0x12)},
                                  {"je", var(0x12), 'u', if_true("undo")},
                                  {"je", var(0x12), 'q', if_true("quit")},
                                  {"jump", to_label("loop")},
                                  label("undo"),
                                  {"restore_undo", into(0x13)},
                                  {"jump", to_label("keys")},
                                  label("quit"),
                                  {"quit"}}));
    return image;
}

TEST_F(Undo, StoryUndoesSeveralMovesInARow) {
    struct undo_case {
        std::string keys;
        zword moves;
        zword last_undo;
    };
    const undo_case cases[] = {
        {"mmq", 3, 0xFFFF},
        {"mmuq", 2, 0xFFFF},
        {"mmuuq", 1, 0xFFFF},     // twice: two moves back
        {"mmuuuq", 0, 0xFFFF},    // three times
        {"mmuuuuq", 0, 0},        // nothing left to undo
        {"muumuq", 0, 0xFFFF},    // undone, moved, undone again
        {"uumq", 1, 0},           // a move after nothing was left to undo
    };
    for (const undo_case& c : cases) {
        SCOPED_TRACE(c.keys);
        start_machine(undoing_story());
        platform::memory_push_keys(c.keys);
        run();
        EXPECT_EQ(get_word(GLOBALS + 2), c.moves);
        EXPECT_EQ(get_word(GLOBALS + 6), c.last_undo);
    }
}

// --- A played session of a real story, through the program ---------------------------

TEST(SavedGameSession, ZorkSavesRestoresAfterRestartAndKeepsATranscript) {
    const std::string story = corpus_path("zork1.z3");
    if (story.empty())
        GTEST_SKIP() << "corpus not beside the checkout";
    const std::string dir = temp_dir() + "/zork-session";
    std::filesystem::create_directory(dir);
    const std::string input =
        "open mailbox\nsave\nz1.sav\ntake leaflet\nrestore\n\ninventory\n"
        "take leaflet\nscript\nzork.scr\ninventory\nunscript\nrestart\ny\n"
        "restore\nz1.sav\ninventory\nscript\nlook\nquit\ny\n";
    const run_result r = run_command({"sh", "-c", "cd '" + dir + "' && exec '" + corvek_binary() +
                                                      "' '" + story + "'"},
                                     input);
    EXPECT_EQ(r.status, 0) << r.err;
    // The restore after the save takes the leaflet back out of the hands,
    // and so does the one after the restart.
    const std::string empty = ">inventory\nYou are empty-handed.";
    const std::size_t first = r.out.find(empty);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(empty, first + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(Default is \"z1.sav\"):"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir + "/z1.sav").size(), 2048u + 0x2C12) << "dynamic memory of release 119";

    // The transcript: the first part, then appended after the restart without a prompt.
    const std::vector<std::uint8_t> bytes = read_file(dir + "/zork.scr");
    const std::string transcript(bytes.begin(), bytes.end());
    EXPECT_NE(transcript.find(">inventory\nYou are carrying:\n  A leaflet"), std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find(">look\nWest of House"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("restart"), std::string::npos) << "nothing while it was off";
    std::size_t prompts = 0;
    for (std::size_t at = r.out.find("Enter a file name."); at != std::string::npos;
         at = r.out.find("Enter a file name.", at + 1))
        ++prompts;
    EXPECT_EQ(prompts, 4u) << "save, restore, first script, restore; the second script asks nothing";
}

// A saved game whose transcript bit is set, as another interpreter may write
// it, restored with the transcript off: no prompt starts, and the command
// that follows is a command, not a transcript's name.
TEST(SavedGameSession, RestoreOfASaveWithTheTranscriptBitStartsNoTranscript) {
    const std::string dir = temp_dir() + "/bit-session";
    std::filesystem::create_directory(dir);
    const std::string in_dir = "cd '" + dir + "' && exec '" + corvek_binary() + "' '" +
                               source_path("stories/demo.z5") + "'";
    ASSERT_EQ(run_command({"sh", "-c", in_dir}, "save\ngame.sav\nquit\ny\n").status, 0);
    std::vector<std::uint8_t> saved = read_file(dir + "/game.sav");
    ASSERT_EQ(saved.size() > 2048 + H_FLAGS2_LOW, true);
    saved[2048 + H_FLAGS2_LOW] |= 0x01;
    write_file("bit-session/game.sav", saved);

    const run_result r = run_command({"sh", "-c", in_dir}, "restore\ngame.sav\nlook\nquit\ny\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Enter a file name."), r.out.rfind("Enter a file name."))
        << "the restore's prompt only";
    EXPECT_NE(r.out.find(">look\n\nRocky Shore"), std::string::npos) << r.out;
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"game.sav"});
}

// Zork's own #record and #comm verbs select output stream 4 and the input
// stream: a recording made in one game is replayed after a restart.
TEST(SavedGameSession, ZorkRecordsCommandsAndReplaysThemAfterRestart) {
    const std::string story = corpus_path("zork1.z3");
    if (story.empty())
        GTEST_SKIP() << "corpus not beside the checkout";
    const std::string record = temp_dir() + "/zork.rec";
    const std::string input = "#record\n" + record + "\nopen mailbox\ntake leaflet\n#unrecord\n"
                              "restart\ny\n#comm\n" + record + "\ninventory\n";
    const run_result r = run_command({corvek_binary(), story}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::uint8_t> bytes = read_file(record);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "open mailbox\ntake leaflet\n#unrecord\n");
    // The replayed commands are echoed as typed ones are, and act the same.
    const std::size_t restarted = r.out.find("Restarting.");
    ASSERT_NE(restarted, std::string::npos) << r.out;
    const std::string after = r.out.substr(restarted);
    EXPECT_NE(after.find(">open mailbox\nOpening the small mailbox reveals a leaflet."), std::string::npos)
        << after;
    EXPECT_NE(after.find(">inventory\nYou are carrying:\n  A leaflet"), std::string::npos) << after;
}

} // namespace
} // namespace corvek::test
