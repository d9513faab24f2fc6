/*
 * Plays a media source into a video and an audio sink. Begin unloads the old media and starts an
 * opener thread; Open picks at most one video and one audio stream, then starts a control thread
 * that issues Start and an event thread that runs one puller per new stream. A puller requests
 * samples, decodes them, applies effects and feeds its sink. The threads meet in Impl through one
 * mutex and one condition variable: the session number tells work of unloaded media, the seek
 * generation tells frames from before a seek. Events are raised without the mutex, so handlers can
 * read the player.
 */
#include "platform/media_player/MediaPlayer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/media/Activation.h"
#include "platform/media/Buffers.h"
#include "platform/media/Extensions.h"
#include "platform/media/MediaLog.h"
#include "platform/media/MediaSource.h"
#include "platform/media/Transform.h"
#include "platform/media_player/DownloadingByteStream.h"
#include "platform/media_player/MediaExtensionManager.h"
#include "platform/media_player/detail/Ffmpeg.h"
#include "platform/media_player/detail/StreamDecoder.h"
#include "platform/media_player/detail/TempoFilter.h"

namespace Rivulo::Platform::Media::Playback {

using namespace detail;

namespace {

using Clock = std::chrono::steady_clock;

struct EffectSpec {
    std::string classId;
    bool optional = false;
    Ref<IPropertySet> configuration;
};

// The spec stays with the effect because its class id and optional flag are needed again when the
// effect is offered the stream's type.
struct ActiveEffect {
    EffectSpec spec;
    Ref<IMFTransform> effect;
};

// Activates and configures one effect; null when it is unavailable (failed: and it is required).
Ref<IMFTransform> ActivateEffect(const EffectSpec& wanted, bool* failed) {
    // *failed is written only when null is returned, so the caller must set it to false first.
    Ref<IUnknown> instance;
    HRESULT hr = ActivateInstance(wanted.classId, instance.Put());
    Ref<IMFTransform> effect = SUCCEEDED(hr) ? QueryInterface<IMFTransform>(instance) : nullptr;
    if (effect) {
        if (auto extension = QueryInterface<IMediaExtension>(instance)) {
            hr = extension->SetProperties(wanted.configuration.Get());
        }
    }
    if (!effect || FAILED(hr)) {
        // An activation that succeeded without giving a transform has no error code of its own and
        // is logged as E_NOINTERFACE. An effect that refused its configuration is dropped here
        // too.
        MediaLog("media", "effect {} unavailable: {}", wanted.classId, HResultName(FAILED(hr) ? hr : E_NOINTERFACE));
        *failed = !wanted.optional;
        return nullptr;
    }
    return effect;
}

constexpr std::int64_t kPositionEventInterval = 2'500'000;  // 250 ms in 100-ns units

// Nanoseconds to 100-ns units, rounding toward zero: 250 ms is 250'000'000 ns and gives 2'500'000.
std::int64_t ToHns(MediaPlayer::Duration d) {
    return d.count() / 100;
}

}  // namespace

// Held by shared_ptr: the player's threads capture a reference, so the state lives until the last
// of them returns.
struct MediaPlayer::Impl : std::enable_shared_from_this<MediaPlayer::Impl> {
    explicit Impl(MediaPlayer* owner) : owner(owner) {}

    // Not owned. The player's destructor unloads first, which joins the threads that raise events
    // through this pointer.
    MediaPlayer* owner;
    mutable std::mutex mutex;
    // One variable serves waits with different conditions (pause, seek, due time, pending start,
    // end of session), so it must be signalled with notify_all: a single wake-up could go to a
    // thread whose condition is still false.
    std::condition_variable changed;

    // Configuration.
    IVideoSink* videoSink = nullptr;
    IAudioSink* audioSink = nullptr;
    DecodedFrameHook hook;
    std::vector<EffectSpec> videoEffects;
    std::vector<EffectSpec> audioEffects;
    // Null means the process's default manager.
    std::shared_ptr<MediaExtensionManager> extensions;
    double volume = 1.0;
    bool muted = false;
    // Used twice: it scales the presentation clock for paced video and the tempo filter for audio.
    double rate = 1.0;

    // What SetSource was given, to open it again with another audio track.
    std::shared_ptr<IRandomAccessStream> sourceStream;
    std::string sourceContentType;
    std::string sourcePath;
    int audioChoice = -1;   // the audio track asked for; -1: the first that decodes
    // Index into audioTracks, not a stream index; -1 when no audio track is selected.
    int selectedAudio = -1;
    bool reopening = false;  // the open in progress is a change of audio track

    // The current source and its threads.
    std::uint64_t session = 0;
    // Set while Unload joins the threads and cleared afterwards, so that the next session can run.
    bool stopping = false;
    Ref<IMFByteStream> byteStream;
    Ref<IMFMediaSource> source;
    Ref<IMFPresentationDescriptor> descriptor;
    std::thread opener;
    std::thread eventThread;
    // Starts and seeks run on their own thread: a source may block in Start while a read waits for
    // bytes that are still downloading, and the caller (the UI) must not wait for them.
    std::thread controlThread;
    // A single slot, not a queue: when several seeks come while a Start is blocked, only the last
    // position is still there to be used.
    std::optional<std::int64_t> pendingStart;
    // Filled by the event thread, so Unload takes the list only after that thread has ended.
    std::vector<std::thread> pullThreads;

    // Playback state.
    MediaPlaybackState baseState = MediaPlaybackState::None;
    // The state CurrentState reports: baseState, or Buffering while a read waits. Keeping both
    // lets the player fall back to Playing or Paused when the bytes arrive.
    MediaPlaybackState shownState = MediaPlaybackState::None;
    // A count rather than a flag: with two waits open, the end of one leaves the state at
    // Buffering.
    int buffering = 0;
    bool opened = false;
    // Set by the first Play of a session. Before it, a change of position is only recorded, as the
    // source has not been started yet.
    bool started = false;
    // A Play that came before the media was open; Open carries it out.
    bool playRequested = false;
    bool paused = true;
    bool ended = false;
    std::int64_t duration = 0;
    std::int64_t position = 0;
    std::int64_t lastPositionEvent = 0;
    // Raised by each seek of a started session and reset by Unload. Zero means that the session
    // has had no seek.
    std::uint64_t seekGeneration = 0;
    std::int64_t seekTarget = 0;
    // Counts the selected streams, at most two, not the streams the media has.
    int streamCount = 0;
    int endedStreams = 0;
    std::vector<AudioTrack> audioTracks;
    std::vector<VideoTrack> videoTracks;
    // The effects of the open media, activated before MediaOpened; each stream's puller takes its own.
    std::vector<ActiveEffect> videoActive;
    std::vector<ActiveEffect> audioActive;
    // Presentation clock of paced sinks: media time clockMedia at clockBase.
    Clock::time_point clockBase{};
    std::int64_t clockMedia = 0;

    // Updates the shown state under the lock; true when it changed.
    bool UpdateStateLocked() {
        // Buffering hides the base state without changing it. A change from one waiting read to
        // two leaves the shown state as it is and so raises no event.
        MediaPlaybackState next = buffering > 0 ? MediaPlaybackState::Buffering : baseState;
        if (next == shownState) return false;
        shownState = next;
        return true;
    }
    void SetBaseState(MediaPlaybackState state) {
        bool raise = false;
        {
            std::lock_guard lock(mutex);
            baseState = state;
            raise = UpdateStateLocked();
        }
        // Raised after the unlock: the mutex is not recursive, and a handler that reads
        // CurrentState would block on it.
        if (raise) owner->CurrentStateChanged.Raise();
    }
    void OnWaiting(std::uint64_t forSession, bool waiting) {
        bool raise = false;
        {
            std::lock_guard lock(mutex);
            // A byte stream of an earlier session may still report; counting it would upset the
            // counter Unload has set back to zero.
            if (forSession != session) return;
            buffering += waiting ? 1 : -1;
            raise = UpdateStateLocked();
        }
        if (raise) owner->CurrentStateChanged.Raise();
    }
    void Fail(std::uint64_t forSession, MediaPlayerError error, const std::string& message, HRESULT hr) {
        {
            std::lock_guard lock(mutex);
            // Unloading closes the byte stream and shuts the source down, which makes pending
            // calls fail. Such failures belong to an ended session and are not reported.
            if (forSession != session || stopping) return;
        }
        MediaLog("media", "playback failed: {} ({})", message, HResultName(hr));
        // The state changes first, so a MediaFailed handler that reads it finds None.
        SetBaseState(MediaPlaybackState::None);
        owner->MediaFailed.Raise(MediaPlayerFailedEventArgs{error, message, hr});
    }
    bool Current(std::uint64_t forSession) const {
        std::lock_guard lock(mutex);
        return forSession == session && !stopping;
    }

