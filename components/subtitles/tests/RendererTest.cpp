#include <gtest/gtest.h>

#include <algorithm>

#include "components/subtitles/SrtReader.h"
#include "components/subtitles/Text.h"
#include "components/subtitles/TextSubtitle.h"
#include "components/subtitles/TextSubtitleRenderer.h"

namespace Captivo {
namespace {

using Rivulo::Platform::Media::S_OK;

std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::uint32_t W = 480;
constexpr std::uint32_t H = 270;

struct Box {
    int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1;  // inclusive-exclusive
    bool Empty() const { return Right < 0; }
};

// A grey frame, drawn on by a renderer of one SRT text at time 1.5 s.
struct Drawn {
    std::vector<std::uint8_t> Pixels = std::vector<std::uint8_t>(W * H * 4, 0x80);
    Box Changed;

    explicit Drawn(std::string_view text) {
        const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(text) + "\n";
        TextSubtitleRenderer renderer(std::make_shared<SrtReader>(DecodeSubtitleText(Bytes(srt))));
        EXPECT_EQ(renderer.Initialize(W, H), S_OK);
        EXPECT_EQ(renderer.ProcessFrame(Pixels.data(), W * 4, 15'000'000), S_OK);
        for (std::uint32_t y = 0; y < H; ++y) {
            for (std::uint32_t x = 0; x < W; ++x) {
                const std::uint8_t* p = Pixel(x, y);
                if (p[0] != 0x80 || p[1] != 0x80 || p[2] != 0x80) {
                    Changed.Left = std::min<int>(Changed.Left, x);
                    Changed.Top = std::min<int>(Changed.Top, y);
                    Changed.Right = std::max<int>(Changed.Right, x + 1);
                    Changed.Bottom = std::max<int>(Changed.Bottom, y + 1);
                }
            }
        }
    }
    const std::uint8_t* Pixel(std::uint32_t x, std::uint32_t y) const { return Pixels.data() + (y * W + x) * 4; }
    // Whether some pixel is mostly of the channel (0 blue, 1 green, 2 red).
    bool HasDominant(int channel) const {
        for (std::size_t i = 0; i < Pixels.size(); i += 4) {
            const std::uint8_t* p = Pixels.data() + i;
            bool dominant = p[channel] > 0x60;
            for (int c = 0; c < 3; ++c) {
                dominant = dominant && (c == channel || p[c] + 0x40 < p[channel]);
            }
            if (dominant) {
                return true;
            }
        }
        return false;
    }
};

TEST(RendererPixelsTest, AlignmentBlocksPlaceTheEntry) {
    const Drawn bottom("Hello");
    ASSERT_FALSE(bottom.Changed.Empty());
    EXPECT_EQ(bottom.Changed.Bottom, static_cast<int>(H) - 20);
    EXPECT_NEAR((bottom.Changed.Left + bottom.Changed.Right) / 2.0, W / 2.0, 3);

    const Drawn top("{\\an8}Hello");
    EXPECT_EQ(top.Changed.Top, 20);
    EXPECT_NEAR((top.Changed.Left + top.Changed.Right) / 2.0, W / 2.0, 3);

    const Drawn topLeft("{\\an7}Hello");
    EXPECT_EQ(topLeft.Changed.Top, 20);
    EXPECT_NEAR(topLeft.Changed.Left, 20, 2);

    const Drawn bottomRight("{\\an3}Hello");
    EXPECT_EQ(bottomRight.Changed.Bottom, static_cast<int>(H) - 20);
    EXPECT_NEAR(bottomRight.Changed.Right, static_cast<int>(W) - 20, 2);

    const Drawn middle("{\\an5}Hello");
    EXPECT_NEAR((middle.Changed.Top + middle.Changed.Bottom) / 2.0, H / 2.0, 2);
}

TEST(RendererPixelsTest, StylesAndColours) {
    const Drawn plain("Hello there");
    const Drawn bold("<b>Hello there</b>");
    EXPECT_GT(bold.Changed.Right - bold.Changed.Left, plain.Changed.Right - plain.Changed.Left);
    // An x tag vanishes and styles nothing.
    const Drawn x("<x>Hello there</x>");
    EXPECT_EQ(x.Changed.Right - x.Changed.Left, plain.Changed.Right - plain.Changed.Left);
    EXPECT_FALSE(plain.HasDominant(2));
    for (const char* red : {"<font color=red>MMMM</font>", "<font color=RED>MMMM</font>",
                            "<font color=\"#FF0000\">MMMM</font>"}) {
        const Drawn drawn(red);
        EXPECT_TRUE(drawn.HasDominant(2)) << red;
    }
    // 80 is hexadecimal: dark blue (0x80 blue over the grey frame still stands out against red and green).
    const Drawn blue("<font color=80 size=40>MMMM</font>");
    bool darkBlue = false;
    for (std::size_t i = 0; i < blue.Pixels.size(); i += 4) {
        const std::uint8_t* p = blue.Pixels.data() + i;
        darkBlue = darkBlue || (p[0] > 0x70 && p[1] < 0x20 && p[2] < 0x20);
    }
    EXPECT_TRUE(darkBlue);
    // Courier New at 30 px: taller than the default 5 % of the height, and monospaced i's are wide.
    const Drawn courier("<font face=\"Courier New\" size=30>iiii</font>");
    const Drawn sans("<font size=30>iiii</font>");
    EXPECT_GT(courier.Changed.Bottom - courier.Changed.Top, plain.Changed.Bottom - plain.Changed.Top);
    EXPECT_GT(courier.Changed.Right - courier.Changed.Left, sans.Changed.Right - sans.Changed.Left);
    // Sizes: 0 is ignored, huge ones are clamped (the text still fits the frame's layout).
    const Drawn zero("<font size=0>Hello there</font>");
    EXPECT_EQ(zero.Changed.Bottom - zero.Changed.Top, plain.Changed.Bottom - plain.Changed.Top);
    const Drawn huge("<font size=99999999>H</font>");
    EXPECT_FALSE(huge.Changed.Empty());
}

// Entries of known size from text samples.
struct Fixture {
    TextSubtitleRenderer Renderer{std::make_shared<SrtReader>(std::u32string())};
    Fixture(bool initialize = true) {
        if (initialize) {
            EXPECT_EQ(Renderer.Initialize(W, H), S_OK);
        }
    }
    void Add(std::string_view text, std::int64_t startMs, std::int64_t durationMs) {
        EXPECT_EQ(Renderer.AddSubtitle(Bytes(text), startMs * 10'000, durationMs * 10'000), S_OK);
    }
    std::vector<std::pair<float, std::string>> At(std::int64_t ms) {
        Renderer.UpdateActiveSubtitles(ms * 10'000);
        std::vector<std::pair<float, std::string>> out;
        for (const auto& [y, record] : Renderer.ActiveEntries()) {
            out.emplace_back(y, std::to_string(record.Entry->GetStartTime() / 10'000));
        }
        return out;
    }
};

TEST(RendererPlacementTest, StackingTopAndMiddle) {
    Fixture f;
    f.Add("first", 1000, 2000);
    f.Add("second", 1500, 2000);
    auto one = f.At(1000);
    ASSERT_EQ(one.size(), 1u);
    const float h = f.Renderer.ActiveEntries().begin()->second.Height;
    EXPECT_FLOAT_EQ(one[0].first, H - h - 20);
    auto two = f.At(1600);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_FLOAT_EQ(two[0].first, H - 2 * h - 20);  // the second sits directly above
    EXPECT_EQ(two[0].second, "1500");
    auto later = f.At(3200);  // the first has ended; the second keeps its place
    ASSERT_EQ(later.size(), 1u);
    EXPECT_FLOAT_EQ(later[0].first, H - 2 * h - 20);

    Fixture top;
    top.Add("{\\an8}top", 0, 1000);
    EXPECT_FLOAT_EQ(top.At(10)[0].first, 20);

    // A middle entry taller than the frame sits at 20.
    Fixture tall;
    std::string lines = "{\\an5}";
    for (int i = 0; i < 30; ++i) {
        lines += "line\\N";
    }
    lines += "end";
    tall.Add(lines, 0, 1000);
    const auto placed = tall.At(10);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_GT(tall.Renderer.ActiveEntries().begin()->second.Height, static_cast<float>(H));
    EXPECT_FLOAT_EQ(placed[0].first, 20);
}

TEST(RendererPlacementTest, SeeksDuplicatesAndWaitingEntries) {
    Fixture f;
    f.Add("a", 1000, 1000);
    f.Add("b", 5000, 1000);
    EXPECT_EQ(f.At(1500).size(), 1u);
    EXPECT_TRUE(f.At(7000).empty());  // forward past b: never shown
    EXPECT_EQ(f.At(1200).size(), 1u);  // backwards into a: shown again
    EXPECT_EQ(f.At(1300).size(), 1u);  // not added twice
    // A re-delivered sample is ignored.
    f.Add("a", 1000, 1000);
    EXPECT_EQ(f.Renderer.Entries().size(), 2u);

    // An entry added later than one still waiting does not hide the waiting one.
    Fixture w;
    w.Add("waiting", 2000, 1000);
    w.At(500);
    w.Add("later", 4000, 1000);
    EXPECT_EQ(w.At(2500).size(), 1u);
    EXPECT_EQ(w.At(4500).size(), 1u);
    // With the cursor at the end, a sample that started earlier and still runs is shown at once.
    w.Add("early", 100, 10000);
    EXPECT_EQ(w.At(4600).size(), 2u);
}

TEST(RendererPlacementTest, SamplesBeforeInitializeAreKept) {
    Fixture f(false);
    f.Add("early", 1000, 1000);
    EXPECT_TRUE(f.Renderer.Entries().empty());
    ASSERT_EQ(f.Renderer.Initialize(W, H), S_OK);
    EXPECT_EQ(f.Renderer.Entries().size(), 1u);
    EXPECT_EQ(f.At(1500).size(), 1u);
}

}  // namespace
}  // namespace Captivo

namespace Captivo {
namespace {

// A file's cues are laid out when they first show, not when the file loads; what is drawn is the
// same as an entry laid out at once.
TEST(RendererLazyLayoutTest, ACueIsLaidOutWhenItFirstShows) {
    std::string srt;
    for (int i = 0; i < 100; ++i) {
        srt += std::to_string(i + 1) + "\n00:00:" + (i < 10 ? "0" : "") + std::to_string(i % 60) + ",000 --> 00:00:" +
               (i < 10 ? "0" : "") + std::to_string(i % 60) + ",900\nCue <b>" + std::to_string(i) + "</b>\n\n";
    }
    srt.resize(srt.find("61\n"));  // seconds 0 to 59
    TextSubtitleRenderer renderer(std::make_shared<SrtReader>(DecodeSubtitleBytes(Bytes(srt))));
    ASSERT_EQ(renderer.Initialize(W, H), S_OK);
    ASSERT_EQ(renderer.Entries().size(), 60u);
    EXPECT_EQ(renderer.Layouts().Made(), 0u);

    std::vector<std::uint8_t> pixels(W * H * 4, 0x80);
    ASSERT_EQ(renderer.ProcessFrame(pixels.data(), W * 4, 5'500'000), S_OK);  // 0.55 s: cue 0
    EXPECT_EQ(renderer.Layouts().Made(), 1u);
    const auto shown = renderer.ActiveEntries().begin()->second;
    EXPECT_TRUE(renderer.Layouts().Holds(shown.Entry.get()));
    // The next frames of the same cue, and frames between cues, lay out nothing.
    renderer.ProcessFrame(pixels.data(), W * 4, 6'000'000);
    renderer.ProcessFrame(pixels.data(), W * 4, 9'500'000);
    EXPECT_EQ(renderer.Layouts().Made(), 1u);
    // A jump ahead lays out only the cue it lands in; passed cues never are.
    renderer.ProcessFrame(pixels.data(), W * 4, 305'000'000);  // 30.5 s
    EXPECT_EQ(renderer.Layouts().Made(), 2u);

    // The lazy entry measures and places as the one laid out at once.
    Graphics::TextFactory factory;
    Graphics::TextFormat format;
    format.Size = H * 0.05f;
    format.Alignment = Graphics::TextAlignment::Center;
    auto eager = CreateTextSubtitle(0, 9'000'000, U"Cue <b>0</b>\n\n", {{W, H}, {20, 20}, &factory, &format});
    ASSERT_TRUE(eager);
    EXPECT_EQ(shown.Entry->GetSize(), eager->GetSize());
    EXPECT_EQ(shown.Entry->GetOrigin(), eager->GetOrigin());
    EXPECT_EQ(shown.Entry->GetPlacement(), eager->GetPlacement());
}

TEST(RendererLazyLayoutTest, TheCacheKeepsTheMostRecentlyUsedLayouts) {
    LayoutCache cache(2);
    int made = 0;
    auto make = [&] {
        ++made;
        return std::shared_ptr<ISubtitle>();
    };
    const int a = 0, b = 0, c = 0;
    cache.Get(&a, make);
    cache.Get(&b, make);
    cache.Get(&a, make);  // a is now the most recent
    cache.Get(&c, make);  // b goes
    EXPECT_EQ(made, 3);
    EXPECT_TRUE(cache.Holds(&a));
    EXPECT_FALSE(cache.Holds(&b));
    EXPECT_TRUE(cache.Holds(&c));
    cache.Get(&b, make);  // made again; a goes
    EXPECT_EQ(made, 4);
    EXPECT_FALSE(cache.Holds(&a));
    EXPECT_EQ(cache.Size(), 2u);
    cache.Forget(&b);
    EXPECT_FALSE(cache.Holds(&b));
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.Made(), 4u);
}

}  // namespace
}  // namespace Captivo
