/*
 * Builds Pango layouts from text and a format, then styles, measures and hit-tests them. The
 * factory owns the font map and context that its layouts are created from. Callers count in
 * characters and pixels, Pango in UTF-8 bytes and scaled units, so ranges pass through ByteOffset
 * and sizes through PangoUnits. The range setters all end in AddAttribute.
 */
#include "platform/graphics/Text.h"

#include <algorithm>
#include <cmath>

#include <pango/pangocairo.h>

namespace Rivulo::Platform::Graphics {

namespace {

// PANGO_SCALE is 1024, so 12.5 pixels become 12800 units.
int PangoUnits(float pixels) {
    return static_cast<int>(std::lround(static_cast<double>(pixels) * PANGO_SCALE));
}

PangoAlignment ToPango(TextAlignment alignment) {
    switch (alignment) {
    case TextAlignment::Center: return PANGO_ALIGN_CENTER;
    case TextAlignment::Trailing: return PANGO_ALIGN_RIGHT;
    default: return PANGO_ALIGN_LEFT;
    }
}

// Maps 0 to 1 onto the full 16-bit range, clamping first so that the cast cannot wrap: 0.5 gives
// 32768 and 1.2 gives 65535.
std::uint16_t ToPangoColor(float part) {
    return static_cast<std::uint16_t>(std::lround(std::clamp(part, 0.0f, 1.0f) * 65535.0f));
}

}  // namespace

struct TextFactory::Impl {
    PangoFontMap* fontMap = nullptr;
    PangoContext* context = nullptr;
};

TextFactory::TextFactory() : impl_(std::make_unique<Impl>()) {
    impl_->fontMap = pango_cairo_font_map_new();
    impl_->context = pango_font_map_create_context(impl_->fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    // Without metric hinting, glyph advances keep their fractions instead of being rounded to
    // whole pixels.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(impl_->context, options);
    pango_cairo_context_set_resolution(impl_->context, 96.0);
    cairo_font_options_destroy(options);
}

TextFactory::~TextFactory() {
    // This drops the factory's own references; a layout holds its own reference to the context.
    g_object_unref(impl_->context);
    g_object_unref(impl_->fontMap);
}

std::unique_ptr<TextLayout> TextFactory::CreateTextLayout(std::string_view text, const TextFormat& format,
                                                          float maxWidth, float maxHeight) {
    PangoLayout* layout = pango_layout_new(impl_->context);
    // Invalid UTF-8 from a file is replaced, not passed to Pango (which refuses it).
    std::string valid;
    {
        gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        // The replacement character takes three bytes, so this text can be longer than the input.
        // Byte offsets are therefore counted in this copy, which the layout object keeps.
        valid = fixed;
        g_free(fixed);
    }
    pango_layout_set_text(layout, valid.c_str(), static_cast<int>(valid.size()));
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, format.FontFamily.c_str());
    pango_font_description_set_weight(font, static_cast<PangoWeight>(format.Weight));
    pango_font_description_set_style(font, format.Style == FontStyle::Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // An absolute size is in device units, here pixels, and is not scaled by the resolution as a
    // size in points would be.
    pango_font_description_set_absolute_size(font, static_cast<double>(format.Size) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // Lines break between words, and inside a word only if it does not fit on a line by itself.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, ToPango(format.Alignment));
    // A width of -1 turns wrapping off; a zero or negative maxWidth selects it.
    pango_layout_set_width(layout, maxWidth > 0 ? PangoUnits(maxWidth) : -1);
    pango_layout_set_attributes(layout, pango_attr_list_new());
    return std::unique_ptr<TextLayout>(new TextLayout(layout, std::move(valid), maxWidth, maxHeight, format.Paragraph));
}

// Takes over the caller's reference to the layout and records the byte offset at which each
// character starts, plus the end of the text. "aé" gives 0, 1 and 3, as é takes two bytes.
TextLayout::TextLayout(void* layout, std::string text, float maxWidth, float maxHeight, ParagraphAlignment paragraph)
    : layout_(layout), text_(std::move(text)), maxWidth_(maxWidth), maxHeight_(maxHeight), paragraph_(paragraph) {
    const char* begin = text_.c_str();
    for (const char* p = begin; *p != '\0'; p = g_utf8_next_char(p)) {
        offsets_.push_back(static_cast<std::uint32_t>(p - begin));
    }
    offsets_.push_back(static_cast<std::uint32_t>(text_.size()));
    // The attribute list was set empty at creation; unref the extra reference kept by the setter.
    pango_attr_list_unref(pango_layout_get_attributes(static_cast<PangoLayout*>(layout_)));
}

TextLayout::~TextLayout() {
    g_object_unref(static_cast<PangoLayout*>(layout_));
}

// Positions past the last character give the end of the text.
std::uint32_t TextLayout::ByteOffset(std::uint32_t character) const noexcept {
    return offsets_[std::min<std::size_t>(character, offsets_.size() - 1)];
}

// Takes ownership of the attribute: it is destroyed when the range turns out empty and otherwise
// handed to the list. The setters create it without a range, which is filled in here.
void TextLayout::AddAttribute(TextRange range, void* attribute) {
    auto* attr = static_cast<PangoAttribute*>(attribute);
    // The sum is made in 64 bits so that a very large Length means "to the end": 10 + 4294967295
    // would wrap to 9 in 32 bits.
    std::uint64_t end = std::uint64_t{range.Start} + range.Length;
    attr->start_index = ByteOffset(range.Start);
    attr->end_index = ByteOffset(static_cast<std::uint32_t>(std::min<std::uint64_t>(end, CharacterCount())));
    if (range.Length == 0 || attr->start_index >= attr->end_index) {
        pango_attribute_destroy(attr);
        return;
    }
    auto* layout = static_cast<PangoLayout*>(layout_);
    // A changed copy replaces the list, so that the layout drops the lines it has cached.
    PangoAttrList* list = pango_attr_list_copy(pango_layout_get_attributes(layout));
    if (list == nullptr) {
        list = pango_attr_list_new();
    }
    // Replaces attributes of the same kind within the range, so the latest setting wins where
    // ranges overlap.
    pango_attr_list_change(list, attr);
    pango_layout_set_attributes(layout, list);
    pango_attr_list_unref(list);
}

void TextLayout::SetFontWeight(TextRange range, int weight) {
    AddAttribute(range, pango_attr_weight_new(static_cast<PangoWeight>(weight)));
}

void TextLayout::SetFontStyle(TextRange range, FontStyle style) {
    AddAttribute(range, pango_attr_style_new(style == FontStyle::Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL));
}

void TextLayout::SetUnderline(TextRange range, bool on) {
    // Switching off adds an explicit "none", which overrides an underline set earlier on part of
    // the range.
    AddAttribute(range, pango_attr_underline_new(on ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE));
}

void TextLayout::SetStrikethrough(TextRange range, bool on) {
    AddAttribute(range, pango_attr_strikethrough_new(on ? TRUE : FALSE));
}

void TextLayout::SetFontFamilyName(TextRange range, const std::string& family) {
    AddAttribute(range, pango_attr_family_new(family.c_str()));
}

void TextLayout::SetFontSize(TextRange range, float size) {
    // The negated comparison also rejects NaN. A rejected size leaves the text as it was.
    if (!(size > 0) || !std::isfinite(size)) {
        return;
    }
    AddAttribute(range, pango_attr_size_new_absolute(PangoUnits(size)));
}

void TextLayout::SetForeground(TextRange range, Color color) {
    // Only the three colour parts are passed on; A has no effect here.
    AddAttribute(range, pango_attr_foreground_new(ToPangoColor(color.R), ToPangoColor(color.G), ToPangoColor(color.B)));
}

void TextLayout::SetTextAlignment(TextAlignment alignment) {
    pango_layout_set_alignment(static_cast<PangoLayout*>(layout_), ToPango(alignment));
}

void TextLayout::SetMaxWidth(float width) {
    maxWidth_ = width;
    pango_layout_set_width(static_cast<PangoLayout*>(layout_), width > 0 ? PangoUnits(width) : -1);
}

void TextLayout::SetMaxHeight(float height) {
    // The height does not reach Pango: it changes only the vertical offset that GetMetrics works
    // out.
    maxHeight_ = height;
}

TextMetrics TextLayout::GetMetrics() const {
    auto* layout = static_cast<PangoLayout*>(layout_);
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    TextMetrics m;
    m.Left = static_cast<float>(logical.x) / PANGO_SCALE;
    m.Width = static_cast<float>(logical.width) / PANGO_SCALE;
    m.Height = static_cast<float>(logical.height) / PANGO_SCALE;
    m.LayoutWidth = maxWidth_;
    m.LayoutHeight = maxHeight_;
    m.LineCount = pango_layout_get_line_count(layout);
    // In a box 100 high, text 40 high leaves a slack of 60: Center moves it down by 30, Far by 60.
    // Text taller than the box has no slack and starts at the top.
    float slack = std::max(0.0f, maxHeight_ - m.Height);
    m.Top = static_cast<float>(logical.y) / PANGO_SCALE +
            (paragraph_ == ParagraphAlignment::Center ? slack / 2 : paragraph_ == ParagraphAlignment::Far ? slack : 0);
    return m;
}

// Adds the same vertical offset that GetMetrics reports, so the rectangle follows the paragraph
// alignment. Pango gives a negative width for right-to-left characters, with x at their leading
// edge.
RectF TextLayout::HitTestTextPosition(std::uint32_t character) const {
    PangoRectangle pos{};
    pango_layout_index_to_pos(static_cast<PangoLayout*>(layout_), static_cast<int>(ByteOffset(character)), &pos);
    float top = GetMetrics().Top;
    return RectF{static_cast<float>(pos.x) / PANGO_SCALE, top + static_cast<float>(pos.y) / PANGO_SCALE,
                 static_cast<float>(pos.width) / PANGO_SCALE, static_cast<float>(pos.height) / PANGO_SCALE};
}

}  // namespace Rivulo::Platform::Graphics