    void Open(std::uint64_t forSession, std::string url, std::string mime);
    // Unloads, then opens what sourceStream or sourcePath names; `at` and `play` for a change of track.
    void Begin(std::int64_t at, bool play);
    void FollowEvents(std::uint64_t forSession, Ref<IMFMediaSource> source);
    void Pull(std::uint64_t forSession, Ref<IMFMediaStream> stream);
    // Queues a Start at the position (the latest one wins).
    void StartSource(std::int64_t at);
    void Control(std::uint64_t forSession, Ref<IMFMediaSource> source, Ref<IMFPresentationDescriptor> pd);
    void StreamEnded(std::uint64_t forSession);
    void Presented(std::int64_t time);
    // Waits until time is due on the presentation clock (paced sinks); false when woken for a seek
    // or a stop.
    bool WaitUntilDue(std::uint64_t forSession, std::uint64_t generation, std::int64_t time);
    // Waits while paused; false when the session ends.
    bool WaitWhilePaused(std::uint64_t forSession);
    void Unload();
};

// One stream's pull loop with its decoder, converters and effects.
class StreamPuller {
public:
    StreamPuller(MediaPlayer::Impl& player, std::uint64_t session, Ref<IMFMediaStream> stream)
        : player_(player), session_(session), stream_(std::move(stream)), frame_(av_frame_alloc()) {}

    void Run();

private:
    bool Prepare();
    bool SetEffectTypes(IMFTransform* effect, IMFMediaType* type);
    void OnSample(IMFSample* sample);
    void Drain();
    void Deliver();
    void DeliverVideo();
    void DeliverAudio();
    // The rest of the stretched audio at the end of the stream.
    void DrainTempo();
    // Effects, volume and the sink for the samples in audio_.
    void WriteAudio(std::int64_t time, std::int64_t duration, int channels, int rate, float gain);
    HRESULT RunEffects(std::vector<Ref<IMFTransform>>& effects, std::vector<Ref<IMFSample>>& outputs,
                       Ref<IMFSample> input, IMFSample* last, Ref<IMFSample>* result);
    void FlushAll();
    bool Stale() const;

    MediaPlayer::Impl& player_;
    // Fixed at construction: when the player's session moves on, this puller must end.
    const std::uint64_t session_;
    Ref<IMFMediaStream> stream_;
    std::unique_ptr<StreamDecoder> decoder_;
    FramePtr frame_;
    bool video_ = false;
    // Stands in for frames that carry no duration; zero when the media type gives no frame rate.
    std::int64_t frameDuration_ = 0;
    // The seek generation this puller has caught up with. It differs from the player's between a
    // seek request and the source's event for it, and output is stale in that time.
    std::uint64_t generation_ = 0;
    // Output that ends at or before this time is dropped after a seek. INT64_MIN means no seek, so
    // nothing is dropped.
    std::int64_t target_ = INT64_MIN;
    // While set, samples and ends of stream from the source are thrown away, as they belong to the
    // position before the seek.
    bool awaitingSeek_ = false;
    // Makes the first output after a seek raise SeekCompleted once.
    bool announceSeek_ = false;
    bool ended_ = false;

    std::vector<Ref<IMFTransform>> effects_;
    // One slot per effect at the same index, holding the sample that effect writes into.
    std::vector<Ref<IMFSample>> effectOutputs_;
    Ref<IMFSample> scaled_;  // the scaler's output when effects follow

    SwsPtr sws_;
    int swsWidth = 0;
    int swsHeight = 0;
    int swsFormat = -1;

    SwrPtr swr_;
    TempoFilter tempo_;
    // Swapped with audio_ after stretching, so both keep their memory from one block to the next.
    std::vector<float> stretched_;
    // Interleaved floats, one value per channel and sample: 1024 stereo samples take 2048 entries.
    std::vector<float> audio_;
    int audioChannels_ = 0;
    int audioRate_ = 0;
};

bool StreamPuller::Stale() const {
    std::lock_guard lock(player_.mutex);
    return player_.session != session_ || player_.stopping || player_.seekGeneration != generation_;
}

// An effect has to take the same type on both sides. That keeps the format constant along the
// chain, so one effect's output can be the next one's input.
bool StreamPuller::SetEffectTypes(IMFTransform* effect, IMFMediaType* type) {
    return SUCCEEDED(effect->SetInputType(0, type, 0)) && SUCCEEDED(effect->SetOutputType(0, type, 0)) &&
           SUCCEEDED(effect->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
}

// Builds the decoder, takes over the player's activated effects and agrees the type with each.
// False ends the puller; a missing decoder or a refusal by a required effect has then been
// reported through Fail.
bool StreamPuller::Prepare() {
    Ref<IMFStreamDescriptor> sd;
    Ref<IMFMediaTypeHandler> handler;
    Ref<IMFMediaType> type;
    if (FAILED(stream_->GetStreamDescriptor(sd.Put())) || FAILED(sd->GetMediaTypeHandler(handler.Put())) ||
        FAILED(handler->GetCurrentMediaType(type.Put()))) {
        return false;
    }
    Guid major;
    type->GetMajorType(&major);
    video_ = major == MFMediaType_Video;
    decoder_ = std::make_unique<StreamDecoder>(type.Get());
    if (!decoder_->Ok()) {
        player_.Fail(session_, MediaPlayerError::DecodingError, "no decoder for " + decoder_->CodecName(),
                     MF_E_UNSUPPORTED_FORMAT);
        return false;
    }
    std::vector<ActiveEffect> prepared;
    {
        std::lock_guard lock(player_.mutex);
        // Swapped out, so the effects now belong to this thread alone. At most one stream of each
        // kind is selected, so no other puller looks for the same list.
        prepared.swap(video_ ? player_.videoActive : player_.audioActive);
    }
    Ref<IMFMediaType> effectType;
    MFCreateMediaType(effectType.Put());
    if (video_) {
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h);
        std::uint32_t num = 0;
        std::uint32_t den = 0;
        if (SUCCEEDED(MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &num, &den)) && num > 0 && den > 0) {
            // Computed in floating point, as 32-bit integers would overflow: a rate of 30000/1001
            // gives 10'000'000 * 1001 / 30000, cut to 333'666 units.
            frameDuration_ = static_cast<std::int64_t>(10'000'000.0 * den / num);
        }
        effectType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        // ARGB32 lies in memory as B, G, R, A bytes, which is the layout DeliverVideo asks of the
        // scaler with AV_PIX_FMT_BGRA.
        effectType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32);
        MFSetAttributeSize(effectType.Get(), MF_MT_FRAME_SIZE, w, h);
        // Four bytes a pixel, rows from top to bottom: a width of 1920 gives 7680.
        effectType->SetUINT32(MF_MT_DEFAULT_STRIDE, w * 4);
        effectType->SetUINT32(MF_MT_INTERLACE_MODE, 2);
        MFSetAttributeRatio(effectType.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
        effectType->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    } else {
        // Channels and sample rate come from the decoder's context, not from the media type of the
        // container.
        auto* ctx = decoder_->Context();
        effectType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        effectType->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
        effectType->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<std::uint32_t>(ctx->ch_layout.nb_channels));
        effectType->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<std::uint32_t>(ctx->sample_rate));
        effectType->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
        // Four bytes per float times the channels: 8 for stereo.
        effectType->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, static_cast<std::uint32_t>(4 * ctx->ch_layout.nb_channels));
        effectType->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    }
    for (auto& [wanted, effect] : prepared) {
        if (!SetEffectTypes(effect.Get(), effectType.Get())) {
            MediaLog("media", "effect {} refused the stream's type", wanted.classId);
            if (!wanted.optional) {
                player_.Fail(session_, MediaPlayerError::Unknown, "the effect " + wanted.classId + " refused the stream",
                             MF_E_INVALIDMEDIATYPE);
                return false;
            }
            // An optional effect that refuses the type is left out and the chain closes over the
            // gap.
            continue;
        }
        effects_.push_back(effect);
        effectOutputs_.emplace_back();
    }
    return true;
}

