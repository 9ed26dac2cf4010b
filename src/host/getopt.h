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

// The old names, until the rename that follows takes them out.
inline constexpr auto& opterr = scanner.opterr;
inline constexpr auto& optind = scanner.optind;
inline constexpr auto& optarg = scanner.optarg;
inline constexpr auto& optopt = scanner.optopt;
inline constexpr auto& option_offset = scanner.option_offset;

// Returns the next option character, '?' on an error, -1 when options end.
int getopt(int argc, char** argv, const char* options);

// Program-start state of the scanner (for tests).
void reset_getopt();

} // namespace corvek
