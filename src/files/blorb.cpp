// Blorb resource files: where the Z-code story lies inside one, and the
// sizes of its pictures.
//
// The file is an IFF form: "FORM", a 4-byte length of what follows, "IFRS",
// then chunks (type, 4-byte length, data, a pad byte after odd lengths). The
// first chunk is the resource index "RIdx": a count, then entries of usage,
// number and the offset of the resource's chunk. The story is the "Exec"
// resource number 0, and its chunk data is the story file as it stands alone;
// the pictures are the "Pict" resources, numbered from 1.
#include "files/blorb.h"

#include <cstring>

#include "base/bytes.h"
#include "files/fileio.h"
#include "host/osdepend.h"

namespace corvek {

namespace {

constexpr std::uint32_t FORM_HEADER = 12; // "FORM", length, "IFRS"
constexpr std::uint32_t CHUNK_HEADER = 8; // type, length
constexpr std::uint32_t INDEX_ENTRY = 12; // usage, number, offset

file_result read_at(std::FILE* file, std::uint64_t position, unsigned char* buffer, std::size_t count) {
    if (std::fseek(file, static_cast<long>(position), SEEK_SET) != 0 ||
        std::fread(buffer, 1, count, file) != count)
        return file_result::failure();
    return file_result::success();
}

// A picture file is named (null: the story's own file): it may be one found
// beside the story, which the player never named.
[[noreturn]] void damaged(const char* name) {
    if (name == nullptr)
        fatal("Damaged Blorb file");
    fatal_format("Damaged Blorb file: %s", name);
}

} // namespace

namespace {

struct index_entry {
    unsigned char usage[4];
    std::uint32_t number;
    std::uint32_t offset; // of the resource's chunk, checked to lie in the form
};

// The resource index of a Blorb file, checked against the form; false for a
// file that is no Blorb.
bool read_index(std::FILE* file, std::uint64_t file_size, std::vector<index_entry>& entries,
                std::uint64_t& form_end, std::uint64_t& index_end, const char* name) {
    unsigned char head[FORM_HEADER + CHUNK_HEADER + 4];
    if (file_size < FORM_HEADER || read_at(file, 0, head, FORM_HEADER).failed() ||
        std::memcmp(head, "FORM", 4) != 0 || std::memcmp(head + 8, "IFRS", 4) != 0) {
        std::rewind(file);
        return false;
    }
    // Everything is checked against the end of the form, which must lie in the file.
    form_end = CHUNK_HEADER + static_cast<std::uint64_t>(be32(head + 4));
    if (form_end > file_size || form_end < FORM_HEADER + CHUNK_HEADER + 4)
        damaged(name);
    if (read_at(file, FORM_HEADER, head + FORM_HEADER, CHUNK_HEADER + 4).failed() ||
        std::memcmp(head + FORM_HEADER, "RIdx", 4) != 0)
        damaged(name);
    const std::uint64_t index_length = be32(head + FORM_HEADER + 4);
    const std::uint64_t count = be32(head + FORM_HEADER + CHUNK_HEADER);
    index_end = FORM_HEADER + CHUNK_HEADER + index_length + (index_length & 1);
    if (index_end > form_end || 4 + count * INDEX_ENTRY > index_length)
        damaged(name);

    entries.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        unsigned char entry[INDEX_ENTRY];
        if (read_at(file, FORM_HEADER + CHUNK_HEADER + 4 + i * INDEX_ENTRY, entry, INDEX_ENTRY).failed())
            damaged(name);
        // Every resource lies after the index and inside the form.
        const std::uint32_t offset = be32(entry + 8);
        if (offset < index_end || offset + static_cast<std::uint64_t>(CHUNK_HEADER) > form_end)
            damaged(name);
        index_entry e{};
        std::memcpy(e.usage, entry, 4);
        e.number = be32(entry + 4);
        e.offset = offset;
        entries.push_back(e);
    }
    return true;
}

// The size of a JPEG image: the first start-of-frame segment's height and
// width; 0 x 0 when none lies in the data.
void jpeg_size(std::FILE* file, std::uint64_t data, std::uint64_t end, blorb_picture& p) {
    std::uint64_t at = data + 2; // past the start-of-image marker
    unsigned char segment[9];
    while (at + 4 <= end && read_at(file, at, segment, 4).succeeded()) {
        if (segment[0] != 0xFF)
            return;
        const int marker = segment[1];
        const std::uint32_t length = be16(segment + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                           marker != 0xCC;
        if (frame) {
            if (at + 9 <= end && read_at(file, at, segment, 9).succeeded()) {
                p.height = be16(segment + 5);
                p.width = be16(segment + 7);
            }
            return;
        }
        if (length < 2)
            return;
        at += 2 + length;
    }
}

} // namespace

bool find_blorb_story(std::FILE* file, std::uint64_t file_size, story_place& story) {
    std::vector<index_entry> entries;
    std::uint64_t form_end = 0, index_end = 0;
    if (!read_index(file, file_size, entries, form_end, index_end, nullptr))
        return false;
    bool found = false;
    std::uint32_t exec_offset = 0;
    for (const index_entry& e : entries) {
        if (std::memcmp(e.usage, "Exec", 4) == 0 && e.number == 0) {
            found = true;
            exec_offset = e.offset;
            break;
        }
    }
    if (!found)
        fatal("No story in this Blorb file");

    unsigned char chunk[CHUNK_HEADER];
    if (read_at(file, exec_offset, chunk, CHUNK_HEADER).failed())
        damaged(nullptr);
    const std::uint32_t length = be32(chunk + 4);
    if (exec_offset + static_cast<std::uint64_t>(CHUNK_HEADER) + length > form_end)
        damaged(nullptr);
    if (std::memcmp(chunk, "GLUL", 4) == 0)
        fatal("Glulx story: Corvek plays Z-code stories only");
    if (std::memcmp(chunk, "ZCOD", 4) != 0)
        fatal("Unknown story type in this Blorb file: Corvek plays Z-code stories only");
    story = {exec_offset + CHUNK_HEADER, length};
    return true;
}

bool read_blorb_pictures(std::FILE* file, std::uint64_t file_size, blorb_pictures& found, const char* name) {
    std::vector<index_entry> entries;
    std::uint64_t form_end = 0, index_end = 0;
    if (!read_index(file, file_size, entries, form_end, index_end, name))
        return false;
    found = {};
    for (const index_entry& e : entries) {
        if (std::memcmp(e.usage, "Pict", 4) != 0)
            continue;
        unsigned char chunk[CHUNK_HEADER + 24];
        if (read_at(file, e.offset, chunk, CHUNK_HEADER).failed())
            damaged(name);
        const std::uint64_t data = e.offset + static_cast<std::uint64_t>(CHUNK_HEADER);
        const std::uint64_t end = data + be32(chunk + 4);
        if (end > form_end)
            damaged(name);
        blorb_picture p{e.number, 0, 0};
        if (std::memcmp(chunk, "PNG ", 4) == 0) {
            if (end - data >= 24 && read_at(file, data, chunk + CHUNK_HEADER, 24).succeeded()) {
                p.width = be32(chunk + CHUNK_HEADER + 16);
                p.height = be32(chunk + CHUNK_HEADER + 20);
            }
        } else if (std::memcmp(chunk, "Rect", 4) == 0) {
            if (end - data >= 8 && read_at(file, data, chunk + CHUNK_HEADER, 8).succeeded()) {
                p.width = be32(chunk + CHUNK_HEADER);
                p.height = be32(chunk + CHUNK_HEADER + 4);
            }
        } else if (std::memcmp(chunk, "JPEG", 4) == 0) {
            jpeg_size(file, data, end, p);
        }
        found.pictures.push_back(p);
    }
    // The release number of the pictures: the "RelN" chunk after the index.
    std::uint64_t at = index_end;
    unsigned char chunk[CHUNK_HEADER + 2];
    while (at + CHUNK_HEADER <= form_end && read_at(file, at, chunk, CHUNK_HEADER).succeeded()) {
        const std::uint32_t length = be32(chunk + 4);
        if (std::memcmp(chunk, "RelN", 4) == 0) {
            if (length >= 2 && at + CHUNK_HEADER + 2 <= form_end &&
                read_at(file, at + CHUNK_HEADER, chunk + CHUNK_HEADER, 2).succeeded())
                found.release = be16(chunk + CHUNK_HEADER);
            break;
        }
        at += CHUNK_HEADER + static_cast<std::uint64_t>(length) + (length & 1);
    }
    return true;
}

} // namespace corvek