// Handles one stream event per turn and keeps at most one sample request open. The thread leaves
// the loop when the session ends, the source shuts down or the stream fails.
void StreamPuller::Run() {
    // A stream that cannot be decoded has failed the media (Prepare said so): it pulls nothing.
    if (!Prepare()) return;
    bool prepared = true;
    {
        std::lock_guard lock(player_.mutex);
        // Starts from the generation of this moment, so only a seek made from here on makes the
        // puller stale.
        generation_ = player_.seekGeneration;
    }
    bool outstanding = false;
    for (;;) {
        if (!player_.WaitWhilePaused(session_)) break;
        // A seek was requested but the source has not answered yet: what arrives until it does is
        // from the old position.
        if (Stale()) awaitingSeek_ = true;
        if (!outstanding && !ended_) {
            HRESULT hr = stream_->RequestSample(nullptr);
            if (hr == MF_E_SHUTDOWN) break;
            // A request that failed for another reason than shutdown is made again on the next
            // turn, after an event has come.
            outstanding = SUCCEEDED(hr);
        }
        Ref<IMFMediaEvent> event;
        // Blocks until an event arrives, without holding the mutex. The source's Shutdown makes it
        // fail, which is how Unload ends this wait.
        if (FAILED(stream_->GetEvent(0, event.Put()))) break;
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        HRESULT status = S_OK;
        event->GetStatus(&status);
        switch (type) {
        case MEMediaSample: {
            outstanding = false;
            PropVariant value;
            event->GetValue(&value);
            auto sample = QueryInterface<IMFSample>(value.Unknown());
            // A sample from before a seek still answers the open request, so outstanding is
            // cleared above even when the sample is dropped.
            if (sample && prepared && !awaitingSeek_ && SUCCEEDED(status)) OnSample(sample.Get());
            break;
        }
        case MEStreamSeeked:
        case MEStreamStarted: {
            std::uint64_t current = 0;
            std::int64_t target = 0;
            bool seeking = false;
            {
                std::lock_guard lock(player_.mutex);
                current = player_.seekGeneration;
                target = player_.seekTarget;
                // The first start from zero is not a seek: it sets no target and announces no
                // SeekCompleted.
                seeking = current != 0;
            }
            MediaLog("media", "{} stream: {} (generation {} of {})", video_ ? "video" : "audio",
                     type == MEStreamSeeked ? "seeked" : "started", generation_, current);
            // A request made before the seek may have been answered with an end: ask again.
            if (type == MEStreamSeeked) outstanding = false;
            // MEStreamSeeked resets even when the generation is already known. With two quick
            // seeks, the event of the first may already read the second's generation and target;
            // the event of the second must still flush what came in between.
            if (current != generation_ || type == MEStreamSeeked) {
                generation_ = current;
                awaitingSeek_ = false;
                if (seeking) {
                    target_ = target;
                    announceSeek_ = true;
                }
                // Flushed on this thread, which is also the one that feeds the decoder and
                // effects, so neither is in use at the time.
                if (prepared) FlushAll();
                ended_ = false;
            }
            break;
        }
        case MEEndOfStream:
            outstanding = false;
            MediaLog("media", "{} stream: end{}", video_ ? "video" : "audio", awaitingSeek_ ? " (before a seek)" : "");
            // This end was reached from the old position. Counting it would end the media although
            // a seek is under way.
            if (awaitingSeek_) break;
            // Frames the decoder and the tempo filter still hold are played before the end is
            // reported.
            if (prepared) Drain();
            if (!ended_) {
                ended_ = true;
                player_.StreamEnded(session_);
            }
            // Wait for a seek (a replay) or the end of the session.
            {
                std::unique_lock lock(player_.mutex);
                // No sample is requested in the meantime. SetPosition raises the generation and
                // wakes this thread, while Unload ends it.
                player_.changed.wait(lock, [&] {
                    return player_.session != session_ || player_.stopping || player_.seekGeneration != generation_;
                });
                if (player_.session != session_ || player_.stopping) return;
            }
            // Woken by a seek: ended_ stays set, and so requests stay off, until the source
            // reports the new start.
            awaitingSeek_ = true;
            break;
        default:
            if (FAILED(status)) {
                player_.Fail(session_, MediaPlayerError::DecodingError, "the stream failed", status);
                return;
            }
            break;
        }
    }
}

// Drops what is left from before the seek at each stage. A puller flushes only the sink of its own
// kind; the other stream's puller does the same on its own thread.
void StreamPuller::FlushAll() {
    decoder_->Flush();
    for (auto& effect : effects_) effect->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    if (video_ && player_.videoSink != nullptr) player_.videoSink->Flush();
    if (!video_ && player_.audioSink != nullptr) player_.audioSink->Flush();
    tempo_.Flush();
}

// When the decoder does not take the sample, the frames it has ready are delivered to make room
// and the same sample is offered again. The last Deliver collects what the sample itself decoded
// to.
void StreamPuller::OnSample(IMFSample* sample) {
    while (!decoder_->Send(sample)) {
        Deliver();
        if (decoder_->SendPending()) break;
    }
    Deliver();
}

void StreamPuller::Drain() {
    // A null sample marks the end of the input, so that the decoder gives out the frames it held
    // back for reordering or delay.
    decoder_->Send(nullptr);
    Deliver();
    // After Deliver, because the last decoded blocks still pass through the tempo filter.
    if (!video_) DrainTempo();
}

void StreamPuller::Deliver() {
    while (decoder_->Receive(frame_.get())) {
        // A pause also holds back what one sample decoded to: nothing more reaches the sink and the
        // position stays where the pause found it (a frame that became stale meanwhile is dropped).
        const bool live = player_.WaitWhilePaused(session_);
        if (live && video_) {
            DeliverVideo();
        } else if (live) {
            DeliverAudio();
        }
        // The one AVFrame is reused, so its buffers are released after each delivery, including
        // when DeliverVideo or DeliverAudio returned early.
        av_frame_unref(frame_.get());
        if (!live) return;
    }
}

// Passes a sample through the effects in order, each output becoming the next input. When last is
// given, the final effect writes there instead of into its own slot: with two effects, the first
// fills outputs[0] and the second fills last. An error, or a request for more input, stops the
// chain and is returned.
HRESULT StreamPuller::RunEffects(std::vector<Ref<IMFTransform>>& effects, std::vector<Ref<IMFSample>>& outputs,
                                 Ref<IMFSample> input, IMFSample* last, Ref<IMFSample>* result) {
    for (std::size_t i = 0; i < effects.size(); ++i) {
        IMFSample* output = i + 1 == effects.size() && last != nullptr ? last : outputs[i].Get();
        HRESULT hr = effects[i]->ProcessInput(0, input.Get(), 0);
        if (FAILED(hr)) return hr;
        MFT_OUTPUT_DATA_BUFFER data;
        data.pSample = output;
        std::uint32_t status = 0;
        hr = effects[i]->ProcessOutput(0, 1, &data, &status);
        if (FAILED(hr)) return hr;
        input = data.pSample;
        // An effect may replace the offered sample with its own. That one arrives with a reference
        // already counted for the caller, so it is adopted; a plain copy would leak it.
        if (data.pSample != output) {
            // A sample the effect provided: take over its reference.
            input = Ref<IMFSample>::Adopt(data.pSample);
        }
    }
    *result = input;
    return S_OK;
}

