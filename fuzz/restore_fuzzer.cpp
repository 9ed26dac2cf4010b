// Fuzz target: the input is a saved game, restored into the running
// fixture story, which then goes on with a few commands within the budget:
// once in its version 5 build and once in its version 6 one, whose saves
// have a frame and a screen of their own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.h"

namespace {

// After the restore: the tree, the properties and attributes the restored
// memory holds, undo, a key, a save of the restored game and its restore.
const std::string SCRIPT = "restore\rgame.sav\r"
                           "tree\rprop\rhas\rundo\rkey\rx"
                           "save\ragain.sav\rrestore\ragain.sav\rverify\rscore\rquit\r";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvek::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const char* story : {corvek::fuzz::FIXTURE, corvek::fuzz::FIXTURE_V6}) {
        corvek::fuzz::put_file("game.sav", data, size); // a run leaves no file behind
        corvek::fuzz::run_story(story, {SCRIPT});
    }
    return 0;
}
