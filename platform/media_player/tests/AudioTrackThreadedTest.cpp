#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/media_player/MediaPlayer.h"
#include "platform/media_player/tests/MediaFixtures.h"

namespace Rivulo::Platform::Media::Playback {
namespace {

using namespace Testing;
using namespace std::chrono_literals;

// Records the first channel with the time of each block; holds the pull thread at the first block
// at or past `holdAt` (100-ns units) until Release.
class HoldingAudioSink final : public IAudioSink {
public:
    explicit HoldingAudioSink(std::int64_t holdAt) : holdAt_(holdAt) {}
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
        return changed_.wait_for(lock, 30s, [&] { return held_; });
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

std::string TwoTones() {
    std::string path = MediaFiles::Get().Path("two-tones.mkv");
    if (!std::filesystem::exists(path)) {
        std::string partial = MediaFiles::Get().PrivatePath("two-tones.mkv");
        RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=4 -f lavfi -i sine=f=880:d=4 -map 0 -map 1 "
                   "-c:a flac -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -f matroska '" + partial + "'");
        std::filesystem::rename(partial, path);
    }
    return path;
}

TEST(AudioTrackThreadedTest, SwitchingTheTrackChangesTheToneAndKeepsThePosition) {
    std::string path = TwoTones();
    HoldingAudioSink sink(20'000'000);
    Journal journal;
    MediaPlayer player;
    journal.Follow(player);
    player.AudioTrackChanged.Add([&] { journal.Add("AudioTrackChanged"); });
    player.SetAudioSink(&sink);
    player.SetSource(path);
    EXPECT_EQ(player.SelectedAudioTrack(), -1);
    player.Play();
    ASSERT_TRUE(journal.WaitFor("MediaOpened"));
    auto tracks = player.AudioTracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[1].Language, "fra");
    EXPECT_EQ(player.SelectedAudioTrack(), 0);
    EXPECT_TRUE(player.VideoTracks().empty());

    // Held at two seconds: paused there, then switched.
    ASSERT_TRUE(sink.WaitHeld());
    player.Pause();
    sink.Release();
    ASSERT_TRUE(journal.WaitFor("state Paused", 1));
    auto before = player.Position();
    EXPECT_GE(before, 1900ms);
    EXPECT_LE(before, 2300ms);
    player.SetSelectedAudioTrack(1);
    ASSERT_TRUE(journal.WaitFor("AudioTrackChanged"));
    EXPECT_EQ(player.SelectedAudioTrack(), 1);
    EXPECT_EQ(player.Position(), before);
    EXPECT_EQ(player.CurrentState(), MediaPlaybackState::Paused);
    const std::size_t switchedAt = sink.Count();
    player.Play();
    ASSERT_TRUE(journal.WaitFor("MediaEnded"));

    // The first track up to the switch, the second from the position on.
    EXPECT_NEAR(sink.FrequencyBetween(0, 18'000'000), 440, 440 * 0.02);
    ASSERT_GT(sink.Count(), switchedAt);
    EXPECT_GE(sink.TimeAt(switchedAt) + 1'000'000, std::chrono::duration_cast<std::chrono::nanoseconds>(before).count() / 100);
    EXPECT_NEAR(sink.FrequencyBetween(sink.TimeAt(switchedAt), 40'000'000, switchedAt), 880, 880 * 0.02);
    // Only one MediaOpened: the switch is no new media.
    auto entries = journal.Entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "MediaOpened"), 1);

    // The track already playing and tracks out of range change nothing.
    player.SetSelectedAudioTrack(1);
    player.SetSelectedAudioTrack(2);
    player.SetSelectedAudioTrack(-1);
    EXPECT_EQ(player.SelectedAudioTrack(), 1);
    entries = journal.Entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "AudioTrackChanged"), 1);
}

TEST(AudioTrackThreadedTest, VideoTracksCarryTheirDecoderStatus) {
    Journal journal;
    MediaPlayer player;
    journal.Follow(player);
    player.SetSource(MediaFiles::Get().Mp4());
    ASSERT_TRUE(journal.WaitFor("MediaOpened"));
    auto videos = player.VideoTracks();
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0].Codec, "h264");
    EXPECT_EQ(videos[0].DecoderStatus, MediaDecoderStatus::FullySupported);
    EXPECT_EQ(player.AudioTracks().size(), 1u);
    EXPECT_EQ(player.SelectedAudioTrack(), 0);
}

}  // namespace
}  // namespace Rivulo::Platform::Media::Playback