// Takes one decoded frame through dropping, pacing, conversion to BGRA and the effects into the
// sink. The time checks come first, so a dropped frame costs no conversion.
void StreamPuller::DeliverVideo() {
    AVFrame* frame = frame_.get();
    // The decoder's estimate is preferred because it also covers frames whose own timestamp is
    // missing.
    std::int64_t time = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (time == AV_NOPTS_VALUE) time = 0;
    std::int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration : frameDuration_;
    if (Stale()) return;
    // Frames before the target are dropped; the frame that covers it is shown.
    if (target_ != INT64_MIN && time + std::max<std::int64_t>(duration, 1) <= target_) return;
    // The hook sees the frame as decoded, before pacing, colour conversion and effects, and runs
    // on this puller's thread.
    if (player_.hook) player_.hook(*frame);
    // Can block for a long time. If a seek or a stop comes meanwhile, the frame is out of date and
    // is dropped.
    if (!player_.WaitUntilDue(session_, generation_, time)) return;
    IVideoSink* sink = player_.videoSink;
    int w = frame->width;
    int h = frame->height;
    if (!sws_ || swsWidth != w || swsHeight != h || swsFormat != frame->format) {
        // Input and output have the same size: only the pixel format changes.
        sws_.reset(sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_BGRA,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr));
        swsWidth = w;
        swsHeight = h;
        swsFormat = frame->format;
        // These samples hold buffers of the old size, so they are made anew for the new one.
        scaled_ = nullptr;
        for (auto& o : effectOutputs_) o = nullptr;
    }
    if (!sws_) return;
    VideoFrameBuffer buffer;
    // Without a sink, or when it has no frame to give, decoding goes on: the effects still run and
    // the position still moves.
    bool haveBuffer = sink != nullptr && sink->AcquireFrame(w, h, &buffer);
    if (effects_.empty()) {
        if (haveBuffer) {
            // BGRA is packed into one plane, so only the first pointer and stride are used.
            std::uint8_t* dst[4] = {buffer.Scanline0, nullptr, nullptr, nullptr};
            int dstStride[4] = {buffer.Pitch, 0, 0, 0};
            sws_scale(sws_.get(), frame->data, frame->linesize, 0, h, dst, dstStride);
        }
    } else {
        // Allocates a sample with an image buffer of the frame's size once; later frames reuse it
        // until the size or format changes.
        auto makeSample = [&](Ref<IMFSample>& sample) {
            if (sample) return true;
            Ref<IMFMediaBuffer> b;
            if (FAILED(MFCreate2DMediaBuffer(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                             MFVideoFormat_ARGB32, false, b.Put())) ||
                FAILED(MFCreateSample(sample.Put()))) {
                return false;
            }
            sample->AddBuffer(b.Get());
            return true;
        };
        if (!makeSample(scaled_)) return;
        for (auto& o : effectOutputs_) {
            if (!makeSample(o)) return;
        }
        Ref<IMFMediaBuffer> b;
        scaled_->GetBufferByIndex(0, b.Put());
        auto image = QueryInterface<IMF2DBuffer>(b);
        std::uint8_t* scan = nullptr;
        std::int32_t pitch = 0;
        image->Lock2D(&scan, &pitch);
        std::uint8_t* dst[4] = {scan, nullptr, nullptr, nullptr};
        int dstStride[4] = {pitch, 0, 0, 0};
        sws_scale(sws_.get(), frame->data, frame->linesize, 0, h, dst, dstStride);
        image->Unlock2D();
        // Effects get the frame's time and duration with the sample, in 100-ns units.
        scaled_->SetSampleTime(time);
        scaled_->SetSampleDuration(duration);
        // The last effect writes straight into the sink's frame.
        Ref<IMFSample> last;
        if (haveBuffer) {
            Ref<IMFMediaBuffer> wrapped;
            // Wraps the sink's memory without copying. If this fails, last stays null, the final
            // effect writes into its own slot and the copy below brings the picture to the sink.
            if (SUCCEEDED(MFCreateWrapped2DBuffer(buffer.Scanline0, buffer.Pitch, static_cast<std::uint32_t>(h), nullptr,
                                                  wrapped.Put())) &&
                SUCCEEDED(MFCreateSample(last.Put()))) {
                last->AddBuffer(wrapped.Get());
            }
        }
        Ref<IMFSample> result;
        HRESULT hr = RunEffects(effects_, effectOutputs_, scaled_, last.Get(), &result);
        if (FAILED(hr)) {
            // A request for more input is no error: the effect is holding the frame back, and
            // nothing is shown for it.
            if (hr != MF_E_TRANSFORM_NEED_MORE_INPUT) MediaLog("media", "video effect failed: {}", HResultName(hr));
            return;
        }
        if (haveBuffer && result.Get() != last.Get()) {
            // The effect gave its own sample: copy it into the sink's frame.
            Ref<IMFMediaBuffer> out;
            result->GetBufferByIndex(0, out.Put());
            if (auto outImage = QueryInterface<IMF2DBuffer>(out)) {
                std::uint8_t* src = nullptr;
                std::int32_t srcPitch = 0;
                outImage->Lock2D(&src, &srcPitch);
                // Copied row by row, since the two pitches may differ; the picture itself fills w
                // * 4 bytes of a row.
                MFCopyImage(buffer.Scanline0, buffer.Pitch, src, srcPitch, static_cast<std::uint32_t>(w) * 4,
                            static_cast<std::uint32_t>(h));
                outImage->Unlock2D();
            }
        }
    }
    // Raised by the first frame that gets through after the seek, so frames dropped before the
    // target do not announce it.
    if (announceSeek_) {
        announceSeek_ = false;
        player_.owner->SeekCompleted.Raise();
    }
    if (haveBuffer) sink->Present(buffer, time);
    player_.Presented(time);
}

// Takes one decoded block through dropping, conversion to interleaved floats and the tempo filter,
// then hands it to WriteAudio.
void StreamPuller::DeliverAudio() {
    AVFrame* frame = frame_.get();
    std::int64_t time = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (time == AV_NOPTS_VALUE) time = 0;
    // Decides the duration and must not be zero, as it is the divisor below.
    int rate = frame->sample_rate > 0 ? frame->sample_rate : 48000;
    // Multiplied in 64 bits: 1024 samples at 48000 Hz give 10'240'000'000 / 48000 = 213'333 units,
    // and the product alone is beyond 32 bits.
    std::int64_t duration = std::int64_t{frame->nb_samples} * 10'000'000 / rate;
    if (Stale()) return;
    // A block that only partly lies before the target is kept whole.
    if (target_ != INT64_MIN && time + duration <= target_) return;
    int channels = frame->ch_layout.nb_channels;
    if (!swr_ || audioChannels_ != channels || audioRate_ != rate) {
        SwrContext* swr = nullptr;
        // Rate and channel layout stay the same; the resampler only turns the decoder's sample
        // format into interleaved floats.
        if (swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_FLT, rate, &frame->ch_layout,
                                static_cast<AVSampleFormat>(frame->format), rate, 0, nullptr) < 0 ||
            swr_init(swr) < 0) {
            swr_free(&swr);
            return;
        }
        swr_.reset(swr);
        audioChannels_ = channels;
        audioRate_ = rate;
    }
    audio_.resize(static_cast<std::size_t>(frame->nb_samples) * channels);
    auto* out = reinterpret_cast<std::uint8_t*>(audio_.data());
    int got = swr_convert(swr_.get(), &out, frame->nb_samples, const_cast<const std::uint8_t**>(frame->extended_data),
                          frame->nb_samples);
    if (got <= 0) return;
    // Cut to what was really converted, as the following steps take the number of samples from the
    // size of audio_.
    audio_.resize(static_cast<std::size_t>(got) * channels);
    float gain = 1.0f;
    double speed = 1.0;
    {
        // Read anew for each block, so a change of volume, mute or rate takes effect from the next
        // block on.
        std::lock_guard lock(player_.mutex);
        gain = player_.muted ? 0.0f : static_cast<float>(player_.volume);
        speed = player_.rate;
    }
    if (tempo_.Configure(speed, rate, frame->ch_layout) && tempo_.Active()) {
        if (!tempo_.Process(audio_.data(), got, stretched_)) return;
        audio_.swap(stretched_);
        // The duration shrinks or grows with the speed while the time stays media time: at speed
        // 2, 213'333 units become 106'666.
        duration = static_cast<std::int64_t>(static_cast<double>(duration) / speed);
        // The filter holds the start back until it has enough to stretch.
        if (audio_.empty()) return;
    }
    WriteAudio(time, duration, channels, rate, gain);
}

