// A VobSub track muxed by mkvmerge and delivered by the Matroska source on stream 1 draws the same
// pictures as the same units handed straight to the effect.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "components/matroska/velmora/tests/support/SourceHarness.h"
#include "components/subtitles/MediaTransform.h"
#include "components/subtitles/tests/VobSubWriter.h"
#include "platform/media/ISubtitlesController.h"
#include "platform/media/MediaGuids.h"

namespace Captivo {
namespace {

using namespace Rivulo::Platform::Media;
namespace fs = std::filesystem;

constexpr std::uint32_t W = 720;
constexpr std::uint32_t H = 480;

// The same type serves as input and output. Its 720x480 equals the "size" line of the index below,
// so unit coordinates and frame pixels share one raster.
Ref<IMFMediaType> FrameType() {
    Ref<IMFMediaType> type;
    MFCreateMediaType(type.Put());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, W, H);
    return type;
}

// Times are in units of 100 ns. The bytes are copied, so the caller's vector may go away after the
// call.
Ref<IMFSample> Sample(const std::vector<std::uint8_t>& bytes, std::int64_t time, std::int64_t duration) {
    Ref<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(static_cast<std::uint32_t>(bytes.size()), buffer.Put());
    std::uint8_t* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    // A new memory buffer has a current length of 0, so without this call a reader would find no
    // bytes in the sample.
    buffer->SetCurrentLength(static_cast<std::uint32_t>(bytes.size()));
    Ref<IMFSample> sample;
    MFCreateSample(sample.Put());
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    return sample;
}

// Stream 0 refuses frames until both types are set, so each test effect goes through here before
// Draw. EXPECT is used because ASSERT can't return from a function with a result.
Ref<MediaTransform> ReadyEffect() {
    Ref<MediaTransform> effect(new MediaTransform());
    EXPECT_EQ(effect->SetInputType(0, FrameType().Get(), 0), S_OK);
    EXPECT_EQ(effect->SetOutputType(0, FrameType().Get(), 0), S_OK);
    return effect;
}

// One grey frame at time through the effect; its pixels.
std::vector<std::uint8_t> Draw(MediaTransform* effect, std::int64_t time) {
    std::vector<std::uint8_t> grey(W * H * 4, 0x40);
    Ref<IMFSample> in = Sample(grey, time, 400'000);
    // The output starts as zeros, not as grey. If the effect failed to copy the frame, all 345,600
    // pixels would differ from 0x40 and count as drawn.
    Ref<IMFSample> out = Sample(std::vector<std::uint8_t>(W * H * 4, 0), 0, 0);
    EXPECT_EQ(effect->ProcessInput(0, in.Get(), 0), S_OK);
    MFT_OUTPUT_DATA_BUFFER data{0, out.Get(), 0, nullptr};
    std::uint32_t status = 0;
    EXPECT_EQ(effect->ProcessOutput(0, 1, &data, &status), S_OK);
    Ref<IMFMediaBuffer> buffer;
    out->GetBufferByIndex(0, buffer.Put());
    std::uint8_t* pixels = nullptr;
    std::uint32_t length = 0;
    // Lock reports the current length, so the vector covers just the valid bytes. The copy has to
    // be made before Unlock, after which the pointer must not be used.
    buffer->Lock(&pixels, nullptr, &length);
    std::vector<std::uint8_t> frame(pixels, pixels + length);
    buffer->Unlock();
    return frame;
}

// Counts pixels whose first three bytes differ from the 0x40 grey. The fourth byte is alpha in
// ARGB32 and is left out, so a change of alpha alone is not a drawn pixel.
std::size_t Drawn(const std::vector<std::uint8_t>& frame) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < frame.size(); i += 4) {
        n += std::memcmp(&frame[i], "\x40\x40\x40", 3) != 0 ? 1 : 0;
    }
    return n;
}

