// The program's own option scanner.
#include "host/getopt.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace corvek {

constinit option_scanner scanner;

namespace {

// Program name, message and option character as separate unformatted writes,
// so that nothing in argv[0] is taken as a format.
void complain(char** argv, const char* message, char c) {
    if (scanner.opterr == 0)
        return;
    std::fputs(argv[0] != nullptr ? argv[0] : "", stderr);
    std::fputs(message, stderr);
    std::fputc(c, stderr);
    std::fputc('\n', stderr);
}

// Moves to the next character of the argument, or to the next argument when
// this one is used up. An argument too long for the 16-bit offset ends there.
void next_character(const char* argument) {
    if (scanner.option_offset < INT16_MAX && argument[scanner.option_offset + 1] != '\0') {
        ++scanner.option_offset;
        return;
    }
    scanner.option_offset = 1;
    ++scanner.optind;
}

} // namespace

int getopt(int argc, char** argv, const char* options) {
    // optind is 16 bits: an argument list longer than it can count ends here
    // rather than indexing before argv.
    if (scanner.optind < 0 || scanner.optind >= argc)
        return -1;
    char* argument = argv[scanner.optind];
    if (scanner.option_offset == 1) {
        if (argument[0] != '-' || argument[1] == '\0')
            return -1;
        if (std::strcmp(argument, "--") == 0) {
            ++scanner.optind;
            return -1;
        }
    }
    // option_offset never passes the terminator: it is reset whenever an
    // argument's characters are used up.
    const char c = argument[scanner.option_offset];
    scanner.optopt = static_cast<unsigned char>(c);
    const char* found = c != '\0' && c != ':' ? std::strchr(options, c) : nullptr;
    if (found == nullptr) {
        complain(argv, ": illegal option -- ", c);
        next_character(argument);
        return '?';
    }
    if (found[1] == ':') {
        if (argument[scanner.option_offset + 1] != '\0') {
            scanner.optarg = argument + scanner.option_offset + 1;
            ++scanner.optind;
        } else {
            ++scanner.optind;
            if (scanner.optind >= argc || scanner.optind < 0) {
                complain(argv, ": option requires an argument -- ", c);
                scanner.option_offset = 1;
                return '?';
            }
            scanner.optarg = argv[scanner.optind];
            ++scanner.optind;
        }
        scanner.option_offset = 1;
        return static_cast<unsigned char>(c);
    }
    next_character(argument);
    scanner.optarg = nullptr;
    return static_cast<unsigned char>(c);
}

void reset_getopt() { scanner = {}; }

} // namespace corvek
