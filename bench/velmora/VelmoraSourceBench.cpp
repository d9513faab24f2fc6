// The Velmora source on a 10-minute 720p x264 + AAC file, in one run:
// - undecoded samples/s from both streams (one puller thread per stream, the way a pipeline asks) over
//   `ffmpeg -i f.mkv -c copy -f null -`'s packets/s (aim >= 1.0);
// - µs per seek (50 seeded positions, from Start to the first video sample);
// - peak memory (ru_maxrss of a child process doing the full pull) of the same file with two more audio
//   tracks, deselected, over the plain file's (aim: no growth, ratio ~1.0).
//
// The files (1 minute of 1280x720 x264 + AAC appended to itself 10 times by mkvmerge; a copy with the
// audio track muxed twice more) are made once and kept in the build folder.
//
//   rivulo_velmora_bench [repetitions]
//   rivulo_velmora_bench --pull-only [repetitions]   (for a profiler)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/TestVideo.h"
#include "bench/support/Timing.h"
#include "components/matroska/velmora/tests/support/SourceHarness.h"
#include "platform/media/ByteStream.h"

namespace Velmora {
namespace {

namespace fs = std::filesystem;
using namespace Testing;
using RivuloBench::Clock;
using RivuloBench::Seconds;

struct Files {
    fs::path Plain;     // video + one audio track
    fs::path ExtraAudio;  // the same with two more audio tracks
};

Files MakeFiles() {
    fs::path folder = VELMORA_BENCH_FOLDER;
    fs::create_directories(folder);
    Files files{folder / "ten-minutes.mkv", folder / "ten-minutes-3audio.mkv"};
    if (fs::exists(files.Plain) && fs::exists(files.ExtraAudio)) {
        return files;
    }
    if (!RivuloBench::MakeTestVideo(folder, {"1280x720", "2500k", "3000k", "6000k", "128k"}, 10, files.Plain)) {
        return {};
    }
    fs::path tmp = folder / "ten.tmp.mkv";
    // -D: no video from the second and third input, so they add one audio track each.
    // (mkvmerge exits with 1 on warnings: the copies' track UIDs are renewed.)
    if (!RivuloBench::RunCommand("mkvmerge -q -o '" + tmp.string() + "' '" + files.Plain.string() + "' -D '" +
                                 files.Plain.string() + "' -D '" + files.Plain.string() +
                                 "'; [ $? -le 1 ]")) {
        return {};
    }
    fs::rename(tmp, files.ExtraAudio);
    return files;
}

struct Source {
    Opened Open;
    Ref<IMFPresentationDescriptor> Pd;
    Started Start;
};

// Opens path from disk, keeps the first two streams (video, audio) selected and deselects the rest.
Source OpenAndStart(const fs::path& path) {
    Source s;
    Ref<IMFByteStream> stream;
    if (FAILED(FileByteStream::Open(path.string(), stream.Put()))) {
        return s;
    }
    s.Open = OpenStream(stream.Get());
    if (s.Open.End != S_OK) {
        return s;
    }
    s.Open.Source->CreatePresentationDescriptor(s.Pd.Put());
    std::uint32_t count = 0;
    s.Pd->GetStreamDescriptorCount(&count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i < 2) {
            s.Pd->SelectStream(i);
        } else {
            s.Pd->DeselectStream(i);
        }
    }
    s.Start = StartAndWait(s.Open.Source.Get(), s.Pd.Get(), std::nullopt);
    return s;
}

// Requests samples one at a time until MEEndOfStream; counts them without copying.
std::size_t PullAll(IMFMediaStream* stream) {
    std::size_t samples = 0;
    bool outstanding = false;
    for (;;) {
        if (!outstanding) {
            if (FAILED(stream->RequestSample(nullptr))) {
                return samples;
            }
            outstanding = true;
        }
        Ref<IMFMediaEvent> event = NextEvent(stream);
        if (!event) {
            return samples;
        }
        MediaEventType type = TypeOf(event.Get());
        if (type == MEMediaSample) {
            outstanding = false;
            ++samples;
        } else if (type == MEEndOfStream) {
            return samples;
        }
    }
}

struct PullRun {
    double Seconds = 0;
    std::size_t Samples = 0;
    bool Ok = false;
};

PullRun PullFile(const fs::path& path) {
    PullRun run;
    auto start = Clock::now();
    Source s = OpenAndStart(path);
    if (s.Start.Status != S_OK || s.Start.Streams.size() != 2) {
        return run;
    }
    std::atomic<std::size_t> total{0};
    std::vector<std::thread> pullers;
    for (auto& [id, stream] : s.Start.Streams) {
        IMFMediaStream* raw = stream.Get();
        pullers.emplace_back([raw, &total] { total += PullAll(raw); });
    }
    for (auto& t : pullers) {
        t.join();
    }
    run.Seconds = Seconds(Clock::now() - start);
    run.Samples = total;
    run.Ok = true;
    s.Open.Source->Shutdown();
    return run;
}

// Packets of both streams and the time of ffmpeg's packet copy.
double FfmpegCopy(const fs::path& path) {
    auto start = Clock::now();
    if (std::system(("ffmpeg -nostdin -v error -i '" + path.string() + "' -map 0:v:0 -map 0:a:0 -c copy -f null -")
                        .c_str()) != 0) {
        return -1;
    }
    return Seconds(Clock::now() - start);
}

std::size_t FfprobePackets(const fs::path& path) {
    std::string command = "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                          path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::size_t packets = 0;
    char line[256];
    // Only the first two streams (video, the first audio) count.
    for (int i = 0; i < 2 && pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr; ++i) {
        packets += std::strtoull(line, nullptr, 10);
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return packets;
}

// Seeks to 50 seeded positions over the file; the mean µs from Start to the first video sample.
double SeekMicros(const fs::path& path, int* failures) {
    Source s = OpenAndStart(path);
    if (s.Start.Status != S_OK) {
        *failures = 50;
        return -1;
    }
    IMFMediaStream* video = s.Start.Streams.begin()->second.Get();
    std::mt19937_64 random(35);
    std::uniform_int_distribution<std::int64_t> where(0, 600LL * 10000000);
    double total = 0;
    for (int i = 0; i < 50; ++i) {
        std::int64_t target = where(random);
        auto start = Clock::now();
        Started seeked = StartAndWait(s.Open.Source.Get(), s.Pd.Get(), target);
        Pulled pulled = Pull(video, 1);
        total += Seconds(Clock::now() - start);
        if (seeked.Status != S_OK || pulled.Samples.empty()) {
            ++*failures;
        }
        // The audio stream's MEStreamSeeked events and samples are left to pile up a little: a few per seek.
    }
    s.Open.Source->Shutdown();
    return total / 50 * 1e6;
}

// The peak resident size (KiB) of a child doing one full pull of path; -1 on failure. Runs before this
// process starts any thread of its own.
long PeakKiB(const fs::path& path) {
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) {
        PullRun run = PullFile(path);
        std::_Exit(run.Ok ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace
}  // namespace Velmora

int main(int argc, char** argv) {
    using namespace ::Velmora;
    namespace fs = std::filesystem;
    bool pullOnly = argc > 1 && std::string(argv[1]) == "--pull-only";
    int arg = pullOnly ? 2 : 1;
    int repetitions = argc > arg ? std::max(1, std::atoi(argv[arg])) : 3;
    Files files = MakeFiles();
    if (files.Plain.empty()) {
        std::fprintf(stderr, "cannot make the bench files (ffmpeg and mkvmerge are needed)\n");
        return 1;
    }
    if (pullOnly) {
        for (int i = 0; i < repetitions; ++i) {
            PullRun run = PullFile(files.Plain);
            std::printf("pull: %.0f samples/s\n", static_cast<double>(run.Samples) / run.Seconds);
        }
        return 0;
    }
    // Memory first, in children, while this process has no threads to lose across fork().
    long plainKiB = PeakKiB(files.Plain);
    long extraKiB = PeakKiB(files.ExtraAudio);

    std::size_t packets = FfprobePackets(files.Plain);
    std::vector<double> pulls, copies;
    std::size_t samples = 0;
    for (int i = 0; i < repetitions; ++i) {
        PullRun run = PullFile(files.Plain);
        if (!run.Ok) {
            std::fprintf(stderr, "the source did not open or start the bench file\n");
            return 1;
        }
        samples = run.Samples;
        pulls.push_back(run.Seconds);
        copies.push_back(FfmpegCopy(files.Plain));
    }
    int seekFailures = 0;
    double seekUs = SeekMicros(files.Plain, &seekFailures);

    double sourceRate = static_cast<double>(samples) / Median(pulls);
    double ffmpegRate = static_cast<double>(packets) / Median(copies);
    std::printf("file: %s (%.1f MB)\n", files.Plain.c_str(), static_cast<double>(fs::file_size(files.Plain)) / 1e6);
    std::printf("samples: %zu from the source, %zu packets by ffprobe%s\n", samples, packets,
                samples == packets ? "" : "  (DIFFER)");
    std::printf("source pull:      %9.0f samples/s (median of %d)\n", sourceRate, repetitions);
    std::printf("ffmpeg -c copy:   %9.0f packets/s\n", ffmpegRate);
    std::printf("ratio:            %9.2f   (aim >= 1.0)\n", sourceRate / ffmpegRate);
    std::printf("seek:             %9.0f µs per seek to the first sample (50 positions, %d failed)\n", seekUs,
                seekFailures);
    std::printf("peak memory:      %9.1f MiB plain, %.1f MiB with two more deselected audio tracks (ratio %.2f)\n",
                plainKiB / 1024.0, extraKiB / 1024.0,
                plainKiB > 0 ? static_cast<double>(extraKiB) / static_cast<double>(plainKiB) : 0.0);
    return sourceRate / ffmpegRate >= 1.0 && seekFailures == 0 ? 0 : 2;
}
