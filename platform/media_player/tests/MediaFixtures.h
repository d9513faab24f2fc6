#pragma once

// Media files made by ffmpeg for the player's tests, and recording sinks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/media_player/MediaPlayer.h"

namespace Rivulo::Platform::Media::Playback::Testing {

inline std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    return output;
}

// A folder of 4-second clips: 320×240 at 25 frames per second with a sine tone. The clips are kept in
// the build tree, so that the tests' processes make each one once; a clip is written under a
// temporary name and renamed, so processes running side by side never see half a file.
class MediaFiles {
public:
    static MediaFiles& Get() {
        static MediaFiles files;
        return files;
    }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }
    // A file of this process only (removed at exit).
    std::string PrivatePath(const std::string& name) const {
        return (folder_ / (std::to_string(::getpid()) + "-" + name)).string();
    }

    // Makes name with the given codec arguments once.
    std::string Make(const std::string& name, const std::string& codecs, const std::string& video = "testsrc2=s=320x240:r=25",
                     int seconds = 4) {
        std::string path = Path(name);
        if (!std::filesystem::exists(path)) {
            std::filesystem::path file(path);
            std::string partial = (file.parent_path() / (".part-" + std::to_string(::getpid()) + "-" +
                                                          file.filename().string()))
                                      .string();
            std::string format = file.extension().string().substr(1);
            std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + video + " -f lavfi -i sine -t " +
                                  std::to_string(seconds) + " " + codecs + " -f " + (format == "mkv" ? "matroska" : format) +
                                  " '" + partial + "' 2>&1";
            std::string output = RunCommand(command);
            std::error_code error;
            std::filesystem::rename(partial, path, error);
            EXPECT_TRUE(std::filesystem::exists(path)) << command << "\n" << output;
        }
        return path;
    }
    std::string Mp4() { return Make("clip.mp4", "-c:v libx264 -preset ultrafast -c:a aac"); }
    std::string Avi() { return Make("clip.avi", "-c:v mpeg4 -c:a libmp3lame"); }
    std::string Mkv() { return Make("clip.mkv", "-c:v mpeg4 -c:a libmp3lame"); }

    static int CountFrames(const std::string& path) {
        std::string out = RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                     "stream=nb_read_frames -of csv=p=0 '" + path + "'");
        return std::atoi(out.c_str());
    }

private:
    MediaFiles() : folder_(RIVULO_MEDIA_FIXTURES) { std::filesystem::create_directories(folder_); }
    ~MediaFiles() {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
            if (entry.path().filename().string().rfind(std::to_string(::getpid()) + "-", 0) == 0) {
                std::filesystem::remove(entry.path(), ignored);
            }
        }
    }
    std::filesystem::path folder_;
};

// A log of what happened, in order, with waits on it.
class Journal {
public:
    void Add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    std::vector<std::string> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Waits until count entries equal what (a generous guard against a hang, not a timing).
    bool WaitFor(const std::string& what, int count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::count(entries_.begin(), entries_.end(), what) >= count;
        });
    }
    // Follows a player's events.
    void Follow(MediaPlayer& player) {
        player.CurrentStateChanged.Add([this, &player] { Add("state " + StateName(player.CurrentState())); });
        player.MediaOpened.Add([this] { Add("MediaOpened"); });
        player.MediaEnded.Add([this] { Add("MediaEnded"); });
        player.SeekCompleted.Add([this] { Add("SeekCompleted"); });
        player.MediaFailed.Add([this](const MediaPlayerFailedEventArgs& e) {
            Add("MediaFailed " + std::to_string(static_cast<int>(e.Error)));
        });
    }
    static std::string StateName(MediaPlaybackState state) {
        switch (state) {
        case MediaPlaybackState::None: return "None";
        case MediaPlaybackState::Opening: return "Opening";
        case MediaPlaybackState::Buffering: return "Buffering";
        case MediaPlaybackState::Playing: return "Playing";
        case MediaPlaybackState::Paused: return "Paused";
        }
        return "?";
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// An unpaced video sink that records each frame's time and a hash of its pixels.
class RecordingVideoSink final : public IVideoSink {
public:
    explicit RecordingVideoSink(Journal* journal = nullptr, bool hashing = true, bool bottomUp = false)
        : journal_(journal), hashing_(hashing), bottomUp_(bottomUp) {}

    bool Paced() const override { return false; }
    bool AcquireFrame(int width, int height, VideoFrameBuffer* buffer) override {
        pixels_.resize(static_cast<std::size_t>(width) * height * 4);
        // A bottom-up sink: row 0 is the last in memory.
        buffer->Scanline0 = bottomUp_ ? pixels_.data() + static_cast<std::size_t>(width) * 4 * (height - 1) : pixels_.data();
        buffer->Pitch = bottomUp_ ? -width * 4 : width * 4;
        buffer->Width = width;
        buffer->Height = height;
        return true;
    }
    // The first frame's rows, top first, whatever the sink's row order.
    std::vector<std::uint8_t> FirstFrameTopDown() const {
        std::lock_guard lock(mutex_);
        if (!bottomUp_ || first_.empty()) return first_;
        std::vector<std::uint8_t> rows(first_.size());
        std::size_t row = static_cast<std::size_t>(width_) * 4;
        std::size_t height = first_.size() / row;
        for (std::size_t y = 0; y < height; ++y) {
            std::copy_n(first_.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row), row,
                        rows.begin() + static_cast<std::ptrdiff_t>(y * row));
        }
        return rows;
    }
    void Present(const VideoFrameBuffer& buffer, std::int64_t time) override {
        std::uint64_t hash = 1469598103934665603ull;
        if (hashing_) {
            for (std::size_t i = 0; i < pixels_.size(); ++i) {
                hash = (hash ^ pixels_[i]) * 1099511628211ull;
            }
        }
        std::function<void()> gate;
        {
            std::lock_guard lock(mutex_);
            times_.push_back(time);
            hashes_.push_back(hash);
            if (first_.empty()) first_ = pixels_;
            width_ = buffer.Width;
            gate = gate_;
        }
        if (journal_ != nullptr) journal_->Add("frame " + std::to_string(time));
        if (gate) gate();
    }
    // Runs in Present after each frame (may block the pipeline).
    void SetGate(std::function<void()> gate) {
        std::lock_guard lock(mutex_);
        gate_ = std::move(gate);
    }
    std::vector<std::int64_t> Times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    std::vector<std::uint8_t> FirstFrame() const {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    Journal* journal_;
    bool hashing_;
    bool bottomUp_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> pixels_;
    std::vector<std::int64_t> times_;
    std::vector<std::uint64_t> hashes_;
    std::vector<std::uint8_t> first_;
    int width_ = 0;
    std::function<void()> gate_;
};

// An unpaced audio sink that counts sample frames and the loudest sample since the last flush.
class RecordingAudioSink final : public IAudioSink {
public:
    bool Paced() const override { return false; }
    void Write(const float* samples, int frames, int channels, int sampleRate, std::int64_t) override {
        std::lock_guard lock(mutex_);
        frames_ += frames;
        channels_ = channels;
        rate_ = sampleRate;
        for (int i = 0; i < frames * channels; ++i) peak_ = std::max(peak_, std::fabs(samples[i]));
    }
    void Flush() override {
        std::lock_guard lock(mutex_);
        frames_ = 0;
        peak_ = 0;
    }
    long Frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    float Peak() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }
    int Channels() const {
        std::lock_guard lock(mutex_);
        return channels_;
    }
    int Rate() const {
        std::lock_guard lock(mutex_);
        return rate_;
    }

private:
    mutable std::mutex mutex_;
    long frames_ = 0;
    int channels_ = 0;
    int rate_ = 0;
    float peak_ = 0;
};

