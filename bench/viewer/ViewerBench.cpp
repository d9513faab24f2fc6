// The viewer's figures, each a ratio to a yardstick measured in the same run:
//  1. a 1080p x264 clip played unpaced into QtVideoSink (frames set on a QVideoSink on the main
//     thread) against the same clip into a null sink: frames per second (aim >= 0.9);
//  2. a 6000 x 4000 JPEG shown at 1280 x 800 against a full decode: time and peak memory (aim <= 0.5);
//  3. the equalizer (ten bands, all active) on 48 kHz stereo: share of one core (aim < 1 %).
//
//   rivulo_viewer_bench [seconds of clip, default 6]

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QVideoSink>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/media_player/MediaPlayer.h"
#include "viewer/equalizer/Equalizer.h"
#include "viewer/helper/ImageDecoding.h"
#include "viewer/helper/QtSinks.h"

using namespace Rivulo::Platform::Media::Playback;
using Clock = std::chrono::steady_clock;

namespace {

// Times playback, picture decoding and audio filtering in turn and prints each as text; a missed
// aim does not change the exit code. Play sends the same clip through a MediaPlayer into whichever
// sink it is given, so both sinks share one decoding path. Around each decode, ResetPeak, a base
// reading and a second PeakKib must come in that order, or earlier work would count in the peak.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class NullSink final : public IVideoSink {
public:
    bool Paced() const override { return false; }
    bool AcquireFrame(int width, int height, VideoFrameBuffer* buffer) override {
        // Allocates only when a frame needs more room, so equal sizes reuse one buffer (1920 x
        // 1080 takes 8,294,400 bytes). The sink owns the pixels; the pointer handed out holds
        // until the next resize.
        pixels_.resize(static_cast<std::size_t>(width) * height * 4);
        *buffer = {pixels_.data(), width * 4, width, height};
        return true;
    }
    void Present(const VideoFrameBuffer&, std::int64_t) override { ++frames; }
    int frames = 0;

private:
    std::vector<std::uint8_t> pixels_;
};

// Plays the clip to its end; the main thread runs the event loop meanwhile. Gives the frames decoded.
double Play(const std::string& clip, IVideoSink* sink, int* decoded) {
    std::atomic<bool> done{false};
    std::atomic<int> frames{0};
    // Declared after the flag and the counter, so it is destroyed before them; its callbacks hold
    // references to both.
    MediaPlayer player;
    player.SetVideoSink(sink);
    player.SetDecodedFrameHook([&](const AVFrame&) { frames.fetch_add(1); });
    player.MediaEnded.Add([&] { done = true; });
    // A failure must end the wait too, or a clip that cannot be played would keep the loop below
    // running forever.
    player.MediaFailed.Add([&](const MediaPlayerFailedEventArgs&) { done = true; });
    // The clock starts before SetSource, so opening the clip counts in the time of either sink.
    auto start = Clock::now();
    player.SetSource(clip);
    player.Play();
    while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    double seconds = Seconds(Clock::now() - start);
    *decoded = frames.load();
    return seconds;
}

