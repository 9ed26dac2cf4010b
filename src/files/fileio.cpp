// The story file, saved games and undo, the transcript, command recording.
#include "files/fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/control.h"
#include "core/operand.h"
#include "host/osdepend.h"
#include "memory/memory.h"
#include "screen/screen.h"
#include "text/text.h"

namespace corvek {

char default_save_path[FILE_NAME_SIZE] = {};
char default_transcript_path[FILE_NAME_SIZE]{};
char default_record_path[FILE_NAME_SIZE]{};
zword stack_snapshot[STACK_SIZE]{};
zword undo_held{};
zword transcript_named{};
namespace {

std::FILE* story_stream = nullptr;

// Copies the path without its extension (from the last '.') plus ext; the
// stem is cut so that the name fits its buffer.
void default_name(char* buffer, const char* path, const char* ext) {
    const char* dot = std::strrchr(path, '.');
    std::size_t stem = dot ? static_cast<std::size_t>(dot - path) : std::strlen(path);
    const std::size_t ext_len = std::strlen(ext);
    if (stem + ext_len > FILE_NAME_SIZE - 1)
        stem = FILE_NAME_SIZE - 1 - ext_len;
    std::memcpy(buffer, path, stem);
    std::memcpy(buffer + stem, ext, ext_len + 1);
}

} // namespace

void open_story(const char* path) {
    story_stream = std::fopen(path, "rb");
    if (story_stream == nullptr) {
        const char* search = std::getenv("INFOCOM_PATH");
        if (search == nullptr)
            fatal("Game file not found");
        char name[1026];
        const char* entry = search;
        while (story_stream == nullptr && *entry != '\0') {
            const char* end = std::strchr(entry, ';');
            const std::size_t length = end ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
            if (length > 0) {
                int n = std::snprintf(name, sizeof name, "%.*s/%s", static_cast<int>(length), entry, path);
                // A name that does not fit is not tried.
                if (n > 0 && static_cast<std::size_t>(n) < sizeof name)
                    story_stream = std::fopen(name, "rb");
            }
            entry += length;
            if (*entry == ';')
                ++entry;
        }
        if (story_stream == nullptr)
            fatal("Game file not found");
    }
    set_names(path);
}

void close_story() {
    if (story_stream != nullptr) {
        std::fclose(story_stream);
        story_stream = nullptr;
    }
}

void set_names(const char* path) {
    default_name(default_save_path, path, ".sav");
    default_name(default_transcript_path, path, ".scr");
    default_name(default_record_path, path, ".rec");
}

zword get_story_size() {
    std::rewind(story_stream);
    std::uint32_t count = 0;
    while (std::fgetc(story_stream) != EOF)
        ++count;
    std::rewind(story_stream);
    return static_cast<zword>((count + story_scaler - 1) / story_scaler);
}

void read_page(zword page, zbyte* buffer) {
    const long position = static_cast<long>(page) * PAGE_SIZE;
    std::fseek(story_stream, position, SEEK_SET);
    if (std::fread(buffer, 1, PAGE_SIZE, story_stream) == PAGE_SIZE)
        return;
    const std::uint32_t length = story_length();
    const std::size_t tail = length % PAGE_SIZE;
    if (page == length / PAGE_SIZE && tail != 0) {
        std::clearerr(story_stream);
        std::fseek(story_stream, position, SEEK_SET);
        if (std::fread(buffer, 1, tail, story_stream) == tail) {
            std::memset(buffer + tail, 0, PAGE_SIZE - tail);
            return;
        }
    }
    fatal("Game file read error");
}

void verify() {
    static const char* const platform_names[14] = {
        "Generic", "", "", "Macintosh", "Amiga", "Atari ST", "DOS",
        "", "", "", "", "Tandy", "UNIX", "VMS"};
    new_line();
    write_string("Running on ");
    write_string(VERSION_STRING);
    write_string(" (");
    const zbyte platform = get_byte(0x1E);
    if (platform < 14)
        write_string(platform_names[platform]);
    write_string(").");
    new_line();
    write_string("Release ");
    write_string(RELEASE_DATE);
    new_line();
    write_string("Playing a Version ");
    print_number(GLOBALVER);
    write_string(" Story.");
    new_line();
    new_line();

    const std::uint32_t length = story_length();
    zbyte buffer[PAGE_SIZE];
    zword total = 0;
    const std::uint32_t pages = (length + PAGE_SIZE - 1) / PAGE_SIZE;
    for (std::uint32_t page = 0; page < pages; ++page) {
        read_page(static_cast<zword>(page), buffer);
        std::uint32_t count = PAGE_SIZE;
        if (page == length / PAGE_SIZE)
            count = length % PAGE_SIZE;
        for (std::uint32_t i = page == 0 ? 64 : 0; i < count; ++i)
            total = static_cast<zword>(total + buffer[i]);
    }
    conditional_jump(total == h_checksum);
}

// --- Saved games and undo ---------------------------------------------------

namespace {

constexpr std::size_t STACK_BYTES = STACK_SIZE * sizeof(zword);
// Words the transfer pushes below the live stack: pc block, pc offset, fp,
// release number.
constexpr zword REGISTER_WORDS = 4;
// Room for a temporary name beside the target: ".new", up to four digits.
constexpr std::size_t TEMP_NAME_SIZE = FILE_NAME_SIZE + 8;

bool low_byte_first() {
    const int one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

void show_line(const char* text) { output_line(text); }

// Default names take the name the player last used with success.
void copy_name(char* to, const char* from) { std::snprintf(to, FILE_NAME_SIZE, "%s", from); }

// Pushes the register block and puts the stack pointer into word 0.
void push_registers() {
    stack[--sp] = static_cast<zword>(pc / PAGE_SIZE);
    stack[--sp] = static_cast<zword>(pc % PAGE_SIZE);
    stack[--sp] = fp;
    stack[--sp] = h_version;
    stack[0] = sp;
}

// Takes the registers back from a stack block whose word 0 has been checked.
void pop_registers() {
    sp = stack[0];
    fp = stack[sp + 1];
    pc = stack[sp + 2] + static_cast<std::uint32_t>(stack[sp + 3]) * PAGE_SIZE;
    sp = static_cast<zword>(sp + REGISTER_WORDS);
}

// A saved stack pointer must leave the register block inside the array.
bool stack_pointer_fits(const zword* block) {
    return block[0] >= 1 && block[0] <= STACK_SIZE - REGISTER_WORDS;
}

// At shut-down the transcript is closed after story memory is released:
// then there is no header bit left to keep.
bool header_present() { return datap != nullptr && data_size > H_FLAGS2_LOW; }

void set_transcript_bit(bool on) {
    if (!header_present())
        return;
    const zbyte flags = get_byte(H_FLAGS2_LOW);
    set_byte(H_FLAGS2_LOW, static_cast<zbyte>(on ? flags | 0x01 : flags & ~0x01));
}

bool transcript_bit() { return header_present() && (get_byte(H_FLAGS2_LOW) & 0x01) != 0; }

// Opens a file that did not exist before, beside name, for the new save.
std::FILE* create_beside(const char* name, char* temp) {
    for (int n = 0; n < 1000; ++n) {
        if (n == 0)
            std::snprintf(temp, TEMP_NAME_SIZE, "%s.new", name);
        else
            std::snprintf(temp, TEMP_NAME_SIZE, "%s.new%d", name, n);
        if (std::FILE* file = std::fopen(temp, "wbx"))
            return file;
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

// The save: both blocks go to a new file, which replaces the target only
// once it is complete, so an earlier good file is never lost.
int save_to_file(const char* name) {
    // The register block needs four free words above word 0.
    if (sp < REGISTER_WORDS + 1) {
        show_line("Write to SAVE file failed");
        return 1;
    }
    char temp[TEMP_NAME_SIZE];
    std::FILE* file = create_beside(name, temp);
    if (file == nullptr) {
        show_line("Cannot open SAVE file");
        return 1;
    }
    const bool transcript = transcript_bit();
    set_transcript_bit(false);

    push_registers();
    zword block[STACK_SIZE];
    std::memcpy(block, stack, STACK_BYTES);
    if (low_byte_first())
        swap_bytes(block, static_cast<std::int16_t>(STACK_BYTES));
    bool good = std::fwrite(block, 1, STACK_BYTES, file) == STACK_BYTES;
    pop_registers();
    if (good)
        good = std::fwrite(datap, 1, h_restart_size, file) == h_restart_size;
    good = std::fflush(file) == 0 && good;
    good = std::fclose(file) == 0 && good;

    if (transcript)
        set_transcript_bit(true);
    if (good && std::rename(temp, name) == 0)
        return 0;
    std::remove(temp);
    show_line("Write to SAVE file failed");
    return 1;
}

// The restore: both blocks are read into scratch storage and the machine
// takes them only when the whole file was good, so a bad file never costs
// the game in progress.
int restore_from_file(const char* name) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        show_line("Cannot open SAVE file");
        return 1;
    }
    zword block[STACK_SIZE];
    std::unique_ptr<zbyte[]> memory(new (std::nothrow) zbyte[h_restart_size + 1u]);
    const char* failure = nullptr;
    if (memory == nullptr || std::fread(block, 1, STACK_BYTES, file) != STACK_BYTES) {
        failure = "Read from SAVE file failed";
    } else {
        if (low_byte_first())
            swap_bytes(block, static_cast<std::int16_t>(STACK_BYTES));
        if (!stack_pointer_fits(block))
            failure = "Read from SAVE file failed";
        else if (block[block[0]] != h_version)
            failure = "Wrong game or version";
        else if (std::fread(memory.get(), 1, h_restart_size, file) != h_restart_size)
            failure = "Read from SAVE file failed";
    }
    std::fclose(file);
    if (failure != nullptr) {
        show_line(failure);
        return 1;
    }

    const bool transcript = transcript_bit();
    std::memcpy(stack, block, STACK_BYTES);
    pop_registers();
    std::memcpy(datap, memory.get(), h_restart_size);
    if (transcript)
        set_transcript_bit(true);
    return 0;
}

int save_to_memory() {
    if (undo_datap == nullptr || sp < REGISTER_WORDS + 1)
        return 1;
    push_registers();
    std::memcpy(stack_snapshot, stack, STACK_BYTES);
    pop_registers();
    std::memcpy(undo_datap, datap, h_restart_size);
    return 0;
}

int restore_from_memory() {
    if (undo_datap == nullptr || !stack_pointer_fits(stack_snapshot) || stack_snapshot[stack_snapshot[0]] != h_version)
        return 1;
    std::memcpy(stack, stack_snapshot, STACK_BYTES);
    pop_registers();
    std::memcpy(datap, undo_datap, h_restart_size);
    return 0;
}

// Reports the outcome of save or restore as the story's version expects it.
void report(bool success, zword stored) {
    if (h_type <= 3)
        conditional_jump(success ? 1 : 0);
    else
        store_operand(success ? stored : 0);
}

} // namespace

int save() {
    char name[FILE_NAME_SIZE];
    bool success = get_file_name(name, default_save_path, FILE_SAVE_WRITE) == 0 &&
                   transfer_game_state(name, MODE_SAVE) == 0;
    if (success) {
        file_cleanup(name, FILE_SAVE_WRITE);
        copy_name(default_save_path, name);
    }
    report(success, 1);
    return success ? 0 : 1;
}

int restore() {
    char name[FILE_NAME_SIZE];
    get_file_name(name, default_save_path, FILE_SAVE_READ);
    const bool success = transfer_game_state(name, MODE_RESTORE) == 0;
    if (success) {
        if (h_type <= 3) {
            set_status_size(0);
            blank_status_line();
        }
        file_cleanup(name, FILE_SAVE_WRITE);
        copy_name(default_save_path, name);
        machine_replaced();
    }
    report(success, 2);
    return success ? 0 : 1;
}

void undo_save() {
    if (undo_datap == nullptr) {
        store_operand(0xFFFF);
        return;
    }
    if (transfer_game_state(nullptr, MODE_UNDO_SAVE) != 0) {
        store_operand(0);
        return;
    }
    undo_held = 1;
    store_operand(1);
}

void undo_restore() {
    if (undo_datap == nullptr) {
        store_operand(0xFFFF);
        return;
    }
    if (undo_held != 1 || transfer_game_state(nullptr, MODE_UNDO_RESTORE) != 0) {
        store_operand(0);
        return;
    }
    machine_replaced();
    store_operand(2);
}

int transfer_game_state(const char* name, int mode) {
    // Dynamic memory must lie inside the resident memory it is taken from.
    if (datap == nullptr || h_restart_size > data_size)
        fatal("Dynamic memory larger than the resident part");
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

void swap_bytes(void* buffer, std::int16_t length) {
    auto* bytes = static_cast<zbyte*>(buffer);
    for (int i = 0; i + 1 < length; i += 2)
        std::swap(bytes[i], bytes[i + 1]);
}

// --- Transcript ---------------------------------------------------------------

namespace {

std::FILE* transcript_stream = nullptr;

} // namespace

void open_script() {
    if (scripting == 0) {
        if (transcript_named == 1) {
            transcript_stream = std::fopen(default_transcript_path, "a");
            if (transcript_stream != nullptr)
                scripting = 1;
            else
                show_line("Script file open failed");
        } else {
            char name[FILE_NAME_SIZE];
            if (get_file_name(name, default_transcript_path, FILE_TRANSCRIPT) == 0) {
                transcript_stream = std::fopen(name, "w");
                if (transcript_stream != nullptr) {
                    transcript_named = 1;
                    copy_name(default_transcript_path, name);
                    scripting = 1;
                } else {
                    show_line("Script file create failed");
                }
            }
        }
    }
    set_transcript_bit(scripting == 1);
}

void close_script() {
    if (scripting == 1) {
        std::fclose(transcript_stream);
        transcript_stream = nullptr;
        scripting = 0;
    }
    set_transcript_bit(scripting != 0);
}

void script_char(std::int16_t c) {
    if (transcript_bit() && scripting == 0)
        open_script();
    if (!transcript_bit() && scripting == 1)
        close_script();
    if (scripting == 1 && scripting_disable == 0 && (c == 10 || (c >= 32 && c <= 126)))
        std::fputc(c, transcript_stream);
}

void script_string(const char* s) {
    for (; *s != '\0'; ++s)
        script_char(static_cast<std::int8_t>(*s));
}

void script_line(const char* s) {
    script_string(s);
    script_char(10);
}

void script_new_line() { script_char(10); }

// --- Command recording and playback ---------------------------------------

namespace {

std::FILE* command_stream = nullptr;

} // namespace

void open_record() {
    if (recording == 1 || replaying == 1) {
        show_line("Recording or playback are already active.");
        return;
    }
    char name[FILE_NAME_SIZE];
    if (get_file_name(name, default_record_path, FILE_RECORD_WRITE) != 0)
        return;
    command_stream = std::fopen(name, "w");
    if (command_stream == nullptr) {
        show_line("Record file create failed");
        return;
    }
    copy_name(default_record_path, name);
    recording = 1;
}

void close_record() {
    if (command_stream != nullptr) {
        std::fclose(command_stream);
        command_stream = nullptr;
        file_cleanup(default_record_path, recording == 1 ? FILE_RECORD_WRITE : FILE_RECORD_READ);
    }
    recording = 0;
    replaying = 0;
}

void open_playback(zword) {
    if (recording == 1 || replaying == 1) {
        show_line("Recording or replaying is already active.");
        return;
    }
    char name[FILE_NAME_SIZE];
    get_file_name(name, default_record_path, FILE_RECORD_READ);
    command_stream = std::fopen(name, "r");
    if (command_stream == nullptr) {
        show_line("Record file open failed");
        return;
    }
    copy_name(default_record_path, name);
    replaying = 1;
}

void record_line(const char* text) {
    if (recording == 1 && replaying == 0 && command_stream != nullptr)
        std::fprintf(command_stream, "%s\n", text);
}

void record_key(std::int16_t key) {
    if (recording == 1 && replaying == 0 && command_stream != nullptr)
        std::fprintf(command_stream, "<%o>\n", static_cast<unsigned>(static_cast<zword>(key)));
}

std::int16_t playback_line(std::int16_t size, zbyte* buffer, std::int16_t& length) {
    if (recording == 1 || replaying == 0 || command_stream == nullptr || size < 2)
        return -1;
    int count = 0;
    int c = 0;
    while (count < size - 1 && (c = std::fgetc(command_stream)) != EOF) {
        buffer[count++] = static_cast<zbyte>(c);
        if (c == '\n')
            break;
    }
    if (count == 0) {
        close_record();
        return -1;
    }
    if (buffer[count - 1] == '\n')
        --count;
    buffer[count] = 0;
    length = static_cast<std::int16_t>(count);
    show_line(reinterpret_cast<const char*>(buffer));
    return 10;
}

std::int16_t playback_key() {
    if (recording == 1 || replaying == 0 || command_stream == nullptr)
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

void close_files_at_exit() {
    if (transcript_stream != nullptr) {
        std::fclose(transcript_stream);
        transcript_stream = nullptr;
    }
    if (command_stream != nullptr) {
        std::fclose(command_stream);
        command_stream = nullptr;
    }
    // Nothing may be written to the closed files afterwards.
    scripting = 0;
    recording = 0;
    replaying = 0;
}

void reset_fileio() {
    close_story();
    close_files_at_exit();
    default_save_path[0] = default_transcript_path[0] = default_record_path[0] = '\0';
    std::memset(stack_snapshot, 0, sizeof stack_snapshot);
    undo_held = 0;
    transcript_named = 0;
}

} // namespace corvek
