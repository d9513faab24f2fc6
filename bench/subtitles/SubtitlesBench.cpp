// The yardstick of the frame cases is BM_FrameMemcpy (one copy of the 1080p frame): the aim is under
// 2 ms per frame with text. Loads report their time; the VobSub load also its peak memory (max RSS).
// BM_LargeSrt470000 and BM_LongCueFrames measure their yardsticks in the same run and report ratios.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <cstring>
#include <string>
#include <vector>

#include "components/subtitles/MediaTransform.h"
#include "components/subtitles/SrtReader.h"
#include "components/subtitles/Text.h"
#include "components/subtitles/TextSubtitleRenderer.h"
#include "components/subtitles/VobSubReader.h"
#include "components/subtitles/tests/VobSubWriter.h"
#include "platform/media/MediaGuids.h"

namespace {

using namespace Captivo;
using namespace Rivulo::Platform::Media;

// Measures subtitle loading and drawing on 1080p frames, from generated SRT and VobSub input. The
// small cases leave the timing to the benchmark loop, while the large file and long cue cases keep
// their own clock and report through counters, because one iteration there covers several
// different measurements. In those two, each frame case builds a new renderer, so the first
// ProcessFrame includes the cue's layout and later frames of the same cue do not. Media times are
// in units of 100 ns, SRT times in milliseconds, so 1 ms is 10,000 units.
constexpr std::uint32_t W = 1920;
constexpr std::uint32_t H = 1080;

// Entry i starts at 2000 * i ms and lasts 2000 * overlapping ms less one, so from entry
// overlapping - 1 on exactly that many are visible at a time. With 3, entry 1 covers 2000 to 7999
// ms, entry 2 covers 4000 to 9999 and entry 3 covers 6000 to 11999, and all three are visible at
// 6001 ms.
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

// Input and output share this type: 4 bytes a pixel, so the stride is 1920 * 4 = 7680 bytes.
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
    // 400,000 units of 100 ns are 40 ms, one frame at 25 frames a second.
    sample->SetSampleDuration(400'000);
    return sample;
}

void BM_FrameMemcpy(benchmark::State& state) {
    // Both buffers are filled when they are made, so their pages are in memory before the first
    // timed copy of 1920 * 1080 * 4 = 8,294,400 bytes.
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
    // 60,010,000 units are 6001 ms, 1 ms into entry 3. With one visible entry only entry 3 (6000
    // to 7999 ms) matches; with three, entries 1 and 2 are still showing as well.
    const std::int64_t time = 2000 * 3 * 10'000 + 10'000;  // inside `visible` entries
    input->SetSampleTime(time);
    for (auto _ : state) {
        // Each pass hands in the same sample again and takes one output for it, so the time is
        // that of a whole input and output pair.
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
    // Decoded once outside the loop: the timed part is the parsing and the building of the
    // entries, not the text decoding.
    const auto text = DecodeSubtitleText({reinterpret_cast<const std::uint8_t*>(srt.data()), srt.size()});
    Graphics::TextFactory factory;
    for (auto _ : state) {
        Graphics::TextFormat format;
        // 5 % of the frame height, 1080 * 0.05 = 54.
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
            // A pattern of the four values 0 to 3 in blocks 7 pixels wide and 5 rows high, shifted
            // by one for each picture so that neighbours differ. In picture 0, column 7 of row 7
            // (k = 3507) gives 1 + 1 = 2.
            p.Values[k] = static_cast<std::uint8_t>(((k % 500) / 7 + (k / 500) / 5 + i) % 4);
        }
        // PackUnit adds the picture to sub, and its result goes into the index line, so the units
        // must be packed in the order of their timestamps, 3 seconds apart.
        idx += Testing::Timestamp(i * 3000, Testing::PackUnit(sub, Testing::EncodeUnit(p)));
    }
    // Widens byte by byte, which is right only while the index text is plain ASCII.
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
    // Linux reports ru_maxrss in KiB, hence the division by 1024. It is the peak of the whole
    // process since its start, so it also holds the input built above and any benchmark that ran
    // earlier in the same process.
    state.counters["max_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["sub_MiB"] = static_cast<double>(sub.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadVobSub1000)->Unit(benchmark::kMillisecond)->Iterations(3);


// A 50 MB SRT of 470 000 cues, in one run: its load (read, decode, entry headers) over a read of the
// file plus a line split (aim <= 10), the memory the load adds over the file's size (aim <= 4, in a
// child process), and its first frame over a first frame of a small file (aim <= 1.5).
namespace large {

using Clock = std::chrono::steady_clock;

// Seconds; the counters multiply by 1e3 to show milliseconds.
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The hours may take more than two digits, since %02 is a minimum width: the last of 470,000 cues
// starts at 704,998,500 ms, written 195:49:58,500.
std::string SrtTime(std::int64_t ms) {
    char out[48];
    std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return out;
}

std::string Cues(int count) {
    std::string srt;
    // A cue with a six-digit number and three-digit hours takes about 107 bytes, so 110 a cue
    // saves the string from growing and copying itself.
    srt.reserve(static_cast<std::size_t>(count) * 110);
    for (int i = 0; i < count; ++i) {
        // A cue every 1500 ms, shown for 1400, so cues do not overlap and a frame has at most one
        // to lay out.
        const std::int64_t start = std::int64_t{i} * 1500;
        srt += std::to_string(i + 1) + "\n" + SrtTime(start) + " --> " + SrtTime(start + 1400) + "\n";
        srt += "Line " + std::to_string(i) + " of a long film, <i>said</i> slowly\nand its second line\n\n";
    }
    return srt;
}

// An unreadable path gives an empty vector, and a short read cuts the result to the bytes that
// arrived.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return bytes;
    }
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    bytes.resize(n);
    return bytes;
}

// The whole path from file to a renderer ready for 1080p frames, without drawing one. The raw
// bytes are released on return, but they still count towards the peak that LoadMemoryMiB measures.
std::unique_ptr<TextSubtitleRenderer> Load(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    auto renderer = std::make_unique<TextSubtitleRenderer>(std::make_shared<SrtReader>(DecodeSubtitleBytes(bytes)));
    renderer->Initialize(W, H);
    return renderer;
}

// The first frame at time; with later, the fastest of five more frames of the same cue instead.
double FirstFrame(const std::string& path, std::int64_t time, bool later = false) {
    auto renderer = Load(path);
    // Filled before the clock starts, so the first frame is not charged for bringing the buffer's
    // pages into memory.
    std::vector<std::uint8_t> frame(W * H * 4, 0x40);
    auto t = Clock::now();
    renderer->ProcessFrame(frame.data(), W * 4, time);
    double first = Since(t);
    if (!later) {
        return first;
    }
    double fastest = 1e9;
    for (int f = 1; f <= 5; ++f) {
        t = Clock::now();
        // The fifth is 20 ms after time, so the callers' 1.05 s ends at 1.07 s, well before the
        // first cue's end at 1.4 s.
        renderer->ProcessFrame(frame.data(), W * 4, time + f * 40'000);  // 4 ms apart: the same cue
        fastest = std::min(fastest, Since(t));
    }
    return fastest;
}

long MaxRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The resident memory the load adds, in a child so the figure is the load's alone.
double LoadMemoryMiB(const std::string& path) {
    // The peak does not fall again when memory is freed, so earlier loads in this process would
    // hide the growth. The child loads once, sends its growth through the pipe and tells by its
    // exit status whether the entry count was right. Every failure gives -1.
    int pipes[2];
    if (pipe(pipes) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        const long before = MaxRssKiB();
        auto renderer = Load(path);
        const long grown = MaxRssKiB() - before;
        const ssize_t written = write(pipes[1], &grown, sizeof grown);
        // Leaves with _exit so that the child neither runs the parent's exit handlers nor flushes
        // output it inherited in its buffers.
        _exit(written == sizeof grown && renderer->Entries().size() == 470000 ? 0 : 1);
    }
    long grown = -1;
    // The parent's copy of the write end must be closed before the read: if the child dies without
    // writing, the read then ends instead of waiting forever.
    close(pipes[1]);
    const ssize_t got = read(pipes[0], &grown, sizeof grown);
    close(pipes[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got == sizeof grown && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? grown / 1024.0 : -1;
}

void BM_LargeSrt470000(benchmark::State& state) {
    const std::string folder = std::filesystem::temp_directory_path().string();
    const std::string big = folder + "/rivulo-bench-470000.srt";
    const std::string small = folder + "/rivulo-bench-20.srt";
    for (const auto& [path, count] : {std::pair{big, 470000}, std::pair{small, 20}}) {
        const std::string text = Cues(count);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
            state.SkipWithError("cannot write the bench file");
            return;
        }
        std::fclose(f);
    }
    const double fileMiB = static_cast<double>(std::filesystem::file_size(big)) / (1024.0 * 1024.0);
    // The smallest of three rounds is kept for each figure, so every one starts at a value that
    // any real time beats.
    double readSplit = 1e9;
    double load = 1e9;
    double firstBig = 1e9;
    double firstSmall = 1e9;
    double firstBigMiddle = 1e9;
    double laterSmall = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            auto t = Clock::now();
            {
                const std::vector<std::uint8_t> bytes = ReadAll(big);
                std::vector<std::string_view> lines;
                const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                for (std::size_t at = 0; at < all.size();) {
                    // A last line without a line feed ends at the end of the text: find gives
                    // npos, min turns it into the size, and at moves past the end and stops the
                    // loop.
                    const std::size_t lf = std::min(all.find('\n', at), all.size());
                    lines.push_back(all.substr(at, lf - at));
                    at = lf + 1;
                }
                benchmark::DoNotOptimize(lines.data());
            }
            readSplit = std::min(readSplit, Since(t));
            t = Clock::now();
            auto renderer = Load(big);
            load = std::min(load, Since(t));
            if (renderer->Entries().size() != 470000) {
                state.SkipWithError("wrong entry count");
            }
            // Released before the frame cases load the file again, so that two copies of 470,000
            // entries are not held at once.
            renderer.reset();
            firstBig = std::min(firstBig, FirstFrame(big, 10'500'000));  // 1.05 s: the first cue
            firstSmall = std::min(firstSmall, FirstFrame(small, 10'500'000));
            // Cue 235,000 starts at 235,000 * 15,000,000 units (1500 ms each), and the frame is
            // half a second into it. The product, 3.525e12, does not fit an int, hence the LL.
            // Compared with the first cue, it shows what a place deep in the list costs.
            firstBigMiddle = std::min(firstBigMiddle, FirstFrame(big, 235000LL * 15'000'000 + 5'000'000));
            laterSmall = std::min(laterSmall, FirstFrame(small, 10'500'000, true));
        }
    }
    const double memory = LoadMemoryMiB(big);
    state.counters["file_MiB"] = fileMiB;
    state.counters["read_split_ms"] = readSplit * 1e3;
    state.counters["load_ms"] = load * 1e3;
    state.counters["load_ratio"] = load / readSplit;             // aim <= 10
    // Negative when the child's measurement failed, and the ratio below is then negative too.
    state.counters["load_MiB"] = memory;
    state.counters["memory_ratio"] = memory / fileMiB;           // aim <= 4
    state.counters["first_frame_ms"] = firstBig * 1e3;
    state.counters["first_frame_ratio"] = firstBig / firstSmall;  // aim <= 1.5
    state.counters["first_frame_mid_ms"] = firstBigMiddle * 1e3;
    // A frame of the small file whose cue is laid out already: what the first frame adds is one layout.
    state.counters["small_later_frame_ms"] = laterSmall * 1e3;
    std::filesystem::remove(big);
    std::filesystem::remove(small);
}
BENCHMARK(BM_LargeSrt470000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Frames of a 150 000-character cue without a space and of 50 000 unclosed <i> tags, over the frame of
// a plain 4 096-character cue (aim <= 2 each); the first frame of each (its layout) is reported too.
void BM_LongCueFrames(benchmark::State& state) {
    // 820 words make 4100 characters, cut to 4096. The spaces give this cue places to break its
    // lines, which the long one lacks.
    std::string plain;
    while (plain.size() < 4096) {
        plain += "word ";
    }
    plain.resize(4096);
    const std::string cases[] = {plain, std::string(150000, 'x'), [] {
                                     std::string tags;
                                     for (int i = 0; i < 50000; ++i) {
                                         tags += "<i>";
                                     }
                                     return tags;
                                 }()};
    double first[3] = {1e9, 1e9, 1e9};
    double steady[3] = {1e9, 1e9, 1e9};
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            const std::string srt = "1\n00:00:01,000 --> 00:00:09,000\n" + cases[k] + "\n";
            TextSubtitleRenderer renderer(std::make_shared<SrtReader>(DecodeSubtitleBytes(
                {reinterpret_cast<const std::uint8_t*>(srt.data()), srt.size()})));
            renderer.Initialize(W, H);
            std::vector<std::uint8_t> frame(W * H * 4, 0x40);
            auto t = Clock::now();
            // 2 s, inside the cue's 1 to 9 s. The frames below run from 2 s to 2.16 s in steps of
            // 40 ms, so they find the same cue already laid out.
            renderer.ProcessFrame(frame.data(), W * 4, 20'000'000);
            first[k] = std::min(first[k], Since(t));
            for (int f = 0; f < 5; ++f) {
                t = Clock::now();
                renderer.ProcessFrame(frame.data(), W * 4, 20'000'000 + f * 400'000);
                steady[k] = std::min(steady[k], Since(t));
            }
        }
    }
    state.counters["plain4096_ms"] = steady[0] * 1e3;
    // Compares the fastest later frames, not the first ones, so the cost of the layout stays out
    // of the ratio.
    state.counters["long150000_ratio"] = steady[1] / steady[0];  // aim <= 2
    state.counters["italic50000_ratio"] = steady[2] / steady[0];  // aim <= 2
    state.counters["plain4096_first_ms"] = first[0] * 1e3;
    state.counters["long150000_first_ms"] = first[1] * 1e3;
    state.counters["italic50000_first_ms"] = first[2] * 1e3;
}
BENCHMARK(BM_LongCueFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace large

}  // namespace
