// Fuzz target: the input is a story file, run on the memory console with a
// script of commands, keys and file names, within the budget.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.h"

namespace {

// Enter, answers at file prompts, single keys, cursor and function keys
// (0 then a scan code), Escape and backspace, then Enter again and again.
const std::string SCRIPT = std::string("look\r") + "save\rf\r" + "restore\rf\r" + "y" + " " +
                           "\x1b" + std::string("\0H", 2) + std::string("\0K", 2) +
                           std::string("\0;", 2) + "ab\x08\r" + "\r\r\r" + "quit\ry\r";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvek::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvek::fuzz::put_file("story", data, size);
    corvek::fuzz::run_story("story", SCRIPT);
    return 0;
}
