// Host-dependent operations: fatal errors, sound, file hooks, the command
// line, the file-name prompt and the output hooks.
#include "host/osdepend.h"

#include <algorithm>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/raised_flag.h"
#include "files/fileio.h"
#include "files/pictures.h"
#include "host/getopt.h"
#include "input/input.h"
#include "screen/bccio.h"
#include "screen/screen.h"
#include "text/text.h"

namespace corvek {

namespace {

void write_version(std::FILE* out) {
    std::fprintf(out, "%s (%s)\n", VERSION_STRING, RELEASE_DATE);
    std::fputs("An interpreter for Z-machine story files of versions 1 to 8.\n", out);
    std::fputs("Written by the Corvek developers.\n", out);
}

void write_usage(std::FILE* out, const char* program) {
    std::fprintf(out, "usage: %s [options] story-file\n\n", program);
    std::fprintf(out, "%s plays Z-machine story files of versions 1 to 8.\n\n", VERSION_STRING);
    std::fputs("  -l n  screen height in rows, 12 to 255 (default: the terminal's)\n"
               "  -c n  screen width in columns, 40 to 255 (default: the terminal's)\n"
               "  -r n  right margin in columns, leaving at least 20 (default 0)\n"
               "  -t n  top margin: lines fewer before each [MORE] (default 0)\n"
               "  -s n  seed the random numbers with n, 0 to 65535, at every restart\n"
               "        (default: the clock)\n"
               "  -m    monochrome: the story's colours are not shown\n"
               "  -b    the classic look: light grey on blue\n"
               "  -q    save games in the Quetzal format (story.qzl)\n"
               "  -S    on a pipe, write the status line before each input\n"
               "  -p f  the pictures of a version 6 story from the Blorb file f\n"
               "  -v, --version  show the version and stop\n"
               "  -h, --help     show this text and stop\n\n"
               "Options may also follow the story file. To record the commands typed and\n"
               "replay them later, use the story's own commands (in Inform games:\n"
               "\"recording\", \"recording off\" and \"replay\"); the file name is asked for,\n"
               "the story's name with .rec by default.\n",
               out);
}

// Largest screen size the header's size bytes can report.
constexpr int MAX_SCREEN_SIZE = 255;

// One line on standard error naming the option, its value and what is wrong.
void refuse_value(const char* program, char option, const char* value, const char* problem) {
    std::fprintf(stderr, "%s: -%c %s: %s\n", program, option, value, problem);
}

// A whole decimal number, with an optional sign; false for anything else.
// A number too large for any option is kept as a large one.
bool whole_number(const char* text, long& value) {
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (*p == '\0')
        return false;
    long n = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        if (n < 1000000)
            n = n * 10 + (*p - '0');
    }
    value = negative ? -n : n;
    return true;
}

// The value of a numeric option, checked against its range; false (after
// the message) when it is refused. 0 for a screen size keeps its meaning:
// the display's own size.
bool option_number(const char* program, char option, const char* text, std::int16_t& setting) {
    long value = 0;
    if (!whole_number(text, value)) {
        refuse_value(program, option, text, "not a number");
        return false;
    }
    const char* problem = nullptr;
    switch (option) {
    case 'l':
        if (value < 0 || (value > 0 && value < MIN_SCREEN_ROWS))
            problem = "the screen must have at least 12 rows";
        else if (value > MAX_SCREEN_SIZE)
            problem = "the screen can have at most 255 rows";
        break;
    case 'c':
        if (value < 0 || (value > 0 && value < MIN_SCREEN_COLS))
            problem = "the screen must have at least 40 columns";
        else if (value > MAX_SCREEN_SIZE)
            problem = "the screen can have at most 255 columns";
        break;
    case 'r':
    case 't':
        if (value < 0 || value > MAX_SCREEN_SIZE)
            problem = "the margin must be 0 to 255";
        break;
    case 's':
        if (value < 0 || value > 65535)
            problem = "the seed must be 0 to 65535";
        break;
    default:
        break;
    }
    if (problem != nullptr) {
        refuse_value(program, option, text, problem);
        return false;
    }
    setting = static_cast<std::int16_t>(static_cast<zword>(value));
    return true;
}

// Only a regular file (or a link to one) can be written over: a save, a
// transcript or a record to a directory, a FIFO or a device is refused at
// once, with the reason, by the caller. Nothing is opened, so a FIFO cannot
// stall it.
bool regular_file_exists(const char* name) {
    struct stat entry {};
    return ::stat(name, &entry) == 0 && S_ISREG(entry.st_mode);
}


// A screen larger than the display is cut to it, or it would be drawn
// wrapping over itself; then the margin must leave a usable line in the width
// actually used, however that width was set.
bool fit_to_display(const char* program) {
    int rows = 0, cols = 0;
    display_size(screen.screen_rows, screen.screen_cols, rows, cols);
    if (screen.screen_rows > rows || screen.screen_cols > cols) {
        screen.screen_rows = static_cast<std::int16_t>(std::min<int>(screen.screen_rows, rows));
        screen.screen_cols = static_cast<std::int16_t>(std::min<int>(screen.screen_cols, cols));
        std::fprintf(stderr, "%s: the screen is cut to %d rows and %d columns to fit the display\n",
                     program, rows, cols);
    }
    // Both the text and the command line need the columns. A narrow screen
    // is the player's choice; a margin may not make it narrower than that.
    const int width = std::min(screen.screen_cols != 0 ? screen.screen_cols : cols, 127);
    if (screen.right_margin > 0 && width - screen.right_margin < MIN_LINE) {
        const std::string value = std::to_string(screen.right_margin);
        refuse_value(program, 'r', value.c_str(), "the right margin must leave 20 columns");
        return false;
    }
    return true;
}

// The player learns why the game ended before the exit prompt, in the lower
// window after what the story printed last. On a pipe the message goes to
// standard error only, but the story's last text still goes out.
void show_fatal(const char* text) {
    if (screen.screen_started != 1)
        return;
    if (output.line != nullptr)
        flush_buffer(0);
    if (!paging_enabled())
        return;
    if (screen.screen_window != 0)
        select_window(0);
    set_attribute(0);
    output.outputting = 1;
    screen.lines_written = 0;
    output_new_line();
    output_string(text);
}

// The file-name prompt (reset_osdepend: prompts = {}).
struct prompt_state {
    bool open = false;
    bool input_ended = false;
};
prompt_state prompts;
// Room for a message that names a file (a path of up to FILE_NAME_SIZE).
constexpr std::size_t FATAL_TEXT_SIZE = FILE_NAME_SIZE + 200;

[[noreturn]] void leave(int status) {
#ifdef CORVEK_FUZZING
    throw host_exit{status};
#else
    std::exit(status);
#endif
}

} // namespace

