#pragma once

// The media player controller: owns one Playback::MediaPlayer between Load and Unload, turns streams
// and addresses into its source, keeps the subtitle tracks added from files (handed to the subtitle
// effect, "captivo" in the set configured with "Captivo.SubtitlesEffect", when selected), drives the
// transport controls and re-raises the player's events (see IMediaPlayerController.h).
//
// Threads: the view model calls it on the UI thread; events come on player threads. The guard
// serialises the item state (source, tracks, selection); it is never held while the player joins
// its threads (Unload, a new source, a change of audio track), so a handler may call back in.
//
// Lifetime: the destructor unloads. The owner outlives the controller.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/PropertySet.h"
#include "platform/media_player/MediaExtensionManager.h"
#include "viewer/helper/IMediaPlayerController.h"
#include "viewer/rules/PlayerRules.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

class MediaPlayerController final : public IMediaPlayerController {
public:
    static constexpr std::uint64_t kMaxSubtitleBytes = 256u * 1024 * 1024;
    static constexpr const char* kSubtitleEffectClassId = "Captivo.SubtitlesEffect";

    struct Sinks {
        std::shared_ptr<Playback::IVideoSink> Video;
        std::shared_ptr<Playback::IAudioSink> Audio;
    };
    // Called by each Load for the new player's sinks; empty: media is decoded and dropped.
    using SinkFactory = std::function<Sinks()>;

    explicit MediaPlayerController(IMediaPlayerControllerOwner* owner, SinkFactory sinks = {},
                                   AdaptiveSourceFactory adaptive = NoAdaptiveBackend());
    ~MediaPlayerController() override;

    IMediaPlayerControllerOwner* ViewModel() const noexcept { return owner_; }
    void SetViewModel(IMediaPlayerControllerOwner* owner) noexcept { owner_ = owner; }

    void Stop() override;
    void Pause() override;
    void Play() override;
    void RemoveAllEffects() override;
    void AddVideoEffect(const std::string& activatableClassId, bool optional,
                        Rivulo::Platform::Media::IPropertySet* configuration) override;
    void AddAudioEffect(const std::string& activatableClassId, bool optional,
                        Rivulo::Platform::Media::IPropertySet* configuration) override;
    void SetSource(std::shared_ptr<Playback::IRandomAccessStream> stream, const std::string& contentType) override;
    void SetSource(const std::string& address) override;
    Rivulo::Platform::Task<void> SetAdaptiveSourceAsync(const std::string& address, std::int32_t bitrateLevel) override;
    Playback::MediaPlaybackState GetCurrentState() const override;
    std::string GetAudioStreamLanguage(std::int32_t index) const override;
    std::int32_t GetAudioStreamCount() const override;
    std::string GetTimedMetadataStreamLanguage(std::int32_t index) const override;
    std::string GetTimedMetadataStreamName(std::int32_t index) const override;
    std::int32_t GetTimedMetadataStreamCount() const override;
    TimedMetadataKind GetTimedMetadataStreamType(std::int32_t index) const override;
    bool IsTimedMetadataSubtitleType(std::int32_t index) const override;
    bool SetSubtitlesSource(std::vector<std::uint8_t> srt) override;
    bool SetSubtitlesSource(std::vector<std::uint8_t> sub, std::vector<std::uint8_t> idx) override;
    void SetAudioCategory(AudioCategory category) override;
    Duration GetNaturalDurationTimeSpan() const override;
    void Load() override;
    void Unload() override;
    void SetPlaybackStatus(MediaControls::MediaPlaybackStatus status) override;
    Rivulo::Platform::Task<void> UpdateFromFile(MediaControls::MediaPlaybackType type, std::filesystem::path file) override;
    void SetSystemMediaControlsButtonHandler(ButtonsHandler handler) override;
    bool IsBackgroundCapableMedia() const override { return false; }
    Duration Position() const override;
    void SetPosition(Duration position) override;
    double Volume() const override;
    void SetVolume(double volume) override;
    bool IsMuted() const override;
    void SetIsMuted(bool muted) override;
    std::int32_t SelectedAudioTrackIndex() const override;
    void SetSelectedAudioTrackIndex(std::int32_t index) override;
    std::int32_t SelectedSubtitlesTrackIndex() const override;
    void SetSelectedSubtitlesTrackIndex(std::int32_t index) override;
    void SetPlaybackRateRange(double minimum, double maximum) override;
    bool IsSupportedPlaybackRateRange() const override;
    double PlaybackRate() const override;
    void SetPlaybackRate(double rate) override;
    std::vector<BitrateInfo> GetAvailableBitrates() const override;
    void SetBitrate(std::optional<std::uint32_t> bitrate) override;

