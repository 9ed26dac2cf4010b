// The program's own option scanner.
#pragma once

#include <cstdint>

namespace corvek {

// The scanner's state, as a caller of getopt reads it.
struct option_scanner {
    std::int16_t opterr = 1;        // error messages on
    std::int16_t optind = 1;        // the next argument to scan
    char* optarg = nullptr;         // the argument of the option last returned
    std::int16_t optopt = 0;        // the option character last examined
    std::int16_t option_offset = 1; // the next character in argv[optind]; 1: a fresh one
};
extern option_scanner scanner;


// Returns the next option character, '?' on an error, -1 when options end.
int getopt(int argc, char** argv, const char* options);

// Program-start state of the scanner (for tests).
void reset_getopt();

} // namespace corvek
