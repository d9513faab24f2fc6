#pragma once

// The piece map handed to the drawing controls: runs of present pieces as fractions of the whole
// torrent. A run of pieces i up to (not including) j of n is Start = i / n, End = j / n; a run that
// reaches the last piece ends at exactly 1. Runs are in piece order and never touch. A map is never
// changed once built (a new piece state is a new map), so it may be read from any thread.

#include <vector>

namespace Rivulo::Views::Controls::Data {

struct Chunk {
    double Start = 0;
    double End = 0;
    friend bool operator==(const Chunk&, const Chunk&) = default;
};

struct Bitfield {
    std::vector<Chunk> Chunks;
};

}  // namespace Rivulo::Views::Controls::Data
