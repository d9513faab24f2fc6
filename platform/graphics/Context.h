#pragma once

// Drawing on a Surface: filled rectangles, text layouts and bitmaps, in pixels with the origin at the
// top left. Colours are straight alpha; the surface keeps premultiplied pixels. Not thread-safe.

#include <cstdint>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Surface.h"
#include "platform/graphics/Text.h"

namespace Rivulo::Platform::Graphics {

// Premultiplied B, G, R, A pixels in rows of Width × 4 bytes, owned.
class Bitmap {
public:
    Bitmap(int width, int height);
    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    std::uint8_t* Pixels() noexcept { return pixels_.data(); }
    const std::uint8_t* Pixels() const noexcept { return pixels_.data(); }
    int Stride() const noexcept { return width_ * 4; }

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
};

enum class Interpolation { NearestNeighbor, Linear };

class Context {
public:
    explicit Context(Surface& surface);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void FillRectangle(const RectF& rect, Color color);
    // Draws layout with its box's top left at (x, y); text without a colour range gets color.
    void DrawLayout(float x, float y, const TextLayout& layout, Color color);
    // Scales bitmap into destination (bilinear by default) with the given opacity.
    void DrawBitmap(const Bitmap& bitmap, const RectF& destination, float opacity,
                    Interpolation interpolation = Interpolation::Linear);

    // Ends drawing: flushes to the surface.
    void Flush();

private:
    Surface& surface_;
    void* cairo_;
};

}  // namespace Rivulo::Platform::Graphics