// Fills the picture row by row with values 0 to 3 in blocks 5 wide and 3 high that shift
// diagonally, so a shifted or flipped picture looks different. With w = 200, i = 1207 is column 7
// of row 6: 7 / 5 + 6 / 3 = 1 + 2 = 3.
Testing::Picture Pattern(std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h) {
    Testing::Picture p;
    p.Left = left;
    p.Top = top;
    p.Width = w;
    p.Height = h;
    p.Values.resize(w * h);
    for (std::uint32_t i = 0; i < p.Values.size(); ++i) {
        p.Values[i] = static_cast<std::uint8_t>((i % w / 5 + i / w / 3) % 4);
    }
    p.ColorWord = 0x4321;
    p.ContrastWord = 0xFFF0;
    return p;
}

// Two effects get the same two units, one through mkvmerge and the source, the other by direct
// ProcessInput calls, and their frames are compared byte for byte.
TEST(EmbeddedTrackTest, VobSubTrackFromTheSourceDrawsAsUnitsHandedStraight) {
    // The && makes the command fail when either tool is absent, and the test is then skipped
    // rather than failed.
    if (std::system("mkvmerge --version >/dev/null 2>&1 && ffmpeg -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "mkvtoolnix or ffmpeg is not installed";
    }
    // The process id keeps test processes that run at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("captivo-embedded-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Two units of one language, the second in three packs.
    const std::vector<std::uint8_t> first = Testing::EncodeUnit(Pattern(100, 380, 200, 40));
    const std::vector<std::uint8_t> second = Testing::EncodeUnit(Pattern(40, 60, 640, 60));
    std::vector<std::uint8_t> sub;
    // PackUnit appends to sub and returns the position that the index line needs. The calls must
    // stay in this order with their Timestamp lines, or a time would point at the other unit.
    const auto at1 = Testing::PackUnit(sub, first);
    const auto at2 = Testing::PackUnit(sub, second);
    const std::string idx = "# VobSub index file, v7\nsize: 720x480\norg: 0, 0\n" + Testing::StandardPalette() +
                            "id: en, index: 0\n" + Testing::Timestamp(1000, at1) + Testing::Timestamp(3000, at2);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before mkvmerge reads it. The same holds for t.sub.
    std::ofstream(dir / "t.idx") << idx;
    std::ofstream(dir / "t.sub", std::ios::binary).write(reinterpret_cast<const char*>(sub.data()),
                                                         static_cast<std::streamsize>(sub.size()));
    // Beside a small video from 0 s, as in a film (the source's times run from the first Cluster).
    ASSERT_EQ(std::system(("cd '" + dir.string() +
                           "' && ffmpeg -nostdin -v error -f lavfi -i color=c=black:s=64x48:r=5:d=4 -c:v mpeg4 v.mkv"
                           " && mkvmerge -q -o t.mkv v.mkv t.idx").c_str()), 0);
    const auto file = Velmora::Testing::ReadFile((dir / "t.mkv").string());
    // The file is already in memory, so the directory can go. Setting CAPTIVO_KEEP to any value
    // keeps it for a look at the muxed track.
    if (!std::getenv("CAPTIVO_KEEP")) fs::remove_all(dir);

    // Through the source: the effect publishes itself, the controller chooses the track.
    Ref<IPropertySet> set;
    // This set is the one object handed to both the effect and the source. The effect enters it
    // before the source is opened with it.
    ASSERT_EQ(CreatePropertySet(set.Put()), S_OK);
    Ref<MediaTransform> viaSource = ReadyEffect();
    ASSERT_EQ(viaSource->SetProperties(set.Get()), S_OK);
    auto opened = Velmora::Testing::OpenBytes(file, set.Get());
    ASSERT_EQ(opened.End, S_OK);
    Ref<ISubtitlesController> controller;
    ASSERT_EQ(LookupAs<ISubtitlesController>(set.Get(), "subtitles_controller", controller.Put()), S_OK);
    std::int32_t count = 0;
    controller->GetStreamsCount(&count);
    // Just the VobSub track counts here; the video in the same file does not.
    ASSERT_EQ(count, 1);
    std::string type;
    controller->GetStreamTypeByID(0, &type);
    EXPECT_EQ(type, "vobsub");
    std::vector<std::uint8_t> index;
    ASSERT_EQ(controller->GetStreamDescriptionBufferByID(0, &index), S_OK);
    const std::string storedIdx(index.begin(), index.end());
    EXPECT_NE(storedIdx.find("size: 720x480"), std::string::npos);
    // The stored index supplies size and palette, but the sub data is empty. The pictures can
    // therefore come only from samples that reach the effect on stream 1.
    ASSERT_EQ(viaSource->SetVobSubSubtitles(storedIdx, {}, "0"), S_OK);
    ASSERT_EQ(controller->SelectStream(0), S_OK);

    Ref<IMFPresentationDescriptor> pd;
    ASSERT_EQ(opened.Source->CreatePresentationDescriptor(pd.Put()), S_OK);
    std::uint32_t streams = 0;
    pd->GetStreamDescriptorCount(&streams);
    for (std::uint32_t i = 0; i < streams; ++i) {
        pd->SelectStream(i);
    }
    auto started = Velmora::Testing::StartAndWait(opened.Source.Get(), pd.Get(), std::nullopt);
    ASSERT_EQ(started.Status, S_OK);
    ASSERT_EQ(started.Streams.size(), 2u);
    for (auto& [id, stream] : started.Streams) {
        Ref<IMFStreamDescriptor> sd;
        Ref<IMFMediaTypeHandler> handler;
        // The major type tells the two streams apart, so the test does not depend on which id the
        // video or the subtitle received.
        Guid major;
        stream->GetStreamDescriptor(sd.Put());
        sd->GetMediaTypeHandler(handler.Put());
        handler->GetMajorType(&major);
        auto pulled = Velmora::Testing::Pull(stream.Get());
        // The chosen track goes to the effect only.
        EXPECT_EQ(pulled.Samples.empty(), major == MFMediaType_Subtitle);
        EXPECT_TRUE(pulled.Ended);
    }
    // The source can shut down now because both streams have been pulled to their end. The draws
    // below rely on what the effect has kept.
    opened.Source->Shutdown();

    // Straight: the bare units on stream 1 with the original index.
    Ref<MediaTransform> straight = ReadyEffect();
    ASSERT_EQ(straight->SetVobSubSubtitles(idx, {}, "0"), S_OK);
    // The sample times repeat the index times: 1000 ms is 10'000'000 and 3000 ms is 30'000'000 in
    // 100 ns units.
    ASSERT_EQ(straight->ProcessInput(1, Sample(first, 10'000'000, 0).Get(), 0), S_OK);
    ASSERT_EQ(straight->ProcessInput(1, Sample(second, 30'000'000, 0).Get(), 0), S_OK);

    // The times lie before the first unit, inside the first, inside the second and after both. 8 s
    // is 3 s plus the 5 s of kMissingStopDuration, the latest end of a unit without a stop
    // command.
    for (std::int64_t time : {5'000'000, 12'000'000, 32'000'000, 80'000'000}) {
        SCOPED_TRACE(time);
        const auto expected = Draw(straight.Get(), time);
        const auto got = Draw(viaSource.Get(), time);
        // Comparing inside EXPECT_TRUE keeps a failure from printing two vectors of 1,382,400
        // bytes; the pixel counts are shown instead.
        EXPECT_TRUE(got == expected) << Drawn(got) << " drawn through the source, " << Drawn(expected) << " straight";
        // Equality alone would also hold if neither effect drew anything, so this fixes at which
        // times a picture must be there.
        EXPECT_EQ(Drawn(got) > 0, time == 12'000'000 || time == 32'000'000);
    }
}

}  // namespace
}  // namespace Captivo
