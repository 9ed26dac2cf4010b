// Blorb resource files: where the Z-code story lies inside one.
#pragma once

#include <cstdint>
#include <cstdio>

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

} // namespace corvek
