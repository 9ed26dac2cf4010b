// Blorb resource files: where the Z-code story lies inside one, and the
// sizes of the pictures it holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace corvek {

// The story's bytes inside the file that holds them.
struct story_place {
    std::uint32_t offset;
    std::uint32_t length;
};

// Looks at the first bytes of an open file of file_size bytes. A Blorb file
// gives the place of its Z-code story and true; any other file gives false.
// A Blorb that holds no Z-code story, or whose index points outside the file,
// stops the program through fatal.
bool find_blorb_story(std::FILE* file, std::uint64_t file_size, story_place& story);

// A picture resource ("Pict"): its number and its size in pixels, 0 x 0 when
// its chunk is of a kind whose size cannot be read.
struct blorb_picture {
    std::uint32_t number;
    std::uint32_t width, height;
};
struct blorb_pictures {
    std::vector<blorb_picture> pictures; // in the order of the index
    std::uint16_t release;               // of the "RelN" chunk, 0 without one
};
// The pictures of a Blorb file; false for a file that is no Blorb. A damaged
// Blorb stops the program through fatal, as for the story, with its name.
bool read_blorb_pictures(std::FILE* file, std::uint64_t file_size, blorb_pictures& found, const char* name);

} // namespace corvek