// Plays what the tempo filter still holds at the end of the stream. audioChannels_ is zero until a
// block has been converted, and the division below relies on that check.
void StreamPuller::DrainTempo() {
    if (!tempo_.Active() || !tempo_.Drain(audio_) || audio_.empty() || audioChannels_ <= 0) return;
    float gain = 1.0f;
    std::int64_t time = 0;
    {
        std::lock_guard lock(player_.mutex);
        gain = player_.muted ? 0.0f : static_cast<float>(player_.volume);
        // The filter's remainder carries no time of its own, so the player's last position is
        // used.
        time = player_.position;
    }
    // The size counts values of all channels: 4096 floats in stereo are 2048 samples, 426'666
    // units at 48000 Hz.
    const auto frames = static_cast<std::int64_t>(audio_.size()) / audioChannels_;
    WriteAudio(time, frames * 10'000'000 / audioRate_, audioChannels_, audioRate_, gain);
}

// Runs the effects, then applies the gain, then writes to the sink. In this order the effects work
// on the full signal, whatever the volume or mute setting.
void StreamPuller::WriteAudio(std::int64_t time, std::int64_t duration, int channels, int rate, float gain) {
    const float* samples = audio_.data();
    Ref<IMFSample> result;
    if (!effects_.empty()) {
        Ref<IMFSample> input;
        Ref<IMFMediaBuffer> b;
        auto bytes = static_cast<std::uint32_t>(audio_.size() * sizeof(float));
        if (FAILED(MFCreateSample(input.Put())) || FAILED(MFCreateMemoryBuffer(bytes, b.Put()))) return;
        std::uint8_t* p = nullptr;
        b->Lock(&p, nullptr, nullptr);
        std::memcpy(p, audio_.data(), bytes);
        b->Unlock();
        // A new memory buffer has a current length of zero; without this the effect would find it
        // empty.
        b->SetCurrentLength(bytes);
        input->AddBuffer(b.Get());
        input->SetSampleTime(time);
        input->SetSampleDuration(duration);
        // Made anew for each block, unlike the video samples, because the number of bytes can
        // change from block to block. Each output has room for as much as the input.
        for (auto& o : effectOutputs_) {
            Ref<IMFMediaBuffer> ob;
            o = nullptr;
            if (FAILED(MFCreateSample(o.Put())) || FAILED(MFCreateMemoryBuffer(bytes, ob.Put()))) return;
            o->AddBuffer(ob.Get());
        }
        HRESULT hr = RunEffects(effects_, effectOutputs_, input, nullptr, &result);
        if (FAILED(hr)) return;
        Ref<IMFMediaBuffer> rb;
        result->ConvertToContiguousBuffer(rb.Put());
        std::uint32_t length = 0;
        rb->Lock(&p, nullptr, &length);
        // The length comes from the effect's output, which may hold another number of samples than
        // went in.
        audio_.assign(reinterpret_cast<float*>(p), reinterpret_cast<float*>(p) + length / sizeof(float));
        rb->Unlock();
        // assign may have moved the vector's memory, so the pointer is fetched again.
        samples = audio_.data();
    }
    if (gain != 1.0f) {
        for (auto& s : audio_) s *= gain;
    }
    if (player_.audioSink != nullptr) {
        // The sink is given samples per channel, not the number of floats.
        player_.audioSink->Write(samples, static_cast<int>(audio_.size() / channels), channels, rate, time);
    }
    if (announceSeek_) {
        announceSeek_ = false;
        bool hasVideo = false;
        {
            std::lock_guard lock(player_.mutex);
            // At most one video and one audio stream are selected, so more than one means there is
            // video. Its puller then announces the seek, and the event is not raised twice.
            hasVideo = player_.streamCount > 1;
        }
        if (!hasVideo) player_.owner->SeekCompleted.Raise();
    }
    bool soleStream = false;
    {
        std::lock_guard lock(player_.mutex);
        // The position follows the video frames when there are any; audio moves it only when it is
        // the one stream.
        soleStream = player_.streamCount == 1;
    }
    if (soleStream) player_.Presented(time);
}

// The player.

bool MediaPlayer::Impl::WaitWhilePaused(std::uint64_t forSession) {
    std::unique_lock lock(mutex);
    // The end of a session also ends the wait, otherwise Unload could not join a puller of a
    // paused player.
    changed.wait(lock, [&] { return session != forSession || stopping || !paused; });
    return session == forSession && !stopping;
}

// Compares the frame's time with a clock that maps media time to real time. A frame that is
// already late is let through at once.
bool MediaPlayer::Impl::WaitUntilDue(std::uint64_t forSession, std::uint64_t generation, std::int64_t time) {
    if (videoSink == nullptr || !videoSink->Paced()) return true;
    std::unique_lock lock(mutex);
    for (;;) {
        if (session != forSession || stopping || seekGeneration != generation) return false;
        // Waits without a time limit. Play sets the clock base anew, so the due time is worked out
        // again after each wake-up.
        if (paused) {
            changed.wait(lock);
            continue;
        }
        // Units of 100 ns divided by 10 are microseconds, then scaled by the rate: a frame
        // 2'000'000 units ahead of clockMedia is due after 200 ms at rate 1 and after 100 ms at
        // rate 2.
        auto due = clockBase + std::chrono::microseconds(static_cast<std::int64_t>((time - clockMedia) / 10 / rate));
        if (Clock::now() >= due) return true;
        // A pause, a seek or a change of rate wakes this early, and the loop checks everything
        // again.
        changed.wait_until(lock, due);
    }
}

void MediaPlayer::Impl::Presented(std::int64_t time) {
    bool raise = false;
    {
        std::lock_guard lock(mutex);
        position = time;
        // The distance counts both ways. After an event at 10'000'000, a frame at 12'400'000
        // raises nothing and one at 12'500'000 does.
        if (std::abs(time - lastPositionEvent) >= kPositionEventInterval) {
            lastPositionEvent = time;
            raise = true;
        }
    }
    if (raise) owner->PositionChanged.Raise();
}

void MediaPlayer::Impl::StreamEnded(std::uint64_t forSession) {
    bool all = false;
    {
        std::lock_guard lock(mutex);
        if (forSession != session || stopping) return;
        ++endedStreams;
        // The media has ended only when each selected stream has reported its end. SetPosition
        // sets the count back, so a replay counts afresh.
        all = endedStreams >= streamCount;
        if (all) {
            ended = true;
            // Pausing holds the pullers until Play, which restarts from zero because ended is set.
            paused = true;
        }
    }
    if (all) {
        // Paused first, so that a MediaEnded handler sees the state the player stays in.
        SetBaseState(MediaPlaybackState::Paused);
        owner->MediaEnded.Raise();
    }
}

void MediaPlayer::Impl::StartSource(std::int64_t at) {
    {
        std::lock_guard lock(mutex);
        pendingStart = at;
    }
    changed.notify_all();
}