// Records the first channel of the audio with each sample's time; holds the pull thread at the
// first block at or past `holdAt` (100-ns units) until Release.
class HoldingAudioSink final : public IAudioSink {
public:
    explicit HoldingAudioSink(std::int64_t holdAt = INT64_MAX) : holdAt_(holdAt) {}
    bool Paced() const override { return false; }
    void Write(const float* samples, int frames, int channels, int sampleRate, std::int64_t time) override {
        std::unique_lock lock(mutex_);
        rate_ = sampleRate;
        for (int i = 0; i < frames; ++i) blocks_.push_back({time + std::int64_t{i} * 10'000'000 / sampleRate, samples[i * channels]});
        if (!held_ && time >= holdAt_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
    }
    bool WaitHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // The tone's frequency from its zero crossings between two times, and the first time recorded
    // after `from` in the order the samples came.
    double FrequencyBetween(std::int64_t from, std::int64_t to, std::size_t startIndex = 0) const {
        std::lock_guard lock(mutex_);
        int crossings = 0;
        std::int64_t first = -1, last = -1;
        for (std::size_t i = startIndex + 1; i < blocks_.size(); ++i) {
            if (blocks_[i].time < from || blocks_[i].time > to) continue;
            if (first < 0) first = blocks_[i].time;
            last = blocks_[i].time;
            if ((blocks_[i - 1].value < 0) != (blocks_[i].value < 0)) ++crossings;
        }
        return last > first ? crossings / 2.0 / ((last - first) / 1e7) : 0;
    }
    // The tone's frequency over every sample recorded, counted in samples (not media time).
    double Frequency() const {
        std::lock_guard lock(mutex_);
        int crossings = 0;
        for (std::size_t i = 1; i < blocks_.size(); ++i) {
            if ((blocks_[i - 1].value < 0) != (blocks_[i].value < 0)) ++crossings;
        }
        return rate_ > 0 && !blocks_.empty() ? crossings / 2.0 / (static_cast<double>(blocks_.size()) / rate_) : 0;
    }
    std::size_t Count() const {
        std::lock_guard lock(mutex_);
        return blocks_.size();
    }
    std::int64_t TimeAt(std::size_t index) const {
        std::lock_guard lock(mutex_);
        return blocks_[index].time;
    }

private:
    struct Sample {
        std::int64_t time;
        float value;
    };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Sample> blocks_;
    std::int64_t holdAt_;
    int rate_ = 0;
    bool held_ = false;
    bool released_ = false;
};

// Two FLAC tracks of 4 seconds: 440 Hz, then 880 Hz.
inline std::string TwoTones() {
    std::string path = MediaFiles::Get().Path("two-tones.mkv");
    if (!std::filesystem::exists(path)) {
        std::string partial = MediaFiles::Get().PrivatePath("two-tones.mkv");
        RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=4 -f lavfi -i sine=f=880:d=4 -map 0 -map 1 "
                   "-c:a flac -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -f matroska '" + partial + "'");
        std::filesystem::rename(partial, path);
    }
    return path;
}

}  // namespace Rivulo::Platform::Media::Playback::Testing
