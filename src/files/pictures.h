// The pictures a version 6 story may draw: their sizes, in cells, from a
// Blorb resource file beside the story.
#pragma once

#include <cstdint>

#include "core/extern.h"

namespace corvek {

// A picture's size on the character screen: a cell stands for 8 x 16
// pixels, the 640 x 400 screen of 80 x 25 cells the pictures were made for,
// rounded up, at least 1 x 1.
inline constexpr int CELL_PIXELS_WIDE = 8;
inline constexpr int CELL_PIXELS_HIGH = 16;
struct picture_cells {
    zword height, width;
};

// Keeps the story's path and the picture file the player named (null: none)
// for open_pictures.
void name_pictures(const char* story_path, const char* named);
// Version 6: finds the pictures, in the file named if there is one, else in
// the story's own Blorb file, else in the file of the story's name with
// ".blb" or ".blorb". A story without them has none.
void open_pictures();
// Whether a resource file gave any pictures.
bool pictures_present();
zword picture_count();
zword pictures_release();
// The size of picture number; false when there is no such picture.
bool picture_size(zword number, picture_cells& size);

// Program-start state of this module (for tests).
void reset_pictures();

} // namespace corvek
