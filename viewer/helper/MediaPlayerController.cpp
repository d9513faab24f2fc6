/*
 * Drives one media player for the viewer: it builds and tears the player down, gives it sources,
 * shows subtitle tracks through a video effect and passes the player's events on. Load has to come
 * first; without a player many calls do nothing or answer with a default, and a few throw. Sources
 * go through SetSourceImpl, which swaps the current item and raises the generation under the guard
 * and then instructs the player outside it. Subtitle tracks belong to that item, so a new source
 * starts with none. Events leave through Raise, stamped with the generation current at that
 * moment.
 */
#include "viewer/helper/MediaPlayerController.h"

#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include <cctype>
#include <stdexcept>

#include "platform/core/Executor.h"
#include "platform/media/ICaptivo.h"
#include "platform/media_player/MediaTags.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

namespace Media = Rivulo::Platform::Media;
namespace Rules = Orvel::UI::Viewer::Rules;
using Media::FAILED;
using Media::SUCCEEDED;
using MediaControls::SystemMediaTransportControlsButton;
using Rivulo::Platform::Task;

namespace {

// The translation context, not a file path: Qt finds a text by context and key together, so this
// must equal the context used in the translation files.
constexpr const char* kResourceMap = "Orvel.UI.Viewer.UWP/Resources";

// The translators' text for the key, "" when none has it.
std::string ResourceText(const char* key) {
    // Qt returns the key itself when no translation is installed for it, so a result equal to the
    // key is taken as no text. A translation spelled exactly like its key therefore also gives "".
    QString text = QCoreApplication::translate(kResourceMap, key);
    return text == QLatin1String(key) ? std::string() : text.toStdString();
}

// Decides which tracks count as subtitles, both for the type query and for finding the selected
// track. Custom is not among them, so an index out of range is reported as no subtitle.
bool IsSubtitleKind(TimedMetadataKind kind) {
    return kind == TimedMetadataKind::Subtitle || kind == TimedMetadataKind::ImageSubtitle ||
           kind == TimedMetadataKind::Caption;
}

// A scheme ("http:", "file:") before any slash; a plain path has none.
bool HasScheme(const std::string& address) {
    auto colon = address.find(':');
    // The minimum of two characters keeps a drive letter from passing for a scheme: in "C:\a.mp4"
    // the colon is at 1, so the text stays a path.
    if (colon == std::string::npos || colon < 2) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        // The cast to unsigned char is needed because isalnum is undefined for negative values,
        // which the bytes of a non-ASCII path can be where char is signed.
        char c = address[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
    }
    return true;
}

}  // namespace

// Stands in when no adaptive source can be made: each request completes with a failure status and
// no source, which SetAdaptiveSourceAsync answers by clearing the current source.
AdaptiveSourceFactory NoAdaptiveBackend() {
    return [](const std::string&) {
        return Rivulo::Platform::FromResult(
            AdaptiveMediaSourceCreationResult{AdaptiveMediaSourceCreationStatus::UnknownFailure, nullptr});
    };
}

// An empty adaptive function is replaced here, so SetAdaptiveSourceAsync can call adaptiveFactory_
// without testing it. An empty sink factory is kept as it is, and Load tests for it.
MediaPlayerController::MediaPlayerController(IMediaPlayerControllerOwner* owner, SinkFactory sinks,
                                             AdaptiveSourceFactory adaptive)
    : owner_(owner), sinkFactory_(std::move(sinks)), adaptiveFactory_(adaptive ? std::move(adaptive) : NoAdaptiveBackend()) {}

// The player's handlers capture this, so they must be detached before the members go.
MediaPlayerController::~MediaPlayerController() { Unload(); }

// The generation is read when the event is raised, not when its cause arose, so an event that
// races with a new source may already carry the new number.
void MediaPlayerController::Raise(ControllerEvent& event, std::optional<std::uint32_t> bitrate) {
    event.Raise(*this, PlayerEventArgs{generation_.load(), bitrate});
}

