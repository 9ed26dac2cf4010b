// Saved games in the Quetzal format, which other interpreters read and write,
// and the checks that a saved machine can be resumed.
#pragma once

#include <cstdint>
#include <vector>

#include "core/extern.h"
#include "files/fileio.h"

namespace corvek {

// A machine as a saved game holds it, in this machine's own stack layout.
struct saved_machine {
    zword stack[STACK_SIZE];
    zword sp;
    zword fp;
    std::uint32_t pc;
    std::vector<zbyte> memory; // dynamic memory
};

// What a saved game is checked against: the running story as its file holds it.
struct story_facts {
    const zbyte* header;         // the story file's first 64 bytes
    const zbyte* original;       // the story file's dynamic memory
    zword memory_size;           // bytes of dynamic memory
    std::uint32_t length;        // bytes of story
    zbyte (*code_byte)(std::uint32_t address); // a byte of the story file, below length
};

// Whether every frame lies inside the stack and links down to the top level,
// is that of a call and not of an interrupt routine, and the program counter
// and every return address lie inside the story.
bool machine_resumable(const zword* stack, zword sp, zword fp, std::uint32_t resume_pc,
                       std::uint32_t story_length);

// Whether the file starts as a Quetzal form does.
bool is_quetzal(const zbyte* bytes, std::size_t count);

// The Quetzal file of a machine (whose memory already has the transcript
// bit as it is to be saved). A failure, with no message, when a frame has no
// Quetzal form: one of an interrupt routine, or a stack that is not resumable.
file_result write_quetzal(const saved_machine& machine, const story_facts& story, std::vector<zbyte>& file);

// Reads a Quetzal file into machine. A success when the whole file was good
// and fits the story, else a failure with the message to show; machine is
// then unspecified.
file_result read_quetzal(const std::vector<zbyte>& file, const story_facts& story, saved_machine& machine);

} // namespace corvek
