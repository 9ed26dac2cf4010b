// The story file, saved games and undo, the transcript, command recording.
#include "files/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/utf8.h"
#include "core/control.h"
#include "core/operand.h"
#include "files/blorb.h"
#include "files/quetzal.h"
#include "host/osdepend.h"
#include "memory/memory.h"
#include "screen/screen.h"
#include "text/text.h"

namespace corvek {

constinit file_state files;

// --- Shared by the sections -------------------------------------------------

namespace {

// The start of a saved game in this machine's own format: enough of it to
// tell one from a story (looks_like_saved_game).
constexpr std::size_t SAVED_GAME_HEAD = STACK_SIZE * sizeof(zword) + 64;
bool looks_like_saved_game(const zbyte* head, std::size_t count);

// Opens a file as fopen does with mode ("r", "w", "a", a "b" beside them,
// "x" for a file that must not exist yet), but never waits in open and
// takes only regular files: a FIFO or a device named by the player or the
// story must not stall or feed the game.
std::FILE* open_file(const char* name, const char* mode) {
    const bool exclusive = std::strchr(mode, 'x') != nullptr;
    int flags = O_NONBLOCK | O_CLOEXEC;
    if (mode[0] == 'r')
        flags |= O_RDONLY;
    else if (mode[0] == 'a')
        flags |= O_WRONLY | O_CREAT | O_APPEND;
    else
        flags |= O_WRONLY | O_CREAT | (exclusive ? O_EXCL : 0);
    const int fd = ::open(name, flags, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (mode[0] == 'w' && ftruncate(fd, 0) != 0)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    char stream_mode[3] = {mode[0], 0, 0};
    if (std::strchr(mode, 'b') != nullptr)
        stream_mode[1] = 'b';
    std::FILE* file = fdopen(fd, stream_mode);
    if (file == nullptr)
        ::close(fd);
    return file;
}

// Why a file could not be opened, in the system's words (error), or what
// the name holds when that is no regular file: open_file refuses one with
// EINVAL, and a FIFO nobody reads fails in open itself.
const char* open_failure(const char* name, int error) {
    struct stat st;
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return error == EINVAL ? "not a regular file" : std::strerror(error);
}

// A failure's screen line with the file's name and the cause, as the story
// file's messages give them. The line stays until the next one.
const char* with_reason(const char* message, const char* name, int error) {
    static char line[FILE_NAME_SIZE + 160];
    std::snprintf(line, sizeof line, "%s: %s (%s)", message, name, open_failure(name, error));
    return line;
}

void show_line(const char* text) { output_line(text); }

// Default names take the name the player last used with success.
void copy_name(char* to, const char* from) { std::snprintf(to, FILE_NAME_SIZE, "%s", from); }

// Lines reach the disk as they end, so that a failed write is seen at once:
// the transcript and the record file.
std::FILE* line_buffered(std::FILE* file) {
    if (file != nullptr)
        std::setvbuf(file, nullptr, _IOLBF, BUFSIZ);
    return file;
}

// The transcript bit of Flags 2, which the transcript follows and which
// saves and restores keep. At shut-down the transcript is closed after story
// memory is released: then there is no header bit left to keep.
bool header_present() { return memory.datap != nullptr && memory.data_size > H_FLAGS2_LOW; }

void set_transcript_bit(bool on) {
    if (!header_present())
        return;
    const zbyte flags = get_byte(H_FLAGS2_LOW);
    set_byte(H_FLAGS2_LOW, static_cast<zbyte>(on ? flags | F2_TRANSCRIPT : flags & ~F2_TRANSCRIPT));
}

bool transcript_bit() { return header_present() && (get_byte(H_FLAGS2_LOW) & F2_TRANSCRIPT) != 0; }

} // namespace

// --- Story file: finding, reading and verifying it --------------------------

namespace {

// The open story file (reset_fileio: story_file = {}).
struct story_file_state {
    std::FILE* stream = nullptr;
    // Where the story lies in its file, and its bytes there: the whole of a
    // story file, or the data of the Z-code chunk of a Blorb file.
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    // The name an auxiliary file gets when the story names none.
    char auxiliary_default[FILE_NAME_SIZE] = {};
    char name[FILE_NAME_SIZE] = {}; // as the player gave it, for messages
    // The page story_file_byte read last: the checks of a saved game read
    // the code around each return address a byte at a time.
    zword byte_page = 0;
    bool byte_page_read = false;
    zbyte byte_page_bytes[PAGE_BYTES] = {};
};
story_file_state story_file;

// Stops with the message's own words, the story's name and the cause.
[[noreturn]] void refuse_story(const char* message, const char* cause) {
    fatal_format("%s: %s (%s)", message, story_file.name, cause);
}

constexpr const char* NO_STORY = "not a Z-machine story file";
constexpr std::size_t STORY_HEADER_BYTES = 64;

// Copies the path with the extension of the file's own name (from its last
// '.') replaced by ext; a name that would not fit is cut to fit.
void default_name(char* buffer, const char* path, const char* ext) {
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(slash ? slash + 1 : path, '.');
    std::size_t stem = dot ? static_cast<std::size_t>(dot - path) : std::strlen(path);
    const std::size_t ext_len = std::strlen(ext);
    if (stem + ext_len > FILE_NAME_SIZE - 1)
        stem = FILE_NAME_SIZE - 1 - ext_len;
    std::memcpy(buffer, path, stem);
    std::memcpy(buffer + stem, ext, ext_len + 1);
}

void locate_story() {
    struct stat st;
    story_place place{};
    const bool known = fstat(fileno(story_file.stream), &st) == 0;
    if (known && find_blorb_story(story_file.stream, static_cast<std::uint64_t>(st.st_size), place)) {
        story_file.offset = place.offset;
        story_file.size = place.length;
    } else {
        story_file.offset = 0;
        // A file whose size is not known (a pipe) is taken to go on.
        story_file.size = known && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size)
                                                       : UINT64_MAX;
    }
}

// Reads count story bytes from offset; a failure when they are not all there.
file_result read_story_bytes(std::uint32_t offset, zbyte* buffer, std::size_t count) {
    if (offset + static_cast<std::uint64_t>(count) > story_file.size)
        return file_result::failure();
    std::fseek(story_file.stream, static_cast<long>(story_file.offset + offset), SEEK_SET);
    if (std::fread(buffer, 1, count, story_file.stream) != count)
        return file_result::failure();
    return file_result::success();
}

// A text file, an empty file or a saved game named as the story ends here,
// before it is read as one.
void refuse_what_is_no_story() {
    zbyte head[SAVED_GAME_HEAD];
    std::size_t got = 0;
    if (std::fseek(story_file.stream, static_cast<long>(story_file.offset), SEEK_SET) == 0)
        got = std::fread(head, 1, sizeof head, story_file.stream);
    got = static_cast<std::size_t>(std::min<std::uint64_t>(got, story_file.size));
    if (got < STORY_HEADER_BYTES)
        refuse_story("Game file read error", NO_STORY);
    if (head[H_VERSION] < 1 || head[H_VERSION] > 8 || looks_like_saved_game(head, got))
        refuse_story("wrong game or version", NO_STORY);
}

// The story in the first directory of INFOCOM_PATH (entries separated by
// ';') that has it, or null. The cause stays the name's own (cause), unless
// a directory of the search has a file of that name that cannot be read.
std::FILE* open_on_search_path(const char* path, int& cause) {
    const char* search = std::getenv("INFOCOM_PATH");
    char name[1026];
    for (const char* entry = search != nullptr ? search : ""; *entry != '\0';) {
        const char* end = std::strchr(entry, ';');
        const std::size_t length = end ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
        const int n = std::snprintf(name, sizeof name, "%.*s/%s", static_cast<int>(length), entry, path);
        // An empty entry, or a name that does not fit, is not tried.
        if (length > 0 && n > 0 && static_cast<std::size_t>(n) < sizeof name) {
            if (std::FILE* file = open_file(name, "rb"))
                return file;
            if (cause == ENOENT)
                cause = errno;
        }
        entry += length;
        if (*entry == ';')
            ++entry;
    }
    return nullptr;
}

} // namespace

void open_story(const char* path) {
    // A write past a file-size limit must fail as any failed write does, and
    // not end the game through the signal.
    std::signal(SIGXFSZ, SIG_IGN);
    std::snprintf(story_file.name, sizeof story_file.name, "%s", path);
    story_file.stream = open_file(path, "rb");
    if (story_file.stream == nullptr) {
        int cause = errno;
        story_file.stream = open_on_search_path(path, cause);
        if (story_file.stream == nullptr)
            refuse_story("Game file not found", open_failure(story_file.name, cause));
    }
    locate_story();
    refuse_what_is_no_story();
    set_names(path);
}

const char* story_file_name() { return story_file.name; }

void close_story() {
    if (story_file.stream != nullptr) {
        std::fclose(story_file.stream);
        story_file.stream = nullptr;
    }
}

void set_names(const char* path) {
    default_name(files.default_save_path, path, files.use_quetzal ? ".qzl" : ".sav");
    default_name(files.default_transcript_path, path, ".scr");
    default_name(files.default_record_path, path, ".rec");
    const char* slash = std::strrchr(path, '/');
    default_name(story_file.auxiliary_default, slash ? slash + 1 : path, ".aux");
}

std::uint32_t get_story_size() {
    // No address of a story reaches past 65536 units: a longer file is
    // counted that far.
    constexpr std::uint64_t most_units = 0x10000;
    const std::uint64_t most_bytes = most_units * header.length_scaler;
    const std::uint64_t count = std::min(story_file.size, most_bytes);
    return static_cast<std::uint32_t>((count + header.length_scaler - 1) / header.length_scaler);
}

void read_page(zword page, zbyte* buffer) {
    const std::uint32_t position = static_cast<std::uint32_t>(page) * PAGE_BYTES;
    if (read_story_bytes(position, buffer, PAGE_BYTES).succeeded())
        return;
    const std::uint32_t length = story_length();
    const std::size_t tail = length % PAGE_BYTES;
    if (page == length / PAGE_BYTES && tail != 0) {
        std::clearerr(story_file.stream);
        if (read_story_bytes(position, buffer, tail).succeeded()) {
            std::memset(buffer + tail, 0, PAGE_BYTES - tail);
            return;
        }
    }
    fatal_format("Cannot read the story file at address %lx",
                 static_cast<unsigned long>(position));
}

bool beyond_story_file(std::uint32_t address) { return address >= story_file.size; }

void verify() {
    static const char* const platform_names[14] = {
        "Generic", "", "", "Macintosh", "Amiga", "Atari ST", "DOS",
        "", "", "", "", "Tandy", "UNIX", "VMS"};
    new_line();
    write_string("Running on ");
    write_string(VERSION_STRING);
    write_string(" (");
    const zbyte platform = get_byte(H_INTERPRETER);
    if (platform < 14)
        write_string(platform_names[platform]);
    write_string(").");
    new_line();
    write_string("Release ");
    write_string(RELEASE_DATE);
    new_line();
    write_string("Playing a Version ");
    print_number(header.GLOBALVER);
    write_string(" Story.");
    new_line();
    new_line();

    const std::uint32_t length = story_length();
    zbyte buffer[PAGE_BYTES];
    zword total = 0;
    const std::uint32_t pages = (length + PAGE_BYTES - 1) / PAGE_BYTES;
    for (std::uint32_t page = 0; page < pages; ++page) {
        read_page(static_cast<zword>(page), buffer);
        std::uint32_t count = PAGE_BYTES;
        if (page == length / PAGE_BYTES)
            count = length % PAGE_BYTES;
        for (std::uint32_t i = page == 0 ? 64 : 0; i < count; ++i)
            total = static_cast<zword>(total + buffer[i]);
    }
    conditional_jump(total == header.h_checksum);
}

// --- Saved games and undo ---------------------------------------------------

namespace {

constexpr std::size_t STACK_BYTES = STACK_SIZE * sizeof(zword);
// Words the transfer pushes below the live stack: pc block, pc offset, fp,
// release number.
constexpr zword REGISTER_WORDS = 4;
// Room for a temporary name beside the target: ".new", up to four digits.
constexpr std::size_t TEMP_NAME_SIZE = FILE_NAME_SIZE + 8;
// Links followed to the file a save replaces, at most (as the system does).
constexpr int MOST_LINKS = 40;
// Quetzal files are read whole; the saved game of the largest machine is far
// smaller.
constexpr std::size_t MAX_QUETZAL_BYTES = 4u << 20;

bool low_byte_first() {
    const int one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// A saved stack pointer must leave the register block inside the array.
bool stack_pointer_fits(const zword* block) {
    return block[0] >= 1 && block[0] <= STACK_SIZE - REGISTER_WORDS;
}

// The stack block of this machine's own format, then a story header whose
// release is the one the register block holds; or a Quetzal file.
bool looks_like_saved_game(const zbyte* head, std::size_t count) {
    if (is_quetzal(head, count))
        return true;
    if (count < SAVED_GAME_HEAD)
        return false;
    const zword s = be16(head);
    const zbyte* saved_header = head + STACK_BYTES;
    return s >= 1 && s <= STACK_SIZE - REGISTER_WORDS && saved_header[H_VERSION] >= 1 &&
           saved_header[H_VERSION] <= 8 && be16(head + 2u * s) == be16(saved_header + H_RELEASE);
}

void take_machine(saved_machine& machine) {
    std::memcpy(machine.stack, registers.stack, STACK_BYTES);
    machine.sp = registers.sp;
    machine.fp = registers.fp;
    machine.pc = pc;
    machine.memory.assign(memory.datap, memory.datap + header.h_restart_size);
}

// The header bytes that describe this interpreter and its screen, as the
// restart and the last resize wrote them: a game saved on a pipe, on another
// interpreter or before a resize is told of the screen it plays on now.
struct header_span {
    zword first, last;
};
constexpr header_span SCREEN_HEADER[] = {{H_CONFIG, H_CONFIG},
                                         {H_INTERPRETER, H_FONT_HEIGHT},
                                         {H_DEFAULT_BACKGROUND, H_DEFAULT_FOREGROUND},
                                         {H_STANDARD_MAJOR, H_STANDARD_MINOR}};

// The transcript and fixed-pitch bits of Flags 2 stay as the player has
// them, whatever the saved game holds: a restore never opens a transcript.
// A redraw asked for since a resize and not yet done stays asked for.
void resume(const saved_machine& machine) {
    std::memcpy(registers.stack, machine.stack, STACK_BYTES);
    registers.sp = machine.sp;
    registers.fp = machine.fp;
    pc = machine.pc;
    const zbyte kept = get_byte(H_FLAGS2_LOW) & F2_KEPT;
    const zbyte redraw = get_byte(H_FLAGS2_LOW) & F2_REDRAW;
    zbyte screen_bytes[H_STANDARD_MINOR + 1];
    std::memcpy(screen_bytes, memory.datap, sizeof screen_bytes);
    std::memcpy(memory.datap, machine.memory.data(), header.h_restart_size);
    set_byte(H_FLAGS2_LOW, static_cast<zbyte>((get_byte(H_FLAGS2_LOW) & ~F2_KEPT) | kept | redraw));
    for (const header_span& span : SCREEN_HEADER)
        std::memcpy(memory.datap + span.first, screen_bytes + span.first, span.last - span.first + 1u);
}

// A byte of the story as its file holds it, for the checks of the
// instructions a saved game stopped at; 0 past the file's end, as the code
// reader gives it.
zbyte story_file_byte(std::uint32_t address) {
    if (beyond_story_file(address))
        return 0;
    const auto page = static_cast<zword>(address / PAGE_BYTES);
    if (!story_file.byte_page_read || story_file.byte_page != page) {
        read_page(page, story_file.byte_page_bytes);
        story_file.byte_page = page;
        story_file.byte_page_read = true;
    }
    return story_file.byte_page_bytes[address % PAGE_BYTES];
}

// The start of the story file: its header and its dynamic memory.
std::vector<zbyte> story_start() {
    const std::size_t size = header.h_restart_size;
    const std::size_t pages = size > PAGE_BYTES ? (size + PAGE_BYTES - 1) / PAGE_BYTES : 1;
    std::vector<zbyte> bytes(pages * PAGE_BYTES);
    for (std::size_t n = 0; n < pages; ++n)
        read_page(static_cast<zword>(n), bytes.data() + n * PAGE_BYTES);
    return bytes;
}

// The story as the checks of a saved machine read it: its code, and with
// the start of its file (story_start) its header and dynamic memory, which
// the Quetzal format needs.
story_facts facts_of(const std::vector<zbyte>* start = nullptr) {
    const zbyte* bytes = start != nullptr ? start->data() : nullptr;
    return {bytes, bytes, header.h_restart_size, story_length(), story_file_byte, header.h_type};
}

// Release, serial number and checksum of saved dynamic memory against the
// story file's own.
bool same_story(const std::vector<zbyte>& saved, const zbyte* story_header) {
    struct field {
        zword at;
        int length;
    };
    static constexpr field identity[] = {{H_RELEASE, 2}, {H_SERIAL, H_SERIAL_LENGTH}, {H_CHECKSUM, 2}};
    for (const field& f : identity)
        for (zword at = f.at; at < f.at + f.length; ++at)
            if (at < saved.size() && saved[at] != story_header[at])
                return false;
    return true;
}

// The file a name stands for: a symbolic link is followed to its target
// (relative to the link's own directory), so that a save writes through
// it and the link stays. A chain that does not end stays a link.
std::string followed_links(const char* name) {
    std::string path = name;
    for (int depth = 0; depth < MOST_LINKS; ++depth) {
        struct stat st;
        char target[FILE_NAME_SIZE];
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0)
            break;
        target[length] = '\0';
        const std::size_t slash = path.rfind('/');
        path = target[0] == '/' || slash == std::string::npos ? std::string(target)
                                                              : path.substr(0, slash + 1) + target;
    }
    return path;
}

// The scratch file of a save being written, which the program's end by a
// signal removes (close_files_at_exit): empty when there is none.
char scratch_file[TEMP_NAME_SIZE] = {};
volatile std::sig_atomic_t scratch_written = 0;

// Writes a new file beside name's file and puts it in that file's place only
// once it is complete, so that an earlier good file is never lost. A name
// that is no regular file, or in no directory, is refused with the reason.
file_result replace_file(const char* name, const std::vector<zbyte>& bytes) {
    const std::string target = followed_links(name);
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return file_result::failure(
            with_reason(CANNOT_OPEN_SAVE, name, S_ISLNK(st.st_mode) ? ELOOP : EINVAL));
    char temp[TEMP_NAME_SIZE];
    std::FILE* file = nullptr;
    errno = ENAMETOOLONG;
    for (int n = 0; n < 1000 && file == nullptr; ++n) {
        const int length = n == 0 ? std::snprintf(temp, TEMP_NAME_SIZE, "%s.new", target.c_str())
                                  : std::snprintf(temp, TEMP_NAME_SIZE, "%s.new%d", target.c_str(), n);
        if (length < 0 || static_cast<std::size_t>(length) >= TEMP_NAME_SIZE)
            break;
        file = open_file(temp, "wbx");
        if (file == nullptr && errno != EEXIST)
            break;
    }
    if (file == nullptr)
        return file_result::failure(with_reason(CANNOT_OPEN_SAVE, name, errno));
    std::memcpy(scratch_file, temp, sizeof temp);
    scratch_written = 1;
    bool good = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    good = std::fflush(file) == 0 && good;
    good = std::fclose(file) == 0 && good;
    good = good && std::rename(temp, target.c_str()) == 0;
    if (!good)
        std::remove(temp);
    scratch_written = 0;
    return good ? file_result::success() : file_result::failure(SAVE_WRITE_FAILED);
}

// The saved game as a file: this machine's own format, the stack block
// (pc block, pc offset, fp and release pushed below the live stack, the stack
// pointer in word 0, each word high byte first) and dynamic memory; or with
// -q a Quetzal file. The transcript bit is saved clear, and the machine is
// left as it is. A failure when the machine cannot be saved.
file_result saved_game_file(std::vector<zbyte>& bytes) {
    saved_machine machine;
    take_machine(machine);
    if (machine.memory.size() > H_FLAGS2_LOW)
        machine.memory[H_FLAGS2_LOW] &= static_cast<zbyte>(~F2_TRANSCRIPT);
    if (files.use_quetzal) {
        const std::vector<zbyte> start = story_start();
        if (write_quetzal(machine, facts_of(&start), bytes).failed())
            return file_result::failure(SAVE_WRITE_FAILED);
        return file_result::success();
    }
    // The register block needs four free words above word 0; and a file that
    // no restore would accept (a timer routine's frame) is no saved game.
    if (registers.sp < REGISTER_WORDS + 1 ||
        !machine_resumable(machine.stack, registers.sp, registers.fp, pc, facts_of()))
        return file_result::failure(SAVE_WRITE_FAILED);
    zword* block = machine.stack;
    zword s = registers.sp;
    block[--s] = address_page(pc);
    block[--s] = address_offset(pc);
    block[--s] = registers.fp;
    block[--s] = header.h_version;
    block[0] = s;
    if (low_byte_first())
        swap_bytes(block, static_cast<std::int16_t>(STACK_BYTES));
    const auto* stack_bytes = reinterpret_cast<const zbyte*>(block);
    bytes.assign(stack_bytes, stack_bytes + STACK_BYTES);
    bytes.insert(bytes.end(), machine.memory.begin(), machine.memory.end());
    return file_result::success();
}

file_result save_to_file(const char* name) {
    std::vector<zbyte> bytes;
    const file_result made = saved_game_file(bytes);
    return made.failed() ? made : replace_file(name, bytes);
}

// This machine's own format, checked as far as a file can be: a release,
// serial number and checksum of the running story, and frames and registers
// that can be resumed.
file_result read_own_format(std::FILE* file, const story_facts& story, saved_machine& machine) {
    zword* block = machine.stack;
    if (std::fread(block, 1, STACK_BYTES, file) != STACK_BYTES)
        return file_result::failure(SAVE_READ_FAILED);
    if (low_byte_first())
        swap_bytes(block, static_cast<std::int16_t>(STACK_BYTES));
    if (!stack_pointer_fits(block))
        return file_result::failure(SAVE_READ_FAILED);
    const zword s = block[0];
    if (block[s] != header.h_version)
        return file_result::failure(WRONG_GAME);
    machine.memory.resize(header.h_restart_size);
    if (std::fread(machine.memory.data(), 1, header.h_restart_size, file) != header.h_restart_size)
        return file_result::failure(SAVE_READ_FAILED);
    machine.fp = block[s + 1];
    machine.pc = address_from(block[s + 3], block[s + 2]);
    machine.sp = static_cast<zword>(s + REGISTER_WORDS);
    if (!same_story(machine.memory, story.header))
        return file_result::failure(WRONG_GAME);
    if (!saved_by_a_save(machine.pc, story) ||
        !machine_resumable(machine.stack, machine.sp, machine.fp, machine.pc, story))
        return file_result::failure(RESTORE_FAILED);
    return file_result::success();
}

file_result read_saved_game(std::FILE* file, saved_machine& machine) {
    const std::vector<zbyte> start = story_start();
    const story_facts story = facts_of(&start);
    std::vector<zbyte> bytes(12);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    if (!is_quetzal(bytes.data(), bytes.size())) {
        std::rewind(file);
        return read_own_format(file, story, machine);
    }
    zbyte chunk[4096];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + count);
        if (bytes.size() > MAX_QUETZAL_BYTES)
            return file_result::failure(SAVE_DAMAGED);
    }
    if (std::ferror(file))
        return file_result::failure(SAVE_READ_FAILED);
    return read_quetzal(bytes, story, machine);
}

