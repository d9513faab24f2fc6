/*
 * Calls one MediaTransform from three threads at once to check that its calls can overlap without
 * losing a frame. One thread pushes frames through, one loads and removes subtitles, and one
 * delivers text on stream 1. Just the number of finished frames is checked, since the drawn text
 * depends on timing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "components/subtitles/MediaTransform.h"
#include "platform/media/MediaGuids.h"

namespace Captivo {
namespace {

using namespace Rivulo::Platform::Media;

constexpr std::uint32_t W = 64;
constexpr std::uint32_t H = 48;

Ref<IMFMediaType> Type() {
    Ref<IMFMediaType> type;
    MFCreateMediaType(type.Put());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, W, H);
    return type;
}

// With text this builds a stream 1 payload, without it a video frame. The bytes argument has no
// effect on the result.
Ref<IMFSample> Sample(std::uint32_t bytes, std::int64_t time, const char* text = nullptr) {
    Ref<IMFMediaBuffer> buffer;
    if (text) {
        MFCreateMemoryBuffer(static_cast<std::uint32_t>(std::strlen(text)), buffer.Put());
        std::uint8_t* data = nullptr;
        buffer->Lock(&data, nullptr, nullptr);
        std::memcpy(data, text, std::strlen(text));
        buffer->Unlock();
        buffer->SetCurrentLength(static_cast<std::uint32_t>(std::strlen(text)));
    } else {
        MFCreate2DMediaBuffer(W, H, MFVideoFormat_ARGB32, false, buffer.Put());
    }
    (void)bytes;
    Ref<IMFSample> sample;
    MFCreateSample(sample.Put());
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(time);
    sample->SetSampleDuration(10'000'000);
    return sample;
}

// The pipeline's frames, the app's loads and the source's stream-1 samples at once, on one effect.
TEST(MediaTransformThreadedTest, PipelineAppAndSourceCallsSerialise) {
    Ref<MediaTransform> effect(new MediaTransform());
    ASSERT_EQ(effect->SetInputType(0, Type().Get(), 0), S_OK);
    ASSERT_EQ(effect->SetOutputType(0, Type().Get(), 0), S_OK);
    constexpr int kRounds = 60;
    // A plain int is enough: only the pipeline thread writes it, and the main thread reads it
    // after join.
    int drawn = 0;
    std::thread pipeline([&] {
        Ref<IMFSample> output = Sample(0, 0);
        for (int i = 0; i < kRounds; ++i) {
            // Frames are 10 ms apart, so the last starts at 0.59 s and all fall within the 10 s
            // SRT entry.
            if (effect->ProcessInput(0, Sample(0, i * 100'000).Get(), 0) != S_OK) {
                continue;
            }
            MFT_OUTPUT_DATA_BUFFER buffer{0, output.Get(), 0, nullptr};
            std::uint32_t status = 0;
            if (effect->ProcessOutput(0, 1, &buffer, &status) == S_OK) {
                ++drawn;
            }
        }
    });
    std::thread app([&] {
        static const char srt[] = "1\n00:00:00,000 --> 00:00:10,000\nHi\n";
        for (int i = 0; i < kRounds / 4; ++i) {
            // Of the 15 rounds, 2, 5, 8, 11 and 14 remove the subtitles and the other ten load
            // them.
            if (i % 3 == 2) {
                effect->RemoveSubtitles();
            } else {
                // The - 1 leaves out the terminating zero, which is not part of the text.
                effect->SetSrtSubtitles({reinterpret_cast<const std::uint8_t*>(srt), sizeof srt - 1});
            }
        }
    });
    std::thread source([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The result is ignored because a sample may arrive while no subtitles are loaded.
            effect->ProcessInput(1, Sample(0, i * 100'000, "text").Get(), 0);
        }
    });
    pipeline.join();
    app.join();
    source.join();
    // No other thread uses stream 0, so each frame must find the place free and come out again;
    // any refused call lowers the count.
    EXPECT_EQ(drawn, kRounds);
}

}  // namespace
}  // namespace Captivo