// Runs on the control thread and carries out the starts that StartSource has queued, one at a
// time.
void MediaPlayer::Impl::Control(std::uint64_t forSession, Ref<IMFMediaSource> s, Ref<IMFPresentationDescriptor> pd) {
    for (;;) {
        std::int64_t at = 0;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return session != forSession || stopping || pendingStart.has_value(); });
            if (session != forSession || stopping) return;
            at = *pendingStart;
            // Emptied before Start is called. A position that arrives while Start blocks fills the
            // slot again and is handled on the next turn.
            pendingStart.reset();
        }
        PropVariant position = PropVariant::FromInt64(at);
        // GUID_NULL selects the default time format, 100-ns units, which is what position is
        // counted in.
        HRESULT hr = s->Start(pd.Get(), &GUID_NULL, &position);
        if (FAILED(hr)) {
            Fail(forSession, MediaPlayerError::Unknown, "the media source cannot start", hr);
            return;
        }
    }
}

// Runs on the opener thread. It works on local copies, and the player's fields change only in the
// one locked block near the end, so an open that was overtaken leaves no trace in them.
void MediaPlayer::Impl::Open(std::uint64_t forSession, std::string url, std::string mime) {
    Ref<IMFByteStream> stream;
    {
        std::lock_guard lock(mutex);
        if (forSession != session) return;
        stream = byteStream;
    }
    Ref<IMFMediaSource> opened;
    std::shared_ptr<MediaExtensionManager> extensionManager;
    {
        std::lock_guard lock(mutex);
        extensionManager = extensions;
    }
    // Blocks while the first bytes arrive. Unload closes the byte stream to end such a wait.
    HRESULT hr = (extensionManager ? *extensionManager : MediaExtensionManager::Default())
                     .CreateSource(stream.Get(), url, mime, opened.Put());
    if (FAILED(hr)) {
        Fail(forSession, hr == MF_E_UNSUPPORTED_BYTESTREAM_TYPE ? MediaPlayerError::SourceNotSupported
                                                                : MediaPlayerError::Unknown,
             "the media cannot be opened", hr);
        return;
    }
    Ref<IMFPresentationDescriptor> pd;
    hr = opened->CreatePresentationDescriptor(pd.Put());
    if (FAILED(hr)) {
        // The source is not yet known to the player, so Unload cannot shut it down; each failing
        // path below has to do it here.
        opened->Shutdown();
        Fail(forSession, MediaPlayerError::Unknown, "the media cannot be opened", hr);
        return;
    }
    // The selection: the first video and the first audio stream with a decoder.
    std::uint32_t count = 0;
    pd->GetStreamDescriptorCount(&count);
    bool video = false;
    bool audio = false;
    int selected = 0;
    std::vector<AudioTrack> tracks;
    std::vector<VideoTrack> videos;
    int wantedAudio = -1;
    {
        std::lock_guard lock(mutex);
        wantedAudio = audioChoice;
    }
    int chosenAudio = -1;
    for (std::uint32_t i = 0; i < count; ++i) {
        bool isSelected = false;
        Ref<IMFStreamDescriptor> sd;
        Ref<IMFMediaTypeHandler> handler;
        Ref<IMFMediaType> type;
        // A descriptor may come with streams selected already; these are cleared so that only the
        // choice made here counts.
        pd->DeselectStream(i);
        if (FAILED(pd->GetStreamDescriptorByIndex(i, &isSelected, sd.Put())) ||
            FAILED(sd->GetMediaTypeHandler(handler.Put())) || FAILED(handler->GetCurrentMediaType(type.Put()))) {
            continue;
        }
        Guid major;
        type->GetMajorType(&major);
        bool decodable = false;
        std::string codec;
        // Without codec parameters the track is still listed, but as unsupported and with an empty
        // codec name.
        if (auto par = ParametersOf(type.Get())) {
            decodable = avcodec_find_decoder(par->codec_id) != nullptr;
            codec = avcodec_get_name(par->codec_id);
        }
        if (major == MFMediaType_Audio || major == MFMediaType_Video) {
            AudioTrack track;
            sd->GetString(MF_SD_STREAM_NAME, &track.Name);
            sd->GetString(MF_SD_LANGUAGE, &track.Language);
            track.Codec = codec;
            track.DecoderStatus = decodable ? MediaDecoderStatus::FullySupported : MediaDecoderStatus::UnsupportedSubtype;
            (major == MFMediaType_Audio ? tracks : videos).push_back(track);
        }
        if (major == MFMediaType_Video && decodable && !video) {
            video = true;
            pd->SelectStream(i);
            ++selected;
        }
    }
    // The audio track asked for when it decodes, else the first that does.
    auto decodes = [&](int t) {
        return t >= 0 && t < static_cast<int>(tracks.size()) &&
               tracks[static_cast<std::size_t>(t)].DecoderStatus == MediaDecoderStatus::FullySupported;
    };
    // An index out of range, such as the -1 for no choice, counts as not decodable and leads to
    // the first track that is.
    chosenAudio = decodes(wantedAudio) ? wantedAudio : -1;
    for (int t = 0; chosenAudio < 0 && t < static_cast<int>(tracks.size()); ++t) {
        if (decodes(t)) chosenAudio = t;
    }
    // Turns the track number into a stream index. The same streams are skipped as in the loop
    // above, so t keeps step with tracks: with video, audio, audio and track 1 chosen, stream 2 is
    // selected.
    for (std::uint32_t i = 0, t = 0; chosenAudio >= 0 && i < count; ++i) {
        bool isSelected = false;
        Ref<IMFStreamDescriptor> sd;
        Ref<IMFMediaTypeHandler> handler;
        Ref<IMFMediaType> type;
        if (FAILED(pd->GetStreamDescriptorByIndex(i, &isSelected, sd.Put())) ||
            FAILED(sd->GetMediaTypeHandler(handler.Put())) || FAILED(handler->GetCurrentMediaType(type.Put()))) {
            continue;
        }
        Guid major;
        type->GetMajorType(&major);
        if (major != MFMediaType_Audio) continue;
        if (static_cast<int>(t++) == chosenAudio) {
            audio = true;
            pd->SelectStream(i);
            ++selected;
            break;
        }
    }
    if (selected == 0) {
        opened->Shutdown();
        Fail(forSession, MediaPlayerError::SourceNotSupported, "no stream of the media can be decoded",
             MF_E_UNSUPPORTED_FORMAT);
        return;
    }
    // The effects exist (and have put what they offer into their property sets) before MediaOpened.
    std::vector<EffectSpec> videoWanted;
    std::vector<EffectSpec> audioWanted;
    {
        std::lock_guard lock(mutex);
        // Effects are made only for the kinds of stream that were selected, so a required video
        // effect cannot fail a sound file.
        if (video) videoWanted = videoEffects;
        if (audio) audioWanted = audioEffects;
    }
    std::vector<ActiveEffect> videoMade;
    std::vector<ActiveEffect> audioMade;
    for (auto* list : {&videoWanted, &audioWanted}) {
        for (const auto& wanted : *list) {
            bool failed = false;
            Ref<IMFTransform> effect = ActivateEffect(wanted, &failed);
            if (failed) {
                opened->Shutdown();
                Fail(forSession, MediaPlayerError::Unknown, "the effect " + wanted.classId + " is not available",
                     E_CLASSNOTREG);
                return;
            }
            // Null without failure is an optional effect that is not available: it is passed over.
            if (effect) (list == &videoWanted ? videoMade : audioMade).push_back({wanted, effect});
        }
    }
    bool play = false;
    bool reopened = false;
    {
        std::lock_guard lock(mutex);
        // Checked and published under one lock. Either Unload has already ended the session and
        // the source is closed here, or Unload comes later and finds the source and its threads.
        if (forSession != session || stopping) {
            opened->Shutdown();
            return;
        }
        source = opened;
        descriptor = pd;
        streamCount = selected;
        audioTracks = std::move(tracks);
        videoTracks = std::move(videos);
        selectedAudio = chosenAudio;
        reopened = reopening;
        reopening = false;
        videoActive = std::move(videoMade);
        audioActive = std::move(audioMade);
        duration = static_cast<std::int64_t>(MFGetAttributeUINT64(pd.Get(), MF_PD_DURATION, 0));
        this->opened = true;
        play = playRequested;
        // Started under the lock, so that the thread handles are stored before Unload can take
        // them. The captured reference keeps Impl alive while the thread runs.
        eventThread = std::thread([self = shared_from_this(), forSession, opened] { self->FollowEvents(forSession, opened); });
        controlThread = std::thread([self = shared_from_this(), forSession, opened, pd] { self->Control(forSession, opened, pd); });
    }
    // For the listeners a change of track is not new media, so MediaOpened is left out.
    if (!reopened) {
        owner->MediaOpened.Raise();
    }
    if (play) {
        owner->Play();
    } else {
        SetBaseState(MediaPlaybackState::Paused);
    }
    // A track switch is told once the player is back in its state: listeners read it then.
    if (reopened) {
        owner->AudioTrackChanged.Raise();
    }
}

