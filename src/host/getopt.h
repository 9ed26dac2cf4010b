// The program's own option scanner.
#pragma once

#include <cstdint>

namespace corvek {

extern std::int16_t opterr;
extern std::int16_t optind;
extern char* optarg;
extern std::int16_t optopt;
extern std::int16_t option_offset;

// Returns the next option character, '?' on an error, -1 when options end.
int getopt(int argc, char** argv, const char* options);

// Program-start state of the scanner (for tests).
void reset_getopt();

} // namespace corvek
