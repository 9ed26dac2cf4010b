// The keyboard input opcodes and the tokeniser.
#pragma once

#include <cstdint>

#include "core/extern.h"

namespace corvek {

void read_character(int count, const zword* operands);
void read_line(int count, const zword* operands);
// buffer is laid out as the story version's text buffer; returns the
// terminating key, or -1 when a timeout routine ended the input. With
// story_terminators, the keys of the story's terminating-characters table
// end the line too (a command line, not a file name).
std::int16_t get_line(zbyte* buffer, zword timeout, zword routine,
                      bool story_terminators = false);

void tokenise(int count, const zword* operands);
void split_into_words(zword text, zword parse, zword dictionary, zword flag);

} // namespace corvek