void MediaPlayerController::Load() {
    // A player already there would go on playing unseen: it goes first.
    Unload();
    auto player = std::make_shared<Playback::MediaPlayer>();
    // The factory runs before the guard is taken, so it may call back into the controller. The
    // player gets raw pointers; moving the shared pointers into sinks_ below leaves the sink
    // objects where they are, and sinks_ keeps them alive.
    Sinks sinks = sinkFactory_ ? sinkFactory_() : Sinks{};
    player->SetVideoSink(sinks.Video.get());
    player->SetAudioSink(sinks.Audio.get());
    // The order of these entries is a contract with Unload, which removes them by position 0 to 6.
    // A new subscription belongs at the end, with a matching removal there.
    std::vector<std::uint64_t> subscriptions;
    subscriptions.push_back(player->CurrentStateChanged.Add([this] { Raise(CurrentStateChanged); }));
    subscriptions.push_back(player->MediaOpened.Add([this] { OnMediaOpened(); }));
    subscriptions.push_back(player->MediaEnded.Add([this] { Raise(MediaEnded); }));
    subscriptions.push_back(player->MediaFailed.Add([this](const Playback::MediaPlayerFailedEventArgs& e) { OnMediaFailed(e); }));
    subscriptions.push_back(player->SeekCompleted.Add([this] { Raise(SeekCompleted); }));
    subscriptions.push_back(player->PositionChanged.Add([this] { Raise(PositionChanged); }));
    subscriptions.push_back(player->AudioTrackChanged.Add([this] { Raise(AudioTrackIndexChanged); }));
    std::lock_guard lock(guard_);
    // The extension manager and the frame hook may have been set before any player existed, so
    // they are applied here. Doing it under the same guard that publishes the player means a
    // setter on another thread either ran before this or finds the new player.
    player->SetExtensionManager(extensions_);
    if (hook_) player->SetDecodedFrameHook(hook_);
    _mediaPlayer = std::move(player);
    sinks_ = std::move(sinks);
    subscriptions_ = std::move(subscriptions);
    // The controls are made once and reused by later loads, so a display update still running from
    // an earlier load writes to the same object.
    if (!_systemMediaControls) {
        _systemMediaControls = std::make_shared<MediaControls::SystemMediaTransportControls>();
    }
    // Installed again at each Load, because Unload removes it from the controls that live on.
    _systemMediaControls->SetButtonPressedHandler([this](MediaControls::SystemMediaTransportControls& sender,
                                                         SystemMediaTransportControlsButton button) {
        // The handler is copied under the guard and called after it is released. The mutex is not
        // recursive, so a button handler that calls Play or Stop while the guard is held would
        // deadlock.
        ButtonsHandler handler;
        {
            std::lock_guard inner(guard_);
            handler = _buttonsHandler;
        }
        if (handler) handler(sender, button);
    });
    for (auto button : {SystemMediaTransportControlsButton::FastForward, SystemMediaTransportControlsButton::Next,
                        SystemMediaTransportControlsButton::Pause, SystemMediaTransportControlsButton::Play,
                        SystemMediaTransportControlsButton::Previous, SystemMediaTransportControlsButton::Rewind}) {
        _systemMediaControls->SetIsEnabled(button, true);
    }
}

