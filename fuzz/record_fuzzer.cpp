// Fuzz target: the input is a command record, replayed into the fixture
// story from its first command on; the run ends when the record is used up
// and no keys are left.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvek::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvek::fuzz::put_file("commands.rec", data, size);
    corvek::fuzz::run_story(corvek::fuzz::FIXTURE, {"replay\rcommands.rec\r"});
    return 0;
}
