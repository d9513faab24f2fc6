#pragma once

// The shapes of the piece map: rectangles of the bar (inside the control's border) and arcs of the
// ring (in progress units of the ring's maximum), one per run of present pieces.
//
// A run's bounds are clamped to 0…1; a run that is inverted or not a number after that (no pieces
// yet, a map built mid-change) is skipped, never drawn backwards. Plain values, any thread.

#include <vector>

#include "app/ViewModels/Data/Bitfield.h"

namespace Rivulo::Views::Controls {

struct BarRect {
    double Left = 0;
    double Top = 0;
    double Right = 0;
    double Bottom = 0;
    friend bool operator==(const BarRect&, const BarRect&) = default;
};

struct Border {
    double Left = 0;
    double Top = 0;
    double Right = 0;
    double Bottom = 0;
};

// A chunk's bounds inside 0…1, or false when nothing of it is left to draw.
bool ClampChunk(Data::Chunk& chunk);

// The bar: W = width − left − right border, H likewise; nothing when W is not positive.
std::vector<BarRect> BarRects(const Data::Bitfield* field, double width, double height, const Border& border);

struct RingArc {
    double StartProgress = 0;
    double EndProgress = 0;
    bool IsLargeArc = false;
    friend bool operator==(const RingArc&, const RingArc&) = default;
};

// The ring: each chunk of at least 0.1 progress units of `maxProgress`; the large-arc flag as the
// arc control decides it for that span.
std::vector<RingArc> RingArcs(const Data::Bitfield* field, double maxProgress);

}  // namespace Rivulo::Views::Controls