// Moves the player, its sinks and its subscriptions out under the guard, so that other calls see
// no player at once, and then takes them down from the locals. _playbackItem stays set, so a
// non-null item does not prove that there is a player.
void MediaPlayerController::Unload() {
    std::shared_ptr<Playback::MediaPlayer> player;
    Sinks sinks;
    std::vector<std::uint64_t> subscriptions;
    {
        std::lock_guard lock(guard_);
        // Makes a repeated call harmless, as when Dispose is followed by the destructor. It also
        // means that a button handler set while no player exists survives the Unload at the start
        // of Load.
        if (!_mediaPlayer) return;
        // The view model's handler is dropped along with the player, so it has to be set again
        // after an unload.
        _buttonsHandler = {};
        if (_systemMediaControls) _systemMediaControls->SetButtonPressedHandler({});
        if (_playbackItem && _playbackItem->Adaptive) _playbackItem->Adaptive->SetPlaybackBitrateChangedHandler({});
        player = std::move(_mediaPlayer);
        sinks = std::move(sinks_);
        subscriptions = std::move(subscriptions_);
        subtitleSet_ = nullptr;
    }
    // Outside the guard: the player joins its threads, whose handlers may call in.
    player->Unload();
    // The positions follow the order in which Load subscribed. A mismatch would pass one event's
    // token to another event.
    player->CurrentStateChanged.Remove(subscriptions[0]);
    player->MediaOpened.Remove(subscriptions[1]);
    player->MediaEnded.Remove(subscriptions[2]);
    player->MediaFailed.Remove(subscriptions[3]);
    player->SeekCompleted.Remove(subscriptions[4]);
    player->PositionChanged.Remove(subscriptions[5]);
    player->AudioTrackChanged.Remove(subscriptions[6]);
    // This reference is dropped while the local sinks are still alive, because the player was
    // given only raw pointers to them.
    player.reset();
}

std::shared_ptr<Playback::MediaPlayer> MediaPlayerController::GetMediaPlayer() const {
    std::lock_guard lock(guard_);
    return _mediaPlayer;
}

MediaControls::SystemMediaTransportControls* MediaPlayerController::SystemMediaControls() const {
    std::lock_guard lock(guard_);
    return _systemMediaControls.get();
}

void MediaPlayerController::SetExtensionManager(std::shared_ptr<Playback::MediaExtensionManager> manager) {
    std::lock_guard lock(guard_);
    extensions_ = std::move(manager);
    if (_mediaPlayer) _mediaPlayer->SetExtensionManager(extensions_);
}

void MediaPlayerController::SetDecodedFrameHook(Playback::MediaPlayer::DecodedFrameHook hook) {
    std::lock_guard lock(guard_);
    hook_ = std::move(hook);
    if (_mediaPlayer) _mediaPlayer->SetDecodedFrameHook(hook_);
}

// The one place where the current item changes. A null item clears the source but keeps the
// controller's player, ready for the next one. Without a player nothing changes, not even the
// generation.
void MediaPlayerController::SetSourceImpl(std::shared_ptr<Item> item) {
    std::shared_ptr<Playback::MediaPlayer> player;
    {
        std::lock_guard lock(guard_);
        if (!_mediaPlayer) return;
        player = _mediaPlayer;
        // The old adaptive source stops reporting to this controller unless the new item carries
        // the same source. In that case SetAdaptiveSourceAsync has just installed the handler on
        // it, and clearing it here would lose the new one.
        if (_playbackItem && _playbackItem->Adaptive && (!item || item->Adaptive != _playbackItem->Adaptive)) {
            _playbackItem->Adaptive->SetPlaybackBitrateChangedHandler({});
        }
        _playbackItem = item;
        // A subtitle choice still waiting for its track refers to an index in the old item's list
        // and must not catch a track of the new one.
        _delayedSubtitle = {};
        generation_.fetch_add(1);
    }
    // The guard is released by now, because the player may join threads whose handlers take it. A
    // stream wins over a path, and an item with neither unloads the media.
    if (!item || (!item->Stream && item->Path.empty())) {
        player->Unload();
    } else if (item->Stream) {
        player->SetSource(item->Stream, item->ContentType);
    } else {
        player->SetSource(item->Path);
    }
}

void MediaPlayerController::SetSource(std::shared_ptr<Playback::IRandomAccessStream> stream,
                                      const std::string& contentType) {
    if (!GetMediaPlayer()) return;
    auto item = std::make_shared<Item>();
    item->Stream = std::move(stream);
    item->ContentType = contentType;
    // A null stream is turned into a null item, so it clears the source as an empty address does.
    SetSourceImpl(item->Stream ? item : nullptr);
}