// The peak resident memory since the last reset, in KiB.
long PeakKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Skips the six characters of the label; atol passes over blanks and stops at the unit, so
        // "VmHWM:  51200 kB" gives 51200.
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The temporary stream closes at the end of the statement, so the write is out before the caller
// reads its base.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 6;
    QGuiApplication app(argc, argv);
    auto folder = std::filesystem::temp_directory_path() / ("rivulo-viewer-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string clip = (folder / "clip1080.mkv").string();
    // At 25 frames a second the default 6 seconds make 150 frames. The quotes keep a path with
    // spaces in one argument.
    std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -t " + std::to_string(seconds) +
                       " -c:v libx264 -preset veryfast -f matroska '" + clip + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }

    // 1. The Qt video sink.
    double bestNull = 1e9, bestQt = 1e9;
    int nullFrames = 0, qtFrames = 0;
    int shown = 0;
    // The sinks take turns, so a slow spell of the machine is less likely to hit just one of them;
    // the shortest time of each is kept.
    for (int run = 0; run < 3; ++run) {
        NullSink null;
        bestNull = std::min(bestNull, Play(clip, &null, &nullFrames));
        QVideoSink target;
        int presented = 0;
        QObject::connect(&target, &QVideoSink::videoFrameChanged, [&](const QVideoFrame&) { ++presented; });
        Orvel::UI::Viewer::Helper::QtVideoSink qt(&target, false);
        bestQt = std::min(bestQt, Play(clip, &qt, &qtFrames));
        // Handles events still queued when Play returned, so that frames waiting there are
        // counted.
        QCoreApplication::processEvents();
        shown = presented;
    }
    std::printf("1. 1080p x264, %d frames, best of 3\n", nullFrames);
    // The count comes from the last run and the time from the fastest; they fit together because
    // each run plays the same clip.
    std::printf("   null sink:   %.1f frames/s\n", nullFrames / bestNull);
    std::printf("   QtVideoSink: %.1f frames/s (%d set on the QVideoSink in the last run)\n", qtFrames / bestQt, shown);
    std::printf("   ratio: %.2f (aim >= 0.9)\n", (qtFrames / bestQt) / (nullFrames / bestNull));

    // 2. A large picture at window size.
    QImage picture(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) row[x] = qRgb(x % 256, y % 256, (x ^ y) % 256);
    }
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPG", 90);
    }
    // Frees the 96,000,000 bytes of pixels (6000 x 4000 x 4) before any base is read.
    picture = QImage();
    double bestFit = 1e9, bestFull = 1e9;
    long fitPeak = 0, fullPeak = 0;
    for (int run = 0; run < 3; ++run) {
        ResetPeak();
        long base = PeakKib();
        auto start = Clock::now();
        QImage fitted = Orvel::UI::Viewer::Helper::Imaging::DecodePicture(jpeg, QSizeF(1280, 800), 1.0f, false);
        bestFit = std::min(bestFit, Seconds(Clock::now() - start));
        // Growth over the base is what counts, and the largest of the runs is kept, while for time
        // it is the smallest.
        fitPeak = std::max(fitPeak, PeakKib() - base);
        // Released before the next base is read, so the full decode starts without the fitted
        // picture in memory.
        fitted = QImage();
        ResetPeak();
        base = PeakKib();
        start = Clock::now();
        QImage full = QImage::fromData(jpeg, "JPG").convertToFormat(QImage::Format_ARGB32);
        bestFull = std::min(bestFull, Seconds(Clock::now() - start));
        fullPeak = std::max(fullPeak, PeakKib() - base);
    }
    std::printf("2. 6000 x 4000 JPEG (%lld KiB) at 1280 x 800, best of 3\n", static_cast<long long>(jpeg.size() / 1024));
    std::printf("   fitted: %.1f ms, peak +%ld KiB; full decode: %.1f ms, peak +%ld KiB\n", bestFit * 1e3, fitPeak,
                bestFull * 1e3, fullPeak);
    // Below 1 means the fitted decode is cheaper: 40 ms against 100 ms gives 0.40. A full peak of
    // 0 prints 0.00 instead of dividing by zero.
    std::printf("   ratio: time %.2f, memory %.2f (aim <= 0.5)\n", bestFit / bestFull,
                fullPeak > 0 ? static_cast<double>(fitPeak) / static_cast<double>(fullPeak) : 0.0);

    // 3. The equalizer.
    Rivulo::Platform::Media::Ref<Tonwell::Manager> manager(new Tonwell::Manager());
    std::vector<Tonwell::NodeEQ> nodes;
    for (double f : {60.0, 170.0, 310.0, 600.0, 1000.0, 3000.0, 6000.0, 12000.0, 14000.0, 16000.0}) nodes.push_back({f, 4.8, 3.4});
    manager->SetNodes(nodes);
    manager->SetIsSwitchOn(true);
    Tonwell::Equalizer eq(48000, 2);
    // The equalizer gets a raw pointer; the manager is declared first and so outlives it.
    eq.SetManager(manager.Get());
    const int audioSeconds = 60;
    std::vector<float> block(2 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
    auto start = Clock::now();
    // 2,880,000 frames in steps of 1024 take 2813 calls, the last running 512 frames past the
    // minute.
    for (long done = 0; done < 48000L * audioSeconds; done += 1024) eq.Process(block.data(), 1024);
    double spent = Seconds(Clock::now() - start);
    std::printf("3. equalizer, 10 bands, 48 kHz stereo: %.1f ms for %d s of audio: %.3f %% of a core (aim < 1 %%)\n",
                spent * 1e3, audioSeconds, spent / audioSeconds * 100);

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
