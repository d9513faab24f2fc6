#include "platform/graphics/Context.h"

#include <algorithm>
#include <stdexcept>

#include <cairo.h>
#include <pango/pangocairo.h>

namespace Rivulo::Platform::Graphics {

Bitmap::Bitmap(int width, int height)
    : width_(width), height_(height),
      pixels_(static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 4) {
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("bitmap: bad size");
    }
}

Context::Context(Surface& surface) : surface_(surface) {
    cairo_t* cr = cairo_create(static_cast<cairo_surface_t*>(surface.Native()));
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    cairo_ = cr;
}

Context::~Context() {
    Flush();
    cairo_destroy(static_cast<cairo_t*>(cairo_));
}

void Context::FillRectangle(const RectF& rect, Color color) {
    auto* cr = static_cast<cairo_t*>(cairo_);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, color.R, color.G, color.B, color.A);
    cairo_rectangle(cr, rect.X, rect.Y, rect.Width, rect.Height);
    cairo_fill(cr);
}

void Context::DrawLayout(float x, float y, const TextLayout& layout, Color color) {
    auto* cr = static_cast<cairo_t*>(cairo_);
    auto* pango = static_cast<PangoLayout*>(layout.Native());
    float top = layout.GetMetrics().Top;
    PangoRectangle logical{};
    pango_layout_get_extents(pango, nullptr, &logical);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, color.R, color.G, color.B, color.A);
    // Paragraph alignment moves the text inside the box; Pango's own origin is the box's top.
    cairo_move_to(cr, x, y + top - static_cast<float>(logical.y) / PANGO_SCALE);
    // The layout was made by its factory for this resolution and these font options, and is drawn
    // without a transform: matching it to the cairo context (pango_cairo_update_layout) would only
    // throw its lines away and lay the text out again on every frame.
    pango_cairo_show_layout(cr, pango);
    cairo_restore(cr);
}

void Context::DrawBitmap(const Bitmap& bitmap, const RectF& destination, float opacity, Interpolation interpolation) {
    if (destination.Width <= 0 || destination.Height <= 0) {
        return;
    }
    auto* cr = static_cast<cairo_t*>(cairo_);
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(bitmap.Pixels()), CAIRO_FORMAT_ARGB32, bitmap.Width(), bitmap.Height(),
        bitmap.Stride());
    cairo_save(cr);
    cairo_rectangle(cr, destination.X, destination.Y, destination.Width, destination.Height);
    cairo_clip(cr);
    cairo_translate(cr, destination.X, destination.Y);
    cairo_scale(cr, destination.Width / bitmap.Width(), destination.Height / bitmap.Height());
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_filter(pattern, interpolation == Interpolation::Linear ? CAIRO_FILTER_BILINEAR
                                                                             : CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr, std::clamp(opacity, 0.0f, 1.0f));
    cairo_restore(cr);
    cairo_surface_destroy(source);
}

void Context::Flush() {
    surface_.Flush();
}

}  // namespace Rivulo::Platform::Graphics
