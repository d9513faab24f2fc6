#include <gtest/gtest.h>

#include <array>

#include "components/subtitles/SpuDecoder.h"
#include "components/subtitles/VobSubReader.h"
#include "components/subtitles/tests/VobSubWriter.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Surface.h"

namespace Captivo {
namespace {

using namespace Testing;

// A w × h picture: border value 1, inside stripes of 2 and 3.
Picture Stripes(std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h) {
    Picture p;
    p.Left = left;
    p.Top = top;
    p.Width = w;
    p.Height = h;
    p.Values.resize(w * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            p.Values[y * w + x] = static_cast<std::uint8_t>(
                (x == 0 || y == 0 || x == w - 1 || y == h - 1) ? 1 : ((x / 3) % 2 == 0 ? 2 : 3));
        }
    }
    return p;
}

std::vector<Graphics::Color> Palette16() {
    std::vector<Graphics::Color> palette;
    for (int i = 0; i < 16; ++i) {
        palette.push_back({i / 15.0f, 1.0f - i / 15.0f, 0.5f, 1.0f});
    }
    return palette;
}

std::uint32_t Expected(const std::vector<Graphics::Color>& palette, std::uint8_t colorIndex, std::uint8_t contrast) {
    const std::uint32_t a = contrast * 17u;
    const float f = a / 255.0f;
    const auto& c = palette[colorIndex];
    return (a << 24) | (static_cast<std::uint32_t>(c.R * 255.0f * f) << 16) |
           (static_cast<std::uint32_t>(c.G * 255.0f * f) << 8) | static_cast<std::uint32_t>(c.B * 255.0f * f);
}

TEST(SpuTest, DecodesAPackedUnitInPaletteMode) {
    Picture p = Stripes(100, 50, 40, 9);
    p.ColorWord = 0x4321;     // value k → palette k + 1
    p.ContrastWord = 0x8F0F;  // value 0 opaque, 1 transparent, 2 opaque, 3 alpha 136
    std::vector<std::uint8_t> sub;
    const auto position = PackUnit(sub, EncodeUnit(p));
    SpuDecoder d;
    d.Colors = Palette16();
    ASSERT_TRUE(DecodeSpu(d, sub, position));
    EXPECT_EQ(d.Left, 100u);
    EXPECT_EQ(d.Top, 50u);
    EXPECT_EQ(d.Right, 140u);
    EXPECT_EQ(d.Bottom, 59u);
    EXPECT_EQ(d.StopDelay, 2275);  // (200 × 1024) / 90
    EXPECT_TRUE(d.HasStop);
    EXPECT_FALSE(d.Forced);
    const std::uint8_t contrast[4] = {0xF, 0x0, 0xF, 0x8};
    for (std::uint32_t y = 0; y < p.Height; ++y) {
        for (std::uint32_t x = 0; x < p.Width; ++x) {
            const std::uint8_t k = p.Values[y * p.Width + x];
            ASSERT_EQ(d.Pixels[y * d.Width() + x], Expected(d.Colors, static_cast<std::uint8_t>(k + 1), contrast[k]))
                << x << "," << y;
        }
    }
}

TEST(SpuTest, CustomColoursIgnoreTheUnitsColours) {
    Picture p = Stripes(0, 0, 12, 4);
    const auto unit = EncodeUnit(p);
    SpuDecoder d;
    d.CustomMode = true;
    d.Colors = {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    ASSERT_TRUE(DecodeSpu(d, *ReadBareSpu(unit)));
    EXPECT_EQ(d.Pixels[0], 0xFFFF0000u);           // value 1: red
    EXPECT_EQ(d.Pixels[1 * 12 + 1], 0xFF00FF00u);  // value 2: green
    EXPECT_EQ(d.Pixels[1 * 12 + 4], 0xFF0000FFu);  // value 3: blue
}

TEST(SpuTest, ThreePackUnitsAndOtherStreamsBetweenPacks) {
    // Noise makes the unit long: about 5 000 bytes, three packs.
    Picture p = Stripes(0, 0, 150, 60);
    for (std::uint32_t i = 0; i < p.Values.size(); ++i) {
        p.Values[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 30);
    }
    const auto unit = EncodeUnit(p);
    ASSERT_GT(unit.size(), 2019u + 2024u) << unit.size();
    std::vector<std::uint8_t> sub;
    const auto position = PackUnit(sub, unit);
    EXPECT_EQ(sub.size(), 3 * kPackSize);
    const auto read = ReadSpuPacket(sub, position);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Bytes, unit);

    // The same unit with a padding pack and another substream's unit between its packs.
    std::vector<std::uint8_t> mixed;
    std::vector<std::uint8_t> packs;
    PackUnit(packs, unit, 0x21);
    std::vector<std::uint8_t> other;
    PackUnit(other, EncodeUnit(Stripes(0, 0, 8, 4)), 0x20);
    mixed.insert(mixed.end(), packs.begin(), packs.begin() + kPackSize);
    PaddingPack(mixed);
    mixed.insert(mixed.end(), other.begin(), other.end());
    mixed.insert(mixed.end(), packs.begin() + kPackSize, packs.end());
    const auto again = ReadSpuPacket(mixed, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Bytes, unit);
    // A bare unit is no pack.
    EXPECT_FALSE(ReadSpuPacket(unit, 0));
}

TEST(SpuTest, RejectsMalformedUnits) {
    const auto good = EncodeUnit(Stripes(10, 10, 16, 4));
    auto decode = [](std::vector<std::uint8_t> bytes) {
        SpuDecoder d;
        d.Colors = Palette16();
        const auto unit = ReadBareSpu(bytes);
        return unit && DecodeSpu(d, *unit);
    };
    EXPECT_TRUE(decode(good));
    const std::size_t control = (good[2] << 8) | good[3];
    {
        auto bad = good;  // control offset beyond the unit
        PutBe16(bad, 2, static_cast<std::uint32_t>(bad.size() + 10));
        EXPECT_FALSE(decode(bad));
    }
    {
        auto bad = good;  // next sequence beyond the unit
        PutBe16(bad, control + 2, 0xFFF0);
        EXPECT_FALSE(decode(bad));
    }
    {
        auto bad = good;  // bottom field offset beyond the control offset
        PutBe16(bad, control + 21, static_cast<std::uint32_t>(control + 40));
        EXPECT_FALSE(decode(bad));
    }
    {
        auto bad = good;  // right < left: the area command with right = 2
        bad[control + 13] = static_cast<std::uint8_t>(bad[control + 13] & 0xF0);
        bad[control + 14] = 1;
        EXPECT_FALSE(decode(bad));
    }
    {
        auto bad = good;  // unit size larger than the data
        PutBe16(bad, 0, static_cast<std::uint32_t>(bad.size() + 1));
        EXPECT_FALSE(decode(bad));
    }
    // A colour index beyond the list gives transparent pixels.
    SpuDecoder d;
    d.Colors.resize(1);
    ASSERT_TRUE(DecodeSpu(d, *ReadBareSpu(good)));
    EXPECT_EQ(d.Pixels[0], 0u);
}

struct Built {
    Graphics::TextFactory factory;
    Graphics::TextFormat format;
    BuildContext Context(std::uint32_t w = 720, std::uint32_t h = 480) {
        return BuildContext{{w, h}, {20, 20}, &factory, &format};
    }
};

TEST(VobSubReaderTest, ReadsTheIndex) {
    const std::u32string idx =
        U"# VobSub index file, v7\n"
        U"size: 720x480\n"
        U"org: 10, 20\n"
        U"scale: 100%, 50%\n"
        U"alpha: 80%\n"
        U"align: ON at LEFT TOP\n"
        U"forced subs: ON\n"
        U"custom colors: ON, tridx: 1000, colors: ff0000, 00ff00, 0000ff, ffffff\n"
        U"palette: 000000, ffffff, ff0000, 00ff00, 0000ff, ffff00, ff00ff, 00ffff, 808080, 404040, "
        U"800000, 008000, 000080, 808000, 800080, 008080\n"
        U"palette: 000000, ffffff\n"
        U"scale: bad%\n"
        U"id: en, index: 0\n"
        U"timestamp: 00:00:01:000, filepos: 000000000\n"
        U"delay: -00:00:00:500\n"
        U"timestamp: 00:00:03:000, filepos: 000000800\n"
        U"id: de, index: 1\n"
        U"timestamp: 00:00:02:000, filepos: 000001000\n";
    VobSubReader reader(idx, {}, U"0");
    EXPECT_EQ(reader.PictureWidth(), 720);
    EXPECT_EQ(reader.HorizontalAlignment(), 0);  // only "on" and "1" count, case-sensitive
    EXPECT_TRUE(reader.ForcedOnly());           // lower-cased
    EXPECT_FLOAT_EQ(reader.Opacity(), 0.8f);
    // The short palette line is skipped alone; the next lines still count.
    EXPECT_EQ(reader.Palette().size(), 16u);
    ASSERT_EQ(reader.CustomColors().size(), 4u);
    EXPECT_TRUE(reader.CustomColorsOn());
    EXPECT_FLOAT_EQ(reader.CustomColors()[0].A, 0.0f);
    EXPECT_FLOAT_EQ(reader.CustomColors()[3].A, 1.0f);
    const std::map<std::int64_t, std::uint64_t> expected = {{10'000'000, 0}, {25'000'000, 0x800}};
    EXPECT_EQ(reader.Timestamps(), expected);

    VobSubReader aligned(U"align: on at right bottom\nid: x, index: 1\n", {}, U"1");
    EXPECT_EQ(aligned.HorizontalAlignment(), 3);
    EXPECT_EQ(aligned.VerticalAlignment(), 3);
}

std::string IndexHeader() { return "size: 720x480\n" + StandardPalette(); }

TEST(VobSubReaderTest, LoadsEntriesPlacedAndTimed) {
    std::vector<std::uint8_t> sub;
    Picture a = Stripes(100, 400, 64, 20);
    Picture b = Stripes(200, 300, 32, 10);
    b.Stop = false;
    Picture forced = Stripes(0, 0, 8, 8);
    forced.Forced = true;
    const auto pa = PackUnit(sub, EncodeUnit(a));
    const auto pb = PackUnit(sub, EncodeUnit(b));
    const auto pf = PackUnit(sub, EncodeUnit(forced));
    std::string idx = IndexHeader() + "id: en, index: 0\n" + Timestamp(1000, pa) + Timestamp(2000, pb) +
                      Timestamp(4000, pf) + Timestamp(9000, sub.size() + 4096) + Timestamp(9500, 3);
    Built built;
    VobSubReader reader(std::u32string(idx.begin(), idx.end()), sub, U"0");
    const auto entries = reader.Load(built.Context(1440, 960));
    ASSERT_EQ(entries.size(), 3u);  // the filepos beyond the data and the one inside a pack give nothing
    auto it = entries.begin();
    const auto& first = it->second;
    EXPECT_EQ(first->GetEndTime(), 10'000'000 + 2275 * kTicksPerMillisecond);
    // Alignment 0: the display area's top-left, scaled to the frame (twice the picture size).
    EXPECT_EQ(first->GetOrigin(), std::make_pair(200.0f, 800.0f));
    EXPECT_EQ(first->GetSize(), std::make_pair(128.0f, 40.0f));
    EXPECT_EQ(first->GetPlacement().second, 0);
    // Without a stop command: until the next unit's start.
    EXPECT_EQ((++it)->second->GetEndTime(), 40'000'000);
    EXPECT_EQ((++it)->second->GetEndTime(), 40'000'000 + 2275 * kTicksPerMillisecond);

    // Forced only keeps the forced unit.
    std::string forcedIdx = "forced subs: on\n" + idx;
    VobSubReader forcedReader(std::u32string(forcedIdx.begin(), forcedIdx.end()), sub, U"0");
    EXPECT_EQ(forcedReader.Load(built.Context()).size(), 1u);

}

// What mkvextract gives for an ffmpeg stream copy of DVD subtitles: no "size" and no "palette" line.
// The picture is the video drawn on; the colours are the default grey levels.
TEST(VobSubReaderTest, AnIndexWithoutSizeOrPaletteStillDraws) {
    std::vector<std::uint8_t> sub;
    Picture p = Stripes(100, 400, 64, 20);
    p.ColorWord = 0xF0F0;     // values 0 and 2 black, 1 and 3 white
    p.ContrastWord = 0xFFFF;  // all opaque
    const auto position = PackUnit(sub, EncodeUnit(p));
    const std::string idx = "# VobSub index file, v7 (do not modify this line!)\nid: en, index: 0\n" +
                            Timestamp(1000, position);
    VobSubReader reader(std::u32string(idx.begin(), idx.end()), sub, U"0");
    EXPECT_EQ(reader.PictureWidth(), 0.0f);
    EXPECT_TRUE(reader.Palette().empty());
    Built built;
    for (std::uint32_t height : {480u, 576u}) {
        SCOPED_TRACE(height);
        const auto entries = reader.Load(built.Context(720, height));
        ASSERT_EQ(entries.size(), 1u);
        const auto& entry = entries.begin()->second;
        // At the display area, one frame pixel per picture pixel.
        EXPECT_EQ(entry->GetOrigin(), std::make_pair(100.0f, 400.0f));
        EXPECT_EQ(entry->GetSize(), std::make_pair(64.0f, 20.0f));
        std::vector<std::uint8_t> pixels(720 * height * 4, 0);
        {
            Graphics::Surface surface(pixels.data(), 720 * 4, 720, static_cast<int>(height));
            Graphics::Context context(surface);
            entry->Draw(context, {1, 1, 1, 1}, {0, 0, 0, 0.3f}, 0, 0);
            context.Flush();
        }
        auto pixel = [&](int x, int y) {
            const std::uint8_t* at = &pixels[(static_cast<std::size_t>(y) * 720 + x) * 4];
            return std::array<int, 4>{at[0], at[1], at[2], at[3]};
        };
        EXPECT_EQ(pixel(100 + 32, 400), (std::array<int, 4>{255, 255, 255, 255}));  // the border: value 1, white
        EXPECT_EQ(pixel(99, 399), (std::array<int, 4>{0, 0, 0, 0}));              // nothing outside
    }
    // The same unit embedded in a track (a bare unit per sample) draws the same way.
    auto sample = reader.FromSample(0, 10'000'000, EncodeUnit(p), built.Context(720, 576));
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->GetOrigin(), std::make_pair(100.0f, 400.0f));
    // The default palette: 16 grey levels.
    ASSERT_EQ(DefaultDvdPalette().size(), 16u);
    EXPECT_EQ(DefaultDvdPalette()[0].R, 0.0f);
    EXPECT_EQ(DefaultDvdPalette()[15].G, 1.0f);
    EXPECT_FLOAT_EQ(DefaultDvdPalette()[8].B, 136.0f / 255.0f);
}

