#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/media_player/MediaPlayer.h"
#include "platform/media_player/tests/MediaFixtures.h"
#include "tests/support/Waits.h"

namespace Rivulo::Platform::Media::Playback {
namespace {

using namespace Testing;
using namespace std::chrono_literals;

TEST(AudioTrackThreadedTest, SwitchingTheTrackChangesTheToneAndKeepsThePosition) {
    std::string path = TwoTones();
    HoldingAudioSink sink(20'000'000);
    Journal journal;
    MediaPlayer player;
    journal.Follow(player);
    player.AudioTrackChanged.Add([&] { journal.Add("AudioTrackChanged"); });
    player.SetAudioSink(&sink);
    // None before a source has opened (the opening runs at once on the player's own thread).
    EXPECT_EQ(player.SelectedAudioTrack(), -1);
    player.SetSource(path);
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
    // The held block is the last one played: the position reaches it and stays there.
    ASSERT_TRUE(Rivulo::Testing::Eventually([&] { return player.Position() >= 2s; }));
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
