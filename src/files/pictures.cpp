// The pictures a version 6 story may draw: their sizes, in cells, from a
// Blorb resource file beside the story.
#include "files/pictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/blorb.h"
#include "host/osdepend.h"

namespace corvek {

namespace {

struct picture {
    zword number;
    picture_cells size;
};
std::vector<picture> pictures;
zword release = 0;
std::string story_name;
std::string named_file; // empty: none named

zword cells(std::uint32_t pixels, std::uint32_t per_cell) {
    const std::uint32_t n = (pixels + per_cell - 1) / per_cell;
    return static_cast<zword>(n < 1 ? 1 : n > 0xFFFF ? 0xFFFF : n);
}

enum class outcome { missing, no_blorb, read };

// Reads the pictures of a Blorb file. Only a regular file is read: a FIFO
// of the name must not stall the start.
// Why a file could not be read is left in cause (an errno value).
outcome read_pictures(const std::string& path, int& cause) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        cause = errno;
        return outcome::missing;
    }
    struct stat st {};
    std::FILE* file = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (file = fdopen(fd, "rb")) == nullptr) {
        cause = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return outcome::missing;
    }
    blorb_pictures found;
    const bool blorb = read_blorb_pictures(file, static_cast<std::uint64_t>(st.st_size), found, path.c_str());
    std::fclose(file);
    if (!blorb)
        return outcome::no_blorb;
    pictures.clear();
    for (const blorb_picture& p : found.pictures) {
        // A picture whose size is not known cannot be laid out.
        if (p.width == 0 || p.height == 0 || p.number == 0 || p.number > 0xFFFF)
            continue;
        pictures.push_back({static_cast<zword>(p.number),
                            {cells(p.height, CELL_PIXELS_HIGH), cells(p.width, CELL_PIXELS_WIDE)}});
    }
    release = found.release;
    return outcome::read;
}

// The path with the extension of its file name (from the last '.') replaced.
std::string with_extension(const char* path, const char* extension) {
    const std::string name = path;
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_extension ? name.substr(0, dot) : name) + extension;
}

} // namespace

void name_pictures(const char* story_path, const char* named) {
    story_name = story_path;
    named_file = named != nullptr ? named : "";
}

void open_pictures() {
    pictures.clear();
    release = 0;
    int cause = 0;
    if (!named_file.empty()) {
        const outcome read = read_pictures(named_file, cause);
        if (read == outcome::missing)
            fatal_format("Picture file not found: %s (%s)", named_file.c_str(),
                         cause == EINVAL ? "not a regular file" : std::strerror(cause));
        if (read == outcome::no_blorb)
            fatal_format("The picture file is not a Blorb file: %s", named_file.c_str());
        return;
    }
    if (read_pictures(story_name, cause) == outcome::read && !pictures.empty())
        return;
    for (const char* extension : {".blb", ".blorb"})
        if (read_pictures(with_extension(story_name.c_str(), extension), cause) == outcome::read)
            return;
}

bool pictures_present() { return !pictures.empty(); }

zword picture_count() { return static_cast<zword>(pictures.size()); }

zword pictures_release() { return release; }

bool picture_size(zword number, picture_cells& size) {
    for (const picture& p : pictures) {
        if (p.number == number) {
            size = p.size;
            return true;
        }
    }
    return false;
}

void reset_pictures() {
    pictures.clear();
    release = 0;
    story_name.clear();
    named_file.clear();
}

} // namespace corvek
