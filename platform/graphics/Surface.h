#pragma once

// A drawing surface over pixels the caller owns: 32-bit premultiplied B, G, R, A bytes per pixel
// (CAIRO_FORMAT_ARGB32 on a little-endian machine), rows pitch bytes apart, scanline 0 the top row.
// A negative pitch (a bottom-up frame) or one Cairo cannot take goes through a temporary surface:
// it is filled from the caller's pixels when the surface is made and written back by Flush and by
// the destructor. Not thread-safe.

#include <cstdint>
#include <memory>

namespace Rivulo::Platform::Graphics {

class Surface {
public:
    // width and height above 0, |pitch| at least width × 4; throws std::invalid_argument otherwise.
    Surface(std::uint8_t* scanline0, std::int32_t pitch, int width, int height);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    // Whether drawing goes through a temporary copy.
    bool UsesTemporary() const noexcept { return temporary_ != nullptr; }

    // Writes what was drawn to the caller's pixels (a no-op without a temporary).
    void Flush();

    // The cairo_surface_t (for Context).
    void* Native() const noexcept { return surface_; }

private:
    std::uint8_t* scanline0_;
    std::int32_t pitch_;
    int width_;
    int height_;
    std::unique_ptr<std::uint8_t[]> temporary_;
    int temporaryStride_ = 0;
    void* surface_ = nullptr;
};

}  // namespace Rivulo::Platform::Graphics
