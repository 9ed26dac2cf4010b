// Fuzz target: the input is a command line, its arguments separated by NUL
// bytes, handed to the option scanner and the start-up settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "host/osdepend.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    corvek::fuzz::prepare(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments = {"corvek"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty())
        arguments.push_back(current);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    corvek::fuzz::end_run();
    try {
        corvek::process_arguments(static_cast<int>(arguments.size()), argv.data());
    } catch (const corvek::host_exit&) {
    }
    corvek::fuzz::end_run();
    return 0;
}
