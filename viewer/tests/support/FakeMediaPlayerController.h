/*
 * Lets a test drive the view model's playback logic without a media engine. Calls from the view
 * model end up in counters and lists, and its questions are answered from fields, so nothing
 * happens by itself: Play does not change state, and no event follows a new source until the test
 * calls Raise. The generation ties the two directions together, since setting a source raises it
 * by one and each raised event carries a generation. Except for the two atomics, the fields have
 * no lock and belong to the UI thread.
 */
#pragma once

// A media player controller for the view model's tests: it plays nothing and records what it was
// asked (sources, positions, effects, transport), answers with fields the test sets, and raises its
// events from whatever thread the test raises them on, with the source generation it holds.

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "viewer/helper/IMediaPlayerController.h"

namespace Orvel::UI::Viewer::Testing {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;

// The three ways to set a source each append to their own list, so a test can tell which was
// chosen as well as with what.
class FakeMediaPlayerController final : public VC::IMediaPlayerController {
public:
    // One effect as it was added. Video tells the two add methods apart; Configuration is the
    // caller's pointer, not owned here, so it may be compared later but followed only while the
    // caller keeps the set alive.
    struct Effect {
        bool Video;
        std::string Id;
        Rivulo::Platform::Media::IPropertySet* Configuration;
    };

    void Stop() override { ++stops; }
    void Pause() override { ++pauses; }
    void Play() override { ++plays; }
    // Leaves just the effects in force: adding two, removing all and adding one gives a list of
    // one.
    void RemoveAllEffects() override { effects.clear(); }
    void AddVideoEffect(const std::string& id, bool, Rivulo::Platform::Media::IPropertySet* c) override {
        effects.push_back({true, id, c});
    }
    void AddAudioEffect(const std::string& id, bool, Rivulo::Platform::Media::IPropertySet* c) override {
        effects.push_back({false, id, c});
    }
    void SetSource(std::shared_ptr<VC::Playback::IRandomAccessStream> stream, const std::string& contentType) override {
        streams.push_back(stream);
        contentTypes.push_back(contentType);
        // The number goes up even when the same stream is set again, so events of the earlier
        // setting can be told from those of the new one. A stream followed by an address takes it
        // from 0 to 2.
        generation.fetch_add(1);
    }
    void SetSource(const std::string& address) override {
        addresses.push_back(address);
        generation.fetch_add(1);
    }
    Rivulo::Platform::Task<void> SetAdaptiveSourceAsync(const std::string& address, std::int32_t level) override {
        adaptive.push_back({address, level});
        // Raised before the task is returned, so the caller already sees the new generation when
        // its await resumes.
        generation.fetch_add(1);
        return Rivulo::Platform::CompletedTask();
    }
    VC::Playback::MediaPlaybackState GetCurrentState() const override { return state.load(); }
    // The index must lie within audioLanguages: at() throws std::out_of_range otherwise, also for
    // -1, which becomes a huge unsigned index.
    std::string GetAudioStreamLanguage(std::int32_t i) const override { return audioLanguages.at(static_cast<std::size_t>(i)); }
    std::int32_t GetAudioStreamCount() const override { return static_cast<std::int32_t>(audioLanguages.size()); }
    std::string GetTimedMetadataStreamLanguage(std::int32_t i) const override {
        // Same range rule as for the audio languages; the selected index of -1 that subtitleTrack
        // starts with must not be passed here.
        return timedTracks.at(static_cast<std::size_t>(i)).first;
    }
    std::string GetTimedMetadataStreamName(std::int32_t i) const override {
        return timedTracks.at(static_cast<std::size_t>(i)).second;
    }
    std::int32_t GetTimedMetadataStreamCount() const override { return static_cast<std::int32_t>(timedTracks.size()); }
    VC::TimedMetadataKind GetTimedMetadataStreamType(std::int32_t) const override { return VC::TimedMetadataKind::Subtitle; }
    // Ignores the index and says yes as soon as there is one track, in keeping with the kind
    // above, which is Subtitle for any index.
    bool IsTimedMetadataSubtitleType(std::int32_t) const override { return !timedTracks.empty(); }
    // Both overloads share one counter, drop the bytes and report success. They add nothing to
    // timedTracks, so a test that expects a new track must put it there.
    bool SetSubtitlesSource(std::vector<std::uint8_t>) override {
        ++subtitleSources;
        return true;
    }
    bool SetSubtitlesSource(std::vector<std::uint8_t>, std::vector<std::uint8_t>) override {
        ++subtitleSources;
        return true;
    }
    void SetAudioCategory(VC::AudioCategory) override {}
    Duration GetNaturalDurationTimeSpan() const override { return duration; }
    void Load() override { ++loads; }
    void Unload() override { ++unloads; }
    void SetPlaybackStatus(VC::MediaControls::MediaPlaybackStatus) override {}
    Rivulo::Platform::Task<void> UpdateFromFile(VC::MediaControls::MediaPlaybackType, std::filesystem::path file) override {
        files.push_back(std::move(file));
        return Rivulo::Platform::CompletedTask();
    }
    // Kept so that a test can press a system media button by calling the handler itself.
    void SetSystemMediaControlsButtonHandler(ButtonsHandler handler) override { buttons = std::move(handler); }
    bool IsBackgroundCapableMedia() const override { return false; }
    Duration Position() const override { return position; }
    void SetPosition(Duration p) override {
        position = p;
        // The history holds what was asked through SetPosition; a test that writes position
        // directly moves the playback point without adding to it.
        positions.push_back(p);
    }
    double Volume() const override { return volume; }
    void SetVolume(double v) override { volume = v; }
    bool IsMuted() const override { return muted; }
    void SetIsMuted(bool m) override { muted = m; }
    std::int32_t SelectedAudioTrackIndex() const override { return audioTrack; }
    void SetSelectedAudioTrackIndex(std::int32_t i) override { audioTrack = i; }
    std::int32_t SelectedSubtitlesTrackIndex() const override { return subtitleTrack; }
    void SetSelectedSubtitlesTrackIndex(std::int32_t i) override { subtitleTrack = i; }
    void SetPlaybackRateRange(double, double) override {}
    bool IsSupportedPlaybackRateRange() const override { return true; }
    double PlaybackRate() const override { return rate; }
    void SetPlaybackRate(double r) override { rate = r; }
    std::vector<VC::BitrateInfo> GetAvailableBitrates() const override { return bitrates; }
    // An empty optional is recorded too, so a choice without a fixed bitrate can be told from no
    // call at all.
    void SetBitrate(std::optional<std::uint32_t> b) override { chosenBitrates.push_back(b); }

