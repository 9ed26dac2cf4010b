// Shared by the fuzz targets: a private working directory, the fixture
// story, and one run of the machine that ends however the story ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvek::fuzz {

// Once per process, from LLVMFuzzerInitialize: a fresh working directory
// holding a copy of the fixture story, and no INFOCOM_PATH. The fuzzer's
// path arguments are made absolute first, and its artifacts go to the
// directory it was started in, since the working directory is removed at
// exit.
void prepare(int* argc, char*** argv);

// Name of the fixture story in the working directory.
inline constexpr const char* FIXTURE = "fixture.z5";

// Writes bytes to a file of that name in the working directory.
void put_file(const std::string& name, const std::uint8_t* data, std::size_t size);

// One run: the story started on the memory console with the keys queued,
// the instruction loop run until quit, a fatal error, the end of the keys
// or the end of the budget; then every module is put back to program start
// and every file the run left in the working directory is removed.
void run_story(const std::string& path, const std::string& keys);

// Every module back to program start, and the files of the run removed.
void end_run();

} // namespace corvek::fuzz
