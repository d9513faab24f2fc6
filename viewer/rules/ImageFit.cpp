/*
 * Works out the size to decode a picture at for a window and zoom, never above its own pixels, and
 * whether a new zoom calls for decoding again.
 */
#include "viewer/rules/ImageFit.h"

#include <algorithm>
#include <cmath>

namespace Orvel::UI::Viewer::Rules {

DecodeSize FitToWindow(std::uint32_t width, std::uint32_t height, double windowWidth, double windowHeight, float zoom,
                       bool showOriginalResolution) {
    const double W = width;
    const double H = height;
    const double w = std::trunc(std::max(0.0, windowWidth));
    const double h = std::trunc(std::max(0.0, windowHeight));
    double s = 1.0;
    if (width > 0 && height > 0 && w > 0 && h > 0) {
        // The tighter side decides: 4000 × 3000 in a 1000 × 1000 window gives 0.25, so 1000 × 750.
        s = W / H > w / h ? std::min(W, w) / W : std::min(H, h) / H;
    }
    s *= static_cast<double>(zoom);
    // Written as a negation so that NaN also ends up at full size.
    if (s > 1.0 || showOriginalResolution || !(s > 0.0)) {
        s = 1.0;
    }
    DecodeSize size;
    size.Scale = s;
    size.Width = static_cast<std::uint32_t>(std::max(1.0, std::trunc(W * s)));
    size.Height = static_cast<std::uint32_t>(std::max(1.0, std::trunc(H * s)));
    if (width == 0 || height == 0) {
        size.Width = width;
        size.Height = height;
    }
    return size;
}

// Only zooming in by more than 0.01 counts.
bool TakesZoom(float current, float proposed, bool showOriginalResolution) {
    return !showOriginalResolution && proposed > current + 0.01f;
}

}  // namespace Orvel::UI::Viewer::Rules
