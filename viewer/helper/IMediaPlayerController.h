#pragma once

// The viewer's one way to the media player: what the view model asks of it (IMediaPlayerController),
// what the controller asks of the view model (IMediaPlayerControllerOwner), and the adaptive source
// it plays addresses through.
//
// Events are raised with the controller as sender, on the thread the player raised its own event on
// (a player thread): the view model moves them to the UI thread. Each carries the source generation
// (the number of sources set so far), so that a late event of an earlier source can be told apart.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/Event.h"
#include "platform/core/Task.h"
#include "platform/media_player/MediaPlayer.h"
#include "platform/media_player/RandomAccessStream.h"
#include "platform/mediacontrols/SystemMediaTransportControls.h"
#include "viewer/helper/ViewerEntries.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

namespace Playback = Rivulo::Platform::Media::Playback;
namespace MediaControls = Rivulo::Platform::MediaControls;

enum class TimedMetadataKind {
    Caption = 0, Chapter = 1, Custom = 2, Data = 3, Description = 4, Subtitle = 5, ImageSubtitle = 6, Speech = 7
};

enum class AudioCategory { Other = 0, Media = 1, Movie = 2 };

struct PlayerEventArgs {
    std::uint64_t Generation = 0;
    // PlaybackBitrateChanged only.
    std::optional<std::uint32_t> Bitrate;
};

// A track the player cannot decode, for the codec prompt.
struct CodecPrompt {
    bool Video = false;
    std::string Codec;
    std::string Name;
    std::string Language;
};

class IMediaPlayerControllerOwner {
public:
    virtual ~IMediaPlayerControllerOwner() = default;
    virtual void MessageUserInstallVideoCodec(const CodecPrompt& track) = 0;
    virtual void MessageUserInstallAudioCodec(const CodecPrompt& track) = 0;
    virtual void OnError(std::exception_ptr error) = 0;
};

// An adaptive-streaming source (HLS, DASH): its bitrates and the range it may choose from.
class IAdaptiveMediaSource {
public:
    virtual ~IAdaptiveMediaSource() = default;
    virtual std::vector<std::uint32_t> AvailableBitrates() const = 0;
    virtual void SetDesiredMaxBitrate(std::optional<std::uint32_t> bitrate) = 0;
    virtual void SetDesiredMinBitrate(std::optional<std::uint32_t> bitrate) = 0;
    // Called with the new bitrate; one handler (empty removes it).
    virtual void SetPlaybackBitrateChangedHandler(std::function<void(std::uint32_t)> handler) = 0;
};

enum class AdaptiveMediaSourceCreationStatus { Success = 0, ManifestDownloadFailure = 1, ManifestParseFailure = 2,
                                               UnsupportedManifestContentType = 3, UnsupportedManifestVersion = 4,
                                               UnsupportedManifestProfile = 5, UnknownFailure = 6 };

struct AdaptiveMediaSourceCreationResult {
    AdaptiveMediaSourceCreationStatus Status = AdaptiveMediaSourceCreationStatus::UnknownFailure;
    std::shared_ptr<IAdaptiveMediaSource> MediaSource;
};

// Makes an adaptive source from an address. The app has no adaptive backend: the default factory
// fails every address (UnknownFailure, no source).
using AdaptiveSourceFactory = std::function<Rivulo::Platform::Task<AdaptiveMediaSourceCreationResult>(const std::string&)>;
AdaptiveSourceFactory NoAdaptiveBackend();

class IMediaPlayerController {
public:
    using Duration = std::chrono::nanoseconds;
    using ControllerEvent = Orvel::Utils::Event<IMediaPlayerController, PlayerEventArgs>;
    using ButtonsHandler =
        std::function<void(MediaControls::SystemMediaTransportControls&, MediaControls::SystemMediaTransportControlsButton)>;

    virtual ~IMediaPlayerController() = default;