// Runs on the event thread and starts a puller thread for each stream the source announces. It
// ends when Shutdown makes GetEvent fail.
void MediaPlayer::Impl::FollowEvents(std::uint64_t forSession, Ref<IMFMediaSource> s) {
    for (;;) {
        Ref<IMFMediaEvent> event;
        if (FAILED(s->GetEvent(0, event.Put()))) return;
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        HRESULT status = S_OK;
        event->GetStatus(&status);
        if (type == MENewStream) {
            PropVariant value;
            event->GetValue(&value);
            auto stream = QueryInterface<IMFMediaStream>(value.Unknown());
            if (!stream) continue;
            std::lock_guard lock(mutex);
            // Without this check a puller could be added after Unload had ended the session.
            if (forSession != session || stopping) return;
            pullThreads.emplace_back([self = shared_from_this(), forSession, stream] {
                StreamPuller(*self, forSession, stream).Run();
            });
        } else if (type == MEError || FAILED(status)) {
            // The loop goes on after reporting; the source's Shutdown is what ends it.
            Fail(forSession, MediaPlayerError::DecodingError, "the media source failed", status);
        }
    }
}

// Ends the session and returns when its threads are gone. It must not be called on one of those
// threads, so not directly from an event handler they run, because a thread cannot join itself.
void MediaPlayer::Impl::Unload() {
    Ref<IMFByteStream> stream;
    Ref<IMFMediaSource> s;
    std::thread openerThread;
    std::thread events;
    std::thread control;
    {
        std::lock_guard lock(mutex);
        // From here on, work of the old session sees itself as ended, even if it runs on for a
        // while.
        ++session;
        stopping = true;
        // Moved out, so that closing and joining happen without the mutex, which the threads need
        // in order to finish.
        stream = std::move(byteStream);
        s = std::move(source);
        descriptor = nullptr;
        pendingStart.reset();
        openerThread = std::move(opener);
        events = std::move(eventThread);
        control = std::move(controlThread);
    }
    changed.notify_all();
    // Closing the byte stream ends a read that waits for bytes; Shutdown ends the event waits.
    if (stream) stream->Close();
    if (s) s->Shutdown();
    // The opener goes first, since it is the one that could start the event and control threads.
    if (openerThread.joinable()) openerThread.join();
    // An opener that made a source after all shuts it down itself: the session changed.
    if (events.joinable()) events.join();
    if (control.joinable()) control.join();
    std::vector<std::thread> pulls;
    {
        // Taken only now: with the event thread gone, no further puller can be added to the list.
        std::lock_guard lock(mutex);
        pulls.swap(pullThreads);
    }
    for (auto& t : pulls) t.join();
    bool raise = false;
    {
        std::lock_guard lock(mutex);
        // The player is set back to its empty state. Volume, rate, sinks, effect lists and the
        // wanted audio track are kept for the next open.
        stopping = false;
        opened = false;
        started = false;
        playRequested = false;
        paused = true;
        ended = false;
        buffering = 0;
        position = 0;
        lastPositionEvent = 0;
        duration = 0;
        seekGeneration = 0;
        seekTarget = 0;
        streamCount = 0;
        endedStreams = 0;
        audioTracks.clear();
        videoTracks.clear();
        selectedAudio = -1;
        videoActive.clear();
        audioActive.clear();
        baseState = MediaPlaybackState::None;
        raise = UpdateStateLocked();
    }
    if (raise) owner->CurrentStateChanged.Raise();
}

MediaPlayer::MediaPlayer() : impl_(std::make_shared<Impl>(this)) {}

MediaPlayer::~MediaPlayer() {
    // Joins the threads while the events they raise on this object still exist.
    impl_->Unload();
}

void MediaPlayer::SetVideoSink(IVideoSink* sink) {
    // Only the pointer is kept, so the sink has to outlive its use by the player.
    std::lock_guard lock(impl_->mutex);
    impl_->videoSink = sink;
}

void MediaPlayer::SetAudioSink(IAudioSink* sink) {
    std::lock_guard lock(impl_->mutex);
    impl_->audioSink = sink;
}

void MediaPlayer::SetExtensionManager(std::shared_ptr<MediaExtensionManager> manager) {
    std::lock_guard lock(impl_->mutex);
    // Open reads this when it starts, so a new manager counts from the next open on.
    impl_->extensions = std::move(manager);
}

void MediaPlayer::SetDecodedFrameHook(DecodedFrameHook hook) {
    std::lock_guard lock(impl_->mutex);
    impl_->hook = std::move(hook);
}

// Shared by SetSource and the change of audio track. It returns while the media is still being
// opened; the result comes through events.
void MediaPlayer::Impl::Begin(std::int64_t at, bool play) {
    Unload();
    std::shared_ptr<IRandomAccessStream> stream;
    std::string contentType;
    std::string path;
    std::uint64_t current = 0;
    {
        std::lock_guard lock(mutex);
        // Read after Unload, which has raised the number, so this is the session the new threads
        // belong to.
        current = session;
        stream = sourceStream;
        contentType = sourceContentType;
        path = sourcePath;
        // Unload has set the position to zero, so it is put in afterwards; the first Play starts
        // from it.
        position = at;
        lastPositionEvent = at;
        playRequested = play;
    }
    if (stream) {
        // Weak, because Impl holds the byte stream and the byte stream holds this callback: a
        // strong reference would keep both alive forever.
        std::weak_ptr<Impl> weak = shared_from_this();
        auto created = DownloadingByteStream::Create(std::move(stream), [weak, current](bool waiting) {
            if (auto self = weak.lock()) self->OnWaiting(current, waiting);
        });
        {
            std::lock_guard lock(mutex);
            byteStream = created;
            // A stream has no name, so the handler is chosen by content type alone. The file case
            // below passes the path and leaves the content type empty.
            opener = std::thread([self = shared_from_this(), current, contentType] { self->Open(current, "", contentType); });
        }
        SetBaseState(MediaPlaybackState::Opening);
        return;
    }
    Ref<IMFByteStream> file;
    HRESULT hr = FileByteStream::Open(path, file.Put());
    {
        std::lock_guard lock(mutex);
        byteStream = file;
    }
    // Set before the opener exists, so the states it sets come after Opening.
    SetBaseState(MediaPlaybackState::Opening);
    std::lock_guard lock(mutex);
    if (FAILED(hr)) {
        // Reported from a thread like the failures in Open, so the MediaFailed handler does not
        // run inside the caller's SetSource.
        opener = std::thread([self = shared_from_this(), current, hr] {
            self->Fail(current, MediaPlayerError::SourceNotSupported, "the file cannot be opened", hr);
        });
        return;
    }
    opener = std::thread([self = shared_from_this(), current, path] { self->Open(current, path, ""); });
}

void MediaPlayer::SetSource(std::shared_ptr<IRandomAccessStream> stream, const std::string& contentType) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->sourceStream = std::move(stream);
        impl_->sourceContentType = contentType;
        impl_->sourcePath.clear();
        // A track number means nothing for other media, so the choice goes back to the first track
        // that decodes.
        impl_->audioChoice = -1;
        impl_->reopening = false;
    }
    impl_->Begin(0, false);
}

