#pragma once

// Text layout on Pango.
//
// A TextFactory owns one font map and one Pango context: every layout it makes shares them. A
// factory and its layouts are used by one thread at a time (the owner's lock serialises them).
// Text is UTF-8; ranges are counted in characters (Unicode code points) of that text, so callers that
// count characters need no byte arithmetic. Sizes are pixels (96 per inch).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/graphics/Color.h"

namespace Rivulo::Platform::Graphics {

enum class TextAlignment { Leading, Center, Trailing };
enum class ParagraphAlignment { Near, Center, Far };
enum class FontStyle { Normal, Italic };

inline constexpr int FontWeightNormal = 400;
inline constexpr int FontWeightBold = 700;

struct TextFormat {
    std::string FontFamily = "Arial";
    int Weight = FontWeightNormal;
    FontStyle Style = FontStyle::Normal;
    float Size = 16.0f;
    TextAlignment Alignment = TextAlignment::Leading;
    ParagraphAlignment Paragraph = ParagraphAlignment::Near;
};

// Where the ink-free layout box of the text lies inside the layout's maximum box.
struct TextMetrics {
    float Left = 0;
    float Top = 0;
    float Width = 0;
    float Height = 0;
    float LayoutWidth = 0;
    float LayoutHeight = 0;
    int LineCount = 0;
};

struct RectF {
    float X = 0;
    float Y = 0;
    float Width = 0;
    float Height = 0;
};

struct TextRange {
    std::uint32_t Start = 0;   // first character
    std::uint32_t Length = 0;  // characters
};

class TextLayout;

class TextFactory {
public:
    // Grey antialiasing, no hinting of metrics: the same text measures the same at every position.
    TextFactory();
    ~TextFactory();
    TextFactory(const TextFactory&) = delete;
    TextFactory& operator=(const TextFactory&) = delete;

    // Wraps at word boundaries, inside words when a word is wider than maxWidth.
    std::unique_ptr<TextLayout> CreateTextLayout(std::string_view text, const TextFormat& format, float maxWidth,
                                                 float maxHeight);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class TextLayout {
public:
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    const std::string& Text() const noexcept { return text_; }
    std::uint32_t CharacterCount() const noexcept { return static_cast<std::uint32_t>(offsets_.size() - 1); }

    // Ranges beyond the text are clipped; an empty range changes nothing.
    void SetFontWeight(TextRange range, int weight);
    void SetFontStyle(TextRange range, FontStyle style);
    void SetUnderline(TextRange range, bool on);
    void SetStrikethrough(TextRange range, bool on);
    void SetFontFamilyName(TextRange range, const std::string& family);
    void SetFontSize(TextRange range, float size);
    // The colour of the range's text (the drawing colour elsewhere).
    void SetForeground(TextRange range, Color color);

    void SetTextAlignment(TextAlignment alignment);
    void SetMaxWidth(float width);
    void SetMaxHeight(float height);

    TextMetrics GetMetrics() const;
    // The box of one character, relative to the layout's origin.
    RectF HitTestTextPosition(std::uint32_t character) const;

    // The PangoLayout (for Context).
    void* Native() const noexcept { return layout_; }

private:
    friend class TextFactory;
    TextLayout(void* layout, std::string text, float maxWidth, float maxHeight, ParagraphAlignment paragraph);
    void AddAttribute(TextRange range, void* attribute);
    // Byte offset of a character (clipped to the end).
    std::uint32_t ByteOffset(std::uint32_t character) const noexcept;

    void* layout_;
    std::string text_;
    std::basic_string<std::uint32_t> offsets_;  // byte offset of each character, then the length
    float maxWidth_;
    float maxHeight_;
    ParagraphAlignment paragraph_;
};

}  // namespace Rivulo::Platform::Graphics