void MediaPlayerController::SetSource(const std::string& address) {
    if (!GetMediaPlayer()) return;
    if (address.empty()) {
        SetSourceImpl(nullptr);
        return;
    }
    std::string path = address;
    if (HasScheme(address)) {
        QUrl url(QString::fromStdString(address));
        if (!url.isLocalFile()) {
            // No player here for addresses on the network.
            Raise(UnsupportedSource);
            return;
        }
        path = url.toLocalFile().toStdString();
    }
    auto item = std::make_shared<Item>();
    item->Path = path;
    SetSourceImpl(item);
}

// Clears the source when the address is empty or no adaptive source can be made; neither case
// throws from here. On success the bitrate handler and the starting bitrate are put on the new
// source before SetSourceImpl makes it current.
Task<void> MediaPlayerController::SetAdaptiveSourceAsync(const std::string& address, std::int32_t bitrateLevel) {
    if (address.empty()) {
        SetSourceImpl(nullptr);
        co_return;
    }
    AdaptiveMediaSourceCreationResult created = co_await adaptiveFactory_(address);
    if (created.Status != AdaptiveMediaSourceCreationStatus::Success || !created.MediaSource) {
        SetSourceImpl(nullptr);
        co_return;
    }
    auto source = created.MediaSource;
    source->SetPlaybackBitrateChangedHandler([this](std::uint32_t bitrate) { Raise(PlaybackBitrateChanged, bitrate); });
    auto list = GetAvailableBitrates(source.get());
    // Level 0, a negative level or one past the end leaves the source's own limits alone. With a
    // list of four entries, levels 1 to 3 pick an entry and 4 is ignored.
    if (bitrateLevel >= 1 && static_cast<std::size_t>(bitrateLevel) < list.size()) {
        SetBitrate(source.get(), list[static_cast<std::size_t>(bitrateLevel)].Bitrate);
    }
    auto item = std::make_shared<Item>();
    item->Adaptive = std::move(source);
    SetSourceImpl(item);
}

// Runs on a player thread. The owner hears of each track whose decoder is not fully supported,
// video before audio; an exception on the way skips the remaining tracks and goes to OnError, and
// MediaOpened is still raised afterwards.
void MediaPlayerController::OnMediaOpened() {
    auto player = GetMediaPlayer();
    if (player && owner_ != nullptr) {
        try {
            for (const auto& track : player->VideoTracks()) {
                if (track.DecoderStatus != Playback::MediaDecoderStatus::FullySupported) {
                    owner_->MessageUserInstallVideoCodec({true, track.Codec, track.Name, track.Language});
                }
            }
            for (const auto& track : player->AudioTracks()) {
                if (track.DecoderStatus != Playback::MediaDecoderStatus::FullySupported) {
                    owner_->MessageUserInstallAudioCodec({false, track.Codec, track.Name, track.Language});
                }
            }
        } catch (...) {
            owner_->OnError(std::current_exception());
        }
    }
    Raise(MediaOpened);
}

// Translates two of the player's errors into controller events; other errors raise nothing from
// here.
void MediaPlayerController::OnMediaFailed(const Playback::MediaPlayerFailedEventArgs& e) {
    if (e.Error == Playback::MediaPlayerError::DecodingError) {
        Raise(SourceLinkExpired);
    } else if (e.Error == Playback::MediaPlayerError::SourceNotSupported) {
        Raise(UnsupportedSource);
    }
}

void MediaPlayerController::Stop() {
    // Before the first Load there are no controls and nothing to stop. After an Unload they still
    // exist, so the display is cleared even though SetSourceImpl then returns early.
    if (SystemMediaControls() == nullptr) return;
    _systemMediaControls->ClearAll();
    _systemMediaControls->Update();
    SetSourceImpl(nullptr);
}

void MediaPlayerController::Pause() {
    if (auto player = GetMediaPlayer()) player->Pause();
}

void MediaPlayerController::Play() {
    if (auto player = GetMediaPlayer()) player->Play();
}

