/*
 * Plays the same two-tone clip at several rates into a sink that keeps a sample count and a
 * measured frequency, then compares each run with the one at normal speed. A further test checks
 * how a player limits the rate it is given and how a slow rate is split into tempo factors.
 */
#include <gtest/gtest.h>

#include "platform/media_player/MediaPlayer.h"
#include "platform/media_player/detail/TempoFilter.h"
#include "platform/media_player/tests/MediaFixtures.h"

namespace Rivulo::Platform::Media::Playback {
namespace {

using namespace Testing;

struct Played {
    std::size_t samples;
    double frequency;
};

// The sink and the journal are declared before the player, so they are destroyed after it. The
// rate is set before the source, so the whole clip plays at it, and the wait for MediaEnded comes
// before the sink is read.
Played PlayAt(double rate) {
    HoldingAudioSink sink;
    Journal journal;
    MediaPlayer player;
    journal.Follow(player);
    player.SetAudioSink(&sink);
    player.SetPlaybackRate(rate);
    player.SetSource(TwoTones());
    player.Play();
    EXPECT_TRUE(journal.WaitFor("MediaEnded")) << rate;
    return {sink.Count(), sink.Frequency()};
}

TEST(PlaybackRateThreadedTest, AudioIsStretchedToTheRateWithItsPitchKept) {
    Played normal = PlayAt(1.0);
    // Stops the test when the baseline is too short, since every later length is compared with it.
    ASSERT_GT(normal.samples, 40000u * 3);
    EXPECT_NEAR(normal.frequency, 440, 440 * 0.02);
    for (double rate : {2.0, 0.25, 0.5, 1.5}) {
        Played played = PlayAt(rate);
        // Rate 2.0 should give half the samples of the normal run and 0.25 four times as many,
        // within two percent.
        double expected = static_cast<double>(normal.samples) / rate;
        EXPECT_NEAR(static_cast<double>(played.samples), expected, expected * 0.02) << rate;
        EXPECT_NEAR(played.frequency, 440, 440 * 0.02) << rate;
    }
}

TEST(PlaybackRateThreadedTest, RatesAreClampedToTheSupportedRange) {
    MediaPlayer player;
    EXPECT_EQ(player.PlaybackRate(), 1.0);
    player.SetPlaybackRate(3.0);
    EXPECT_EQ(player.PlaybackRate(), 2.0);
    player.SetPlaybackRate(0.1);
    EXPECT_EQ(player.PlaybackRate(), 0.25);
    // The rate before this call is also the lower limit, so 0.25 fits both a NaN that is ignored
    // and one that is clamped down.
    player.SetPlaybackRate(std::nan(""));
    EXPECT_EQ(player.PlaybackRate(), 0.25);
    EXPECT_TRUE(MediaPlayer::IsSupportedPlaybackRateRange(0.25, 2.0));
    EXPECT_FALSE(MediaPlayer::IsSupportedPlaybackRateRange(0.1, 2.0));
    EXPECT_FALSE(MediaPlayer::IsSupportedPlaybackRateRange(0.5, 4.0));
    EXPECT_FALSE(MediaPlayer::IsSupportedPlaybackRateRange(2.0, 1.0));
    // Slow rates are chains of factors atempo takes.
    EXPECT_EQ(detail::TempoFilter::Chain(0.25), (std::vector<double>{0.5, 0.5}));
    // The factors multiply to the rate: 0.5 * 0.6 = 0.3.
    EXPECT_EQ(detail::TempoFilter::Chain(0.3), (std::vector<double>{0.5, 0.6}));
    EXPECT_EQ(detail::TempoFilter::Chain(2.0), (std::vector<double>{2.0}));
    EXPECT_TRUE(detail::TempoFilter::Chain(1.0).empty());
}

}  // namespace
}  // namespace Rivulo::Platform::Media::Playback
