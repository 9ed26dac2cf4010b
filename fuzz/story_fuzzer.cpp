// Fuzz target: the input is a story file, run on the memory console with a
// script of commands, keys and file names, within the budget.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.h"
#include "platform/console.h"

namespace {

using namespace corvek::platform;

// Commands and answers at file prompts; a line edited with the cursor keys,
// Delete, Backspace (and DEL, as some terminals send it), Tab, Insert and
// the keypad; history recalled; keys that end a line where the story lists
// them (the seed terminators.z5 lists Down, F1, F12 and keypad 5) and are
// typed or refused where it does not; single keys of every kind; then
// Enter again and again.
const corvek::fuzz::key_script SCRIPT = {
    "look\r", "save\rf\r", "restore\rf\r", "y", " ", key_escape,
    "tkae", key_left, key_left, key_left, key_delete, key_right, "a", key_home, key_insert, key_end,
    key_keypad_0 + 2, key_backspace, "\x7f", key_tab, key_delete, "\r",
    key_up, key_up, key_up, key_down, key_left, "x", key_page_up, key_page_down, "\r",
    "wait", key_down, "ab", key_f1, key_f12, key_keypad_0 + 5, "\n",
    "key\r", key_f1, "key\r", key_up, "key\r", key_keypad_9, "key\r", key_home, "key\r", key_escape,
    "timed\r", key_f1 + 9,
    "\r\r\r", "quit\ry\r",
};

// Bytes that make no UTF-8 character, as a Latin-1 keyboard types them
// (e acute then Backspace, a lone continuation byte then cursor up, a
// sequence cut short), in lines and at a single key; then the end of the
// input while a file-name prompt is open.
const corvek::fuzz::key_script UNTYPED = {
    "look\r", "\xE9\x7F" "ab\r", "\xB3", key_up, "\r", "x\xC3\r", "key\r", "\xFF",
    "wait", "\xE4\xB8", "\r", "script\r",
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvek::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvek::fuzz::put_file("story", data, size);
    // Each input runs with one of the two scripts, by its length.
    corvek::fuzz::run_story("story", size % 2 == 0 ? SCRIPT : UNTYPED);
    return 0;
}
