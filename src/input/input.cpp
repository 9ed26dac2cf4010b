// Placeholder until this module is built.
#include "input/input.h"

#include "host/osdepend.h"

namespace corvek {

void read_character(int, const zword*) { fatal("read_character is not built yet"); }
void read_line(int, const zword*) { fatal("read_line is not built yet"); }
std::int16_t get_line(zbyte*, zword, zword) { fatal("get_line is not built yet"); }
void tokenise(int, const zword*) { fatal("tokenise is not built yet"); }
void split_into_words(zword, zword, zword, zword) { fatal("split_into_words is not built yet"); }

} // namespace corvek
