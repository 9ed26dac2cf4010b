// Host-dependent operations: fatal errors, sound, file hooks, the command
// line, the file-name prompt and the output hooks.
#pragma once

#include <cstdint>

#include "core/extern.h"

namespace corvek {

// File kinds of the file-name prompt and file_cleanup.
inline constexpr int FILE_SAVE_READ = 0;
inline constexpr int FILE_SAVE_WRITE = 1;
inline constexpr int FILE_TRANSCRIPT = 2;
inline constexpr int FILE_RECORD_WRITE = 3;
inline constexpr int FILE_RECORD_READ = 4;

#ifdef CORVEK_FUZZING
// Fuzz builds only: a fuzz target must outlive the end of a run, so fatal
// and the command-line exits throw this with the exit status instead of
// ending the process.
struct host_exit {
    int status;
};
#endif

// Resets the screen, writes "\nFatal error: %s (PC = %lx)\n" to stderr, exits 1.
[[noreturn]] void fatal(const char* message);
// fatal with a message built as printf builds it, for messages that name
// the object, attribute or property at fault.
[[noreturn]] void fatal_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
void sound(int count, const zword* operands);
void file_cleanup(const char* name, int kind);

void process_arguments(int argc, char** argv);
// Returns 0 to go ahead with name, 1 when the player declined to overwrite,
// or when no prompt may start (file_prompts_held).
std::int16_t get_file_name(char* name, const char* default_name, int kind);
// True while a file-name prompt is open, and once the key source has ended:
// no prompt starts then, and the transcript neither opens nor closes.
bool file_prompts_held();
// The key source has ended: no prompt starts from now on, what the output
// buffer holds goes out, and the transcript and record file are closed.
// The caller then ends the run.
void finish_at_end_of_input();

// Program-start state of the prompt (for tests).
void reset_osdepend();

// Output hooks.
// Non-zero while a line whose text takes columns on the screen line (of
// width columns) has room for another character. A host that measures text
// otherwise looks at the text; this one counts columns. Defined here so that
// write_char, which asks for every character, has it inlined.
inline int fit_line(const char32_t*, std::int16_t columns, std::int16_t width) {
    return columns < width;
}
int print_status(int count, char32_t** fields);
void set_font(std::int16_t font);

} // namespace corvek