void MediaPlayerController::RemoveAllEffects() {
    std::lock_guard lock(guard_);
    if (!_mediaPlayer) return;
    _mediaPlayer->RemoveAllEffects();
    // The remembered configuration goes with the effects; until the subtitle effect is added
    // again, Present and Withdraw find nothing to talk to.
    subtitleSet_ = nullptr;
}

void MediaPlayerController::AddVideoEffect(const std::string& activatableClassId, bool optional,
                                           Media::IPropertySet* configuration) {
    std::lock_guard lock(guard_);
    if (!_mediaPlayer) return;
    _mediaPlayer->AddVideoEffect(activatableClassId, optional, configuration);
    // Only the subtitle effect's configuration is remembered, as the way to reach it later. Add
    // the effect after Load and before selecting a track: without it Present fails and the track
    // stays unshown.
    if (activatableClassId == kSubtitleEffectClassId) subtitleSet_ = configuration;
}

void MediaPlayerController::AddAudioEffect(const std::string& activatableClassId, bool optional,
                                           Media::IPropertySet* configuration) {
    std::lock_guard lock(guard_);
    if (_mediaPlayer) _mediaPlayer->AddAudioEffect(activatableClassId, optional, configuration);
}

Playback::MediaPlaybackState MediaPlayerController::GetCurrentState() const {
    auto player = GetMediaPlayer();
    return player ? player->CurrentState() : Playback::MediaPlaybackState::None;
}

std::string MediaPlayerController::GetAudioStreamLanguage(std::int32_t index) const {
    std::lock_guard lock(guard_);
    if (!_playbackItem || !_mediaPlayer || index < 0) return {};
    auto tracks = _mediaPlayer->AudioTracks();
    if (static_cast<std::size_t>(index) >= tracks.size()) return {};
    const auto& track = tracks[static_cast<std::size_t>(index)];
    // The track's own name is preferred, and its language code is the fallback.
    return track.Name.empty() ? track.Language : track.Name;
}

std::int32_t MediaPlayerController::GetAudioStreamCount() const {
    std::lock_guard lock(guard_);
    if (!_playbackItem || !_mediaPlayer) return 0;
    return static_cast<std::int32_t>(_mediaPlayer->AudioTracks().size());
}

std::string MediaPlayerController::GetTimedMetadataStreamLanguage(std::int32_t) const {
    // Tracks come from files beside the media, which name no language.
    return {};
}

std::string MediaPlayerController::GetTimedMetadataStreamName(std::int32_t) const { return {}; }

std::int32_t MediaPlayerController::GetTimedMetadataStreamCount() const {
    std::lock_guard lock(guard_);
    return _playbackItem ? static_cast<std::int32_t>(_playbackItem->Timed.size()) : 0;
}

// A bad index gives Custom rather than an error, which makes IsTimedMetadataSubtitleType answer
// false for it.
TimedMetadataKind MediaPlayerController::GetTimedMetadataStreamType(std::int32_t index) const {
    std::lock_guard lock(guard_);
    if (!_playbackItem || index < 0 || static_cast<std::size_t>(index) >= _playbackItem->Timed.size()) {
        return TimedMetadataKind::Custom;
    }
    return _playbackItem->Timed[static_cast<std::size_t>(index)].Kind;
}

bool MediaPlayerController::IsTimedMetadataSubtitleType(std::int32_t index) const {
    return IsSubtitleKind(GetTimedMetadataStreamType(index));
}

// Takes no lock: its callers, Present and Withdraw, already run under guard_, and locking again
// would deadlock.
Media::Ref<Media::IPropertySet> MediaPlayerController::SubtitleEffectSet() const { return subtitleSet_; }

