/*
 * Draws into plain memory through Surface and Context and checks the resulting bytes, then checks
 * what text layouts measure. Frame owns the pixels and a Surface only gets a pointer and a pitch,
 * so one helper serves both top-down and bottom-up memory. The tests let Surface and Context go
 * out of scope before they read a pixel. Comparisons are made between two frames or against loose
 * bounds, so no test depends on the exact shapes of a font's glyphs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/graphics/Context.h"
#include "platform/graphics/Surface.h"
#include "platform/graphics/Text.h"

namespace Rivulo::Platform::Graphics {
namespace {

// A frame of width × height BGRA pixels, rows padded to pitch, filled with one colour.
struct Frame {
    // The member order matters: bytes is sized from stride, so stride must be declared before it.
    // A 64 × 24 frame with 8 bytes of padding has a stride of 264 and holds 6336 bytes.
    Frame(int width, int height, int padding, std::uint8_t value)
        : width(width), height(height), stride(width * 4 + padding),
          bytes(static_cast<std::size_t>(stride) * height, value) {}
    // Scanline 0 and pitch for a top-down or bottom-up view of the same memory.
    std::uint8_t* Scanline0(bool bottomUp) { return bottomUp ? bytes.data() + stride * (height - 1) : bytes.data(); }
    // Negative for bottom-up, because scanline 0 is then the last row in memory and each following
    // scanline lies at a lower address.
    std::int32_t Pitch(bool bottomUp) const { return bottomUp ? -stride : stride; }
    // Here y counts from the top of the image in both views. In a bottom-up frame of 24 rows, y =
    // 2 is memory row 21.
    const std::uint8_t* Pixel(int x, int y, bool bottomUp) const {
        int row = bottomUp ? height - 1 - y : y;
        return bytes.data() + stride * row + x * 4;
    }
    int width;
    int height;
    int stride;
    std::vector<std::uint8_t> bytes;
};

TEST(DrawingTest, ThirtyPercentBlackOverWhite) {
    Frame frame(8, 4, 0, 0xFF);
    {
        Surface surface(frame.Scanline0(false), frame.Pitch(false), frame.width, frame.height);
        EXPECT_FALSE(surface.UsesTemporary());
        Context context(surface);
        context.FillRectangle({0, 0, 8, 4}, {0, 0, 0, 0.3f});
    }
    // Black at 0.3 over white leaves 255 × 0.7 = 178.5, so rounding either way is accepted.
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(frame.bytes[i], 178);
        EXPECT_LE(frame.bytes[i], 179);
    }
    // Alpha stays full: 0.3 plus 0.7 of the opaque background is 1.
    EXPECT_EQ(frame.bytes[3], 255);
    // The frame has 128 bytes, so this is byte 126, the third byte of the last pixel. It must
    // match the third byte of the first pixel, which shows that the fill reached the far corner.
    EXPECT_EQ(frame.bytes[frame.bytes.size() - 2], frame.bytes[2]);
}

// Draws the same scene: a box in the upper half, a bitmap, a line of text.
void DrawScene(Surface& surface, TextFactory& text) {
    Context context(surface);
    context.FillRectangle({2, 1, 10, 5}, {1, 0, 0, 1});
    Bitmap bitmap(2, 2);
    // Greys 0, 16, 32 and 48 at alpha 128, so no colour byte exceeds its alpha. The four pixels
    // are written as one run, which relies on rows of two pixels having no padding.
    for (int i = 0; i < 4; ++i) {
        std::uint8_t* p = bitmap.Pixels() + i * 4;
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(0x10 * i);
        p[3] = 0x80;
    }
    context.DrawBitmap(bitmap, {20, 2, 8, 8}, 0.5f);
    TextFormat format;
    format.Size = 12;
    auto layout = text.CreateTextLayout("Ab", format, 60, 20);
    context.DrawLayout(30, 10, *layout, {0, 0, 1, 1});
}

TEST(DrawingTest, BothPitchSignsGiveOneImage) {
    TextFactory text;
    Frame topDown(64, 24, 0, 0xFF);
    Frame bottomUp(64, 24, 8, 0xFF);  // padded rows, negative pitch: through a temporary surface
    {
        Surface surface(topDown.Scanline0(false), topDown.Pitch(false), 64, 24);
        DrawScene(surface, text);
    }
    {
        Surface surface(bottomUp.Scanline0(true), bottomUp.Pitch(true), 64, 24);
        EXPECT_TRUE(surface.UsesTemporary());
        DrawScene(surface, text);
    }
    // Equal frames alone would prove little, since two blank ones are equal too; drawn counts the
    // pixels whose blue byte changed. The box covers 10 × 5 = 50 pixels and blue text on white
    // leaves that byte at 255, so more than 50 needs the bitmap as well.
    int differences = 0;
    int drawn = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 64; ++x) {
            if (std::memcmp(topDown.Pixel(x, y, false), bottomUp.Pixel(x, y, true), 4) != 0) ++differences;
            if (topDown.Pixel(x, y, false)[0] != 0xFF) ++drawn;
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_GT(drawn, 50);
    // The red box is at the top in both: row 1 in memory's last row for the bottom-up frame.
    EXPECT_EQ(bottomUp.Pixel(3, 2, true)[2], 255);
    // Pixels are BGRA, so byte 0 is blue and byte 2 is red. The box covers x 2 to 11 and y 1 to 5,
    // which includes this pixel.
    EXPECT_EQ(bottomUp.Pixel(3, 2, true)[0], 0);
    // A row of 64 pixels needs 256 bytes, so a pitch of 10 must be refused.
    EXPECT_THROW(Surface(topDown.bytes.data(), 10, 64, 24), std::invalid_argument);
}

// Columns where two frames differ.
std::vector<int> DifferingColumns(const Frame& a, const Frame& b) {
    // The break lists each column once, in rising order, so front() is the leftmost difference.
    // The size is taken from a, so b must be at least as large.
    std::vector<int> columns;
    for (int x = 0; x < a.width; ++x) {
        for (int y = 0; y < a.height; ++y) {
            if (std::memcmp(a.Pixel(x, y, false), b.Pixel(x, y, false), 4) != 0) {
                columns.push_back(x);
                break;
            }
        }
    }
    return columns;
}

TEST(DrawingTest, BoldRangeCoversItsWordOnly) {
    TextFactory text;
    TextFormat format;
    format.Size = 20;
    Frame plain(200, 30, 0, 0);
    Frame bold(200, 30, 0, 0);
    float rougeLeft = 0;
    for (Frame* frame : {&plain, &bold}) {
        Surface surface(frame->Scanline0(false), frame->Pitch(false), frame->width, frame->height);
        Context context(surface);
        auto layout = text.CreateTextLayout("été rouge", format, 200, 30);
        // Each é takes two bytes, so the text has 11 bytes but 9 characters.
        ASSERT_EQ(layout->CharacterCount(), 9u);
        if (frame == &bold) {
            // Character 4 is the r of "rouge", at byte 6. Were the range taken as bytes, it would
            // start in the middle of the second é.
            layout->SetFontWeight({4, 5}, FontWeightBold);
        }
        rougeLeft = layout->HitTestTextPosition(4).X;
        context.DrawLayout(0, 0, *layout, {1, 1, 1, 1});
    }
    auto columns = DifferingColumns(plain, bold);
    ASSERT_FALSE(columns.empty());
    // One pixel of slack, since antialiasing can touch the column just left of the glyph's box.
    EXPECT_GE(columns.front(), static_cast<int>(rougeLeft) - 1);
    // Guards the check above, which would hold for any difference if rougeLeft were near 0.
    EXPECT_GT(rougeLeft, 20.0f);
}

TEST(DrawingTest, LayoutMetricsWrapAndAlign) {
    TextFactory text;
    TextFormat format;
    format.Size = 16;
    format.Alignment = TextAlignment::Center;
    auto one = text.CreateTextLayout("word", format, 300, 100);
    auto metrics = one->GetMetrics();
    EXPECT_EQ(metrics.LineCount, 1);
    EXPECT_GT(metrics.Width, 10);
    // Centred text has half of the unused width on its left: text 40 wide in a box of 300 starts
    // at 130.
    EXPECT_NEAR(metrics.Left, (300 - metrics.Width) / 2, 1.0);
    EXPECT_GT(metrics.Height, 10);

    // Words wrap at spaces; a word wider than the box wraps inside itself.
    auto words = text.CreateTextLayout("several words that wrap", format, 80, 100);
    EXPECT_GT(words->GetMetrics().LineCount, 1);
    auto longWord = text.CreateTextLayout("abcdefghijklmnopqrstuvwxyz", format, 60, 100);
    EXPECT_GT(longWord->GetMetrics().LineCount, 1);
    EXPECT_LE(longWord->GetMetrics().Width, 60.5f);

    // Ranges past the end are clipped, bad UTF-8 is replaced.
    auto bad = text.CreateTextLayout("a\xff" "b", format, 100, 100);
    bad->SetUnderline({1, 100}, true);
    // A negative size only has to be survived here; nothing is asserted about the size that
    // results.
    bad->SetFontSize({0, 1}, -3);
    // The byte 0xFF never occurs in UTF-8, and its replacement counts as one character between a
    // and b. The literal is split because the b would otherwise be read as another hex digit of
    // the escape.
    EXPECT_EQ(bad->CharacterCount(), 3u);
}

}  // namespace
}  // namespace Rivulo::Platform::Graphics
