// The story file, saved games and undo, the transcript, command recording.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "core/extern.h"

namespace corvek {

// Build constants (from the build system).
inline constexpr const char* VERSION_STRING = CORVEK_VERSION_STRING;
inline constexpr const char* RELEASE_DATE = CORVEK_RELEASE_DATE;

// File names as long as the system takes them, and the terminator.
#ifdef PATH_MAX
inline constexpr int FILE_NAME_SIZE = PATH_MAX;
#else
inline constexpr int FILE_NAME_SIZE = 4096;
#endif

// Undo states kept; a further undo save drops the oldest.
inline constexpr int UNDO_LEVELS = 32;

// What an operation of this module that can fail gives back: success, or a
// failure with the screen line the player is to see (none for some). The
// interfaces the Parts give, save, restore and transfer_game_state, return
// code(): 0 for success, 1 for failure. Questions (is this a Quetzal file?)
// answer with a bool, and playback answers with a key or -1, as input does.
class [[nodiscard]] file_result {
public:
    static constexpr file_result success() { return file_result(nullptr); }
    static constexpr file_result failure(const char* message = "") { return file_result(message); }
    constexpr bool failed() const { return message_ != nullptr; }
    constexpr bool succeeded() const { return message_ == nullptr; }
    // The screen line of a failure; "" when there is none to show.
    constexpr const char* message() const { return message_ != nullptr ? message_ : ""; }
    constexpr int code() const { return failed() ? 1 : 0; }

private:
    constexpr explicit file_result(const char* message) : message_(message) {}
    const char* message_;
};

// The module's shared state; start values as in core/extern.h's structs.
struct file_state {
    // Default file names: the story's name with the kind's extension, then
    // the name the player last used with success.
    char default_save_path[FILE_NAME_SIZE] = {};
    char default_transcript_path[FILE_NAME_SIZE] = {};
    char default_record_path[FILE_NAME_SIZE] = {};
    zword undo_held = 0;        // undo states held, 0 to UNDO_LEVELS
    zword use_quetzal = 0;      // -q: saves are written in the Quetzal format
    zword transcript_named = 0; // a transcript was created: later ones append to it
};
extern file_state files;

// --- Story file: finding, reading and verifying it --------------------------

// Opens a story file or the Z-code story of a Blorb file; what is no story
// (a text file, an empty file, a saved game) is refused with its name.
void open_story(const char* path);
// The story's name as open_story was given it ("" before).
const char* story_file_name();
void close_story();
void set_names(const char* path);
// The story's length in length_scaler units, from the file's size: more
// than 16 bits hold for a long story.
std::uint32_t get_story_size();
// Fills buffer (512 bytes) with the page; stops, naming the address, when
// the file has not got it.
void read_page(zword page, zbyte* buffer);
// True for an address past the story's last byte in its file.
bool beyond_story_file(std::uint32_t address);
void verify();

// --- Saved games and undo ---------------------------------------------------
// The screen lines of a save or restore that fails.
inline constexpr const char* CANNOT_OPEN_SAVE = "Cannot open SAVE file";
inline constexpr const char* SAVE_WRITE_FAILED = "Write to SAVE file failed";
inline constexpr const char* SAVE_READ_FAILED = "Read from SAVE file failed";
inline constexpr const char* SAVE_DAMAGED = "Damaged SAVE file";
// A file of this story that the game cannot go on from.
inline constexpr const char* RESTORE_FAILED = "Restore failed";
inline constexpr const char* WRONG_GAME = "Wrong game or version";

inline constexpr int MODE_RESTORE = 0;
inline constexpr int MODE_SAVE = 1;
inline constexpr int MODE_UNDO_SAVE = 5;
inline constexpr int MODE_UNDO_RESTORE = 6;

int save();
int restore();
// The extended forms: with operands (table, bytes, name, prompt) they write
// or read an auxiliary file; without, they are save() and restore().
void save(int count, const zword* operands);
void restore(int count, const zword* operands);
void undo_save();
void undo_restore();
int transfer_game_state(const char* name, int mode);
void swap_bytes(void* buffer, std::int16_t length);

// --- Transcript -------------------------------------------------------------
void open_script();
void close_script();
// The transcript is UTF-8: c is a character of the output (Unicode).
void script_char(char32_t c);
void script_string(const char32_t* s);
// A line the player typed, in ZSCII as the story's buffer holds it.
void script_line(const char* zscii);
void script_new_line();

// --- Command recording and playback -----------------------------------------
void open_record();
void close_record();
void open_playback(zword stream);
// text is ZSCII as the story's buffer holds it; the file holds UTF-8.
void record_line(const char* text);
// The same for host text (a file name), already UTF-8.
void record_text(const char* utf8);
void record_key(std::int16_t key);
// Returns 10 when a line came from the record file, -1 otherwise.
std::int16_t playback_line(std::int16_t size, zbyte* buffer, std::int16_t& length);
// A line of host text (a file name, as record_text wrote it) into utf8 of
// size bytes, whole; false when no line came from the record file.
bool playback_text(char* utf8, std::size_t size);
std::int16_t playback_key();

// --- Program end and tests --------------------------------------------------
// Flushes and closes the transcript and record file (end of input, signals).
void close_files_at_exit();

// Program-start state of this module (for tests): closes open files.
void reset_fileio();

} // namespace corvek
