// Plays a 1080p x264 clip unpaced into a sink that only takes the frames, and compares the frame
// rate with `ffmpeg -i clip.mp4 -pix_fmt bgra -f null -` on the same clip, in the same run.
//
//   rivulo_media_bench [seconds of clip, default 8] [runs, default 3]

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/media_player/MediaPlayer.h"

using namespace Rivulo::Platform::Media::Playback;
using Clock = std::chrono::steady_clock;

namespace {

// Measures player decode throughput against the ffmpeg command line. The main function encodes a
// test clip, then alternates RunFfmpeg and RunPlayer on it and keeps the shortest time of each. In
// RunPlayer the player writes its pictures into the one buffer of NullSink, which counts them, and
// the ended or failed event wakes the waiting thread. The exit status is 0 only when the last run
// presented as many frames as the clip should hold.
class NullSink final : public IVideoSink {
public:
    bool Paced() const override { return false; }
    bool AcquireFrame(int width, int height, VideoFrameBuffer* buffer) override {
        // Storage changes only when the picture size does, so a steady clip reuses one block:
        // 1920x1080 needs 8,294,400 bytes with rows of 7,680. The cast comes first so that the
        // product is computed in size_t.
        pixels_.resize(static_cast<std::size_t>(width) * height * 4);
        *buffer = {pixels_.data(), width * 4, width, height};
        return true;
    }
    void Present(const VideoFrameBuffer&, std::int64_t) override { ++frames; }
    int frames = 0;

private:
    std::vector<std::uint8_t> pixels_;
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double RunFfmpeg(const std::string& clip) {
    auto start = Clock::now();
    std::string command = "ffmpeg -nostdin -v error -i '" + clip + "' -pix_fmt bgra -f null - 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    return Seconds(Clock::now() - start);
}

double RunPlayer(const std::string& clip, int* frames) {
    // Locals are destroyed in reverse order, so the player goes before the sink, mutex and
    // condition variable that it and its handlers refer to.
    NullSink sink;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    MediaPlayer player;
    player.SetVideoSink(&sink);
    auto finish = [&] {
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    };
    // Both handlers are attached before SetSource, so even an early end or failure is seen. The
    // wait below has no time limit, so a failure has to end it too.
    player.MediaEnded.Add(finish);
    player.MediaFailed.Add([&](const MediaPlayerFailedEventArgs&) { finish(); });
    auto start = Clock::now();
    player.SetSource(clip);
    player.Play();
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done; });
    }
    double seconds = Seconds(Clock::now() - start);
    *frames = sink.frames;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 8;
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    auto folder = std::filesystem::temp_directory_path() / ("rivulo-media-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string clip = (folder / "clip1080.mp4").string();
    std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -f lavfi -i sine -t " +
                       std::to_string(seconds) + " -c:v libx264 -preset veryfast -c:a aac '" + clip + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }
    // The clip is generated at 25 frames a second, so the default 8 seconds give 200 frames.
    int frames = seconds * 25;
    double bestFfmpeg = 1e9;
    double bestPlayer = 1e9;
    int played = 0;
    for (int i = 0; i < runs; ++i) {
        // Alternating the two spreads a busy spell of the machine over both, and the minimum drops
        // the runs it slowed.
        bestFfmpeg = std::min(bestFfmpeg, RunFfmpeg(clip));
        bestPlayer = std::min(bestPlayer, RunPlayer(clip, &played));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    double ffmpegRate = frames / bestFfmpeg;
    double playerRate = played / bestPlayer;
    std::printf("1080p x264, %d frames, best of %d\n", frames, runs);
    std::printf("ffmpeg -pix_fmt bgra -f null: %.1f frames/s\n", ffmpegRate);
    std::printf("player, unpaced null sink:    %.1f frames/s (%d frames)\n", playerRate, played);
    std::printf("ratio: %.2f (aim >= 0.9)\n", playerRate / ffmpegRate);
    return played == frames ? 0 : 2;
}
