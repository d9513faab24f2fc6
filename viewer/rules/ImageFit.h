#pragma once

// The size a picture is decoded at: fitted into the window, times the zoom, never above the
// picture's own size. Qt-free; any thread.

#include <cstdint>

namespace Orvel::UI::Viewer::Rules {

struct DecodeSize {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    double Scale = 1.0;
    bool operator==(const DecodeSize&) const = default;
};

// `width` × `height`: the picture's oriented size; `windowWidth` × `windowHeight`: the window's
// bounds (truncated to whole numbers here). A window without width or height gives the picture's
// own size; so does a picture that would grow (the scale never passes 1) and ShowOriginalResolution.
DecodeSize FitToWindow(std::uint32_t width, std::uint32_t height, double windowWidth, double windowHeight, float zoom,
                       bool showOriginalResolution);

// A new zoom is taken only more than 0.01 above the current one, and never while the picture is
// shown at its own size: zooming out keeps the picture already decoded.
bool TakesZoom(float current, float proposed, bool showOriginalResolution);

}  // namespace Orvel::UI::Viewer::Rules