// The restore: the file is read whole into scratch storage, and the machine
// takes it only when all of it was good, so a bad file never costs the game
// in progress.
file_result restore_from_file(const char* name) {
    std::FILE* file = open_file(name, "rb");
    if (file == nullptr)
        return file_result::failure(with_reason(CANNOT_OPEN_SAVE, name, errno));
    saved_machine machine;
    file_result read = file_result::failure(SAVE_READ_FAILED);
    try {
        read = read_saved_game(file, machine);
    } catch (const std::bad_alloc&) {
    }
    std::fclose(file);
    if (read.failed())
        return read;
    resume(machine);
    return file_result::success();
}

// The undo states, a ring (reset_fileio: undo = {}).
struct undo_ring {
    std::unique_ptr<saved_machine> states[UNDO_LEVELS];
    int newest = 0;
};
undo_ring undo;

file_result save_to_memory() {
    // A state no restore could resume (one inside a timer routine) is no undo.
    if (memory.undo_datap == nullptr ||
        !machine_resumable(registers.stack, registers.sp, registers.fp, pc, facts_of()))
        return file_result::failure();
    // When the ring is full this slot holds the oldest state, which is dropped.
    const int slot = (undo.newest + 1) % UNDO_LEVELS;
    try {
        if (!undo.states[slot])
            undo.states[slot] = std::make_unique<saved_machine>();
        take_machine(*undo.states[slot]);
    } catch (const std::bad_alloc&) {
        return file_result::failure();
    }
    undo.newest = slot;
    if (files.undo_held < UNDO_LEVELS)
        ++files.undo_held;
    return file_result::success();
}

