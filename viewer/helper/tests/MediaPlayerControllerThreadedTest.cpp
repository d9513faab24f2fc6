#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/media/ICaptivo.h"
#include "platform/media/PropertySet.h"
#include "platform/media_player/tests/MediaFixtures.h"
#include "tests/support/TempDir.h"
#include "viewer/helper/MediaPlayerController.h"

#include <sys/stat.h>

using namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl;
namespace Media = Rivulo::Platform::Media;
namespace Playback = Rivulo::Platform::Media::Playback;
using Media::Ref;
using Playback::Testing::Journal;
using Playback::Testing::MediaFiles;
using Playback::Testing::RecordingVideoSink;
using Button = MediaControls::SystemMediaTransportControlsButton;

namespace {

// Records each request with the kind of track in front, so a test can tell audio from video by the
// prefix alone. The controller is given a plain pointer, so every test declares its Owner before
// the controller and thereby destroys it afterwards.
class Owner final : public IMediaPlayerControllerOwner {
public:
    void MessageUserInstallVideoCodec(const CodecPrompt& track) override { prompts.Add("video " + track.Codec); }
    void MessageUserInstallAudioCodec(const CodecPrompt& track) override { prompts.Add("audio " + track.Codec); }
    void OnError(std::exception_ptr) override { prompts.Add("error"); }
    Journal prompts;
};

// The subtitle effect's interface as the controller sees it in the effect's set.
class FakeCaptivo final : public Media::ICaptivo {
public:
    Media::HRESULT SetSrtSubtitles(std::span<const std::uint8_t> data) override {
        calls.push_back("srt " + std::string(data.begin(), data.end()));
        return Media::S_OK;
    }
    Media::HRESULT SetVobSubSubtitles(const std::string& idx, std::span<const std::uint8_t> sub,
                                      const std::string& index) override {
        // Only the size of the picture data is kept, beside the index text and the track's index,
        // which makes the entry a short string that can be compared.
        calls.push_back("vobsub " + idx + " " + std::to_string(sub.size()) + " " + index);
        return Media::S_OK;
    }
    Media::HRESULT RemoveSubtitles() override {
        calls.push_back("remove");
        return Media::S_OK;
    }
    std::vector<std::string> calls;
};

// Follows the controller's events, with the generation each one carried.
void Follow(MediaPlayerController& controller, Journal& journal, std::vector<std::uint64_t>* generations = nullptr) {
    auto add = [&](IMediaPlayerController::ControllerEvent& event, std::string name) {
        // name is captured by value because the handler is called long after add has returned; the
        // journal is captured by reference and has to exist whenever an event is raised.
        event.Add([&journal, generations, name](IMediaPlayerController&, const PlayerEventArgs& e) {
            if (generations != nullptr && name == "MediaOpened") generations->push_back(e.Generation);
            // An event with a bitrate is written with it, as in "PlaybackBitrateChanged 1500000";
            // others are the bare name.
            journal.Add(name + (e.Bitrate ? " " + std::to_string(*e.Bitrate) : ""));
        });
    };
    add(controller.MediaOpened, "MediaOpened");
    add(controller.MediaEnded, "MediaEnded");
    add(controller.UnsupportedSource, "UnsupportedSource");
    add(controller.SourceLinkExpired, "SourceLinkExpired");
    add(controller.VolumeChanged, "VolumeChanged");
    add(controller.IsMuteChanged, "IsMuteChanged");
    add(controller.PlaybackBitrateChanged, "PlaybackBitrateChanged");
}

// Before Load the getters answer with fixed defaults and the commands do nothing, so a view can
// use the controller without asking whether it is loaded. The two calls checked with EXPECT_THROW
// are the exceptions.
TEST(MediaPlayerControllerThreadedTest, WithoutLoadEverythingReadsItsDefaultAndDoesNothing) {
    Owner owner;
    MediaPlayerController controller(&owner);
    EXPECT_TRUE(controller.IsMuted());
    EXPECT_EQ(controller.Volume(), 0.0);
    EXPECT_EQ(controller.PlaybackRate(), 1.0);
    EXPECT_EQ(controller.Position(), IMediaPlayerController::Duration::zero());
    EXPECT_EQ(controller.GetCurrentState(), Playback::MediaPlaybackState::None);
    EXPECT_EQ(controller.GetAudioStreamCount(), 0);
    EXPECT_EQ(controller.GetAudioStreamLanguage(0), "");
    EXPECT_EQ(controller.GetTimedMetadataStreamCount(), 0);
    EXPECT_EQ(controller.GetTimedMetadataStreamType(0), TimedMetadataKind::Custom);
    // -1 stands for no subtitle track, while the audio index reads 0 even though there are no
    // audio streams.
    EXPECT_EQ(controller.SelectedSubtitlesTrackIndex(), -1);
    EXPECT_EQ(controller.SelectedAudioTrackIndex(), 0);
    EXPECT_FALSE(controller.IsSupportedPlaybackRateRange());
    EXPECT_TRUE(controller.GetAvailableBitrates().empty());
    EXPECT_FALSE(controller.IsBackgroundCapableMedia());
    // These two have no default to fall back on and throw std::logic_error, so a caller has to
    // Load first or catch it.
    EXPECT_THROW(controller.GetNaturalDurationTimeSpan(), std::logic_error);
    EXPECT_THROW(controller.SetPlaybackStatus(MediaControls::MediaPlaybackStatus::Playing), std::logic_error);
    controller.Stop();
    controller.Play();
    // A source given before Load isn't remembered for later either: the generation checked at the
    // end is still 0.
    controller.SetSource(MediaFiles::Get().Mp4());
    controller.SetVolume(0.5);
    EXPECT_FALSE(controller.SetSubtitlesSource(std::vector<std::uint8_t>{'x'}));
    EXPECT_EQ(controller.GetMediaPlayer(), nullptr);
    EXPECT_EQ(controller.SystemMediaControls(), nullptr);
    EXPECT_EQ(controller.SourceGeneration(), 0u);
}

TEST(MediaPlayerControllerThreadedTest, ASecondLoadUnloadsTheFirstPlayer) {
    Owner owner;
    MediaPlayerController controller(&owner);
    Journal journal;
    Follow(controller, journal);
    controller.Load();
    // A weak pointer, so that the test doesn't keep the player alive itself. That it has expired
    // after the second Load shows that the controller gave up its reference and nothing else holds
    // one.
    std::weak_ptr<Playback::MediaPlayer> first = controller.GetMediaPlayer();
    controller.SetSource(MediaFiles::Get().Mp4());
    controller.Play();
    ASSERT_TRUE(journal.WaitFor("MediaOpened"));
    controller.Load();
    EXPECT_TRUE(first.expired());
    ASSERT_NE(controller.GetMediaPlayer(), nullptr);
    // The new player starts empty: the source and the playback of the first one are not carried
    // over.
    EXPECT_EQ(controller.GetCurrentState(), Playback::MediaPlaybackState::None);
    // The transport controls outlive the players and have their buttons on.
    auto* controls = controller.SystemMediaControls();
    ASSERT_NE(controls, nullptr);
    for (auto b : {Button::FastForward, Button::Next, Button::Pause, Button::Play, Button::Previous, Button::Rewind}) {
        EXPECT_TRUE(controls->IsEnabled(b));
    }
    // Stop is left off, so pressing it doesn't reach the button handler.
    EXPECT_FALSE(controls->IsEnabled(Button::Stop));
    controller.Unload();
    EXPECT_EQ(controller.GetMediaPlayer(), nullptr);
    EXPECT_EQ(controller.SystemMediaControls(), controls);
}

TEST(MediaPlayerControllerThreadedTest, PlaysFilesAndAddressesAndMapsFailures) {
    Owner owner;
    RecordingVideoSink sink;
    MediaPlayerController controller(&owner, [&] {
        MediaPlayerController::Sinks sinks;
        // The sink lives on the test's stack, so the shared pointer gets a deleter that does
        // nothing. It is declared before the controller and is therefore still there when the
        // controller is destroyed.
        sinks.Video = std::shared_ptr<Playback::IVideoSink>(&sink, [](Playback::IVideoSink*) {});
        return sinks;
    });
    Journal journal;
    std::vector<std::uint64_t> generations;
    Follow(controller, journal, &generations);
    controller.Load();
    controller.SetSource("file://" + MediaFiles::Get().Mp4());
    controller.Play();
    ASSERT_TRUE(journal.WaitFor("MediaEnded"));
    // As many times were recorded as the file has frames, so playing to the end lost none and
    // repeated none.
    EXPECT_EQ(static_cast<int>(sink.Times().size()), MediaFiles::CountFrames(MediaFiles::Get().Mp4()));
    EXPECT_EQ(controller.GetAudioStreamCount(), 1);
    EXPECT_GT(controller.GetNaturalDurationTimeSpan(), std::chrono::seconds(3));

    // A network address has no player here; a file that is no media is not supported either.
    controller.SetSource("http://127.0.0.1:9/movie.mkv");
    ASSERT_TRUE(journal.WaitFor("UnsupportedSource", 1));
    auto text = MediaFiles::Get().PrivatePath("notes.txt");
    std::ofstream(text) << "no media here\n";
    controller.SetSource(text);
    ASSERT_TRUE(journal.WaitFor("UnsupportedSource", 2));
    controller.SetSource(MediaFiles::Get().Avi());
    // The second opening in this journal; the first came from the MP4. It also shows that a
    // rejected source doesn't keep the next one from playing.
    ASSERT_TRUE(journal.WaitFor("MediaOpened", 2));
    // Four sources were given, yet the last one opens as generation 3, so not every rejected
    // source takes a number. Code that compares generations can't count its SetSource calls
    // instead.
    EXPECT_EQ(generations, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(controller.SourceGeneration(), 3u);

    controller.SetVolume(0.25);
    controller.SetIsMuted(true);
    EXPECT_EQ(controller.Volume(), 0.25);
    EXPECT_TRUE(controller.IsMuted());
    EXPECT_TRUE(journal.WaitFor("VolumeChanged"));
    EXPECT_TRUE(journal.WaitFor("IsMuteChanged"));
    // A source that isn't supported is reported by the event alone; the owner gets neither a codec
    // prompt nor an error.
    EXPECT_TRUE(owner.prompts.Entries().empty());
}

TEST(MediaPlayerControllerThreadedTest, RateIsClampedToTheRangeAndLeftAloneWithoutOne) {
    Owner owner;
    MediaPlayerController controller(&owner);
    controller.Load();
    controller.SetPlaybackRate(3.0);
    EXPECT_EQ(controller.PlaybackRate(), 1.0);  // the range was never set
    controller.SetPlaybackRateRange(0.25, 2.0);
    EXPECT_TRUE(controller.IsSupportedPlaybackRateRange());
    // Within a supported range the rate is clamped, not refused: 3.0 becomes 2.0, and 0.1 below
    // becomes 0.25.
    controller.SetPlaybackRate(3.0);
    EXPECT_EQ(controller.PlaybackRate(), 2.0);
    controller.SetPlaybackRate(0.1);
    EXPECT_EQ(controller.PlaybackRate(), 0.25);
    controller.SetPlaybackRateRange(0.1, 4.0);  // beyond what the player plays
    // The refused range also takes away the earlier one. That is why 1.5, which 0.25 to 2.0 would
    // have allowed, is ignored below and the rate stays at 0.25.
    EXPECT_FALSE(controller.IsSupportedPlaybackRateRange());
    controller.SetPlaybackRate(1.5);
    EXPECT_EQ(controller.PlaybackRate(), 0.25);
}

TEST(MediaPlayerControllerThreadedTest, SubtitleTracksFromFilesGoToTheSubtitleEffectWhenSelected) {
    Owner owner;
    MediaPlayerController controller(&owner);
    Journal journal;
    Follow(controller, journal);
    controller.Load();
    Ref<Media::IPropertySet> set;
    ASSERT_EQ(Media::CreatePropertySet(set.Put()), Media::S_OK);
    // The set is handed over before the source, because the effect puts its interface into it when
    // the media opens.
    controller.AddVideoEffect(MediaPlayerController::kSubtitleEffectClassId, true, set.Get());
    controller.SetSource(MediaFiles::Get().Mp4());
    ASSERT_TRUE(journal.WaitFor("MediaOpened"));
    // The effect published itself at the open; a recording stand-in takes its place.
    Ref<FakeCaptivo> captivo(new FakeCaptivo());
    set->Insert("captivo", static_cast<Media::ICaptivo*>(captivo.Get()), nullptr);

    // Track 2 asked for before it exists comes on when it is added, once.
    controller.SetSelectedSubtitlesTrackIndex(2);
    EXPECT_EQ(controller.SelectedSubtitlesTrackIndex(), -1);
    auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    EXPECT_TRUE(controller.SetSubtitlesSource(bytes("first")));
    EXPECT_TRUE(controller.SetSubtitlesSource(bytes("second")));
    // The index text in the second argument makes this an image track, which goes to
    // SetVobSubSubtitles; tracks without it are text and go to SetSrtSubtitles.
    EXPECT_TRUE(controller.SetSubtitlesSource(bytes("sub-pictures"), bytes("id: en, index: 0")));
    EXPECT_EQ(controller.GetTimedMetadataStreamCount(), 3);
    EXPECT_EQ(controller.GetTimedMetadataStreamType(2), TimedMetadataKind::ImageSubtitle);
    EXPECT_TRUE(controller.IsTimedMetadataSubtitleType(0));
    EXPECT_EQ(controller.SelectedSubtitlesTrackIndex(), 2);
    EXPECT_TRUE(controller.SetSubtitlesSource(bytes("fourth")));
    // The request for track 2 was used up when the third track arrived, so adding a fourth leaves
    // the selection where it is.
    EXPECT_EQ(controller.SelectedSubtitlesTrackIndex(), 2);

    controller.SetSelectedSubtitlesTrackIndex(1);
    EXPECT_EQ(controller.SelectedSubtitlesTrackIndex(), 1);
    controller.SetSelectedSubtitlesTrackIndex(-1);
    EXPECT_EQ(controller.SelectedSubtitlesTrackIndex(), -1);
    // Selecting 2 sends the 12 bytes of "sub-pictures" with their index text. Moving to 1 first
    // removes them and then sends "second", and -1 just removes. "first" and "fourth" were never
    // selected, so they don't appear: adding a track sends nothing by itself.
    EXPECT_EQ(captivo->calls, (std::vector<std::string>{"vobsub id: en, index: 0 12 0", "remove", "srt second", "remove"}));

    // More than 256 MiB is refused.
    std::vector<std::uint8_t> huge(257u * 1024 * 1024, 'x');
    EXPECT_FALSE(controller.SetSubtitlesSource(std::move(huge)));
    // The refused track leaves no entry behind, so the indices of the four others still hold.
    EXPECT_EQ(controller.GetTimedMetadataStreamCount(), 4);

    // A new source starts without tracks.
    controller.SetSource(MediaFiles::Get().Avi());
    EXPECT_EQ(controller.GetTimedMetadataStreamCount(), 0);
}

// An x264 video beside an audio track whose codec no decoder knows: the Matroska CodecID of the MP3
// track ("A_MPEG/L3") renamed in place.
std::string UndecodableAudio() {
    auto made = MediaFiles::Get().Make("codec-prompt.mkv", "-c:v libx264 -preset ultrafast -c:a libmp3lame");
    // The changed copy gets a path of its own, so the file that Make returned keeps its playable
    // audio.
    std::string path = MediaFiles::Get().PrivatePath("undecodable-audio.mkv");
    std::ifstream in(made, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = bytes.find("A_MPEG/L3");
    EXPECT_NE(at, std::string::npos);
    // Both names are nine characters long. A different length would shift the bytes behind it and
    // contradict the sizes stored in the container.
    if (at != std::string::npos) bytes.replace(at, 9, "A_RIVULO9");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(MediaPlayerControllerThreadedTest, AnUndecodableTrackBesideX264AsksForItsCodecAndTheVideoPlays) {
    Owner owner;
    RecordingVideoSink sink;
    MediaPlayerController controller(&owner, [&] {
        MediaPlayerController::Sinks sinks;
        sinks.Video = std::shared_ptr<Playback::IVideoSink>(&sink, [](Playback::IVideoSink*) {});
        return sinks;
    });
    Journal journal;
    Follow(controller, journal);
    controller.Load();
    controller.SetSource(UndecodableAudio());
    controller.Play();
    ASSERT_TRUE(journal.WaitFor("MediaEnded")) << ::testing::PrintToString(journal.Entries());
    auto prompts = owner.prompts.Entries();
    // One prompt for the whole playback: the x264 track can be decoded and asks for nothing, and
    // the audio track asks once.
    ASSERT_EQ(prompts.size(), 1u) << ::testing::PrintToString(prompts);
    // rfind from position 0 is a starts-with test; the codec's name after the prefix is not pinned
    // down.
    EXPECT_EQ(prompts[0].rfind("audio", 0), 0u);
    // The track is still counted as an audio stream although it can't be decoded.
    EXPECT_EQ(controller.GetAudioStreamCount(), 1);
    // Enough frames to show that the video played on instead of stopping at the audio track.
    EXPECT_GT(sink.Times().size(), 90u);
}

// An adaptive source with fixed bitrates that records what it was asked.
class FakeAdaptive final : public IAdaptiveMediaSource {
public:
    // The rates are out of order, while the controller lists them from the highest down:
    // 4,000,000, 1,500,000, 500,000, after the automatic entry.
    std::vector<std::uint32_t> AvailableBitrates() const override { return {500'000, 4'000'000, 1'500'000}; }
    void SetDesiredMaxBitrate(std::optional<std::uint32_t> b) override { max = b; }
    void SetDesiredMinBitrate(std::optional<std::uint32_t> b) override { min = b; }
    void SetPlaybackBitrateChangedHandler(std::function<void(std::uint32_t)> h) override { handler = std::move(h); }
    std::optional<std::uint32_t> max, min;
    std::function<void(std::uint32_t)> handler;
};

TEST(MediaPlayerControllerThreadedTest, AdaptiveSourcesGiveTheQualityMenuAndPinTheChosenLevel) {
    Owner owner;
    auto adaptive = std::make_shared<FakeAdaptive>();
    // The third argument creates adaptive sources from an address. Any address but the good one
    // gets a default-constructed result without a source, which the controller has to treat as a
    // failure.
    MediaPlayerController controller(&owner, {}, [&](const std::string& address) {
        AdaptiveMediaSourceCreationResult result;
        if (address == "https://example.invalid/good.m3u8") {
            result.Status = AdaptiveMediaSourceCreationStatus::Success;
            result.MediaSource = adaptive;
        }
        return Rivulo::Platform::FromResult(result);
    });
    Journal journal;
    Follow(controller, journal);
    controller.Load();
    controller.SetAdaptiveSourceAsync("https://example.invalid/good.m3u8", 1).Get();
    // Level 1 is the first entry after the automatic one, hence the highest rate. Setting the
    // upper and the lower bound to the same value pins the stream to it.
    EXPECT_EQ(adaptive->max, 4'000'000u);
    EXPECT_EQ(adaptive->min, 4'000'000u);
    auto list = controller.GetAvailableBitrates();
    // Three rates and the automatic entry in front make four, so the level passed to
    // SetAdaptiveSourceAsync is an index into this list.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(list[0].IsAuto());
    EXPECT_EQ(list[0].Title, "");  // no translation loaded
    EXPECT_EQ(list[1].Title, "1080p");
    EXPECT_EQ(list[3].Bitrate, 500'000u);
    ASSERT_TRUE(adaptive->handler);
    // Plays the part of a source that has switched its rate; the controller passes it on as an
    // event with the rate in it.
    adaptive->handler(1'500'000);
    EXPECT_TRUE(journal.WaitFor("PlaybackBitrateChanged 1500000"));
    // No value means automatic again: the bound is taken away, not set to some large number.
    controller.SetBitrate(std::nullopt);
    EXPECT_FALSE(adaptive->max.has_value());

    // Level 0 and levels past the list leave it automatic.
    for (int level : {0, 4, 9}) {
        // 7 is none of the source's rates, so finding it unchanged shows that the bound wasn't
        // touched. The list's last index is 3, which makes 4 the first level past it and 9 one
        // well beyond.
        adaptive->max = adaptive->min = 7u;
        controller.SetAdaptiveSourceAsync("https://example.invalid/good.m3u8", level).Get();
        EXPECT_EQ(adaptive->max, 7u) << level;
    }
    // A failed creation plays nothing.
    controller.SetAdaptiveSourceAsync("https://example.invalid/bad.m3u8", 1).Get();
    // The source of the calls before is gone too: a failed creation leaves neither the old one nor
    // its quality list in place.
    EXPECT_EQ(controller.GetAdaptiveMediaSource(), nullptr);
    EXPECT_TRUE(controller.GetAvailableBitrates().empty());
    // The app's own factory has no backend at all.
    EXPECT_EQ(NoAdaptiveBackend()("https://example.invalid/x.m3u8").Get().MediaSource, nullptr);
}

TEST(MediaPlayerControllerThreadedTest, TransportControlsShowTheFileAndPassPressedButtons) {
    Owner owner;
    MediaPlayerController controller(&owner);
    controller.Load();
    std::vector<Button> pressed;
    controller.SetSystemMediaControlsButtonHandler(
        [&](MediaControls::SystemMediaTransportControls&, Button b) { pressed.push_back(b); });
    auto* controls = controller.SystemMediaControls();
    controls->PressButton(Button::Next);
    controls->PressButton(Button::Stop);  // not enabled
    controls->PressButton(Button::Pause);
    // The presses arrive in order, and the one for Stop is missing because that button is not
    // enabled.
    EXPECT_EQ(pressed, (std::vector<Button>{Button::Next, Button::Pause}));

    auto path = MediaFiles::Get().Make("controller-tagged.mkv", "-c:v mpeg4 -c:a libmp3lame -metadata title=Tune "
                                                                "-metadata artist=Band -metadata album=Disc");
    // Get waits until the file's tags have been read, so the display can be checked straight away.
    controller.UpdateFromFile(MediaControls::MediaPlaybackType::Music, path).Get();
    auto display = controls->Display();
    EXPECT_EQ(display.Type, MediaControls::MediaPlaybackType::Music);
    EXPECT_EQ(display.Title, "Tune");
    EXPECT_EQ(display.Artist, "Band");
    EXPECT_EQ(display.AlbumTitle, "Disc");
    EXPECT_GT(display.Duration, std::chrono::seconds(3));
    controller.SetPlaybackStatus(MediaControls::MediaPlaybackStatus::Playing);
    EXPECT_EQ(controls->PlaybackStatus(), MediaControls::MediaPlaybackStatus::Playing);

    // Stop clears the display and the source.
    controller.Stop();
    EXPECT_EQ(controls->Display(), MediaControls::DisplayProperties{});
    // Unload drops the button handler.
    controller.Unload();
    // The controls still exist after Unload, so the pointer can be used, but the press reaches no
    // handler and the count stays at 2.
    controls->PressButton(Button::Next);
    EXPECT_EQ(pressed.size(), 2u);
}

// Ends once the task has, however it ended.
Rivulo::Platform::Task<void> SignalEnd(Rivulo::Platform::Task<void> task, std::shared_ptr<std::promise<void>> ended) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
    // Reached after a normal end and after an exception alike, because the catch above swallows
    // it. Otherwise a failed read would look to the waiting test like one that hangs.
    ended->set_value();
}

TEST(MediaPlayerControllerThreadedTest, AFileStillReadForTheTransportControlsOutlivesItsController) {
    // A fifo holds the pool's read of the tags until the controller is gone, as a view model
    // dropped while its last file was still being read.
    Rivulo::Testing::TempDir dir;
    const auto fifo = dir.Path() / "held.mkv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Owner owner;
    auto controller = std::make_unique<MediaPlayerController>(&owner);
    controller->Load();
    auto ended = std::make_shared<std::promise<void>>();
    // Opening a fifo for reading blocks until someone opens it for writing, so the update can't
    // finish before the controller is reset on the next line.
    auto watch = SignalEnd(controller->UpdateFromFile(MediaControls::MediaPlaybackType::Video, fifo), ended);
    controller.reset();
    // This open waits for the reader in turn. The temporary stream then writes its text and
    // closes, which gives the reader an end of file and lets the update finish.
    std::ofstream(fifo) << "no container";
    // It used to lock the freed controls' mutex, and wait there for good.
    ASSERT_EQ(ended->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Comes after the limited wait above, so a task that never ends fails the test after 30
    // seconds instead of blocking here.
    watch.Get();
}

}  // namespace
