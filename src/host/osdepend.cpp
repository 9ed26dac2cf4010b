// Host-dependent operations: fatal errors, sound, file hooks, the command
// line, the file-name prompt and the output hooks.
#include "host/osdepend.h"

#include <algorithm>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include "files/fileio.h"
#include "files/pictures.h"
#include "host/getopt.h"
#include "input/input.h"
#include "screen/bccio.h"
#include "screen/screen.h"
#include "text/text.h"

namespace corvek {

namespace {

// The low 16 bits of the decimal conversion, as the options take them.
std::int16_t option_value(const char* text) {
    return static_cast<std::int16_t>(static_cast<zword>(std::strtol(text, nullptr, 10)));
}

void write_version() {
    std::fputs("\nCorvek - an interpreter for Infocom story code \n", stderr);
    std::fprintf(stderr, "       %s %s\n", VERSION_STRING, RELEASE_DATE);
    std::fputs("---------------------------------------------------------\n", stderr);
    std::fputs("Written by the Corvek developers.\n", stderr);
    std::fputs("Based on the source code of the Malq interpreter.\n\n", stderr);
    std::fputs("Bugs: Please report bugs and portability bugs to the maintainer.", stderr);
    std::fputs("\n\nInterpreter:\n\n", stderr);
    std::fputs("\tThis interpreter will run all Infocom V1 to V6 games. It includes\n"
               "\tsupport for the timed input and special screen displays that some\n"
               "\tstories use, and for the record debugging function. It carries\n"
               "\tfixes that matter on UNIX platforms: a form in one story, and\n"
               "\tbetter random numbers for another. It plays version 7 and 8\n"
               "\tstories as the documentation of the tool that produces them\n"
               "\tdescribes, and version 6 stories on a character screen, with the\n"
               "\tplaces of their pictures marked.\n"
               "\n",
               stderr);
}

void write_usage(const char* program) {
    std::fprintf(stderr, "usage: %s [options...] story-file\n\n", program);
    std::fputs("Corvek - an Infocom story file interpreter.\n", stderr);
    std::fprintf(stderr, "      Version %s by the Corvek developers.\n", VERSION_STRING);
    std::fputs("      Based on the source code of the Malq interpreter.\n", stderr);
    std::fputs("      Plays type 1 to 8 Infocom games.\n\n", stderr);
    std::fputs("\t-l n lines in display\n", stderr);
    std::fputs("\t-c n columns in display\n", stderr);
    std::fprintf(stderr, "\t-r n text right margin (default = %d)\n", 0);
    std::fprintf(stderr, "\t-t n text top margin (default = %d)\n", 0);
    std::fputs("\t-s n random numbers seeded with n at every restart (default: the clock)\n", stderr);
    std::fputs("\t-v   display version information\n", stderr);
    std::fputs("\t-m   run in monochrome mode\n", stderr);
    std::fputs("\t-q   save games in the Quetzal format\n", stderr);
    std::fputs("\t-S   on a pipe, write the status line before each input\n", stderr);
    std::fputs("\t-p f the pictures of a version 6 story from the Blorb file f\n", stderr);
    std::fputs("\n", stderr);
}

// Largest screen size the header's size bytes can report.
constexpr std::int16_t MAX_SCREEN_SIZE = 255;
// A lower window of one row, and a line of one character and its terminator.
constexpr std::int16_t MIN_ROWS = 2;
constexpr std::int16_t MIN_COLUMNS = 3;
// Columns the right margin must leave for text and commands.
constexpr int MIN_LINE = 20;

// Sizes and margins that would leave no usable screen or line, or overrun a
// line buffer, are refused with a line in the scanner's own style. A size of
// 0 keeps its meaning: the display's own size.
bool settings_usable(const char* program) {
    auto refuse = [program](char option) {
        std::fputs(program, stderr);
        std::fputs(": option value out of range -- ", stderr);
        std::fputc(option, stderr);
        std::fputc('\n', stderr);
        return false;
    };
    if (screen.screen_rows < 0 || (screen.screen_rows != 0 && screen.screen_rows < MIN_ROWS) ||
        screen.screen_rows > MAX_SCREEN_SIZE)
        return refuse('l');
    if (screen.screen_cols < 0 || (screen.screen_cols != 0 && screen.screen_cols < MIN_COLUMNS) ||
        screen.screen_cols > MAX_SCREEN_SIZE)
        return refuse('c');
    if (screen.top_margin < 0 || screen.top_margin > MAX_SCREEN_SIZE)
        return refuse('t');
    if (screen.right_margin < 0 || screen.right_margin > MAX_SCREEN_SIZE)
        return refuse('r');
    return true;
}

// Any entry of that name counts, whether or not it can be read: a save
// replaces it all the same. Nothing is opened, so a FIFO cannot stall it.
bool file_exists(const char* name) {
    struct stat entry {};
    return ::lstat(name, &entry) == 0;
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
        std::fputs(program, stderr);
        std::fputs(": option value out of range -- r\n", stderr);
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

[[noreturn]] void leave(int status) {
#ifdef CORVEK_FUZZING
    throw host_exit{status};
#else
    std::exit(status);
#endif
}

} // namespace

void fatal(const char* message) {
    char text[200];
    std::snprintf(text, sizeof text, "Fatal error: %s (PC = %lx)", message,
                  static_cast<unsigned long>(pc));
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
    static char message[128];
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
    int errors = 0;
    int versions = 0;
    const char* picture_file = nullptr;
    int c;
    while ((c = getopt(argc, argv, "mvhqSl:c:r:t:s:p:")) != -1) {
        switch (c) {
        case 'p':
            picture_file = scanner.optarg;
            break;
        case 'c':
            screen.screen_cols = option_value(scanner.optarg);
            break;
        case 'l':
            screen.screen_rows = option_value(scanner.optarg);
            break;
        case 'r':
            screen.right_margin = option_value(scanner.optarg);
            break;
        case 't':
            screen.top_margin = option_value(scanner.optarg);
            break;
        case 's':
            input.random_seed = static_cast<zword>(option_value(scanner.optarg));
            input.random_seed_fixed = 1;
            break;
        case 'm':
            screen.monochrome = 1;
            break;
        case 'S':
            screen.stream_status = 1;
            break;
        case 'q':
            files.use_quetzal = 1;
            break;
        case 'v':
            write_version();
            ++versions;
            break;
        default:
            ++errors;
            break;
        }
    }
    if (versions != 0)
        leave(0);
    // An index that wrapped past the 16 bits it is kept in names no argument.
    if (scanner.optind < 0)
        ++errors;
    if (errors == 0 && scanner.optind < argc && !(settings_usable(program) && fit_to_display(program)))
        ++errors;
    if (errors != 0 || scanner.optind >= argc) {
        write_usage(program);
        leave(1);
    }
    open_story(argv[scanner.optind]);
    name_pictures(argv[scanner.optind], picture_file);
}

// The longest name the prompt takes, in characters: its UTF-8 (up to three
// bytes a character) fits FILE_NAME_SIZE.
constexpr int FILE_NAME_CHARACTERS = std::min(1024, FILE_NAME_SIZE / 4);

std::int16_t get_file_name(char* name, const char* default_name, int kind) {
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
        if (file_exists(name)) {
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
    return result;
}

int fit_line(const char32_t*, std::int16_t columns, std::int16_t width) {
    return columns < width;
}

// A host that draws the status line's fields itself returns non-zero; this
// one leaves the line to the screen module.
int print_status(int, char32_t**) { return 0; }

// A host with fonts of its own switches here; the terminal has one font.
void set_font(std::int16_t) {}

} // namespace corvek