void MediaPlayer::SetSource(const std::string& path) {
    {
        std::lock_guard lock(impl_->mutex);
        // Must be cleared, as Begin takes the stream before the path when both are there.
        impl_->sourceStream = nullptr;
        impl_->sourceContentType.clear();
        impl_->sourcePath = path;
        impl_->audioChoice = -1;
        impl_->reopening = false;
    }
    impl_->Begin(0, false);
}

std::vector<VideoTrack> MediaPlayer::VideoTracks() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->videoTracks;
}

int MediaPlayer::SelectedAudioTrack() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->selectedAudio;
}

// Changes the track by opening the whole media again at the current position. Nothing happens when
// no media is open, the index is out of range, the track is already selected or it cannot be
// decoded.
void MediaPlayer::SetSelectedAudioTrack(int index) {
    std::int64_t at = 0;
    bool play = false;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->opened || index < 0 || index >= static_cast<int>(impl_->audioTracks.size()) ||
            index == impl_->selectedAudio ||
            impl_->audioTracks[static_cast<std::size_t>(index)].DecoderStatus != MediaDecoderStatus::FullySupported) {
            return;
        }
        at = impl_->position;
        // Goes on playing if it was playing, or if a Play was asked for that has not yet been
        // carried out.
        play = !impl_->paused || (!impl_->started && impl_->playRequested);
        impl_->audioChoice = index;
        // Makes Open raise AudioTrackChanged in place of MediaOpened.
        impl_->reopening = true;
    }
    impl_->Begin(at, play);
}

// Covers four cases: not open yet (remembered for Open), ended (restart from zero), first start
// (the source is started) and resume (only the pause is lifted).
void MediaPlayer::Play() {
    bool start = false;
    bool restart = false;
    std::int64_t at = 0;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->opened) {
            impl_->playRequested = true;
            return;
        }
        if (impl_->ended) {
            restart = true;
        } else if (!impl_->started) {
            impl_->started = true;
            start = true;
            at = impl_->position;
            if (at != 0) {
                // A first start away from zero counts as a seek, with the recorded position as its
                // target.
                ++impl_->seekGeneration;
                impl_->seekTarget = at;
            }
        }
        impl_->paused = false;
        // The clock is tied to the current position again, otherwise the time spent paused would
        // count as played and the next frames would all be late.
        impl_->clockBase = Clock::now();
        impl_->clockMedia = impl_->position;
    }
    impl_->changed.notify_all();
    impl_->SetBaseState(MediaPlaybackState::Playing);
    if (restart) {
        // Clears ended and queues the Start; the pullers that wait after their end wake on the new
        // generation.
        SetPosition(Duration::zero());
        std::lock_guard lock(impl_->mutex);
        impl_->paused = false;
        impl_->changed.notify_all();
    } else if (start) {
        // Only the first Play starts the source. Pause just stops the pulling, so a resume needs
        // no new Start.
        impl_->StartSource(at);
    }
}

// The source is not told: the pullers stop asking for samples and hold back frames already
// decoded. Before the media is open, this takes back an earlier Play.
void MediaPlayer::Pause() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->opened) {
            impl_->playRequested = false;
            return;
        }
        impl_->paused = true;
    }
    impl_->changed.notify_all();
    impl_->SetBaseState(MediaPlaybackState::Paused);
}

// The media stays loaded, so a later Play begins again at zero without a new open.
void MediaPlayer::Stop() {
    Pause();
    SetPosition(Duration::zero());
}

void MediaPlayer::Unload() {
    impl_->Unload();
}

MediaPlayer::Duration MediaPlayer::Position() const {
    std::lock_guard lock(impl_->mutex);
    // From 100-ns units back to the nanoseconds of Duration.
    return Duration(impl_->position * 100);
}

// Does not touch the pause: a seek during playback goes on playing, one during a pause stays
// paused.
void MediaPlayer::SetPosition(Duration position) {
    std::int64_t at = std::max<std::int64_t>(0, ToHns(position));
    bool started = false;
    {
        std::lock_guard lock(impl_->mutex);
        // The upper limit applies only when the duration is known; zero means that it is not.
        if (impl_->duration > 0) at = std::min(at, impl_->duration);
        impl_->position = at;
        impl_->lastPositionEvent = at;
        impl_->clockBase = Clock::now();
        impl_->clockMedia = at;
        // Before the first start the position is only kept for Play, and no event is raised.
        if (!impl_->opened || !impl_->started) return;
        started = true;
        ++impl_->seekGeneration;
        impl_->seekTarget = at;
        // A Play after this goes on from the new position instead of restarting at zero.
        impl_->ended = false;
        impl_->endedStreams = 0;
    }
    impl_->changed.notify_all();
    if (started) impl_->StartSource(at);
    PositionChanged.Raise();
}

// Zero when no media is open or the source does not give a duration.
MediaPlayer::Duration MediaPlayer::NaturalDuration() const {
    std::lock_guard lock(impl_->mutex);
    return Duration(impl_->duration * 100);
}

MediaPlaybackState MediaPlayer::CurrentState() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->shownState;
}

double MediaPlayer::PlaybackRate() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->rate;
}

void MediaPlayer::SetPlaybackRate(double rate) {
    // NaN would pass through clamp unchanged and spoil the due times, so such values leave the
    // rate as it is.
    if (!std::isfinite(rate)) return;
    rate = std::clamp(rate, kMinPlaybackRate, kMaxPlaybackRate);
    {
        std::lock_guard lock(impl_->mutex);
        // The clock goes on from where it is now, at the new speed.
        impl_->clockBase = Clock::now();
        // position is the time of the last output. Setting base and media time together avoids a
        // jump, which applying the new rate to the time already passed would cause.
        impl_->clockMedia = impl_->position;
        impl_->rate = rate;
    }
    // A frame waiting for its time was measured at the old rate; this makes WaitUntilDue work it
    // out again.
    impl_->changed.notify_all();
}

bool MediaPlayer::IsSupportedPlaybackRateRange(double minimum, double maximum) {
    // The whole range has to be inside the limits. A NaN on either side gives false, as
    // comparisons with it fail.
    return minimum >= kMinPlaybackRate && maximum <= kMaxPlaybackRate && minimum <= maximum;
}

double MediaPlayer::Volume() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->volume;
}

void MediaPlayer::SetVolume(double volume) {
    std::lock_guard lock(impl_->mutex);
    // Out-of-range values are brought to the nearest limit, so 1.5 gives 1.0. NaN and infinities
    // of either sign give full volume.
    impl_->volume = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 1.0;
}

bool MediaPlayer::IsMuted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->muted;
}

void MediaPlayer::SetIsMuted(bool muted) {
    std::lock_guard lock(impl_->mutex);
    // The volume is left alone and comes back on unmuting. While muted, the sink still receives
    // blocks, filled with zeros, so its timing goes on.
    impl_->muted = muted;
}

std::vector<AudioTrack> MediaPlayer::AudioTracks() const {
    std::lock_guard lock(impl_->mutex);
    // Returned as a copy, because the next open or Unload replaces the list.
    return impl_->audioTracks;
}

void MediaPlayer::RemoveAllEffects() {
    std::lock_guard lock(impl_->mutex);
    // Changes only the lists for later opens; effects of the open media belong to the pullers and
    // keep running. A change of audio track opens again and so uses the new lists.
    impl_->videoEffects.clear();
    impl_->audioEffects.clear();
}

void MediaPlayer::AddVideoEffect(const std::string& activatableClassId, bool optional, IPropertySet* configuration) {
    std::lock_guard lock(impl_->mutex);
    // The order of adding is the order in the chain: each effect gets the output of the one added
    // before it.
    impl_->videoEffects.push_back({activatableClassId, optional, Ref<IPropertySet>(configuration)});
}

void MediaPlayer::AddAudioEffect(const std::string& activatableClassId, bool optional, IPropertySet* configuration) {
    std::lock_guard lock(impl_->mutex);
    // The configuration is held by reference until the effect is activated during an open, and is
    // given to it then.
    impl_->audioEffects.push_back({activatableClassId, optional, Ref<IPropertySet>(configuration)});
}

}  // namespace Rivulo::Platform::Media::Playback