void fatal(const char* message) {
    // Before the story has run its program counter means nothing.
    char text[FATAL_TEXT_SIZE + 40];
    if (registers.started)
        std::snprintf(text, sizeof text, "Fatal error: %s (PC = %lx)", message,
                      static_cast<unsigned long>(pc));
    else
        std::snprintf(text, sizeof text, "Fatal error: %s", message);
    // A fault while the screen is being reset must not loop back here.
    static bool in_fatal = false;
    if (!in_fatal) {
        in_fatal = true;
        show_fatal(text);
        reset_screen();
    }
    std::fprintf(stderr, "\n%s\n", text);
    in_fatal = false; // a fuzz build goes on to the next run
    leave(1);
}

void fatal_format(const char* format, ...) {
    static char message[FATAL_TEXT_SIZE];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    fatal(message);
}

void sound(int count, const zword* operands) {
    if (count <= 1 || operands[1] == 2)
        display_char(7);
}

// A host that marks the files it writes (a file type, an icon) does it here;
// this one has nothing to add to a plain file.
void file_cleanup(const char*, int) {}

void process_arguments(int argc, char** argv) {
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "corvek";
    screen.monochrome = 0;
    screen.classic_colours = 0;
    // The long names a Unix user tries first, as the short options they mean.
    std::vector<char*> args(argv, argv + std::max(argc, 0));
    static char help[] = "-h", version[] = "-v";
    int errors = 0;
    for (std::size_t i = 1; i < args.size() && std::strcmp(args[i], "--") != 0; ++i) {
        if (std::strcmp(args[i], "--help") == 0) {
            args[i] = help;
        } else if (std::strcmp(args[i], "--version") == 0) {
            args[i] = version;
        } else if (std::strncmp(args[i], "--", 2) == 0) {
            std::fprintf(stderr, "%s: unknown option %s\n", program, args[i]);
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i--));
            ++errors;
        }
    }
    const int count = static_cast<int>(args.size());
    char** list = args.data();

    bool want_help = false, want_version = false;
    const char* picture_file = nullptr;
    std::vector<const char*> stories;
    // Options and the story name in any order; after "--" only names.
    for (;;) {
        // An index that wrapped past the 16 bits it is kept in names no argument.
        if (scanner.optind < 0) {
            ++errors;
            break;
        }
        if (scanner.optind >= count)
            break;
        const char* argument = list[scanner.optind];
        if (scanner.option_offset == 1 && std::strcmp(argument, "--") == 0) {
            for (int i = scanner.optind + 1; i < count; ++i)
                stories.push_back(list[i]);
            break;
        }
        if (scanner.option_offset == 1 && (argument[0] != '-' || argument[1] == '\0')) {
            stories.push_back(argument);
            ++scanner.optind;
            continue;
        }
        const int c = getopt(count, list, "bhmqSvl:c:r:t:s:p:");
        std::int16_t seed = 0;
        switch (c) {
        case 'p':
            picture_file = scanner.optarg;
            break;
        case 'c':
            errors += !option_number(program, 'c', scanner.optarg, screen.screen_cols);
            break;
        case 'l':
            errors += !option_number(program, 'l', scanner.optarg, screen.screen_rows);
            break;
        case 'r':
            errors += !option_number(program, 'r', scanner.optarg, screen.right_margin);
            break;
        case 't':
            errors += !option_number(program, 't', scanner.optarg, screen.top_margin);
            break;
        case 's':
            if (option_number(program, 's', scanner.optarg, seed)) {
                input.random_seed = static_cast<zword>(seed);
                input.random_seed_fixed = 1;
            } else {
                ++errors;
            }
            break;
        case 'm':
            screen.monochrome = 1;
            break;
        case 'b':
            screen.classic_colours = 1;
            break;
        case 'S':
            screen.stream_status = 1;
            break;
        case 'q':
            files.use_quetzal = 1;
            break;
        case 'v':
            want_version = true;
            break;
        case 'h':
            want_help = true;
            break;
        default:
            ++errors;
            break;
        }
    }
    // Asked for, help and the version go to standard output, whatever else
    // the command line holds.
    if (want_version)
        write_version(stdout);
    if (want_help)
        write_usage(stdout, program);
    if (want_help || want_version)
        leave(0);
    if (stories.size() > 1) {
        std::fprintf(stderr, "%s: one story file at a time: %s is one too many\n", program, stories[1]);
        ++errors;
    }
    if (errors == 0 && stories.size() == 1 && !fit_to_display(program))
        ++errors;
    if (errors != 0 || stories.empty()) {
        write_usage(stderr, program);
        leave(1);
    }
    open_story(stories[0]);
    name_pictures(stories[0], picture_file);
}

