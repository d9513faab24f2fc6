/*
 * Checks the equalizer by measuring it: sines go in, and the RMS ratio of output to input gives
 * the gain in dB. The first tests drive Equalizer directly, for untouched passage, band gain, the
 * half-rate limit and changes between blocks. The last one runs the same measurement through the
 * registered effect, with media samples and a property set. The helpers build ten-band managers
 * and interleaved test signals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/media/Activation.h"
#include "platform/media/Buffers.h"
#include "platform/media/Extensions.h"
#include "platform/media/Formats.h"
#include "platform/media/MediaGuids.h"
#include "platform/media/PropertySet.h"
#include "platform/media/Sample.h"
#include "platform/media/Transform.h"
#include "viewer/equalizer/Equalizer.h"
#include "viewer/equalizer/EqualizerEffect.h"

using namespace Tonwell;
namespace Media = Rivulo::Platform::Media;
using Media::SUCCEEDED;

namespace {

constexpr std::uint32_t kRate = 48000;
// Order matters to the tests that index Nodes(): 600 is at 3 and 1000 at 4.
const double kBands[] = {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};

// gainAt is compared exactly, so it must be one of the bands. The default 0 matches none, which
// gives every node the noChange gain.
std::vector<NodeEQ> Nodes(double gainAt = 0, double gain = 0, double noChange = 0) {
    std::vector<NodeEQ> nodes;
    for (double f : kBands) nodes.push_back({f, f == gainAt ? gain : noChange, 3.4});
    return nodes;
}

Media::Ref<Manager> MakeManager(std::vector<NodeEQ> nodes, bool on = true) {
    Media::Ref<Manager> manager(new Manager());
    manager->SetNodes(std::move(nodes));
    manager->SetIsSwitchOn(on);
    return manager;
}

std::vector<float> Sine(double frequency, std::size_t frames, std::uint32_t channels = 2, double amplitude = 0.25) {
    std::vector<float> samples(frames * channels);
    for (std::size_t n = 0; n < frames; ++n) {
        // The phase is counted from frame 0 at kRate, so a signal meant for another rate would
        // come out at a different pitch.
        float v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * n / kRate));
        for (std::uint32_t c = 0; c < channels; ++c) samples[n * channels + c] = v;
    }
    return samples;
}

// RMS of channel `c` over the second half (the filters have settled by then).
double Rms(const std::vector<float>& samples, std::uint32_t channels = 2, std::uint32_t c = 0) {
    double sum = 0;
    std::size_t frames = samples.size() / channels;
    std::size_t count = 0;
    for (std::size_t n = frames / 2; n < frames; ++n, ++count) sum += double(samples[n * channels + c]) * samples[n * channels + c];
    return std::sqrt(sum / static_cast<double>(count));
}

// The gain in dB the equalizer gives a sine at `frequency`.
double ResponseDb(Manager* manager, double frequency) {
    Equalizer eq(kRate, 2);
    eq.SetManager(manager);
    auto input = Sine(frequency, kRate);
    auto output = input;
    // Blocks of 480 stereo frames are 960 floats, or 10 ms. Feeding the second in pieces also
    // covers the filter history carried from one call to the next; losing it would disturb the
    // measured level.
    for (std::size_t at = 0; at < output.size(); at += 2 * 480) eq.Process(output.data() + at, 480);
    // RMS is an amplitude, hence the factor 20: an output twice as strong as the input reads about
    // 6.02 dB.
    return 20 * std::log10(Rms(output) / Rms(input));
}

TEST(Equalizer, FlatOffAndNoChangeGainsPassSamplesBitForBit) {
    auto input = Sine(440, 4800);
    input[7] = 1e-40f;  // a subnormal passes too
    struct Case {
        const char* name;
        Media::Ref<Manager> manager;
    };
    // The switched-off case has a real 12 dB node, so only the switch can keep it from filtering.
    // The no-change gains are far below the 1e-9 limit without being exactly zero.
    const Case cases[] = {
        {"flat", MakeManager(Nodes())},
        {"no-change gains", MakeManager(Nodes(0, 0, -1.11e-15))},
        {"switched off", MakeManager(Nodes(1000, 12.0), false)},
        {"no manager", nullptr},
    };
    for (const Case& c : cases) {
        Equalizer eq(kRate, 2);
        eq.SetManager(c.manager.Get());
        auto output = input;
        eq.Process(output.data(), output.size() / 2);
        // Comparing bytes is stricter than comparing floats, which would treat 0 and -0 as equal.
        EXPECT_EQ(std::memcmp(output.data(), input.data(), input.size() * sizeof(float)), 0) << c.name;
        EXPECT_EQ(eq.ActiveFilters(), 0u) << c.name;
    }
}

TEST(Equalizer, OneBandAtSixDecibelsRaisesItsCentreOnly) {
    // The list ends at 6000 because four times that is 24000, exactly half the rate; the probe for
    // the next band would lie beyond it.
    for (double band : {60.0, 170.0, 310.0, 600.0, 1000.0, 3000.0, 6000.0}) {
        auto manager = MakeManager(Nodes(band, 6.0));
        EXPECT_NEAR(ResponseDb(manager.Get(), band), 6.0, 0.5) << band;
        EXPECT_LT(std::abs(ResponseDb(manager.Get(), band * 4)), 1.0) << band << " two octaves up";
        // For the 60 Hz band the lower probe would be 15 Hz, so it is skipped; 170 Hz is the first
        // band probed downwards, at 42.5 Hz.
        if (band / 4 >= 20) {
            EXPECT_LT(std::abs(ResponseDb(manager.Get(), band / 4)), 1.0) << band << " two octaves down";
        }
    }
    // A cut is as deep as asked.
    auto cut = MakeManager(Nodes(1000, -9.6));
    EXPECT_NEAR(ResponseDb(cut.Get(), 1000), -9.6, 0.5);
}

TEST(Equalizer, NodesAtOrPastHalfTheRateAreLeftOut) {
    // 16000 is exactly half of 32000, so this covers the boundary itself.
    auto manager = MakeManager(Nodes(16000, 6.0));
    Equalizer eq(32000, 2);
    eq.SetManager(manager.Get());
    std::vector<float> samples(64, 0.5f);
    eq.Process(samples.data(), 32);
    EXPECT_EQ(eq.ActiveFilters(), 0u);
    // At 48000 the limit rises to 24000 and the node comes into use. The manager has not changed,
    // so the new format alone must rebuild the filters.
    eq.SetFormat(kRate, 2);
    eq.Process(samples.data(), 32);
    EXPECT_EQ(eq.ActiveFilters(), 1u);
}

TEST(Equalizer, ChangedGainsTakeHoldAtTheNextBlockAndChannelsStayApart) {
    auto manager = MakeManager(Nodes());
    Equalizer eq(kRate, 2);
    eq.SetManager(manager.Get());
    // Left: a 1 kHz sine; right: silence.
    std::vector<float> samples(kRate * 2, 0.0f);
    for (std::size_t n = 0; n < kRate; ++n) samples[2 * n] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 1000 * n / kRate));
    auto input = samples;
    eq.Process(samples.data(), kRate / 2);
    manager->SetGain(1000, 6.0);
    // The offset counts floats: 48000 of them are 24000 stereo frames, where the first call
    // stopped. This half, including the moment the filter starts, is also the one that Rms
    // measures.
    eq.Process(samples.data() + kRate, kRate / 2);
    // The first 48000 floats were processed while all gains were zero, so they must still be
    // identical.
    EXPECT_EQ(std::memcmp(samples.data(), input.data(), kRate * sizeof(float)), 0);
    EXPECT_NEAR(20 * std::log10(Rms(samples) / Rms(input)), 6.0, 0.5);
    // Silence stays exactly zero through the filter, so any other value here would have come from
    // the left channel's history.
    for (std::size_t n = 0; n < kRate; ++n) ASSERT_EQ(samples[2 * n + 1], 0.0f);
    EXPECT_EQ(manager->Nodes()[4].gain, 6.0);
    EXPECT_EQ(manager->Nodes()[3].gain, 0.0);
}

TEST(Equalizer, EffectFindsItsManagerInThePropertySetAndEqualizesSamples) {
    RegisterEqualizerEffect();
    // Repeated on purpose: a second registration must leave the class usable.
    RegisterEqualizerEffect();
    Media::Ref<Media::IUnknown> instance;
    ASSERT_TRUE(SUCCEEDED(Media::ActivateInstance(kEqualizerClassId, instance.Put())));
    // One object is reached through both interfaces, so the manager set through the extension acts
    // on the audio sent through the transform.
    auto effect = Media::QueryInterface<Media::IMFTransform>(instance);
    auto extension = Media::QueryInterface<Media::IMediaExtension>(instance);
    ASSERT_TRUE(effect && extension);

    auto manager = MakeManager(Nodes(1000, 6.0));
    Media::Ref<Media::IPropertySet> set;
    ASSERT_TRUE(SUCCEEDED(Media::CreatePropertySet(set.Put())));
    set->Insert(kManagerKey, manager.Get(), nullptr);
    ASSERT_TRUE(SUCCEEDED(extension->SetProperties(set.Get())));

    Media::Ref<Media::IMFMediaType> type;
    Media::MFCreateMediaType(type.Put());
    type->SetGUID(Media::MF_MT_MAJOR_TYPE, Media::MFMediaType_Audio);
    type->SetGUID(Media::MF_MT_SUBTYPE, Media::MFAudioFormat_PCM);
    EXPECT_EQ(effect->SetInputType(0, type.Get(), 0), Media::MF_E_INVALIDMEDIATYPE);
    type->SetGUID(Media::MF_MT_SUBTYPE, Media::MFAudioFormat_Float);
    type->SetUINT32(Media::MF_MT_AUDIO_NUM_CHANNELS, 2);
    type->SetUINT32(Media::MF_MT_AUDIO_SAMPLES_PER_SECOND, kRate);
    ASSERT_TRUE(SUCCEEDED(effect->SetInputType(0, type.Get(), 0)));
    ASSERT_TRUE(SUCCEEDED(effect->SetOutputType(0, type.Get(), 0)));

    auto input = Sine(1000, kRate);
    std::vector<float> output;
    const std::uint32_t block = 4800;  // frames
    // The index counts floats, so 48000 stereo frames make ten blocks of 9600.
    for (std::size_t at = 0; at < input.size(); at += block * 2) {
        auto bytes = static_cast<std::uint32_t>(block * 2 * sizeof(float));
        Media::Ref<Media::IMFMediaBuffer> in;
        Media::Ref<Media::IMFMediaBuffer> out;
        Media::MFCreateMemoryBuffer(bytes, in.Put());
        Media::MFCreateMemoryBuffer(bytes, out.Put());
        std::uint8_t* p = nullptr;
        in->Lock(&p, nullptr, nullptr);
        std::memcpy(p, input.data() + at, bytes);
        in->Unlock();
        // A new memory buffer reports a length of 0, and the effect takes its byte count from that
        // length; without this call it would process no frames.
        in->SetCurrentLength(bytes);
        Media::Ref<Media::IMFSample> sampleIn;
        Media::Ref<Media::IMFSample> sampleOut;
        Media::MFCreateSample(sampleIn.Put());
        Media::MFCreateSample(sampleOut.Put());
        sampleIn->AddBuffer(in.Get());
        // Media times are in units of 100 ns. The second block starts at float 9600, which is
        // frame 4800 and time 1,000,000, or 0.1 s.
        sampleIn->SetSampleTime(static_cast<std::int64_t>(at / 2) * 10'000'000 / kRate);
        sampleOut->AddBuffer(out.Get());
        ASSERT_TRUE(SUCCEEDED(effect->ProcessInput(0, sampleIn.Get(), 0)));
        // The first sample is still parked, so offering another is refused, and the refusal must
        // not disturb the one waiting.
        EXPECT_EQ(effect->ProcessInput(0, sampleIn.Get(), 0), Media::MF_E_NOTACCEPTING);
        Media::MFT_OUTPUT_DATA_BUFFER data;
        data.pSample = sampleOut.Get();
        std::uint32_t status = 0;
        ASSERT_TRUE(SUCCEEDED(effect->ProcessOutput(0, 1, &data, &status)));
        // The call before this one emptied the slot.
        EXPECT_EQ(effect->ProcessOutput(0, 1, &data, &status), Media::MF_E_TRANSFORM_NEED_MORE_INPUT);
        std::int64_t time = -1;
        sampleOut->GetSampleTime(&time);
        EXPECT_EQ(time, static_cast<std::int64_t>(at / 2) * 10'000'000 / kRate);
        std::uint32_t length = 0;
        out->Lock(&p, nullptr, &length);
        EXPECT_EQ(length, bytes);
        auto* f = reinterpret_cast<const float*>(p);
        output.insert(output.end(), f, f + length / sizeof(float));
        out->Unlock();
    }
    EXPECT_NEAR(20 * std::log10(Rms(output) / Rms(input)), 6.0, 0.5);
    // The registry serves the whole process, so the entry is taken out again for whatever runs
    // afterwards.
    Media::RegisterActivationFactory(kEqualizerClassId, nullptr);
}

}  // namespace
