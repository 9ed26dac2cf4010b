// Shared by the fuzz targets: a private working directory, the fixture
// story, and one run of the machine that ends however the story ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace corvek::fuzz {

// Once per process, from LLVMFuzzerInitialize: a fresh working directory
// holding a copy of the fixture story, and no INFOCOM_PATH. Runs take place
// in it; the fuzzer's own files stay where it was started.
void prepare();

// Names of the fixture story in the working directory, compiled for
// version 5 and for version 6.
inline constexpr const char* FIXTURE = "fixture.z5";
inline constexpr const char* FIXTURE_V6 = "fixture.z6";

// Writes bytes to a file of that name in the working directory.
void put_file(const std::string& name, const std::uint8_t* data, std::size_t size);

// The keys of a run in the order typed: text, each of its characters a
// key, and the console's special keys (platform::key_up and the others).
using key_script = std::vector<std::variant<std::string, int>>;

// One run in the working directory: the story started on the memory
// console with the keys queued, the instruction loop run until quit, a
// fatal error, the end of the keys or the end of the budget. Afterwards
// every module is back at program start and every file the run left in the
// working directory is gone.
void run_story(const std::string& name, const key_script& keys);

// One run of the command line (arguments after the program's name), the
// same way.
void run_arguments(std::vector<std::string> arguments);

} // namespace corvek::fuzz
