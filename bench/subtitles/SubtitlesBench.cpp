// The yardstick of the frame cases is BM_FrameMemcpy (one copy of the 1080p frame): the aim is under
// 2 ms per frame with text. Loads report their time; the VobSub load also its peak memory (max RSS).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "components/subtitles/MediaTransform.h"
#include "components/subtitles/SrtReader.h"
#include "components/subtitles/Text.h"
#include "components/subtitles/VobSubReader.h"
#include "components/subtitles/tests/VobSubWriter.h"
#include "platform/media/MediaGuids.h"

namespace {

using namespace Captivo;
using namespace Rivulo::Platform::Media;

constexpr std::uint32_t W = 1920;
constexpr std::uint32_t H = 1080;

std::string Srt(int entries, int overlapping) {
    std::string srt;
    for (int i = 0; i < entries; ++i) {
        const int start = i * 2000;
        const int end = start + 2000 * overlapping - 1;
        char header[96];
        std::snprintf(header, sizeof header, "%d\n%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\n", i + 1,
                      start / 3600000, start / 60000 % 60, start / 1000 % 60, start % 1000, end / 3600000,
                      end / 60000 % 60, end / 1000 % 60, end % 1000);
        srt += header;
        srt += "Subtitle number " + std::to_string(i) + " with <i>some</i> text\nand a second line\n\n";
    }
    return srt;
}

Ref<IMFMediaType> Type() {
    Ref<IMFMediaType> type;
    MFCreateMediaType(type.Put());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, W, H);
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, W * 4);
    return type;
}

Ref<IMFSample> Frame() {
    Ref<IMFMediaBuffer> buffer;
    MFCreate2DMediaBuffer(W, H, MFVideoFormat_ARGB32, false, buffer.Put());
    Ref<IMFSample> sample;
    MFCreateSample(sample.Put());
    sample->AddBuffer(buffer.Get());
    sample->SetSampleDuration(400'000);
    return sample;
}

void BM_FrameMemcpy(benchmark::State& state) {
    std::vector<std::uint8_t> a(W * H * 4, 1);
    std::vector<std::uint8_t> b(W * H * 4);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond);

// state.range(0) visible entries: 0 (none loaded), 1 or 3 (overlapping in time, stacked).
void BM_ProcessOutput1080p(benchmark::State& state) {
    const int visible = static_cast<int>(state.range(0));
    Ref<MediaTransform> effect(new MediaTransform());
    effect->SetInputType(0, Type().Get(), 0);
    effect->SetOutputType(0, Type().Get(), 0);
    if (visible > 0) {
        const std::string srt = Srt(10, visible);
        effect->SetSrtSubtitles({reinterpret_cast<const std::uint8_t*>(srt.data()), srt.size()});
    }
    Ref<IMFSample> input = Frame();
    Ref<IMFSample> output = Frame();
    const std::int64_t time = 2000 * 3 * 10'000 + 10'000;  // inside `visible` entries
    input->SetSampleTime(time);
    for (auto _ : state) {
        effect->ProcessInput(0, input.Get(), 0);
        MFT_OUTPUT_DATA_BUFFER buffer{0, output.Get(), 0, nullptr};
        std::uint32_t status = 0;
        if (effect->ProcessOutput(0, 1, &buffer, &status) != S_OK) {
            state.SkipWithError("ProcessOutput failed");
            break;
        }
    }
}
BENCHMARK(BM_ProcessOutput1080p)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_LoadSrt2000(benchmark::State& state) {
    const std::string srt = Srt(2000, 1);
    const auto text = DecodeSubtitleText({reinterpret_cast<const std::uint8_t*>(srt.data()), srt.size()});
    Graphics::TextFactory factory;
    for (auto _ : state) {
        Graphics::TextFormat format;
        format.Size = H * 0.05f;
        format.Alignment = Graphics::TextAlignment::Center;
        SrtReader reader(text);
        const auto entries = reader.Load({{W, H}, {20, 20}, &factory, &format});
        if (entries.size() != 2000) {
            state.SkipWithError("wrong entry count");
        }
    }
}
BENCHMARK(BM_LoadSrt2000)->Unit(benchmark::kMillisecond);

void BM_LoadVobSub1000(benchmark::State& state) {
    std::vector<std::uint8_t> sub;
    std::string idx = "size: 720x480\n" + Testing::StandardPalette() + "id: en, index: 0\n";
    for (int i = 0; i < 1000; ++i) {
        Testing::Picture p;
        p.Left = 100;
        p.Top = 400;
        p.Width = 500;
        p.Height = 60;
        p.Values.resize(500 * 60);
        for (std::uint32_t k = 0; k < p.Values.size(); ++k) {
            p.Values[k] = static_cast<std::uint8_t>(((k % 500) / 7 + (k / 500) / 5 + i) % 4);
        }
        idx += Testing::Timestamp(i * 3000, Testing::PackUnit(sub, Testing::EncodeUnit(p)));
    }
    const std::u32string idxText(idx.begin(), idx.end());
    for (auto _ : state) {
        VobSubReader reader(idxText, sub, U"0");
        const auto entries = reader.Load({{1920, 1080}, {20, 20}, nullptr, nullptr});
        if (entries.size() != 1000) {
            state.SkipWithError("wrong entry count");
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["max_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["sub_MiB"] = static_cast<double>(sub.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadVobSub1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