bool MediaPlayerController::Present(const TimedTrack& track) {
    Media::Ref<Media::ICaptivo> captivo;
    auto set = SubtitleEffectSet();
    // "captivo" is looked up on each call rather than kept, since the effect may put it into the
    // set some time after the set was handed over.
    if (!set || FAILED(Media::LookupAs<Media::ICaptivo>(set.Get(), "captivo", captivo.Put())) || !captivo) return false;
    if (track.Kind == TimedMetadataKind::ImageSubtitle) {
        // The effect takes the index as text and the pictures as bytes, so only the index is
        // converted.
        std::string index(track.Index.begin(), track.Index.end());
        return SUCCEEDED(captivo->SetVobSubSubtitles(index, track.Data, "0"));
    }
    return SUCCEEDED(captivo->SetSrtSubtitles(track.Data));
}

// Takes down what the effect shows but leaves the Presented flags to the caller, who must hold
// guard_.
void MediaPlayerController::Withdraw() {
    Media::Ref<Media::ICaptivo> captivo;
    auto set = SubtitleEffectSet();
    if (set && SUCCEEDED(Media::LookupAs<Media::ICaptivo>(set.Get(), "captivo", captivo.Put())) && captivo) {
        captivo->RemoveSubtitles();
    }
}

// True means the track was stored, not that it is shown. Data and index are each limited to
// kMaxSubtitleBytes: exactly 268,435,456 bytes pass, one more is refused.
bool MediaPlayerController::AddTimedTrack(TimedTrack track) {
    if (track.Data.size() > kMaxSubtitleBytes || track.Index.size() > kMaxSubtitleBytes) return false;
    std::lock_guard lock(guard_);
    if (!_playbackItem) return false;
    _playbackItem->Timed.push_back(std::move(track));
    // The new track's index is the last position: with two tracks already there it is 2. Tracks
    // are only appended, so earlier indices stay valid for the life of the item.
    auto inserted = static_cast<std::int32_t>(_playbackItem->Timed.size() - 1);
    // Tells the pending selection that this index now exists; if it was waiting for it, the track
    // is shown at once, without a second call from the view model.
    if (_delayedSubtitle.OnInserted(inserted)) {
        auto& added = _playbackItem->Timed.back();
        added.Presented = Present(added);
    }
    return true;
}

bool MediaPlayerController::SetSubtitlesSource(std::vector<std::uint8_t> srt) {
    return AddTimedTrack({TimedMetadataKind::Subtitle, std::move(srt), {}, false});
}

// The picture data comes first and the index text second. The ImageSubtitle kind is what later
// sends the pair down the picture branch of Present.
bool MediaPlayerController::SetSubtitlesSource(std::vector<std::uint8_t> sub, std::vector<std::uint8_t> idx) {
    return AddTimedTrack({TimedMetadataKind::ImageSubtitle, std::move(sub), std::move(idx), false});
}

// Reports what the effect accepted, not what was asked for: a choice still waiting for its track,
// or one that Present could not hand over, reads as -1.
std::int32_t MediaPlayerController::SelectedSubtitlesTrackIndex() const {
    std::lock_guard lock(guard_);
    if (!_playbackItem) return -1;
    for (std::size_t i = 0; i < _playbackItem->Timed.size(); ++i) {
        const auto& track = _playbackItem->Timed[i];
        if (IsSubtitleKind(track.Kind) && track.Presented) return static_cast<std::int32_t>(i);
    }
    return -1;
}

void MediaPlayerController::SetSelectedSubtitlesTrackIndex(std::int32_t index) {
    std::lock_guard lock(guard_);
    if (!_playbackItem) return;
    // All flags are cleared before anything new is shown, so at most one track is marked. The
    // effect is told to remove subtitles only if one was marked.
    bool anyShown = false;
    for (auto& track : _playbackItem->Timed) {
        anyShown = anyShown || track.Presented;
        track.Presented = false;
    }
    if (anyShown) Withdraw();
    // Select gets the index and the present count and gives the track to show now, or a negative
    // value for none. With tracks 0 and 1, track 0 shown and an answer of 1, flag 0 is cleared,
    // the old text withdrawn and track 1 presented.
    auto now = _delayedSubtitle.Select(index, static_cast<std::int32_t>(_playbackItem->Timed.size()));
    if (now >= 0) {
        auto& track = _playbackItem->Timed[static_cast<std::size_t>(now)];
        track.Presented = Present(track);
    }
}

