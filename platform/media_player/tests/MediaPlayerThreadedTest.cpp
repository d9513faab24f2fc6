/*
 * Runs whole MediaPlayer sessions on real clips, from SetSource to MediaEnded or MediaFailed, and
 * checks what came out. The player's events go into a Journal and its frames and samples into
 * recording sinks, which are unpaced. The test thread waits on the journal or on a condition
 * variable before it reads results, because the player works on its own threads. Journals, sinks
 * and hooks are attached before SetSource, so nothing from the open is missed. Effects are found
 * by class name in the process-wide factory table, and a test that registers one removes it again.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/media_player/MediaPlayer.h"
#include "platform/media_player/tests/InvertEffect.h"
#include "platform/media_player/tests/MediaFixtures.h"

namespace Rivulo::Platform::Media::Playback {
namespace {

using namespace Testing;
using namespace std::chrono_literals;

struct Clip {
    const char* name;
    std::string (MediaFiles::*make)();
};

// The table holds member pointers, not paths, so a clip is made only when a test asks for it.
const Clip kClips[] = {{"x264/AAC .mp4", &MediaFiles::Mp4}, {"mpeg4/MP3 .avi", &MediaFiles::Avi}};

TEST(MediaPlayerThreadedTest, EveryFrameReachesTheSinkInOrderWithEvents) {
    for (const auto& clip : kClips) {
        SCOPED_TRACE(clip.name);
        std::string path = (MediaFiles::Get().*clip.make)();
        int expected = MediaFiles::CountFrames(path);
        // A clip has about 4 s × 25 = 100 frames. CountFrames gives 0 when ffprobe prints no
        // number, and this check stops such a count from matching an empty sink.
        ASSERT_GT(expected, 90);

        Journal journal;
        RecordingVideoSink sink;
        RecordingAudioSink audio;
        std::atomic<int> decoded{0};
        MediaPlayer player;
        journal.Follow(player);
        player.SetVideoSink(&sink);
        player.SetAudioSink(&audio);
        player.SetDecodedFrameHook([&](const AVFrame&) { decoded.fetch_add(1); });
        player.SetSource(path);
        player.Play();
        ASSERT_TRUE(journal.WaitFor("MediaEnded"));
        auto times = sink.Times();
        EXPECT_EQ(static_cast<int>(times.size()), expected);
        EXPECT_EQ(decoded.load(), expected);
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_NEAR(static_cast<double>(player.NaturalDuration().count()) / 1e9, 4.0, 0.1);
        auto entries = journal.Entries();
        // A read that waits (under a slow build) shows Buffering between two Playings; the journal
        // reads the state when its handler runs, so the Buffering may already be over: drop it and
        // the repeated neighbour it leaves.
        std::erase(entries, std::string("state Buffering"));
        entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
        // An open that ends before Play() reaches the player shows it paused first: both orders are right.
        if (entries.size() > 3 && entries[1] == "MediaOpened" && entries[2] == "state Paused" &&
            entries[3] == "state Playing") {
            entries.erase(entries.begin() + 2);
        }
        // The state turns to Paused before MediaEnded is raised, so a handler of that event
        // already finds the player paused.
        std::vector<std::string> expectedEvents{"state Opening", "MediaOpened", "state Playing", "state Paused",
                                                "MediaEnded"};
        EXPECT_EQ(entries, expectedEvents);
        auto tracks = player.AudioTracks();
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0].DecoderStatus, MediaDecoderStatus::FullySupported);
        // The 440 Hz sine at 44.1 kHz, give or take the codec's priming and padding.
        EXPECT_EQ(audio.Rate(), 44100);
        EXPECT_EQ(audio.Channels(), 1);
        // 4 s at 44100 Hz is 176400 sample frames; the margin of 3000 is about 68 ms.
        EXPECT_NEAR(static_cast<double>(audio.Frames()), 4 * 44100.0, 3000.0);
        EXPECT_GT(audio.Peak(), 0.05f);
    }
}

// The sinks are kept for both runs. The video sink adds up over them, so the total is twice the
// clip's count.
TEST(MediaPlayerThreadedTest, PlayAfterTheEndReplaysFromTheStartAndMuteSilences) {
    std::string path = MediaFiles::Get().Avi();
    int expected = MediaFiles::CountFrames(path);
    Journal journal;
    RecordingVideoSink sink;
    RecordingAudioSink audio;
    MediaPlayer player;
    journal.Follow(player);
    player.SetVideoSink(&sink);
    player.SetAudioSink(&audio);
    player.SetSource(path);
    player.Play();
    ASSERT_TRUE(journal.WaitFor("MediaEnded"));
    EXPECT_GT(audio.Peak(), 0.05f);
    player.SetIsMuted(true);
    // A volume above the range is clamped to 1.0, and the mute set before it must still hold.
    player.SetVolume(7.0);
    EXPECT_EQ(player.Volume(), 1.0);
    player.Play();
    ASSERT_TRUE(journal.WaitFor("MediaEnded", 2));
    EXPECT_EQ(static_cast<int>(sink.Times().size()), 2 * expected);
    // The audio sink keeps the loudest sample until a flush, so a peak of zero also needs a Flush
    // between the two runs. More than a second of frames shows that muting writes silence instead
    // of stopping the audio.
    EXPECT_GT(audio.Frames(), 44100);
    EXPECT_EQ(audio.Peak(), 0.0f);
    EXPECT_EQ(player.CurrentState(), MediaPlaybackState::Paused);
}

TEST(MediaPlayerThreadedTest, AnInProcessEffectSeesEveryFrameAndItsOutputIsPresented) {
    std::string path = MediaFiles::Get().Mp4();
    int expected = MediaFiles::CountFrames(path);
    RecordingVideoSink plainSink;
    {
        Journal journal;
        MediaPlayer player;
        journal.Follow(player);
        player.SetVideoSink(&plainSink);
        player.SetSource(path);
        player.Play();
        ASSERT_TRUE(journal.WaitFor("MediaEnded"));
    }
    // The reference is held here so that the frame counter can still be read after the factory is
    // unregistered.
    auto factory = MakeRef<InvertFactory>();
    RegisterActivationFactory("Rivulotest.Invert", factory.Get());
    // A bottom-up sink: the last effect writes through a negative pitch.
    RecordingVideoSink sink(nullptr, true, true);
    Journal journal;
    MediaPlayer player;
    journal.Follow(player);
    player.SetVideoSink(&sink);
    player.AddVideoEffect("Rivulotest.Invert", false, nullptr);
    player.AddVideoEffect("Rivulotest.Missing", true, nullptr);  // optional: skipped
    player.SetSource(path);
    player.Play();
    ASSERT_TRUE(journal.WaitFor("MediaEnded"));
    RegisterActivationFactory("Rivulotest.Invert", nullptr);
    EXPECT_EQ(factory->frames.load(), expected);
    EXPECT_EQ(static_cast<int>(sink.Times().size()), expected);
    auto plain = plainSink.FirstFrame();
    auto inverted = sink.FirstFrameTopDown();
    ASSERT_EQ(plain.size(), inverted.size());
    ASSERT_FALSE(plain.empty());
    int wrong = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Three of a pixel's four bytes are inverted and the fourth is kept: 16 becomes 239.
        // Mismatches are counted, so a bad frame gives one failure and not one for each byte.
        std::uint8_t want = i % 4 == 3 ? plain[i] : static_cast<std::uint8_t>(255 - plain[i]);
        if (inverted[i] != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

// One player is opened twenty times, each time with a fresh property set, to give a race between
// filling the set and raising MediaOpened many chances to show.
TEST(MediaPlayerThreadedTest, EffectsAreInTheirPropertySetsWhenMediaOpenedIsRaised) {
    auto factory = MakeRef<AnnouncingFactory>();
    RegisterActivationFactory("Rivulotest.Announcing", factory.Get());
    std::string path = MediaFiles::Get().Mp4();
    MediaPlayer player;
    std::mutex mutex;
    std::condition_variable changed;
    Ref<IPropertySet> current;
    std::vector<bool> found;  // per open: was the effect in the set when MediaOpened came
    player.MediaOpened.Add([&] {
        std::lock_guard lock(mutex);
        bool has = false;
        found.push_back(current && SUCCEEDED(current->HasKey("captivo", &has)) && has);
        changed.notify_all();
    });
    for (std::size_t open = 1; open <= 20; ++open) {
        Ref<IPropertySet> set;
        ASSERT_EQ(CreatePropertySet(set.Put()), S_OK);
        {
            // The set is swapped before SetSource, under the lock the event handler takes, so the
            // handler looks into the set of the open it reports.
            std::lock_guard lock(mutex);
            current = set;
        }
        player.RemoveAllEffects();
        player.AddVideoEffect("Rivulotest.Announcing", false, set.Get());
        player.SetSource(path);
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so an event that came before this wait is not
        // lost.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return found.size() == open; }));
    }
    player.Unload();
    RegisterActivationFactory("Rivulotest.Announcing", nullptr);
    EXPECT_EQ(found, std::vector<bool>(20, true));
}

// The clip is played once plain and once through the effect. The peak must halve while the number
// of sample frames stays the same.
TEST(MediaPlayerThreadedTest, AudioEffectsGetFloatSamples) {
    std::string path = MediaFiles::Get().Avi();
    RecordingAudioSink plain;
    RecordingAudioSink halved;
    RegisterActivationFactory("Rivulotest.Halve", MakeRef<HalveFactory>().Get());
    for (RecordingAudioSink* sink : {&plain, &halved}) {
        Journal journal;
        MediaPlayer player;
        journal.Follow(player);
        player.SetAudioSink(sink);
        if (sink == &halved) player.AddAudioEffect("Rivulotest.Halve", false, nullptr);
        player.SetSource(path);
        player.Play();
        ASSERT_TRUE(journal.WaitFor("MediaEnded"));
    }
    RegisterActivationFactory("Rivulotest.Halve", nullptr);
    EXPECT_GT(plain.Peak(), 0.05f);
    EXPECT_NEAR(halved.Peak(), plain.Peak() / 2, 0.002);
    EXPECT_EQ(halved.Frames(), plain.Frames());
}

// The second argument marks an effect as optional. With false, a class name without a factory
// fails the media instead of being skipped.
TEST(MediaPlayerThreadedTest, MissingRequiredEffectFailsTheMedia) {
    Journal journal;
    RecordingVideoSink sink;
    MediaPlayer player;
    journal.Follow(player);
    player.SetVideoSink(&sink);
    player.AddVideoEffect("Rivulotest.Missing", false, nullptr);
    player.SetSource(MediaFiles::Get().Mp4());
    player.Play();
    EXPECT_TRUE(journal.WaitFor("MediaFailed 0"));
}

TEST(MediaPlayerThreadedTest, SeekingToTwoSecondsShowsTheFrameAtTwoSecondsNext) {
    std::string path = MediaFiles::Get().Mp4();
    Journal journal;
    RecordingVideoSink sink(&journal);
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    int presented = 0;
    // Hold the pipeline inside the tenth frame's Present, seek, then let it go.
    sink.SetGate([&] {
        // The sink logs a frame and drops its own lock before it calls the gate. The tenth frame
        // is thus in the journal while the pipeline is held, and the sink can still be read. Later
        // frames pass straight through.
        std::unique_lock lock(mutex);
        if (++presented != 10) return;
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    MediaPlayer player;
    journal.Follow(player);
    player.SetVideoSink(&sink);
    player.SetSource(path);
    player.Play();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return held; }));
    }
    // The pipeline is still blocked in Present and is released only below, so this call must
    // return without waiting for it.
    player.SetPosition(2s);
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    ASSERT_TRUE(journal.WaitFor("SeekCompleted"));
    ASSERT_TRUE(journal.WaitFor("MediaEnded"));
    auto entries = journal.Entries();
    auto seek = std::find(entries.begin(), entries.end(), "SeekCompleted");
    ASSERT_NE(seek, entries.end());
    auto next = std::find_if(seek, entries.end(), [](const std::string& e) { return e.rfind("frame ", 0) == 0; });
    ASSERT_NE(next, entries.end());
    // Times are in 100-ns units, so 2 s is 20000000. At 25 frames per second that is exactly the
    // start of frame 50, counting from 0.
    EXPECT_EQ(*next, "frame 20000000");
    // Frames before the seek stopped at the tenth; none between it and the target were shown.
    int before = static_cast<int>(std::count_if(entries.begin(), seek, [](const std::string& e) {
        return e.rfind("frame ", 0) == 0;
    }));
    EXPECT_EQ(before, 10);
    // The last frame starts at 99 × 40 ms = 3960 ms, so playback went on to the end after the
    // seek.
    EXPECT_GE(player.Position(), 3900ms);
}

TEST(MediaPlayerThreadedTest, AConcatenationListInsideTheMediaOpensNoOtherFile) {
    // The list names a clip beside it, relative to where the player runs.
    std::string clip = MediaFiles::Get().Mp4();
    std::string list = MediaFiles::Get().PrivatePath("list.ffconcat");
    // The temporary stream closes at the end of this statement, so the list is fully written
    // before the player opens it.
    std::ofstream(list) << "ffconcat version 1.0\nfile '" << std::filesystem::path(clip).filename().string() << "'\n";
    auto previous = std::filesystem::current_path();
    // From this folder the name in the list would resolve, so the failure cannot be blamed on a
    // missing clip.
    std::filesystem::current_path(std::filesystem::path(clip).parent_path());
    Journal journal;
    RecordingVideoSink sink;
    MediaPlayer player;
    journal.Follow(player);
    player.SetVideoSink(&sink);
    player.SetSource(list);
    player.Play();
    // The outcome is kept and checked later, so that a failure still unloads the player and
    // restores the working directory, which the whole process shares.
    bool failed = journal.WaitFor("MediaFailed 4");
    player.Unload();
    std::filesystem::current_path(previous);
    EXPECT_TRUE(failed) << ::testing::PrintToString(journal.Entries());
    EXPECT_TRUE(sink.Times().empty());
}

TEST(MediaPlayerThreadedTest, ATextFileIsNotSupported) {
    std::string path = MediaFiles::Get().PrivatePath("notes.txt");
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 200; ++i) std::fputs("These are plain notes, not a film.\n", f);
        std::fclose(f);
    }
    // A file of 7000 bytes of text and a path that does not exist must end in the same error, with
    // no MediaOpened before it.
    for (const std::string& source : {path, MediaFiles::Get().PrivatePath("missing.mp4")}) {
        Journal journal;
        MediaPlayer player;
        journal.Follow(player);
        player.SetSource(source);
        player.Play();
        ASSERT_TRUE(journal.WaitFor("MediaFailed 4")) << source;
        EXPECT_EQ(player.CurrentState(), MediaPlaybackState::None);
        auto entries = journal.Entries();
        EXPECT_EQ(std::count(entries.begin(), entries.end(), "MediaOpened"), 0);
    }
}

}  // namespace
}  // namespace Rivulo::Platform::Media::Playback