    ControllerEvent CurrentStateChanged;
    ControllerEvent MediaEnded;
    ControllerEvent MediaOpened;
    ControllerEvent SeekCompleted;
    ControllerEvent PositionChanged;
    ControllerEvent VolumeChanged;
    ControllerEvent IsMuteChanged;
    ControllerEvent AudioTrackIndexChanged;
    ControllerEvent SourceLinkExpired;
    ControllerEvent UnsupportedSource;
    ControllerEvent PlaybackBitrateChanged;

    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Play() = 0;
    virtual void RemoveAllEffects() = 0;
    virtual void AddVideoEffect(const std::string& activatableClassId, bool optional,
                                Rivulo::Platform::Media::IPropertySet* configuration) = 0;
    virtual void AddAudioEffect(const std::string& activatableClassId, bool optional,
                                Rivulo::Platform::Media::IPropertySet* configuration) = 0;
    virtual void SetSource(std::shared_ptr<Playback::IRandomAccessStream> stream, const std::string& contentType) = 0;
    // A file path or a "file:" address; anything else raises UnsupportedSource. Empty: no source.
    virtual void SetSource(const std::string& address) = 0;
    virtual Rivulo::Platform::Task<void> SetAdaptiveSourceAsync(const std::string& address, std::int32_t bitrateLevel) = 0;
    virtual Playback::MediaPlaybackState GetCurrentState() const = 0;
    virtual std::string GetAudioStreamLanguage(std::int32_t index) const = 0;
    virtual std::int32_t GetAudioStreamCount() const = 0;
    virtual std::string GetTimedMetadataStreamLanguage(std::int32_t index) const = 0;
    virtual std::string GetTimedMetadataStreamName(std::int32_t index) const = 0;
    virtual std::int32_t GetTimedMetadataStreamCount() const = 0;
    virtual TimedMetadataKind GetTimedMetadataStreamType(std::int32_t index) const = 0;
    virtual bool IsTimedMetadataSubtitleType(std::int32_t index) const = 0;
    // An SRT file's bytes, read at once (the caller may close its file when this returns). False
    // when there is no item or the stream is larger than 256 MiB.
    virtual bool SetSubtitlesSource(std::vector<std::uint8_t> srt) = 0;
    // A VobSub pair: the ".sub" pictures and the ".idx" index.
    virtual bool SetSubtitlesSource(std::vector<std::uint8_t> sub, std::vector<std::uint8_t> idx) = 0;
    virtual void SetAudioCategory(AudioCategory category) = 0;
    // Fails with std::logic_error (invalid operation) without a player.
    virtual Duration GetNaturalDurationTimeSpan() const = 0;
    virtual void Load() = 0;
    virtual void Unload() = 0;
    virtual void SetPlaybackStatus(MediaControls::MediaPlaybackStatus status) = 0;
    virtual Rivulo::Platform::Task<void> UpdateFromFile(MediaControls::MediaPlaybackType type,
                                                        std::filesystem::path file) = 0;
    virtual void SetSystemMediaControlsButtonHandler(ButtonsHandler handler) = 0;
    virtual bool IsBackgroundCapableMedia() const = 0;
    virtual Duration Position() const = 0;
    virtual void SetPosition(Duration position) = 0;
    virtual double Volume() const = 0;
    virtual void SetVolume(double volume) = 0;
    virtual bool IsMuted() const = 0;
    virtual void SetIsMuted(bool muted) = 0;
    virtual std::int32_t SelectedAudioTrackIndex() const = 0;
    virtual void SetSelectedAudioTrackIndex(std::int32_t index) = 0;
    virtual std::int32_t SelectedSubtitlesTrackIndex() const = 0;
    virtual void SetSelectedSubtitlesTrackIndex(std::int32_t index) = 0;
    virtual void SetPlaybackRateRange(double minimum, double maximum) = 0;
    virtual bool IsSupportedPlaybackRateRange() const = 0;
    virtual double PlaybackRate() const = 0;
    virtual void SetPlaybackRate(double rate) = 0;
    virtual std::vector<BitrateInfo> GetAvailableBitrates() const = 0;
    virtual void SetBitrate(std::optional<std::uint32_t> bitrate) = 0;
};

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
