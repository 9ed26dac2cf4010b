// Shared by the fuzz targets: working directory, bounded runs, clean-up.
#include "harness.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/interpre.h"
#include "host/osdepend.h"
#include "platform/console.h"
#include "support/machine.h"

namespace corvek::fuzz {

namespace {

std::filesystem::path work_dir;

// Thrown when the queued keys are used up: the run is over.
struct keys_over {};

void end_of_keys() { throw keys_over{}; }

// The budget of one run. A story may loop for ever without reading a key;
// a limit on processor time stops the loop as quit does.
constexpr long BUDGET_MICROSECONDS = 50000;

void budget_spent(int) { stop_requested = true; }

void start_budget() {
    struct sigaction action {};
    action.sa_handler = budget_spent;
    sigaction(SIGVTALRM, &action, nullptr);
    itimerval timer{};
    timer.it_value.tv_usec = BUDGET_MICROSECONDS;
    setitimer(ITIMER_VIRTUAL, &timer, nullptr);
}

void stop_budget() {
    itimerval timer{};
    setitimer(ITIMER_VIRTUAL, &timer, nullptr);
}

} // namespace

void prepare(int* argc, char*** argv) {
    namespace fs = std::filesystem;
    static std::vector<std::string> arguments;
    bool artifact_prefix = false;
    for (int i = 0; i < *argc; ++i) {
        std::string argument = (*argv)[i];
        if (i > 0 && !argument.empty() && argument[0] != '-')
            argument = fs::absolute(argument).string();
        artifact_prefix = artifact_prefix || argument.rfind("-artifact_prefix=", 0) == 0;
        arguments.push_back(argument);
    }
    if (!artifact_prefix)
        arguments.push_back("-artifact_prefix=" + fs::current_path().string() + "/");
    static std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    *argc = static_cast<int>(arguments.size());
    *argv = pointers.data();

    char templ[] = "/tmp/corvek-fuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    work_dir = templ;
    fs::copy_file(CORVEK_FUZZ_FIXTURE, work_dir / FIXTURE);
    fs::current_path(work_dir);
    unsetenv("INFOCOM_PATH");
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(work_dir, ignored);
    });
}

void put_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void run_story(const std::string& path, const std::string& keys) {
    try {
        test::start_machine_file(path, 25, 80);
        platform::memory_push_keys(keys);
        platform::set_input_end_handler(end_of_keys);
        start_budget();
        interpret();
    } catch (const host_exit&) {
    } catch (const keys_over&) {
    }
    stop_budget();
    end_run();
}

void end_run() {
    namespace fs = std::filesystem;
    // For looking into one input: what the screen showed at the end.
    static const bool show = std::getenv("CORVEK_FUZZ_SHOW") != nullptr;
    if (show && platform::current_backend() == platform::backend_kind::memory) {
        platform::text_info info{};
        platform::gettextinfo(&info);
        for (int row = 1; row <= info.screenheight; ++row)
            std::fprintf(stderr, "|%s\n", platform::memory_row_text(row).c_str());
    }
    test::reset_machine();
    for (const fs::directory_entry& entry : fs::directory_iterator(work_dir)) {
        if (entry.path().filename() != FIXTURE) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

} // namespace corvek::fuzz