void MediaPlayerController::SetAudioCategory(AudioCategory category) {
    std::lock_guard lock(guard_);
    if (_mediaPlayer) category_ = category;
}

// Unlike Position or Volume this has no default: without a player it throws, so callers need a
// loaded player or a catch.
MediaPlayerController::Duration MediaPlayerController::GetNaturalDurationTimeSpan() const {
    std::lock_guard lock(guard_);
    if (!_mediaPlayer) throw std::logic_error("A method was called at an unexpected time: there is no player.");
    return _mediaPlayer->NaturalDuration();
}

void MediaPlayerController::SetPlaybackStatus(MediaControls::MediaPlaybackStatus status) {
    auto* controls = SystemMediaControls();
    if (controls == nullptr) throw std::logic_error("The transport controls exist from the first Load.");
    controls->SetPlaybackStatus(status);
}

// Fills the transport controls' display from the file's tags. The type and the path are taken by
// value because they are still needed after the switch to the pool. The error for missing controls
// is thrown inside the coroutine, so it arrives through the Task.
Task<void> MediaPlayerController::UpdateFromFile(MediaControls::MediaPlaybackType type, std::filesystem::path file) {
    // The tags are read on the pool, and the view model may drop this controller before they come:
    // the read holds the controls themselves, never this.
    std::shared_ptr<MediaControls::SystemMediaTransportControls> controls;
    {
        std::lock_guard lock(guard_);
        controls = _systemMediaControls;
    }
    if (controls == nullptr) throw std::logic_error("The transport controls exist from the first Load.");
    // From here on no member may be touched, because this may already be destroyed; only the local
    // controls, type and file are used.
    co_await Rivulo::Platform::ResumeOn(Rivulo::Platform::PoolExecutor());
    MediaControls::DisplayProperties display;
    display.Type = type;
    if (auto tags = Playback::ReadMediaTags(file.string())) {
        display.Title = tags->Title;
        display.Artist = tags->Artist;
        display.AlbumTitle = tags->Album;
        display.Duration = tags->Duration;
    }
    // Covers both a file without readable tags and tags with an empty title: "/music/Blue Sky.mp3"
    // is shown as "Blue Sky".
    if (display.Title.empty()) display.Title = file.stem().string();
    controls->SetPendingDisplay(std::move(display));
    controls->Update();
}

// The handler is read at each button press, so a replacement takes effect with the next press.
void MediaPlayerController::SetSystemMediaControlsButtonHandler(ButtonsHandler handler) {
    std::lock_guard lock(guard_);
    _buttonsHandler = std::move(handler);
}

MediaPlayerController::Duration MediaPlayerController::Position() const {
    auto player = GetMediaPlayer();
    return player ? player->Position() : Duration::zero();
}

void MediaPlayerController::SetPosition(Duration position) {
    if (auto player = GetMediaPlayer()) player->SetPosition(position);
}

double MediaPlayerController::Volume() const {
    auto player = GetMediaPlayer();
    return player ? player->Volume() : 0.0;
}

void MediaPlayerController::SetVolume(double volume) {
    auto player = GetMediaPlayer();
    if (!player) return;
    player->SetVolume(volume);
    // Load subscribes to no volume event of the player, so the controller raises its own, on the
    // calling thread and even when the value did not change. SetIsMuted does the same.
    Raise(VolumeChanged);
}

bool MediaPlayerController::IsMuted() const {
    auto player = GetMediaPlayer();
    // Without a player the answer is muted, matching the volume of 0 that Volume gives.
    return player ? player->IsMuted() : true;
}

void MediaPlayerController::SetIsMuted(bool muted) {
    auto player = GetMediaPlayer();
    if (!player) return;
    player->SetIsMuted(muted);
    Raise(IsMuteChanged);
}