    // The player that renders (null while none is loaded).
    std::shared_ptr<Playback::MediaPlayer> GetMediaPlayer() const;
    void Dispose() { Unload(); }
    std::shared_ptr<IAdaptiveMediaSource> GetAdaptiveMediaSource() const;
    // Created by the first Load, kept after Unload.
    MediaControls::SystemMediaTransportControls* SystemMediaControls() const;
    // How many sources were set (SetSourceImpl calls).
    std::uint64_t SourceGeneration() const noexcept { return generation_.load(); }

    // The byte-stream handlers of this viewer, for the players Load makes.
    void SetExtensionManager(std::shared_ptr<Playback::MediaExtensionManager> manager);
    // Sees every decoded video frame (tests); for the players Load makes.
    void SetDecodedFrameHook(Playback::MediaPlayer::DecodedFrameHook hook);

    static std::vector<BitrateInfo> GetAvailableBitrates(const IAdaptiveMediaSource* source);
    static std::string GetQualityText(std::int32_t position, std::int32_t count);
    static void SetBitrate(IAdaptiveMediaSource* source, std::optional<std::uint32_t> bitrate);

private:
    struct TimedTrack {
        TimedMetadataKind Kind = TimedMetadataKind::Subtitle;
        std::vector<std::uint8_t> Data;   // SRT text, or the ".sub" pictures
        std::vector<std::uint8_t> Index;  // the ".idx" text of a VobSub pair
        bool Presented = false;
    };
    struct Item {
        std::shared_ptr<Playback::IRandomAccessStream> Stream;
        std::string ContentType;
        std::string Path;
        std::shared_ptr<IAdaptiveMediaSource> Adaptive;
        std::vector<TimedTrack> Timed;
    };

    void SetSourceImpl(std::shared_ptr<Item> item);
    void Raise(ControllerEvent& event, std::optional<std::uint32_t> bitrate = std::nullopt);
    void OnMediaOpened();
    void OnMediaFailed(const Playback::MediaPlayerFailedEventArgs& e);
    bool AddTimedTrack(TimedTrack track);
    // Hands the track to the subtitle effect (under guard_); false when there is none.
    bool Present(const TimedTrack& track);
    void Withdraw();
    Rivulo::Platform::Media::Ref<Rivulo::Platform::Media::IPropertySet> SubtitleEffectSet() const;

    IMediaPlayerControllerOwner* owner_;
    const SinkFactory sinkFactory_;
    const AdaptiveSourceFactory adaptiveFactory_;

    mutable std::mutex guard_;
    std::shared_ptr<Playback::MediaPlayer> _mediaPlayer;            // under guard_
    Sinks sinks_;                                                     // under guard_
    std::vector<std::uint64_t> subscriptions_;                        // under guard_
    // Shared with a display update still reading its file on the pool.
    std::shared_ptr<MediaControls::SystemMediaTransportControls> _systemMediaControls;
    std::shared_ptr<Item> _playbackItem;                              // under guard_
    ButtonsHandler _buttonsHandler;                                   // under guard_
    Orvel::UI::Viewer::Rules::DelayedTrackSelection _delayedSubtitle;  // under guard_
    AudioCategory category_ = AudioCategory::Media;                   // under guard_
    std::shared_ptr<Playback::MediaExtensionManager> extensions_;     // under guard_
    Playback::MediaPlayer::DecodedFrameHook hook_;                    // under guard_
    // The configuration given with the subtitle effect (where "captivo" appears).
    Rivulo::Platform::Media::Ref<Rivulo::Platform::Media::IPropertySet> subtitleSet_;  // under guard_
    double _minPlaybackRateRange = 0;
    double _maxPlaybackRateRange = 0;
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
