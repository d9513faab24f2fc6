#pragma once

// The media player: opens a source (a registered byte-stream handler for Matroska and WebM, the
// libavformat source for the rest), decodes its first video and first audio stream with FFmpeg,
// runs the video frames (BGRA) and the audio (float) through the effects, and hands them to the
// sinks.
//
// Threads: SetSource opens on a thread of the player's; each playing stream then has one pull
// thread (request a sample, decode, effects, sink), and one thread follows the source's events.
// Events are raised on those threads, never with a player lock held. Every public member may be
// called from any thread, except that an event handler must not call SetSource or Unload (they join
// the thread the handler runs on); sinks and the frame hook are set before SetSource. Unload (and the destructor) shuts the source down, which ends a read
// that is waiting for bytes, and joins every thread before it returns.
//
// Rates from 0.25 to 2.0: the presentation clock of paced sinks runs at the rate, and the audio is
// stretched to it with its pitch kept (the sinks get fewer or more samples). A seek (setting Position) restarts the source at that time; the decoders and the
// effects are flushed, frames before the target are dropped, and SeekCompleted is raised before the
// first frame at the target is presented.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/PropertySet.h"
#include "platform/media_player/Event.h"
#include "platform/media_player/RandomAccessStream.h"
#include "platform/media_player/Sinks.h"

struct AVFrame;

namespace Rivulo::Platform::Media::Playback {
class MediaExtensionManager;
}

namespace Rivulo::Platform::Media::Playback {

enum class MediaPlaybackState { None = 0, Opening = 1, Buffering = 2, Playing = 3, Paused = 4 };

enum class MediaPlayerError { Unknown = 0, Aborted = 1, NetworkError = 2, DecodingError = 3, SourceNotSupported = 4 };

struct MediaPlayerFailedEventArgs {
    MediaPlayerError Error = MediaPlayerError::Unknown;
    std::string ErrorMessage;
    HRESULT ExtendedErrorCode = S_OK;
};

enum class MediaDecoderStatus { FullySupported = 0, UnsupportedSubtype = 1, UnsupportedEncoderProperties = 2,
                                Degraded = 3 };

struct AudioTrack {
    std::string Name;
    std::string Language;
    std::string Codec;
    MediaDecoderStatus DecoderStatus = MediaDecoderStatus::FullySupported;
};

using VideoTrack = AudioTrack;

class MediaPlayer {
public:
    using Duration = std::chrono::nanoseconds;

    MediaPlayer();
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // Sinks stay the caller's; set them before SetSource. Null: the stream's media is decoded and
    // dropped.
    void SetVideoSink(IVideoSink* sink);
    void SetAudioSink(IAudioSink* sink);
    // The byte-stream handlers this player opens media with; null (the default): the process's
    // MediaExtensionManager::Default(). Set before SetSource.
    void SetExtensionManager(std::shared_ptr<MediaExtensionManager> manager);

    // A stream with its content type ("video/x-matroska", ...), or a file. Replaces the current source.
    void SetSource(std::shared_ptr<IRandomAccessStream> stream, const std::string& contentType);
    void SetSource(const std::string& path);

    void Play();
    void Pause();
    // Pauses and returns to the start.
    void Stop();
    // Shuts the source down and joins the threads; the player can take a new source afterwards.
    void Unload();

    Duration Position() const;
    void SetPosition(Duration position);
    Duration NaturalDuration() const;
    MediaPlaybackState CurrentState() const;

    static constexpr double kMinPlaybackRate = 0.25;
    static constexpr double kMaxPlaybackRate = 2.0;
    double PlaybackRate() const;
    // Clamped to the supported range; takes hold at once, also while playing.
    void SetPlaybackRate(double rate);
    // Whether every rate from minimum to maximum can be played.
    static bool IsSupportedPlaybackRateRange(double minimum, double maximum);

    double Volume() const;
    void SetVolume(double volume);
    bool IsMuted() const;
    void SetIsMuted(bool muted);

    std::vector<AudioTrack> AudioTracks() const;
    // The video tracks of the open media, each with whether it can be decoded.
    std::vector<VideoTrack> VideoTracks() const;
    // The index in AudioTracks() of the track that plays; -1 before the media is open.
    int SelectedAudioTrack() const;
    // Plays another audio track: the media is opened again with it and goes on at the position it
    // was at, playing or paused as it was; AudioTrackChanged follows (not MediaOpened). An index out
    // of range, the track already playing, or a track that cannot be decoded changes nothing. Not
    // from an event handler (it joins the player's threads).
    void SetSelectedAudioTrack(int index);

    // Effects apply to the next source opened (and to the current one when it is re-opened). They are
    // activated and configured when the media opens, before MediaOpened is raised.
    void RemoveAllEffects();
    void AddVideoEffect(const std::string& activatableClassId, bool optional, IPropertySet* configuration);
    void AddAudioEffect(const std::string& activatableClassId, bool optional, IPropertySet* configuration);

    // Sees every decoded video frame before scaling (tests, diagnostics). Set before SetSource.
    using DecodedFrameHook = std::function<void(const AVFrame& frame)>;
    void SetDecodedFrameHook(DecodedFrameHook hook);

    Event<> CurrentStateChanged;
    Event<> MediaOpened;
    Event<> MediaEnded;
    Event<const MediaPlayerFailedEventArgs&> MediaFailed;
    Event<> SeekCompleted;
    Event<> PositionChanged;
    Event<> AudioTrackChanged;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace Rivulo::Platform::Media::Playback
