// Our VobSub bitmaps against ffmpeg's rendering (its vobsub demuxer and dvdsub decoder, overlaid on
// black in RGB) of the same .idx/.sub files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "components/subtitles/Text.h"
#include "components/subtitles/TextSubtitleRenderer.h"
#include "components/subtitles/VobSubReader.h"
#include "components/subtitles/tests/VobSubWriter.h"

namespace Captivo {
namespace {

using namespace Testing;
namespace fs = std::filesystem;

// The frame size that the whole comparison shares. It equals the lavfi source's 720x480 and the
// size line in Header, so one picture pixel covers one frame pixel and nothing is scaled; both raw
// frames then hold 720 × 480 × 4 = 1,382,400 bytes.
constexpr std::uint32_t W = 720;
constexpr std::uint32_t H = 480;

Picture Pattern(std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Picture p;
    p.Left = left;
    p.Top = top;
    p.Width = w;
    p.Height = h;
    p.Values.resize(w * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            p.Values[y * w + x] = static_cast<std::uint8_t>((x / (3 + seed % 5) + y / 4 + seed) % 4);
        }
    }
    // Nibble k belongs to value k, lowest nibble first. Value 0 gets contrast 0 and stays
    // transparent, values 1 and 3 are opaque red and blue of the standard palette, and value 2 is
    // green at contrast 8, alpha 136, so the comparison covers real blending too.
    p.ColorWord = 0x4321;
    p.ContrastWord = 0xF8F0;
    return p;
}

class VobSubFfmpegTest : public ::testing::Test {
protected:
    // A skip here leaves out the test body, but TearDown still runs, with dir_ still empty; its
    // remove_all reports into an error code and does not throw.
    void SetUp() override {
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("captivo-ffmpeg-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // t.idx and t.sub in the test's folder.
    void Write(const std::string& idx, const std::vector<std::uint8_t>& sub) {
        // Both streams are temporaries that close at the end of their statement, so the files are
        // complete before a command reads them. They need the same base name, because the index
        // does not name its .sub file.
        std::ofstream(dir_ / "t.idx") << idx;
        std::ofstream(dir_ / "t.sub", std::ios::binary).write(reinterpret_cast<const char*>(sub.data()),
                                                              static_cast<std::streamsize>(sub.size()));
    }
    // A command's exit status, run in the test's folder.
    int Shell(const std::string& command) { return std::system(("cd '" + dir_.string() + "' && " + command).c_str()); }
    // A missing file gives an empty vector, which a later size or content check then reports.
    std::vector<std::uint8_t> Bytes(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    std::string Text(const std::string& name) {
        const auto bytes = Bytes(name);
        return std::string(bytes.begin(), bytes.end());
    }

    // ffmpeg's frame at 1.2 s of subtitle stream `stream`, BGRA.
    std::vector<std::uint8_t> Ffmpeg(const std::string& idx, const std::vector<std::uint8_t>& sub, int stream) {
        Write(idx, sub);
        // Frame 30 at 25 frames per second is 30 / 25 = 1.2 s, inside a unit that starts at 1 s
        // and lasts 2275 ms; the 1.3 s source is just long enough to contain it. Converting to
        // BGRA before the overlay and blending with format=rgb keeps chroma subsampling out of the
        // result.
        const std::string command =
            "cd '" + dir_.string() +
            "' && ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=720x480:r=25:d=1.3 -i t.idx "
            "-filter_complex \"[0:v]format=bgra[b];[b][1:s:" + std::to_string(stream) +
            "]overlay=format=rgb,format=bgra,trim=start_frame=30:end_frame=31[o]\" -map \"[o]\" -frames:v 1 "
            "-f rawvideo -pix_fmt bgra out.raw";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return Bytes("out.raw");
    }

    // Draws track `track`, given as the text of its index number, at 12'000'000 ticks of 100 ns,
    // the same 1.2 s that Ffmpeg cuts out.
    static std::vector<std::uint8_t> Ours(const std::string& idx, const std::vector<std::uint8_t>& sub,
                                          const char32_t* track) {
        std::vector<std::uint8_t> frame(W * H * 4, 0);
        // Opaque black, like ffmpeg's background. The alpha bytes are compared too, so a frame
        // left at alpha 0 would differ wherever nothing is drawn.
        for (std::size_t i = 3; i < frame.size(); i += 4) {
            frame[i] = 0xFF;
        }
        TextSubtitleRenderer renderer(std::make_shared<VobSubReader>(
            DecodeSubtitleText({reinterpret_cast<const std::uint8_t*>(idx.data()), idx.size()}), sub, track));
        EXPECT_EQ(renderer.Initialize(W, H), Rivulo::Platform::Media::S_OK);
        EXPECT_EQ(renderer.ProcessFrame(frame.data(), W * 4, 12'000'000), Rivulo::Platform::Media::S_OK);
        EXPECT_FALSE(renderer.ActiveEntries().empty());
        return frame;
    }

    // Compares byte by byte, alpha included. The size check must come first and end the helper,
    // since the loop indexes both vectors by the length of ours.
    static void ExpectClose(const std::vector<std::uint8_t>& ours, const std::vector<std::uint8_t>& theirs) {
        ASSERT_EQ(ours.size(), theirs.size());
        int worst = 0;
        std::size_t lit = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            worst = std::max(worst, std::abs(ours[i] - theirs[i]));
            // Alpha is left out of the count: it is 255 over the whole opaque background and would
            // make an empty picture look drawn.
            lit += (i % 4 != 3 && theirs[i] != 0) ? 1 : 0;
        }
        // Blended pixels may be rounded differently by the two renderers, so a byte may be off by
        // up to 2.
        EXPECT_LE(worst, 2);
        EXPECT_GT(lit, 1000u);  // ffmpeg drew something
    }

    fs::path dir_;
};

std::string Header() { return "# VobSub index file, v7\nsize: 720x480\norg: 0, 0\n" + StandardPalette(); }

// Each line takes 29 runs of one byte plus a two-byte end-of-line code, 31 bytes; 40 lines with
// header and control data make 1274 bytes, which fit in one pack.
TEST_F(VobSubFfmpegTest, PaletteUnit) {
    std::vector<std::uint8_t> sub;
    const auto position = PackUnit(sub, EncodeUnit(Pattern(100, 300, 120, 40, 1)));
    const std::string idx = Header() + "id: en, index: 0\n" + Timestamp(1000, position);
    ExpectClose(Ours(idx, sub, U"0"), Ffmpeg(idx, sub, 0));
}

TEST_F(VobSubFfmpegTest, ThreePackUnit) {
    Picture p = Pattern(40, 360, 640, 60, 2);
    // The product wraps modulo 2^32 and its top three bits give 0 to 7; 0 and 4 pass the test, so
    // about a quarter of the pixels take (i / 3) % 4 instead. That breaks up the runs and
    // lengthens the unit.
    for (std::uint32_t i = 0; i < p.Values.size(); ++i) {
        p.Values[i] = static_cast<std::uint8_t>(((i * 2654435761u) >> 29) % 4 == 0 ? (i / 3) % 4 : p.Values[i]);
    }
    const auto unit = EncodeUnit(p);
    std::vector<std::uint8_t> sub;
    const auto position = PackUnit(sub, unit);
    // PackUnit appends whole packs, so this size proves that the unit really crosses at least two
    // pack borders.
    ASSERT_GE(sub.size(), 3 * kPackSize) << unit.size();
    const std::string idx = Header() + "id: en, index: 0\n" + Timestamp(1000, position);
    ExpectClose(Ours(idx, sub, U"0"), Ffmpeg(idx, sub, 0));
}

// Substream 0x20 carries index 0 and 0x21 carries index 1. The English unit fills one pack and a
// padding pack follows, so the German one starts at position 4096, written as filepos 000001000.
TEST_F(VobSubFfmpegTest, SecondLanguageBetweenPaddingPacks) {
    std::vector<std::uint8_t> sub;
    const auto en = PackUnit(sub, EncodeUnit(Pattern(100, 100, 200, 30, 3)), 0x20);
    PaddingPack(sub);
    const auto de = PackUnit(sub, EncodeUnit(Pattern(300, 380, 150, 50, 4)), 0x21);
    PaddingPack(sub);
    // A timestamp belongs to the id line above it, so the order of these pieces decides which
    // language gets which position.
    const std::string idx = Header() + "id: en, index: 0\n" + Timestamp(1000, en) + "id: de, index: 1\n" +
                            Timestamp(1000, de);
    ExpectClose(Ours(idx, sub, U"1"), Ffmpeg(idx, sub, 1));
    ExpectClose(Ours(idx, sub, U"0"), Ffmpeg(idx, sub, 0));
}

// The track through mkvmerge (S_VOBSUB, zlib) and back with mkvextract draws the same bitmaps.
TEST_F(VobSubFfmpegTest, MkvmergeRoundTrip) {
    if (std::system("mkvmerge --version >/dev/null 2>&1 && mkvextract --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "mkvtoolnix is not installed";
    }
    std::vector<std::uint8_t> sub;
    const auto en = PackUnit(sub, EncodeUnit(Pattern(80, 320, 300, 60, 5)), 0x20);
    const std::string idx = Header() + "id: en, index: 0\n" + Timestamp(1000, en);
    // mkvmerge reads the files from the test's folder, while Ours takes the same data from memory.
    Write(idx, sub);
    ASSERT_EQ(Shell("mkvmerge -q -o t.mkv t.idx"), 0);
    ASSERT_EQ(Shell("mkvinfo t.mkv > info.txt"), 0);
    const std::string info = Text("info.txt");
    EXPECT_NE(info.find("S_VOBSUB"), std::string::npos);
    EXPECT_NE(info.find("Content compression"), std::string::npos);  // zlib, the default algorithm
    ASSERT_EQ(Shell("mkvextract t.mkv tracks 0:out.idx > /dev/null"), 0);
    const std::string outIdx = Text("out.idx");
    const std::vector<std::uint8_t> outSub = Bytes("out.sub");
    const auto original = Ours(idx, sub, U"0");
    // Exact equality, without ExpectClose's tolerance: the same renderer draws both, so any
    // difference comes from the data that went through Matroska.
    EXPECT_EQ(Ours(outIdx, outSub, U"0"), original);
}

// DVD subtitles stream-copied by ffmpeg out of a program stream into Matroska, then extracted by
// mkvextract: the index has neither a size nor a palette line. The entries still draw, where the
// original's do, on the video's frame.
TEST_F(VobSubFfmpegTest, FfmpegStreamCopyWithoutSizeOrPalette) {
    if (std::system("mkvextract --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "mkvtoolnix is not installed";
    }
    std::vector<std::uint8_t> sub;
    const auto en = PackUnit(sub, EncodeUnit(Pattern(80, 320, 300, 60, 5)), 0x20);
    Write(Header() + "id: en, index: 0\n" + Timestamp(1000, en), sub);
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=720x480:r=25:d=3 -i t.idx "
                    "-map 0:v -map 1:s -c:v mpeg2video -c:s copy -f vob t.vob"), 0);
    // Mapping just the subtitle stream makes it track 0 of the new file, the number that
    // mkvextract is given below.
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -fflags +genpts -i t.vob -map 0:s -c copy t.mkv"), 0);
    ASSERT_EQ(Shell("mkvextract t.mkv tracks 0:out.idx > /dev/null"), 0);
    const std::string outIdx = Text("out.idx");
    const std::vector<std::uint8_t> outSub = Bytes("out.sub");
    // These two checks guard the premise: with a size or palette line in the index, the rest would
    // no longer test the fallbacks.
    ASSERT_EQ(outIdx.find("size:"), std::string::npos) << outIdx;
    ASSERT_EQ(outIdx.find("palette:"), std::string::npos) << outIdx;

    VobSubReader reader(DecodeSubtitleText({reinterpret_cast<const std::uint8_t*>(outIdx.data()), outIdx.size()}),
                        outSub, U"0");
    TextSubtitleRenderer renderer(std::make_shared<VobSubReader>(reader));
    ASSERT_EQ(renderer.Initialize(W, H), Rivulo::Platform::Media::S_OK);
    ASSERT_EQ(renderer.Entries().size(), 1u);
    // Half a second after the entry's own start. The start is read back because remuxing may shift
    // the timestamps away from 1 s.
    const std::int64_t shown = renderer.Entries().begin()->first + 5'000'000;
    // Fully transparent this time, so a nonzero alpha marks a drawn pixel.
    std::vector<std::uint8_t> frame(W * H * 4, 0);
    ASSERT_EQ(renderer.ProcessFrame(frame.data(), W * 4, shown), Rivulo::Platform::Media::S_OK);
    ASSERT_EQ(renderer.ActiveEntries().size(), 1u);
    const auto& entry = renderer.ActiveEntries().begin()->second.Entry;
    EXPECT_EQ(entry->GetOrigin(), std::make_pair(80.0f, 320.0f));
    EXPECT_EQ(entry->GetSize(), std::make_pair(300.0f, 60.0f));
    // Drawn inside that box only.
    std::size_t inside = 0;
    // The box is 80 + 300 = 380 by 320 + 60 = 380, right and bottom edges excluded. Pixels of
    // value 0 are transparent, so part of the box stays unlit and the test asks for 1000 lit
    // pixels, not 18,000.
    std::size_t outside = 0;
    for (std::uint32_t y = 0; y < H; ++y) {
        for (std::uint32_t x = 0; x < W; ++x) {
            const bool lit = frame[(y * W + x) * 4 + 3] != 0;
            const bool in = x >= 80 && x < 380 && y >= 320 && y < 380;
            (in ? inside : outside) += lit ? 1 : 0;
        }
    }
    EXPECT_GT(inside, 1000u);
    EXPECT_EQ(outside, 0u);
}

}  // namespace
}  // namespace Captivo