bool file_prompts_held() { return prompts.open || prompts.input_ended; }

void finish_at_end_of_input() {
    prompts.input_ended = true;
    if (output.line != nullptr)
        flush_buffer(0);
    close_files_at_exit();
}

void reset_osdepend() { prompts = {}; }

// The longest name the prompt takes, in characters: its UTF-8 (up to three
// bytes a character) fits FILE_NAME_SIZE.
constexpr int FILE_NAME_CHARACTERS = std::min(1024, FILE_NAME_SIZE / 4);

std::int16_t get_file_name(char* name, const char* default_name, int kind) {
    // Text the prompt's own output flushes (a status line, a [MORE]) would
    // start another prompt for a transcript, and the end of input inside
    // one would flush it again: one prompt at a time, and none at the end.
    if (file_prompts_held())
        return 1;
    const raised_flag prompt_open(prompts.open);
    hold_upper_window_rows(true);

    output_line("Enter a file name.");
    output_string("(Default is \"");
    output_string(default_name);
    output_string("\"): ");

    // A replayed name is host text as it was recorded, whole; a typed one
    // goes through the line editor.
    if (playback_text(name, FILE_NAME_SIZE)) {
        if (name[0] == '\0')
            std::snprintf(name, FILE_NAME_SIZE, "%s", default_name);
    } else {
        // Typed ZSCII, through the line editor; a long name scrolls in it.
        zbyte answer[FILE_NAME_CHARACTERS + 1] = {};
        std::int16_t count = 0;
        line_edit edit;
        input_line(FILE_NAME_CHARACTERS + 1, answer, 0, count, edit);
        answer[count] = 0;

        // A file name is host text.
        const std::string typed = zscii_to_utf8(reinterpret_cast<const char*>(answer));
        std::snprintf(name, FILE_NAME_SIZE, "%s", !typed.empty() ? typed.c_str() : default_name);
    }

    std::int16_t result = 0;
    if (kind == FILE_SAVE_WRITE || kind == FILE_TRANSCRIPT || kind == FILE_RECORD_WRITE) {
        if (regular_file_exists(name)) {
            output_line("You are about to write over an existing file.");
            output_string("Proceed? (Y/N) ");
            // From the keyboard even during a playback, and never recorded.
            int key;
            do {
                key = std::toupper(input_character(0) & 0xFF);
            } while (key != 'Y' && key != 'N');
            output_char(key);
            output_new_line();
            result = key == 'N' ? 1 : 0;
        }
    }
    if (result == 0)
        record_text(name);
    hold_upper_window_rows(false);
    return result;
}

// A host that draws the status line's fields itself returns non-zero; this
// one leaves the line to the screen module.
int print_status(int, char32_t**) { return 0; }

// A host with fonts of its own switches here; the terminal has one font.
void set_font(std::int16_t) {}

} // namespace corvek
