// Fuzz target: the input is a saved game, restored into the running
// fixture story, which then goes on with a few commands within the budget:
// once in its version 5 build and once in its version 6 one, whose saves
// have a frame and a screen of their own. An input that starts with "EDIT"
// is instead a list of edits to one of each build's own saves, in the words
// of its program counter and its frames (or in Quetzal, their bytes): the
// checks of a restore look there, and a byte mutator seldom keeps the rest
// of a file good enough to reach them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// After the restore: the tree, the properties and attributes the restored
// memory holds, undo, a key, a save of the restored game and its restore.
const std::string SCRIPT = "restore\rgame.sav\r"
                           "tree\rprop\rhas\rundo\rkey\rx"
                           "save\ragain.sav\rrestore\ragain.sav\rverify\rscore\rquit\r";

// A save of the fixture, and where an edit may change it: the first byte
// of each word (own format) or each byte (Quetzal) of the program counter
// and the frames.
struct edited_save {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> places;
    int width; // bytes an edit changes
};
// The saves of one build of the fixture.
struct fixture_saves {
    const char* story;
    edited_save own, quetzal;
};
fixture_saves builds[2] = {{corvek::fuzz::FIXTURE, {}, {}}, {corvek::fuzz::FIXTURE_V6, {}, {}}};

std::vector<std::uint8_t> seed(const char* name) {
    std::ifstream in(std::string(CORVEK_FUZZ_RESTORE_SEEDS) + "/" + name, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() < 64) {
        std::fprintf(stderr, "restore fuzzer: seed %s missing\n", name);
        std::exit(1);
    }
    return bytes;
}

// This machine's format: the registers' fp and pc words, then the four
// words of each frame, found down the chain from fp.
edited_save own_format(std::vector<std::uint8_t> bytes) {
    auto word = [&](std::size_t i) { return static_cast<std::size_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]); };
    const std::size_t s = word(0);
    edited_save save{bytes, {2 * (s + 1), 2 * (s + 2), 2 * (s + 3)}, 2};
    for (std::size_t f = word(s + 1); f + 4 < 1024; f = word(f + 2))
        for (std::size_t w = 1; w <= 4; ++w)
            save.places.push_back(2 * (f + w));
    return save;
}

std::uint32_t be(const std::vector<std::uint8_t>& b, std::size_t at, int count) {
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i)
        v = v << 8 | b.at(at + i);
    return v;
}

// Quetzal: the program counter's three bytes in IFhd, and the first eight
// bytes of each frame in Stks but the dummy one before version 6.
edited_save quetzal_format(std::vector<std::uint8_t> bytes, bool dummy_frame) {
    edited_save save{bytes, {}, 1};
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::size_t length = be(bytes, at + 4, 4);
        const std::size_t data = at + 8;
        if (std::memcmp(&bytes[at], "IFhd", 4) == 0) {
            for (std::size_t i = 10; i < 13; ++i)
                save.places.push_back(data + i);
        } else if (std::memcmp(&bytes[at], "Stks", 4) == 0) {
            std::size_t frame = dummy_frame ? data + 8 + 2 * be(bytes, data + 6, 2) : data;
            while (frame + 8 <= data + length) {
                for (std::size_t i = 0; i < 8; ++i)
                    save.places.push_back(frame + i);
                frame += 8 + 2 * ((bytes[frame + 3] & 0x0F) + be(bytes, frame + 6, 2));
            }
        }
        at = data + length + (length & 1);
    }
    return save;
}

// "EDIT", a byte that chooses the save (even: own format, odd: Quetzal),
// then edits of four bytes: a place, an operation (0 sets, 1 adds, 2
// flips bits) and a 16-bit value (its low byte for Quetzal).
std::vector<std::uint8_t> edited(const std::uint8_t* data, std::size_t size, const fixture_saves& build) {
    const edited_save& save = data[4] % 2 == 0 ? build.own : build.quetzal;
    std::vector<std::uint8_t> bytes = save.bytes;
    for (std::size_t at = 5; at + 4 <= size; at += 4) {
        const std::size_t place = save.places[data[at] % save.places.size()];
        const unsigned value = static_cast<unsigned>(data[at + 2] << 8 | data[at + 3]);
        unsigned old = save.width == 2 ? (bytes[place] << 8 | bytes[place + 1]) : bytes[place];
        switch (data[at + 1] % 3) {
        case 0: old = value; break;
        case 1: old += value; break;
        default: old ^= value; break;
        }
        if (save.width == 2) {
            bytes[place] = static_cast<std::uint8_t>(old >> 8);
            bytes[place + 1] = static_cast<std::uint8_t>(old);
        } else {
            bytes[place] = static_cast<std::uint8_t>(old);
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvek::fuzz::prepare();
    builds[0].own = own_format(seed("played.sav"));
    builds[0].quetzal = quetzal_format(seed("quetzal-played.qzl"), true);
    builds[1].own = own_format(seed("v6-played.sav"));
    builds[1].quetzal = quetzal_format(seed("quetzal-v6-played.qzl"), false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const fixture_saves& build : builds) {
        // A run leaves no file behind: each gets the save anew.
        if (size >= 5 && std::memcmp(data, "EDIT", 4) == 0) {
            const std::vector<std::uint8_t> save = edited(data, size, build);
            corvek::fuzz::put_file("game.sav", save.data(), save.size());
        } else {
            corvek::fuzz::put_file("game.sav", data, size);
        }
        corvek::fuzz::run_story(build.story, {SCRIPT});
    }
    return 0;
}