TEST(VobSubReaderTest, FromSampleTakesBareUnitsAndPacks) {
    std::string idx = IndexHeader() + "align: on at center bottom\norg: 360, 470\n";
    Built built;
    VobSubReader reader(std::u32string(idx.begin(), idx.end()), {}, U"0");
    Picture p = Stripes(0, 0, 40, 10);
    const auto unit = EncodeUnit(p);
    auto bare = reader.FromSample(50'000'000, 51'000'000, unit, built.Context());
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->GetOrigin(), std::make_pair(340.0f, 460.0f));
    EXPECT_EQ(bare->GetEndTime(), 50'000'000 + 2275 * kTicksPerMillisecond);
    std::vector<std::uint8_t> packed;
    PackUnit(packed, unit);
    EXPECT_TRUE(reader.FromSample(0, 1, packed, built.Context()));
    // Without a stop command: the sample's end, or 5 s when the sample has no real duration.
    p.Stop = false;
    const auto open = EncodeUnit(p);
    EXPECT_EQ(reader.FromSample(10, 20'000'010, open, built.Context())->GetEndTime(), 20'000'010);
    EXPECT_EQ(reader.FromSample(10, 11, open, built.Context())->GetEndTime(), 10 + kMissingStopDuration);
    EXPECT_FALSE(reader.FromSample(0, 1, std::vector<std::uint8_t>{1, 2, 3}, built.Context()));
}

}  // namespace
}  // namespace Captivo
