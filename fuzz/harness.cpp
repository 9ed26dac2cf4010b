// Shared by the fuzz targets: working directory, bounded runs, clean-up.
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/interpre.h"
#include "host/osdepend.h"
#include "platform/console.h"
#include "support/machine.h"

namespace corvek::fuzz {

namespace {

namespace fs = std::filesystem;

fs::path work_dir;

// Thrown when the queued keys are used up: the run is over, after what the
// program does at the end of its input (inside a file-name prompt too).
struct keys_over {};

void end_of_keys() {
    finish_at_end_of_input();
    throw keys_over{};
}

// The budget of one run: a story may loop for ever without reading a key,
// so after this many instructions the loop stops as at quit. Counted, not
// timed, so that a run is repeatable.
constexpr std::uint64_t BUDGET_INSTRUCTIONS = 100000;

void start_budget() { instruction_budget = instruction_count + BUDGET_INSTRUCTIONS; }

void stop_budget() { instruction_budget = 0; }

// For looking into one input: what the screen showed at the end.
void show_screen() {
    static const bool show = std::getenv("CORVEK_FUZZ_SHOW") != nullptr;
    if (!show || platform::current_backend() != platform::backend_kind::memory)
        return;
    platform::text_info info{};
    platform::gettextinfo(&info);
    for (int row = 1; row <= info.screenheight; ++row)
        std::fprintf(stderr, "|%s\n", platform::memory_row_text(row).c_str());
}

// While it lives, the working directory is the current one; afterwards
// every module is back at program start and the run's files are gone.
class run_scope {
public:
    run_scope() : home_(open(".", O_RDONLY | O_DIRECTORY)) {
        test::reset_machine();
        fs::current_path(work_dir);
    }
    ~run_scope() {
        show_screen();
        test::reset_machine();
        for (const fs::directory_entry& entry : fs::directory_iterator(work_dir)) {
            if (entry.path().filename() != FIXTURE && entry.path().filename() != FIXTURE_V6) {
                std::error_code ignored;
                fs::remove_all(entry.path(), ignored);
            }
        }
        if (home_ >= 0) {
            if (fchdir(home_) != 0)
                std::perror("fchdir");
            close(home_);
        }
    }
    run_scope(const run_scope&) = delete;
    run_scope& operator=(const run_scope&) = delete;

private:
    int home_;
};

} // namespace

void prepare() {
    char templ[] = "/tmp/corvek-fuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    work_dir = templ;
    fs::copy_file(CORVEK_FUZZ_FIXTURES "/" + std::string(FIXTURE), work_dir / FIXTURE);
    fs::copy_file(CORVEK_FUZZ_FIXTURES "/" + std::string(FIXTURE_V6), work_dir / FIXTURE_V6);
    unsetenv("INFOCOM_PATH");
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(work_dir, ignored);
    });
}

void put_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(work_dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void run_story(const std::string& name, const key_script& keys) {
    const run_scope scope;
    try {
        test::start_machine_file(name, 25, 80);
        for (const auto& key : keys) {
            if (const std::string* text = std::get_if<std::string>(&key))
                platform::memory_push_keys(*text);
            else
                platform::memory_push_key(std::get<int>(key));
        }
        platform::set_input_end_handler(end_of_keys);
        start_budget();
        interpret();
    } catch (const host_exit&) {
    } catch (const keys_over&) {
    }
    stop_budget();
}

void run_arguments(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "corvek");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const run_scope scope;
    try {
        process_arguments(static_cast<int>(arguments.size()), argv.data());
    } catch (const host_exit&) {
    }
}

} // namespace corvek::fuzz