std::int32_t MediaPlayerController::SelectedAudioTrackIndex() const {
    std::lock_guard lock(guard_);
    if (!_playbackItem || !_mediaPlayer) return 0;
    // A negative index from the player is reported as 0, so callers never see -1 here, unlike for
    // subtitles.
    return std::max(0, _mediaPlayer->SelectedAudioTrack());
}

void MediaPlayerController::SetSelectedAudioTrackIndex(std::int32_t index) {
    std::shared_ptr<Playback::MediaPlayer> player;
    {
        std::lock_guard lock(guard_);
        if (!_playbackItem) return;
        player = _mediaPlayer;
    }
    // Outside the guard: the player opens the media again and joins its threads.
    if (player) player->SetSelectedAudioTrack(index);
}

// Only stores the range; the player hears of it through SetPlaybackRate. Both limits start at 0,
// so set a range before setting a rate.
void MediaPlayerController::SetPlaybackRateRange(double minimum, double maximum) {
    _minPlaybackRateRange = minimum;
    _maxPlaybackRateRange = maximum;
}

// The cheap check of the numbers comes first, then a player must exist, and only then is the
// player class asked about the range.
bool MediaPlayerController::IsSupportedPlaybackRateRange() const {
    if (!Rules::IsUsablePlaybackRateRange(_minPlaybackRateRange, _maxPlaybackRateRange)) return false;
    if (!GetMediaPlayer()) return false;
    return Playback::MediaPlayer::IsSupportedPlaybackRateRange(_minPlaybackRateRange, _maxPlaybackRateRange);
}

double MediaPlayerController::PlaybackRate() const {
    auto player = GetMediaPlayer();
    return player ? player->PlaybackRate() : 1.0;
}

void MediaPlayerController::SetPlaybackRate(double rate) {
    double clamped = Rules::ClampPlaybackRate(rate, _minPlaybackRateRange, _maxPlaybackRateRange);
    auto player = GetMediaPlayer();
    // The rate is silently dropped when there is no player or the stored range is not supported;
    // the player then keeps its old rate.
    if (player && IsSupportedPlaybackRateRange()) player->SetPlaybackRate(clamped);
}

std::shared_ptr<IAdaptiveMediaSource> MediaPlayerController::GetAdaptiveMediaSource() const {
    std::lock_guard lock(guard_);
    // The item outlives Unload, so the player is tested too; after an unload this gives null
    // although the item may still hold a source.
    return _mediaPlayer && _playbackItem ? _playbackItem->Adaptive : nullptr;
}

std::vector<BitrateInfo> MediaPlayerController::GetAvailableBitrates() const {
    // The local shared pointer keeps the source alive during the call, even if another thread sets
    // a new source meanwhile. SetBitrate below relies on the same.
    auto source = GetAdaptiveMediaSource();
    return GetAvailableBitrates(source.get());
}

void MediaPlayerController::SetBitrate(std::optional<std::uint32_t> bitrate) {
    auto source = GetAdaptiveMediaSource();
    SetBitrate(source.get(), bitrate);
}

std::vector<BitrateInfo> MediaPlayerController::GetAvailableBitrates(const IAdaptiveMediaSource* source) {
    std::vector<BitrateInfo> list;
    if (source == nullptr) return list;
    for (const auto& entry : Rules::AvailableBitrates(source->AvailableBitrates(), ResourceText("AutoQuality"))) {
        list.push_back({entry.Bitrate, entry.Title});
    }
    return list;
}

std::string MediaPlayerController::GetQualityText(std::int32_t position, std::int32_t count) {
    return Rules::GetQualityText(position, count);
}

// Sets the upper and lower wish to the same value, which pins the source to one quality: 1500000
// becomes both maximum and minimum. An empty value is passed to both alike, so no half of an
// earlier choice remains.
void MediaPlayerController::SetBitrate(IAdaptiveMediaSource* source, std::optional<std::uint32_t> bitrate) {
    if (source == nullptr) return;
    source->SetDesiredMaxBitrate(bitrate);
    source->SetDesiredMinBitrate(bitrate);
}

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
