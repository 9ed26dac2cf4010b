// Blorb resource files: where the Z-code story lies inside one.
//
// The file is an IFF form: "FORM", a 4-byte length of what follows, "IFRS",
// then chunks (type, 4-byte length, data, a pad byte after odd lengths). The
// first chunk is the resource index "RIdx": a count, then entries of usage,
// number and the offset of the resource's chunk. The story is the "Exec"
// resource number 0, and its chunk data is the story file as it stands alone.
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

[[noreturn]] void damaged() { fatal("Damaged Blorb file"); }

} // namespace

bool find_blorb_story(std::FILE* file, std::uint64_t file_size, story_place& story) {
    unsigned char head[FORM_HEADER + CHUNK_HEADER + 4];
    if (file_size < FORM_HEADER || read_at(file, 0, head, FORM_HEADER).failed() ||
        std::memcmp(head, "FORM", 4) != 0 || std::memcmp(head + 8, "IFRS", 4) != 0) {
        std::rewind(file);
        return false;
    }
    // Everything is checked against the end of the form, which must lie in the file.
    const std::uint64_t form_end = CHUNK_HEADER + static_cast<std::uint64_t>(be32(head + 4));
    if (form_end > file_size || form_end < FORM_HEADER + CHUNK_HEADER + 4)
        damaged();
    if (read_at(file, FORM_HEADER, head + FORM_HEADER, CHUNK_HEADER + 4).failed() ||
        std::memcmp(head + FORM_HEADER, "RIdx", 4) != 0)
        damaged();
    const std::uint64_t index_length = be32(head + FORM_HEADER + 4);
    const std::uint64_t count = be32(head + FORM_HEADER + CHUNK_HEADER);
    const std::uint64_t index_end = FORM_HEADER + CHUNK_HEADER + index_length + (index_length & 1);
    if (index_end > form_end || 4 + count * INDEX_ENTRY > index_length)
        damaged();

    bool found = false;
    std::uint32_t exec_offset = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        unsigned char entry[INDEX_ENTRY];
        if (read_at(file, FORM_HEADER + CHUNK_HEADER + 4 + i * INDEX_ENTRY, entry, INDEX_ENTRY).failed())
            damaged();
        // Every resource lies after the index and inside the form.
        const std::uint32_t offset = be32(entry + 8);
        if (offset < index_end || offset + static_cast<std::uint64_t>(CHUNK_HEADER) > form_end)
            damaged();
        if (!found && std::memcmp(entry, "Exec", 4) == 0 && be32(entry + 4) == 0) {
            found = true;
            exec_offset = offset;
        }
    }
    if (!found)
        fatal("No story in this Blorb file");

    unsigned char chunk[CHUNK_HEADER];
    if (read_at(file, exec_offset, chunk, CHUNK_HEADER).failed())
        damaged();
    const std::uint32_t length = be32(chunk + 4);
    if (exec_offset + static_cast<std::uint64_t>(CHUNK_HEADER) + length > form_end)
        damaged();
    if (std::memcmp(chunk, "GLUL", 4) == 0)
        fatal("Glulx story: Corvek plays Z-code stories only");
    if (std::memcmp(chunk, "ZCOD", 4) != 0)
        fatal("Unknown story type in this Blorb file: Corvek plays Z-code stories only");
    story = {exec_offset + CHUNK_HEADER, length};
    return true;
}

} // namespace corvek