    // Raises an event for the source set now (or for `gen`).
    void Raise(ControllerEvent& event, std::optional<std::uint64_t> gen = std::nullopt,
               std::optional<std::uint32_t> bitrate = std::nullopt) {
        // With the generation at 3, Raise(event) sends 3, while Raise(event, 2) acts as a late
        // event from the source before. Handlers are called with this controller as the sender.
        event.Raise(*this, VC::PlayerEventArgs{gen.value_or(generation.load()), bitrate});
    }

    // Touched on the UI thread only, apart from the atomics.
    std::vector<std::shared_ptr<VC::Playback::IRandomAccessStream>> streams;
    std::vector<std::string> contentTypes, addresses;
    std::vector<std::pair<std::string, std::int32_t>> adaptive;
    std::vector<std::string> audioLanguages;
    std::vector<std::pair<std::string, std::string>> timedTracks;  // language, name of each subtitle track
    std::int32_t audioTrack = 0;
    std::vector<VC::BitrateInfo> bitrates;
    std::vector<std::optional<std::uint32_t>> chosenBitrates;
    std::vector<Effect> effects;
    std::vector<Duration> positions;
    std::vector<std::filesystem::path> files;
    ButtonsHandler buttons;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<VC::Playback::MediaPlaybackState> state{VC::Playback::MediaPlaybackState::None};
    Duration duration{0};
    Duration position{0};
    double volume = 1.0, rate = 1.0;
    bool muted = false;
    // No subtitle track is selected at first, whereas audioTrack starts at the first track, 0.
    std::int32_t subtitleTrack = -1;
    int stops = 0, pauses = 0, plays = 0, loads = 0, unloads = 0, subtitleSources = 0;
};

}  // namespace Orvel::UI::Viewer::Testing
