// The story file, saved games and undo, the transcript, command recording.
#include "files/fileio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/operand.h"
#include "host/osdepend.h"
#include "memory/memory.h"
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

int save() { fatal("save is not built yet"); }
int restore() { fatal("restore is not built yet"); }
void undo_save() { fatal("undo_save is not built yet"); }
void undo_restore() { fatal("undo_restore is not built yet"); }
int transfer_game_state(const char*, int) { fatal("transfer_game_state is not built yet"); }
void swap_bytes(void*, std::int16_t) { fatal("swap_bytes is not built yet"); }
void open_script() { fatal("open_script is not built yet"); }
void close_script() { fatal("close_script is not built yet"); }
void script_char(std::int16_t) { fatal("script_char is not built yet"); }
void script_string(const char*) { fatal("script_string is not built yet"); }
void script_line(const char*) { fatal("script_line is not built yet"); }
void script_new_line() { fatal("script_new_line is not built yet"); }
void open_record() { fatal("open_record is not built yet"); }
void close_record() { fatal("close_record is not built yet"); }
void open_playback(zword) { fatal("open_playback is not built yet"); }
void record_line(const char*) { fatal("record_line is not built yet"); }
void record_key(std::int16_t) { fatal("record_key is not built yet"); }
std::int16_t playback_line(std::int16_t, zbyte*, std::int16_t&) { fatal("playback_line is not built yet"); }
std::int16_t playback_key() { fatal("playback_key is not built yet"); }
void close_files_at_exit() { fatal("close_files_at_exit is not built yet"); }
void reset_fileio() {
    close_story();
    default_save_path[0] = default_transcript_path[0] = default_record_path[0] = '\0';
}

} // namespace corvek
