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
    int version;                 // as h_type gives it
};

// Whether the machine can go on in this story: the program counter lies in
// it, and every frame lies inside the stack, links down to the top level,
// holds its locals, and is that of a call, not of an interrupt routine, made
// by a call instruction that ends at its return address (one that stores for
// a frame that stores, one that discards for one that discards, with as many
// arguments as the frame counts) and, when the instruction names its routine
// by a constant, of a routine that declares the frame's locals.
bool machine_resumable(const zword* stack, zword sp, zword fp, std::uint32_t resume_pc,
                       const story_facts& story);

// Whether a saved game's program counter is where a save instruction leaves
// it: on the branch byte (versions 1 to 3) or store byte that follows it.
bool saved_by_a_save(std::uint32_t saved_pc, const story_facts& story);

// Whether the file starts as a Quetzal form does.
bool is_quetzal(const zbyte* bytes, std::size_t count);

// The Quetzal file of a machine (whose memory already has the transcript
// bit as it is to be saved). A failure, with no message, when a frame has no
// Quetzal form: one of an interrupt routine, or a stack that is not resumable.
file_result write_quetzal(const saved_machine& machine, const story_facts& story, std::vector<zbyte>& file);

// Reads a Quetzal file into machine. A success when the whole file was good,
// fits the story and can be resumed (saved_by_a_save, machine_resumable),
// else a failure with the message to show; machine is then unspecified.
file_result read_quetzal(const std::vector<zbyte>& file, const story_facts& story, saved_machine& machine);

} // namespace corvek
