/*
 * Converts the runs of a bitfield, given as fractions of the whole, into bar rectangles or ring
 * arcs. Both builders pass a copy of each chunk through ClampChunk, so the field stays untouched,
 * and a missing field gives an empty result.
 */
#include "app/Views/Rules/PieceMapGeometry.h"

#include <algorithm>
#include <cmath>

namespace Rivulo::Views::Controls {

bool ClampChunk(Data::Chunk& chunk) {
    if (std::isnan(chunk.Start) || std::isnan(chunk.End)) {
        return false;
    }
    chunk.Start = std::clamp(chunk.Start, 0.0, 1.0);
    chunk.End = std::clamp(chunk.End, 0.0, 1.0);
    // Equal bounds pass, so a run from 1.2 to 1.5 becomes an empty one at 1.
    return chunk.Start <= chunk.End;
}

std::vector<BarRect> BarRects(const Data::Bitfield* field, double width, double height, const Border& border) {
    std::vector<BarRect> rects;
    const double w = width - border.Left - border.Right;
    const double h = height - border.Top - border.Bottom;
    // Written as a negation so that a NaN width is refused too.
    if (field == nullptr || !(w > 0)) {
        return rects;
    }
    rects.reserve(field->Chunks.size());
    for (Data::Chunk chunk : field->Chunks) {
        if (ClampChunk(chunk)) {
            // Coordinates count from inside the border: width 104 with 2 on each side gives 100,
            // so a run from 0.25 to 0.5 spans 25 to 50.
            rects.push_back({w * chunk.Start, 0, w * chunk.End, h});
        }
    }
    return rects;
}

std::vector<RingArc> RingArcs(const Data::Bitfield* field, double maxProgress) {
    std::vector<RingArc> arcs;
    if (field == nullptr || !(maxProgress > 0)) {
        return arcs;
    }
    for (Data::Chunk chunk : field->Chunks) {
        if (!ClampChunk(chunk)) {
            continue;
        }
        const double start = chunk.Start * maxProgress;
        const double end = chunk.End * maxProgress;
        const double span = end - start;
        if (span < 0.1) {
            continue;
        }
        // With a maximum of 100, a run from 0.2 to 0.8 spans 60 and is a large arc; exactly 50 is
        // not.
        arcs.push_back({start, end, span > maxProgress * 0.5});
    }
    return arcs;
}

}  // namespace Rivulo::Views::Controls
