/*
 * Gives Cairo an image surface over the caller's pixels, directly where their layout allows it and
 * through a temporary copy otherwise. The constructor makes that choice once, and Flush copies
 * rows back only in the second case. The caller's pixels must outlive the surface, since the
 * destructor flushes too.
 */
#include "platform/graphics/Surface.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <cairo.h>

namespace Rivulo::Platform::Graphics {

Surface::Surface(std::uint8_t* scanline0, std::int32_t pitch, int width, int height)
    : scanline0_(scanline0), pitch_(pitch), width_(width), height_(height) {
    // The 64-bit casts keep the absolute value of the lowest 32-bit pitch and the product width ×
    // 4 from overflowing.
    if (scanline0 == nullptr || width <= 0 || height <= 0 ||
        std::abs(static_cast<std::int64_t>(pitch)) < static_cast<std::int64_t>(width) * 4) {
        throw std::invalid_argument("surface: bad geometry");
    }
    int cairoStride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    // For width 100, a pitch of 400 is used directly, while 402 (not a multiple of 4) and -400 go
    // through the copy.
    bool direct = pitch > 0 && pitch % 4 == 0 && pitch >= cairoStride &&
                  reinterpret_cast<std::uintptr_t>(scanline0) % 4 == 0;
    cairo_surface_t* surface = nullptr;
    if (direct) {
        surface = cairo_image_surface_create_for_data(scanline0, CAIRO_FORMAT_ARGB32, width, height, pitch);
    } else {
        temporaryStride_ = cairoStride;
        temporary_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(cairoStride) * height);
        // With a negative pitch each further row lies lower in memory: at -400, row 2 starts 800
        // bytes before scanline0. Padding after a row is not copied.
        for (int y = 0; y < height; ++y) {
            std::memcpy(temporary_.get() + static_cast<std::size_t>(cairoStride) * y,
                        scanline0 + static_cast<std::ptrdiff_t>(pitch) * y, static_cast<std::size_t>(width) * 4);
        }
        surface = cairo_image_surface_create_for_data(temporary_.get(), CAIRO_FORMAT_ARGB32, width, height,
                                                      cairoStride);
    }
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // The destructor does not run when a constructor throws, so the error surface is released
        // here.
        cairo_surface_destroy(surface);
        throw std::runtime_error("surface: cairo refused the pixels");
    }
    surface_ = surface;
}

Surface::~Surface() {
    Flush();
    cairo_surface_destroy(static_cast<cairo_surface_t*>(surface_));
}

void Surface::Flush() {
    auto* surface = static_cast<cairo_surface_t*>(surface_);
    // Cairo must finish pending drawing before the bytes are read.
    cairo_surface_flush(surface);
    if (!temporary_) {
        return;
    }
    for (int y = 0; y < height_; ++y) {
        std::memcpy(scanline0_ + static_cast<std::ptrdiff_t>(pitch_) * y,
                    temporary_.get() + static_cast<std::size_t>(temporaryStride_) * y,
                    static_cast<std::size_t>(width_) * 4);
    }
}

}  // namespace Rivulo::Platform::Graphics
