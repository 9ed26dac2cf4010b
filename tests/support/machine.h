// Test support: story images built in a test, and a machine started on them
// with the real start-up sequence on the memory console.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace corvek::test {

// Layout of a built story (addresses in bytes).
inline constexpr std::uint32_t GLOBALS = 0x0040;      // 240 words
inline constexpr std::uint32_t ABBREVIATIONS = 0x0240; // 96 words
inline constexpr std::uint32_t OBJECTS = 0x0300;
inline constexpr std::uint32_t DICTIONARY = 0x0C00;
inline constexpr std::uint32_t DYNAMIC_END = 0x0800;  // h_restart_size
inline constexpr std::uint32_t RESIDENT_END = 0x1000; // h_data_size
inline constexpr std::uint32_t CODE = 0x1000;          // h_start_pc
// Version 6 calls a main routine at CODE (of no locals): its code follows.
inline constexpr std::uint32_t MAIN_CODE = CODE + 1;
inline constexpr std::uint32_t HIGH = 0x2000;          // routines and strings

// A story file being built: a header with the layout above and zeroes.
struct story_image {
    std::vector<std::uint8_t> bytes;
    int version;

    explicit story_image(int version, std::size_t size = 0x4000);

    std::uint8_t get(std::uint32_t address) const { return bytes.at(address); }
    std::uint16_t get_word(std::uint32_t address) const;
    story_image& byte(std::uint32_t address, std::uint8_t value);
    story_image& word(std::uint32_t address, std::uint16_t value);
    // Places bytes from address on.
    story_image& code(std::uint32_t address, std::initializer_list<std::uint8_t> values);
    story_image& code(std::uint32_t address, const std::vector<std::uint8_t>& values);
    // Places text bytes (no terminator) from address on.
    story_image& text(std::uint32_t address, const std::string& s);
    // Sets header word 0x1C to the checksum of the image.
    story_image& checksum();
    // Packed address of a routine or string at a byte address.
    std::uint16_t packed(std::uint32_t address) const;
};

// A store byte (global 16) and a short branch (+10) placed in high memory:
// an opcode handler run with pc there stores and branches like the instruction.
inline constexpr std::uint32_t STORE_BRANCH_AT = 0x3800;
void put_store_branch(story_image& image);
struct handler_result {
    std::uint16_t value; // what landed in global 16
    bool branched;
};
handler_result store_and_branch(const std::function<void()>& handler);

// Wraps a story into a Blorb file: an index, a picture chunk before the
// story and one after it, both of odd length so that pad bytes follow. The
// story chunk gets the type given ("ZCOD", or "GLUL" for a Glulx story).
std::vector<std::uint8_t> blorb_of(const std::vector<std::uint8_t>& story,
                                   const std::string& type = "ZCOD");
// Offsets in a file made by blorb_of.
inline constexpr std::uint32_t BLORB_INDEX_COUNT = 20;   // RIdx: count, then entries
inline constexpr std::uint32_t BLORB_EXEC_ENTRY = 36;    // the Exec entry (usage, number, offset)
inline constexpr std::uint32_t BLORB_STORY_CHUNK = 82;   // the story chunk's type and length

// Z-encodes lower-case letters, space and the A2 punctuation of version 2+ into
// string words (end bit on the last), as the story's own strings are.
std::vector<std::uint8_t> zstring(const std::string& s, int version = 3);

// A fresh temporary directory for the running test, removed at exit.
std::string temp_dir();
// While it lives, the working directory is a fresh folder in temp_dir(),
// named after the running test unless a name is given: names typed at the
// file-name prompt then stay apart from other tests' files.
class test_directory {
public:
    explicit test_directory(const std::string& name = "");
    ~test_directory();
    test_directory(const test_directory&) = delete;
    test_directory& operator=(const test_directory&) = delete;
    const std::string& path() const { return dir_; }

private:
    std::string home_;
    std::string dir_;
};

// Writes bytes to a file in temp_dir() and returns its path.
std::string write_file(const std::string& name, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);
// The whole file as text ("" when it cannot be read).
std::string file_text(const std::string& path);

// Puts every module back to program start and releases what was loaded.
void reset_machine();
// reset_machine, then start-up on the image up to the page cache, without the
// screen: enough for tests of memory, objects and tables. A cache_blocks
// limit other than 0 stands for a machine short of memory.
void load_story(const story_image& image, std::uint32_t cache_blocks = 0);
// reset_machine, then the start-up sequence on the image up to the
// instruction loop: open, header, screen (memory console), cache, restart.
void start_machine(const story_image& image, int rows = 25, int cols = 80);
// The same with a story file on disk.
void start_machine_file(const std::string& path, int rows = 25, int cols = 80);
// Runs the instruction loop until quit.
void run();

// Characters of the output path (the line and status line buffers) as UTF-8.
std::string utf8(const char32_t* text, std::size_t count);
std::string utf8(const char32_t* text);

// What the memory console shows on a row (1-based), trailing blanks removed.
std::string screen_row(int row);
// All rows joined with line ends, trailing blank rows removed.
std::string screen_text();

// Rows 1 to 12 of the screen tests/stories/v6_split.z6 shows once the word
// typed has been answered: its three windows, each where the story put it.
std::vector<std::string> v6_split_screen(const std::string& typed);

// Runs a command and gives back its exit status, standard output and error.
struct run_result {
    int status;
    std::string out;
    std::string err;
};
run_result run_command(const std::vector<std::string>& args, const std::string& input = "",
                       const std::vector<std::string>& env = {});
// While it lives, a write to a pipe whose reader has ended fails (EPIPE)
// instead of ending the test by SIGPIPE: a child fed input may end before
// it reads it all, after a fatal error for one.
class sigpipe_ignored {
public:
    sigpipe_ignored();
    ~sigpipe_ignored();
    sigpipe_ignored(const sigpipe_ignored&) = delete;
    sigpipe_ignored& operator=(const sigpipe_ignored&) = delete;

private:
    void (*old_)(int);
};
// In a forked child: runs the command in place of the child (status 127
// when it cannot).
[[noreturn]] void exec_command(const std::vector<std::string>& args);
// Path of the built corvek binary and of the source tree.
std::string corvek_binary();
std::string source_path(const std::string& relative);
// Path of a corpus file, or "" when the corpus is not beside the checkout.
std::string corpus_path(const std::string& name);

} // namespace corvek::test