file_result restore_from_memory() {
    if (memory.undo_datap == nullptr || files.undo_held == 0)
        return file_result::failure();
    resume(*undo.states[undo.newest]);
    undo.newest = (undo.newest + UNDO_LEVELS - 1) % UNDO_LEVELS;
    --files.undo_held;
    return file_result::success();
}

// The transfer of transfer_game_state, which shows the screen line of a
// failure.
file_result transfer(const char* name, int mode) {
    switch (mode) {
    case MODE_SAVE:
        return save_to_file(name);
    case MODE_RESTORE:
        return restore_from_file(name);
    case MODE_UNDO_SAVE:
        return save_to_memory();
    case MODE_UNDO_RESTORE:
        return restore_from_memory();
    default:
        fatal("Bad game state transfer");
    }
}

// Reports the outcome of save or restore as the story's version expects it.
void report(bool success, zword stored) {
    if (header.h_type <= 3)
        conditional_jump(success ? 1 : 0);
    else
        store_operand(success ? stored : 0);
}

// --- Auxiliary files: tables a story writes and reads back ------------------

constexpr std::size_t AUXILIARY_NAME_LENGTH = 64;

// The names a story may choose: a plain file name in the current directory.
bool plain_file_name(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > AUXILIARY_NAME_LENGTH || name[0] == '.')
        return false;
    for (const char* p = name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c > 127 || !(std::isalnum(c) || c == '.' || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// The story's name operand: the address of a count byte and the characters,
// or 0 for none. A failure when the name is not one a story may use.
file_result story_given_name(zword address, char* name) {
    if (address == 0) {
        copy_name(name, story_file.auxiliary_default);
        return file_result::success();
    }
    std::uint32_t at = address;
    if (at >= story_length())
        return file_result::failure();
    const zbyte length = read_data_byte(at);
    if (length > AUXILIARY_NAME_LENGTH || at + length > story_length())
        return file_result::failure();
    for (zbyte i = 0; i < length; ++i)
        name[i] = static_cast<char>(read_data_byte(at));
    name[length] = '\0';
    return plain_file_name(name) ? file_result::success() : file_result::failure();
}

// The auxiliary file's name from operands 3 and 4: the story's own, or with
// the prompt the player's answer, offered the story's name as the default.
// A failure when the story's is no name to use, or the player declines.
file_result auxiliary_name(int count, const zword* operands, int kind, char* name) {
    char given[FILE_NAME_SIZE];
    if (story_given_name(count > 2 ? operands[2] : 0, given).failed())
        return file_result::failure();
    if (count > 3 && operands[3] != 0)
        return get_file_name(name, given, kind) == 0 ? file_result::success() : file_result::failure();
    copy_name(name, given);
    return file_result::success();
}

} // namespace

int save() {
    char name[FILE_NAME_SIZE];
    bool success = get_file_name(name, files.default_save_path, FILE_SAVE_WRITE) == 0 &&
                   transfer_game_state(name, MODE_SAVE) == 0;
    if (success) {
        file_cleanup(name, FILE_SAVE_WRITE);
        copy_name(files.default_save_path, name);
    }
    report(success, 1);
    return success ? 0 : 1;
}

int restore() {
    char name[FILE_NAME_SIZE];
    const bool success = get_file_name(name, files.default_save_path, FILE_SAVE_READ) == 0 &&
                         transfer_game_state(name, MODE_RESTORE) == 0;
    if (success) {
        if (header.h_type <= 3) {
            set_status_size(0);
            blank_status_line();
        }
        file_cleanup(name, FILE_SAVE_WRITE);
        copy_name(files.default_save_path, name);
        machine_replaced();
    }
    report(success, 2);
    return success ? 0 : 1;
}

void save(int count, const zword* operands) {
    if (count == 0) {
        save();
        return;
    }
    const std::uint32_t table = operands[0];
    const std::uint32_t bytes = count > 1 ? operands[1] : 0;
    char name[FILE_NAME_SIZE];
    bool success = table + bytes <= story_length() &&
                   auxiliary_name(count, operands, FILE_SAVE_WRITE, name).succeeded();
    if (success) {
        std::vector<zbyte> data(bytes);
        std::uint32_t at = table;
        for (zbyte& b : data)
            b = read_data_byte(at);
        success = replace_file(name, data).succeeded();
    }
    store_operand(success ? 1 : 0);
}

void restore(int count, const zword* operands) {
    if (count == 0) {
        restore();
        return;
    }
    const std::uint32_t table = operands[0];
    const std::uint32_t bytes = count > 1 ? operands[1] : 0;
    char name[FILE_NAME_SIZE];
    std::size_t read = 0;
    // The table receives the file, so it must lie in dynamic memory.
    if (table + bytes <= header.h_restart_size &&
        auxiliary_name(count, operands, FILE_SAVE_READ, name).succeeded()) {
        if (std::FILE* file = open_file(name, "rb")) {
            read = std::fread(memory.datap + table, 1, bytes, file);
            std::fclose(file);
        }
    }
    store_operand(static_cast<zword>(read));
}

void undo_save() {
    if (memory.undo_datap == nullptr) {
        store_operand(0xFFFF);
        return;
    }
    store_operand(transfer_game_state(nullptr, MODE_UNDO_SAVE) == 0 ? 1 : 0);
}

void undo_restore() {
    if (memory.undo_datap == nullptr) {
        store_operand(0xFFFF);
        return;
    }
    if (transfer_game_state(nullptr, MODE_UNDO_RESTORE) != 0) {
        store_operand(0);
        return;
    }
    machine_replaced();
    store_operand(2);
}

int transfer_game_state(const char* name, int mode) {
    // Dynamic memory must lie inside the resident memory it is taken from.
    if (memory.datap == nullptr || header.h_restart_size > memory.data_size)
        fatal("Dynamic memory larger than the resident part");
    const file_result result = transfer(name, mode);
    if (*result.message() != '\0')
        show_line(result.message());
    return result.code();
}

void swap_bytes(void* buffer, std::int16_t length) {
    auto* bytes = static_cast<zbyte*>(buffer);
    for (int i = 0; i + 1 < length; i += 2)
        std::swap(bytes[i], bytes[i + 1]);
}

// --- Transcript -------------------------------------------------------------

namespace {

std::FILE* transcript_stream = nullptr;

// Every byte of the transcript goes through here: the first write that fails
// ends the transcript and tells the player.
void write_transcript(const char* bytes, std::size_t count) {
    if (std::fwrite(bytes, 1, count, transcript_stream) == count && !std::ferror(transcript_stream))
        return;
    std::fclose(transcript_stream);
    transcript_stream = nullptr;
    output.scripting = 0;
    set_transcript_bit(false);
    show_line("Transcript write failed");
}

} // namespace

void open_script() {
    if (output.scripting == 0) {
        if (files.transcript_named == 1) {
            transcript_stream = line_buffered(open_file(files.default_transcript_path, "a"));
            if (transcript_stream != nullptr)
                output.scripting = 1;
            else
                show_line(with_reason("Script file open failed", files.default_transcript_path, errno));
        } else {
            char name[FILE_NAME_SIZE];
            if (get_file_name(name, files.default_transcript_path, FILE_TRANSCRIPT) == 0) {
                transcript_stream = line_buffered(open_file(name, "w"));
                if (transcript_stream != nullptr) {
                    files.transcript_named = 1;
                    copy_name(files.default_transcript_path, name);
                    output.scripting = 1;
                } else {
                    show_line(with_reason("Script file create failed", name, errno));
                }
            }
        }
    }
    set_transcript_bit(output.scripting == 1);
}

void close_script() {
    if (output.scripting == 1) {
        std::fclose(transcript_stream);
        transcript_stream = nullptr;
        output.scripting = 0;
    }
    set_transcript_bit(output.scripting != 0);
}

namespace {

// The transcript follows the bit, except while a file-name prompt is open
// (the story's text it flushes must not start another), or after the input
// has ended. True when text goes into it now.
bool transcript_takes_text() {
    if (transcript_bit() != (output.scripting == 1) && !file_prompts_held()) {
        if (transcript_bit() && output.scripting == 0)
            open_script();
        if (!transcript_bit() && output.scripting == 1)
            close_script();
    }
    return output.scripting == 1 && output.scripting_disable == 0;
}

// Line ends and characters that show; style codes, tabs, other control
// codes and surrogates (which no UTF-8 text holds) are dropped.
void transcribe(char32_t c) {
    if (c == 10 || (c >= 32 && c <= 126)) {
        const char byte = static_cast<char>(c);
        write_transcript(&byte, 1);
    } else if (c >= 0xA0 && c <= 0x10FFFF && !(c >= 0xD800 && c < 0xE000)) {
        std::string bytes;
        put_utf8(bytes, c);
        write_transcript(bytes.data(), bytes.size());
    }
}

} // namespace

void script_char(char32_t c) {
    if (transcript_takes_text())
        transcribe(c);
}

// The bit is looked at once for the whole string; a write that fails
// closes the transcript, and the rest is dropped.
void script_string(const char32_t* s) {
    if (!transcript_takes_text())
        return;
    for (; *s != 0 && output.scripting == 1; ++s)
        transcribe(*s);
}

void script_line(const char* zscii) {
    for (const char* p = zscii; *p != '\0'; ++p)
        script_char(typed_char(static_cast<zbyte>(*p)));
    script_char(10);
}

void script_new_line() { script_char(10); }

// --- Command recording and playback -----------------------------------------

namespace {

std::FILE* command_stream = nullptr;

// Every entry of a recording goes through here: the first write that fails
// ends the recording and tells the player.
void write_record(const char* entry) {
    if (std::fputs(entry, command_stream) >= 0 && std::fputc('\n', command_stream) != EOF &&
        !std::ferror(command_stream))
        return;
    show_line("Record write failed");
    close_record();
}

} // namespace

void open_record() {
    if (input.recording == 1 || input.replaying == 1) {
        show_line("Recording or playback are already active.");
        return;
    }
    char name[FILE_NAME_SIZE];
    if (get_file_name(name, files.default_record_path, FILE_RECORD_WRITE) != 0)
        return;
    command_stream = line_buffered(open_file(name, "w"));
    if (command_stream == nullptr) {
        show_line(with_reason("Record file create failed", name, errno));
        return;
    }
    copy_name(files.default_record_path, name);
    input.recording = 1;
}

void close_record() {
    if (command_stream != nullptr) {
        std::fclose(command_stream);
        command_stream = nullptr;
        file_cleanup(files.default_record_path, input.recording == 1 ? FILE_RECORD_WRITE : FILE_RECORD_READ);
    }
    input.recording = 0;
    input.replaying = 0;
}

void open_playback(zword) {
    if (input.recording == 1 || input.replaying == 1) {
        show_line("Recording or replaying is already active.");
        return;
    }
    char name[FILE_NAME_SIZE];
    if (get_file_name(name, files.default_record_path, FILE_RECORD_READ) != 0)
        return;
    command_stream = open_file(name, "r");
    if (command_stream == nullptr) {
        show_line(with_reason("Record file open failed", name, errno));
        return;
    }
    copy_name(files.default_record_path, name);
    input.replaying = 1;
}

void record_line(const char* text) {
    if (input.recording == 1 && input.replaying == 0 && command_stream != nullptr)
        write_record(zscii_to_utf8(text).c_str());
}

void record_text(const char* utf8) {
    if (input.recording == 1 && input.replaying == 0 && command_stream != nullptr)
        write_record(utf8);
}

void record_key(std::int16_t key) {
    if (input.recording == 1 && input.replaying == 0 && command_stream != nullptr) {
        char entry[16];
        std::snprintf(entry, sizeof entry, "<%o>", static_cast<unsigned>(static_cast<zword>(key)));
        write_record(entry);
    }
}

std::int16_t playback_line(std::int16_t size, zbyte* buffer, std::int16_t& length) {
    if (input.recording == 1 || input.replaying == 0 || command_stream == nullptr || size < 2)
        return -1;
    // The file holds UTF-8; the buffer gets ZSCII, one code a character.
    utf8_decoder decoder;
    int count = 0;
    int c = 0;
    bool any = false;
    while (count < size - 1 && (c = std::fgetc(command_stream)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (c == '\r') // of a CR LF line end: no command holds one
            continue;
        const int ch = decoder.feed(static_cast<unsigned char>(c));
        if (ch < 0)
            continue;
        const int code = ch < 128 ? ch : unicode_to_zscii(static_cast<char32_t>(ch));
        buffer[count++] = static_cast<zbyte>(code >= 0 ? code : '?');
    }
    // A line longer than the buffer is cut there, as a typed one is: the
    // rest of it, up to its line end, is dropped and is no command.
    if (c != '\n' && c != EOF && count == size - 1) {
        int next;
        while ((next = std::fgetc(command_stream)) != '\n' && next != EOF) {
        }
    }
    if (!any) {
        close_record();
        return -1;
    }
    length = static_cast<std::int16_t>(count);
    // The buffer may have no room for a zero byte after a full line.
    const std::string line(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count));
    show_line(zscii_to_utf8(line.c_str()).c_str());
    return 10;
}

bool playback_text(char* utf8, std::size_t size) {
    if (input.recording == 1 || input.replaying == 0 || command_stream == nullptr || size == 0)
        return false;
    // The whole line is taken, so that the next entry stays the next one;
    // what does not fit is dropped.
    std::size_t count = 0;
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(command_stream)) != EOF && c != '\n') {
        any = true;
        if (c != '\r' && count + 1 < size)
            utf8[count++] = static_cast<char>(c);
    }
    if (!any && c == EOF) {
        close_record();
        return false;
    }
    utf8[count] = '\0';
    show_line(utf8);
    return true;
}

std::int16_t playback_key() {
    if (input.recording == 1 || input.replaying == 0 || command_stream == nullptr)
        return -1;
    unsigned value = 0;
    const int converted = std::fscanf(command_stream, "<%o>\n", &value);
    // The end of the file, or an entry that is not a key where a key is
    // expected: the playback ends and the keyboard answers.
    if (converted != 1 || value >= 0xFFFF) {
        close_record();
        return -1;
    }
    return static_cast<std::int16_t>(value);
}

// --- Program end and tests --------------------------------------------------

void close_files_at_exit() {
    // A save cut short by a signal leaves no scratch file.
    if (scratch_written != 0) {
        ::unlink(scratch_file);
        scratch_written = 0;
    }
    if (transcript_stream != nullptr) {
        std::fclose(transcript_stream);
        transcript_stream = nullptr;
    }
    if (command_stream != nullptr) {
        std::fclose(command_stream);
        command_stream = nullptr;
    }
    // Nothing may be written to the closed files afterwards.
    output.scripting = 0;
    input.recording = 0;
    input.replaying = 0;
}

void reset_fileio() {
    close_story();
    close_files_at_exit();
    files = {};
    story_file = {};
    undo = {};
}

} // namespace corvek
