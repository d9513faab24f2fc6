// ViewerControlViewModelBase: the player, the current item's playback and the controller's events.

#include <QMimeDatabase>

#include <array>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "lib/utils/ui/ResourceLoader.h"
#include "lib/utils/uwp/Tools.h"
#include "viewer/helper/ViewerControlViewModelBase.h"
#include "viewer/rules/EqualizerPresets.h"
#include "viewer/rules/ViewerControlRules.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

namespace Rules = Orvel::UI::Viewer::Rules;
namespace Media = Rivulo::Platform::Media;
using Rivulo::Platform::Task;
using Playback::MediaPlaybackState;

namespace {

ViewerSettings::TimeSpan ToTimeSpan(IMediaPlayerController::Duration d) {
    return std::chrono::duration_cast<ViewerSettings::TimeSpan>(d);
}

// The content type of a file that has no piece yet: from its name.
std::string ContentTypeFromPath(const std::string& path) {
    // Matching goes by extension alone, so the file is never opened. A name with no known
    // extension gives the default type, which is returned as an empty string to mean unknown.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension);
    return type.isDefault() ? std::string() : type.name().toStdString();
}

}  // namespace

// Repeat calls do nothing until UnloadMediaPlayer has run. The events are subscribed in a fixed
// order, because UnloadMediaPlayer pairs each stored token with its event by position: a new
// subscription here needs its event at the same place in that array.
void ViewerControlViewModelBase::LoadMediaPlayer() {
    if (isMediaPlayerLoaded_) return;
    auto& c = MediaPlayerController();
    c.Load();
    c.SetSystemMediaControlsButtonHandler(
        [this, alive = alive_](MediaControls::SystemMediaTransportControls&, MediaControls::SystemMediaTransportControlsButton b) {
            if (dispatcher_ == nullptr) return;
            // The button handler only posts, so the player and the selection are touched on the
            // dispatcher. The captured alive flag outlives the view model and is read before any
            // member is used in the posted work.
            dispatcher_->Post([this, alive, b] {
                if (!alive->alive.load()) return;
                switch (Rules::ActionForTransportButton(static_cast<std::int32_t>(b))) {
                case Rules::TransportAction::Play: MediaPlayerController().Play(); break;
                case Rules::TransportAction::Pause: MediaPlayerController().Pause(); break;
                case Rules::TransportAction::Stop: MediaPlayerController().Stop(); break;
                case Rules::TransportAction::Forward: Forward(); break;
                case Rules::TransportAction::Rewind: Rewind(); break;
                case Rules::TransportAction::Next: SelectNextItem(); break;
                case Rules::TransportAction::Previous: SelectPreviousItem(); break;
                case Rules::TransportAction::None: break;
                }
            });
        });
    using Handler = void (ViewerControlViewModelBase::*)(const PlayerEventArgs&);
    // Each hooked event goes through Dispatch, which moves it to the dispatcher and drops it if
    // its source has been replaced. The token is kept for the later removal.
    auto hook = [this](IMediaPlayerController::ControllerEvent& event, Handler handler) {
        subscriptions_.push_back(event.Add([this, handler](IMediaPlayerController&, const PlayerEventArgs& args) {
            Dispatch(args, handler);
        }));
    };
    hook(c.CurrentStateChanged, &ViewerControlViewModelBase::OnCurrentStateChanged);
    hook(c.MediaEnded, &ViewerControlViewModelBase::OnMediaEnded);
    hook(c.MediaOpened, &ViewerControlViewModelBase::OnMediaOpened);
    hook(c.SeekCompleted, &ViewerControlViewModelBase::OnSeekCompleted);
    hook(c.PositionChanged, &ViewerControlViewModelBase::OnPositionChanged);
    hook(c.VolumeChanged, &ViewerControlViewModelBase::OnVolumeChanged);
    hook(c.IsMuteChanged, &ViewerControlViewModelBase::OnIsMuteChanged);
    hook(c.AudioTrackIndexChanged, &ViewerControlViewModelBase::OnAudioTrackIndexChanged);
    // Marked on the event's thread: a second expiry during a renewal is dropped, not queued.
    subscriptions_.push_back(c.SourceLinkExpired.Add([this, alive = alive_](IMediaPlayerController&, const PlayerEventArgs& args) {
        // exchange returns the old value, so only the first expiry gets past this line. Dispatch
        // clears the flag on the paths where the handler is not run; once the handler has started,
        // Dispatch leaves the flag alone.
        if (alive->updatingSourceLink.exchange(true)) return;
        Dispatch(args, &ViewerControlViewModelBase::OnSourceLinkExpired);
    }));
    // The prompt for any source: no generation to check.
    subscriptions_.push_back(c.UnsupportedSource.Add([this](IMediaPlayerController&, const PlayerEventArgs&) {
        RunOnDispatcher([this] { ShowMessageDownloadCodec(); });
    }));
    hook(c.PlaybackBitrateChanged, &ViewerControlViewModelBase::OnPlaybackBitrateChanged);
    c.SetPlaybackRateRange(minPlaybackRateRange_, maxPlaybackRateRange_);
    SetFlag(canChangePlaybackRate_, false, "CanChangePlaybackRate");
    // Set before the three setters below, since SetVolume and SetIsMuted reach the player only
    // while this flag is true. The stored settings would otherwise not be applied to the new
    // player.
    isMediaPlayerLoaded_ = true;
    SetVolume(settings_.Volume());
    SetIsMuted(settings_.IsMuted());
    SetIsEqualizerOn(settings_.IsEqualizedEnabled());
}

void ViewerControlViewModelBase::UnloadMediaPlayer() {
    if (!isMediaPlayerLoaded_) return;
    auto& c = MediaPlayerController();
    // Same order as the subscriptions in LoadMediaPlayer: token 0 belongs to CurrentStateChanged,
    // token 8 to SourceLinkExpired, token 10 to PlaybackBitrateChanged. Swapping two entries would
    // hand a token to the wrong event.
    const std::array events{&c.CurrentStateChanged, &c.MediaEnded,     &c.MediaOpened,
                            &c.SeekCompleted,       &c.PositionChanged, &c.VolumeChanged,
                            &c.IsMuteChanged,       &c.AudioTrackIndexChanged, &c.SourceLinkExpired,
                            &c.UnsupportedSource,   &c.PlaybackBitrateChanged};
    for (std::size_t i = 0; i < subscriptions_.size() && i < events.size(); ++i) events[i]->Remove(subscriptions_[i]);
    subscriptions_.clear();
    c.Unload();
    DisposePlayerController();
    // From here on, events already posted by Dispatch are dropped when they run, and the transport
    // methods no longer touch the controller.
    isMediaPlayerLoaded_ = false;
    // Nothing plays any more: the screen may sleep.
    ReleaseDisplay();
    PlayerUnloaded.Raise(*this, 0);
    SetFlag(isVideos_, false, "IsVideos");
    SetFlag(isAudios_, false, "IsAudios");
    const std::vector<ViewerItemPtr> previous = std::exchange(items_, {});  // kept until the views have heard
    OnPropertyChanged("Items");
}

// Brings a controller event to the dispatcher and runs the handler there, provided the view model
// lives, the player is loaded and the event's generation is the current one. An event of
// generation 4 that runs after the source has moved to 5 is dropped. Two handlers are special:
// position reports are merged, and link renewals must give their flag back whenever they are
// dropped.
void ViewerControlViewModelBase::Dispatch(const PlayerEventArgs& args,
                                          void (ViewerControlViewModelBase::*handler)(const PlayerEventArgs&)) {
    const bool renewal = handler == &ViewerControlViewModelBase::OnSourceLinkExpired;
    if (dispatcher_ == nullptr) {
        if (renewal) alive_->updatingSourceLink.store(false);
        return;
    }
    const bool position = handler == &ViewerControlViewModelBase::OnPositionChanged;
    // One position report pending at a time: later ones are the same work.
    if (position && alive_->positionPending.exchange(true)) return;
    dispatcher_->Post([this, alive = alive_, handler, args, position, renewal] {
        // Cleared before the checks and the handler, so a report that comes in while this one is
        // handled can queue again, and a dropped report does not block the later ones.
        if (position) alive->positionPending.store(false);
        // An event of a source replaced meanwhile belongs to another item.
        if (!alive->alive.load() || !isMediaPlayerLoaded_ || args.Generation != SourceGeneration()) {
            if (renewal) alive->updatingSourceLink.store(false);
            return;
        }
        try {
            (this->*handler)(args);
        } catch (...) {
            // An exception must not escape into the dispatcher's loop, so whatever a handler
            // throws is reported through OnError.
            OnError(std::current_exception());
        }
    });
}

// Gathers what the selected item needs for playing and passes it to PlayFileAsync. The selection
// number is the caller's ticket: DropSelection raises the counter, so work that was started for an
// earlier selection finds its number outdated after a wait and stops.
Task<void> ViewerControlViewModelBase::PlaySelectedFileAsync(std::uint64_t selection) {
    if (!selectedItem_) {
        if (!items_.empty()) SelectNextItem();
        co_return;
    }
    // Local copies that survive the waits below: the flag can be read even when the view model is
    // gone, and the item stays alive if the selection moves on.
    const std::shared_ptr<Alive> alive = alive_;
    const ViewerItemPtr item = selectedItem_;
    const bool allowed = co_await item->Item()->IsAllowedAsync();
    if (!allowed || !StillCurrent(*alive, this, selection)) co_return;
    auto* stream = dynamic_cast<StreamItem*>(item.get());
    if (stream == nullptr) {
        // Items without a stream are not played. A flip item has its content fetched here when
        // loadOneFile_ is set; the result is not used, only the loading matters.
        if (auto* flip = dynamic_cast<IFlipItem*>(item.get()); flip != nullptr && loadOneFile_) co_await flip->GetContent();
        co_return;
    }
    auto content = co_await stream->GetStream();
    if (!StillCurrent(*alive, this, selection)) co_return;
    std::string contentType = stream->GetContentType();
    // The item's own content type wins; the file name is asked only when that one is empty.
    if (contentType.empty()) contentType = ContentTypeFromPath(item->Item()->Path());
    std::string link = co_await stream->GetSourceAsync();
    if (!StillCurrent(*alive, this, selection)) co_return;
    co_await PlayFileAsync(selection, std::move(content), std::move(contentType), std::move(link));
}

// Rebuilds the effects, sets the source, starts playback and last fills the system media controls.
// A stream is preferred to a link, and with neither the method ends before Play. The effects come
// before the source, so they are in place when it is set.
Task<void> ViewerControlViewModelBase::PlayFileAsync(std::uint64_t selection, Contract::RandomAccessStreamPtr stream,
                                                     std::string contentType, std::string sourceLink) {
    const std::shared_ptr<Alive> alive = alive_;
    audioStreams_.clear();
    if (subtitlesPropertySet_) subtitlesPropertySet_->Clear();
    if (equalizerPropertySet_) equalizerPropertySet_->Clear();
    // The property sets have just been emptied, so the equalizer is set up afresh: nodes, then the
    // on or off state, then the manager under the key that was cleared with the rest.
    InitEqualizerNodes();
    SwitchOnEqualizer(isEqualizerOn_);
    if (equalizerPropertySet_) equalizerPropertySet_->Insert("equalizer.manager", eqManager_.Get(), nullptr);
    auto& c = MediaPlayerController();
    // Effects of the previous item would otherwise stay and the ones added below would pile up on
    // them.
    c.RemoveAllEffects();
    if (!selectedItem_) co_return;
    // An item with PlayReady protection plays without the subtitles effect; an item that does not
    // implement the interface counts as unprotected.
    const auto* protectedItem = dynamic_cast<const Contract::IProtectedItem*>(selectedItem_->Item().get());
    if (protectedItem == nullptr || !protectedItem->HasPlayReadyProtection())
        c.AddVideoEffect("Captivo.SubtitlesEffect", false, subtitlesPropertySet_.Get());
    if (isAudios_) c.AddAudioEffect("Tonwell.Equalizer", false, equalizerPropertySet_.Get());
    if (stream) {
        c.SetSource(std::move(stream), contentType);
    } else if (sourceLink.empty()) {
        co_return;
    } else {
        const ViewerItemPtr item = selectedItem_;
        std::string address = sourceLink;
        // Addresses that begin with this prefix are exchanged for a OneDrive link first; others
        // are used as they are. The exchange waits, so the selection is checked again before the
        // player is touched.
        if (address.starts_with("file.")) {
            address = co_await Orvel::Utils::UWP::Tools::GetOneDriveLink(sourceLink);
            if (!StillCurrent(*alive, this, selection)) co_return;
        }
        const auto* adaptive = dynamic_cast<const Contract::IAdaptiveStreamingItem*>(item->Item().get());
        if (adaptive != nullptr && adaptive->UseAdaptiveStreaming()) {
            co_await SetAdaptiveSourceAsync(selection, address);
            if (!StillCurrent(*alive, this, selection)) co_return;
        } else {
            c.SetSource(address);
            // A plain link offers no choice of bitrate, so what an earlier adaptive source left
            // behind is cleared and the list is hidden.
            currentBitrate_.reset();
            SetIsAvailableBitratesVisible(false);
        }
    }
    c.Play();
    // Playback has already been started; the rest only describes the file to the system controls.
    // The copy keeps the item alive during the wait, and a changed selection or an empty file ends
    // the method without stopping the player.
    const ViewerItemPtr item = selectedItem_;
    const auto file = co_await item->Item()->GetFileAsync();
    if (!StillCurrent(*alive, this, selection) || file.empty()) co_return;
    const bool audio = dynamic_cast<AudioItem*>(item.get()) != nullptr;
    if (audio || dynamic_cast<VideoItem*>(item.get()) != nullptr)
        co_await c.UpdateFromFile(audio ? MediaControls::MediaPlaybackType::Music : MediaControls::MediaPlaybackType::Video, file);
}

// Runs the work at once when already on the dispatcher's thread, before returning to the caller.
// RunOnDispatcher differs: with a dispatcher it posts even from that thread, so the work runs
// later.
void ViewerControlViewModelBase::OnUiThread(std::function<void()> work) {
    if (dispatcher_ == nullptr || dispatcher_->IsCurrent()) {
        work();
    } else {
        RunOnDispatcher(std::move(work));
    }
}

void ViewerControlViewModelBase::RunOnDispatcher(std::function<void()> work) {
    if (dispatcher_ == nullptr) {
        // Without a dispatcher there is no thread to move to, so the work runs in place.
        work();
        return;
    }
    dispatcher_->Post([alive = alive_, work = std::move(work)] {
        if (alive->alive.load()) work();
    });
}

// ---- transport ----

void ViewerControlViewModelBase::Play() {
    RestartHideCursorTimer();
    if (isMediaPlayerLoaded_) MediaPlayerController().Play();
}

void ViewerControlViewModelBase::Pause() {
    RestartHideCursorTimer();
    if (isMediaPlayerLoaded_) MediaPlayerController().Pause();
}

// The jump starts from seekerPosition_, the last position shown, and not from a fresh reading of
// the player. During a drag that is the place of the thumb.
void ViewerControlViewModelBase::Forward() {
    RestartHideCursorTimer();
    if (isMediaPlayerLoaded_) MediaPlayerController().SetPosition(Rules::ForwardTarget(seekerPosition_, naturalDuration_));
}

void ViewerControlViewModelBase::Rewind() {
    RestartHideCursorTimer();
    if (isMediaPlayerLoaded_) MediaPlayerController().SetPosition(Rules::RewindTarget(seekerPosition_));
}

// PlayMedia, PauseMedia and StopMedia drive the player without restarting the cursor timer, unlike
// Play and Pause.
void ViewerControlViewModelBase::PlayMedia() {
    if (isMediaPlayerLoaded_) MediaPlayerController().Play();
}

void ViewerControlViewModelBase::PauseMedia() {
    if (isMediaPlayerLoaded_) MediaPlayerController().Pause();
}

void ViewerControlViewModelBase::StopMedia() {
    if (isMediaPlayerLoaded_) MediaPlayerController().Stop();
}

double ViewerControlViewModelBase::PlayPercent() const { return Rules::PlayPercent(seekerPosition_, naturalDuration_); }

// Serves two callers. While updatingSeekerFromPlayer_ is set, the value is a report from the
// player and is only shown; otherwise it is a request from the user and is sent to the player as a
// seek.
void ViewerControlViewModelBase::SetSeekerPosition(Duration value) {
    if (updatingSeekerFromPlayer_) {
        if (seekerPosition_ != value) {
            seekerPosition_ = value;
            OnPropertyChanged("SeekerPosition");
        }
    } else {
        seekerPosition_ = value;
        // During a drag the value is only stored. Dragging from 10 s over 25 s to 40 s causes one
        // seek, to 40 s, when SetIsSeekerDragging(false) ends the drag.
        if (!isSeekerDragging_ && isMediaPlayerLoaded_) MediaPlayerController().SetPosition(value);
        ShowCursor();
    }
    OnPropertyChanged("PlayPercent");
}

void ViewerControlViewModelBase::SetIsSeekerDragging(bool value) {
    // Compared before the field is overwritten: only the change from dragging to not dragging
    // seeks, so repeated false values do nothing to the player.
    if (isSeekerDragging_ && !value && isMediaPlayerLoaded_) MediaPlayerController().SetPosition(seekerPosition_);
    isSeekerDragging_ = value;
}

void ViewerControlViewModelBase::SetIsPausedOrStopped(bool value) {
    if (value) {
        // Pausing or stopping releases the display whatever is playing, but only video takes it
        // again, so audio lets the screen sleep.
        ReleaseDisplay();
    } else if (isVideos_) {
        GrabDisplay();
    }
    SetProperty(isPausedOrStopped_, value, "IsPausedOrStopped");
}

// Without a player the volume reads as 0 and IsMuted below reads as true, whatever the settings
// hold.
double ViewerControlViewModelBase::Volume() { return isMediaPlayerLoaded_ ? MediaPlayerController().Volume() : 0.0; }

void ViewerControlViewModelBase::SetVolume(double value) {
    if (isMediaPlayerLoaded_) MediaPlayerController().SetVolume(value);
    OnPropertyChanged("Volume");
    OnPropertyChanged("VolumeIcon");
    // Stored even when no player is loaded; LoadMediaPlayer applies the stored value to the next
    // one.
    settings_.SetVolume(value);
}

bool ViewerControlViewModelBase::IsMuted() { return isMediaPlayerLoaded_ ? MediaPlayerController().IsMuted() : true; }

void ViewerControlViewModelBase::SetIsMuted(bool value) {
    if (isMediaPlayerLoaded_) MediaPlayerController().SetIsMuted(value);
    settings_.SetIsMuted(value);
    OnPropertyChanged("IsVolumeVisible");
    OnPropertyChanged("IsMutedVisible");
    OnPropertyChanged("IsMuted");
}

double ViewerControlViewModelBase::PlaybackRate() {
    return isMediaPlayerLoaded_ ? MediaPlayerController().PlaybackRate() : 1.0;
}

void ViewerControlViewModelBase::SetPlaybackRate(double value) {
    if (isMediaPlayerLoaded_) MediaPlayerController().SetPlaybackRate(value);
    // Kept for later items too: OnMediaOpened reads the stored rate and applies it to each source
    // that opens.
    settings_.SetPlaybackRate(value);
    OnPropertyChanged("PlaybackRate");
    OnPropertyChanged("PlaybackRateGlyph");
    OnPropertyChanged("PlaybackRateIconScale");
}

// ---- equalizer ----

void ViewerControlViewModelBase::SetIsEqualizerOn(bool value) {
    // Holds the user's choice and is not changed by the kind of media. SwitchOnEqualizer decides
    // whether the choice takes effect.
    isEqualizerOn_ = value;
    settings_.SetIsEqualizedEnabled(value);
    SwitchOnEqualizer(value);
    OnPropertyChanged("IsEqualizerOn");
}

void ViewerControlViewModelBase::SetEqualizerPreset(std::string_view name) {
    const auto preset = Rules::ParsePresetName(name);
    // An unknown preset name is ignored: the stored preset stays and nothing is announced.
    if (!preset) return;
    settings_.SetEqualizerPresetKey(*preset);
    OnPropertyChanged("EqualizerPreset");
    OnPropertyChanged("EqualizerPresetKey");
}

void ViewerControlViewModelBase::SwitchOnEqualizer(bool isOn) {
    // The equalizer works for audio only. With a video the manager is switched off although
    // isEqualizerOn_ stays true, and PlayFileAsync evaluates this again for the next item.
    if (eqManager_) eqManager_->SetIsSwitchOn(isOn && isAudios_);
    FlushPlaybackSession();  // applied at once, on or off
}

void ViewerControlViewModelBase::UpdateEqualizerNodes(std::vector<Tonwell::NodeEQ> nodes) {
    eqManager_->SetNodes(std::move(nodes));
    // While the equalizer is off the new nodes cannot be heard, so the session is flushed only
    // when it is on.
    if (eqManager_->IsSwitchOn()) FlushPlaybackSession();
}

void ViewerControlViewModelBase::SetEQGain(double frequency, double gain) {
    try {
        // An exception from the manager is swallowed, so the caller does not learn that the gain
        // was not applied.
        eqManager_->SetGain(frequency, gain);
    } catch (...) {
    }
}

// ---- resume positions ----

void ViewerControlViewModelBase::RemoveResumePlayPosition() {
    if (!isAudios_ && !isVideos_) return;
    // A failure to remove the stored position is ignored so that the rewind to zero below still
    // takes place.
    try {
        if (selectedItem_ && selectedItem_->Item()) settings_.RemoveResumePosition(selectedItem_->Item()->Name());
    } catch (...) {
    }
    if (isMediaPlayerLoaded_) MediaPlayerController().SetPosition(Duration::zero());
}

// Media that can play in the background is excluded. Without a loaded player only the viewer kind
// decides.
bool ViewerControlViewModelBase::KeepsPlayPosition() {
    return IsPlayerViewer() && !(isMediaPlayerLoaded_ && MediaPlayerController().IsBackgroundCapableMedia());
}

void ViewerControlViewModelBase::SavePlayPosition(bool rewindBack) {
    if (KeepsPlayPosition()) {
        try {
            SavePlayPositionImpl(rewindBack);
        } catch (...) {
        }
    }
}

void ViewerControlViewModelBase::SavePlayPositionImpl(bool rewindBack) {
    if (!isMediaPlayerLoaded_ || !selectedItem_ || !selectedItem_->Item()) return;
    // Positions are keyed by the item's name. OnMediaOpened and RemoveResumePlayPosition use the
    // same key, so the three must change together.
    settings_.SavePosition(ToTimeSpan(MediaPlayerController().Position()), selectedItem_->Item()->Name(), rewindBack);
}

void ViewerControlViewModelBase::SetDefaultPlayerUI() {
    // Written directly and not through SetSeekerPosition, which would take the zero for a user
    // request and seek the player.
    seekerPosition_ = Duration::zero();
    OnPropertyChanged("SeekerPosition");
    SetFlag(isAvailableBitratesVisible_, false, "IsAvailableBitratesVisible");
    SetFlag(isFavoriteButtonVisible_, false, "IsFavoriteButtonVisible");
    SetFlag(isLikeButtonsVisible_, false, "IsLikeButtonsVisible");
    audioStreams_.clear();
    OnPropertyChanged("IsAudioStreamsVisible");
}

// ---- controller events on the UI thread ----

void ViewerControlViewModelBase::OnCurrentStateChanged(const PlayerEventArgs&) {
    auto& c = MediaPlayerController();
    const MediaPlaybackState s = c.GetCurrentState();
    // Opening and Buffering do not count as paused, so a video that stops to load keeps the screen
    // on.
    SetIsPausedOrStopped(s == MediaPlaybackState::Paused || s == MediaPlaybackState::None);
    if (selectedItem_ && selectedItem_->Item())
        selectedItem_->Item()->SetRetrievingContent(s == MediaPlaybackState::Opening || s == MediaPlaybackState::Buffering);
    OnSelectedItemPropertyChanged();
    switch (s) {
    case MediaPlaybackState::None: c.SetPlaybackStatus(MediaControls::MediaPlaybackStatus::Stopped); break;
    case MediaPlaybackState::Playing: c.SetPlaybackStatus(MediaControls::MediaPlaybackStatus::Playing); break;
    case MediaPlaybackState::Paused: c.SetPlaybackStatus(MediaControls::MediaPlaybackStatus::Paused); break;
    // Opening and Buffering are passing states: the system controls keep the last status they were
    // given.
    default: break;
    }
}

void ViewerControlViewModelBase::OnMediaEnded(const PlayerEventArgs&) {
    // Set by OnNavigatedFrom after the user left with a position to keep. An end reported after
    // that must neither delete the saved position nor move to another item.
    if (leftWithPosition_) return;
    // Done before the selection can change, because it looks up the stored position by the
    // selected item's name.
    RemoveResumePlayPosition();
    const std::int32_t count = static_cast<std::int32_t>(items_.size());
    // An item that is not in the list has a negative position, which is raised to 0; so is a
    // missing selection.
    const std::int32_t index = selectedItem_ ? std::max(PositionOf(selectedItem_), 0) : 0;
    const Rules::ShuffleOptions options{settings_.IsShuffleEnabled(), settings_.IsOneTrackModeEnabled(),
                                        settings_.IsRepeatAllChecked()};
    switch (Rules::EndOfItem(options, index, count)) {
    // Selecting the same item again is what starts it over.
    case Rules::EndOfItemAction::Restart: SetSelectedItem(selectedItem_); break;
    case Rules::EndOfItemAction::Next: SelectNextItem(); break;
    case Rules::EndOfItemAction::Stop: break;
    }
}

// The duration is known only now, and the saved position and rate are applied once the media is
// open. An exception in that part is reported, and the audio streams and subtitles are still
// updated afterwards.
void ViewerControlViewModelBase::OnMediaOpened(const PlayerEventArgs&) {
    auto& c = MediaPlayerController();
    naturalDuration_ = c.GetNaturalDurationTimeSpan();
    OnPropertyChanged("NaturalDuration");
    try {
        if (selectedItem_ && selectedItem_->Item()) {
            const auto saved = settings_.LoadPosition(selectedItem_->Item()->Name());
            // Zero means there is nothing to resume, so no seek is made.
            if (saved > ViewerSettings::TimeSpan::zero()) c.SetPosition(std::chrono::duration_cast<Duration>(saved));
        }
        // The stored rate; asked of the player only when it differs (a rate change rebuilds its audio).
        const double rate = settings_.PlaybackRate();
        if (c.PlaybackRate() != rate) SetPlaybackRate(rate);
        SetFlag(canChangePlaybackRate_, c.IsSupportedPlaybackRateRange(), "CanChangePlaybackRate");
        MediaOpenedHandler.Raise(*this, 0);
    } catch (...) {
        OnError(std::current_exception());
    }
    UpdateAudioStreams();
    ApplySubtitlesAfterOpen();
}

void ViewerControlViewModelBase::UpdateAudioStreams() {
    auto& c = MediaPlayerController();
    std::vector<std::string> list;
    const Orvel::UI::ResourceLoader loader(QString::fromLatin1(kHelperMap));
    for (std::int32_t i = 0; i < c.GetAudioStreamCount(); ++i) {
        std::string language = c.GetAudioStreamLanguage(i);
        // A language that is empty or only spaces gets a numbered name, counted from 1: for "en"
        // and " " the second track is named with number 2.
        if (QString::fromStdString(language).trimmed().isEmpty())
            language = Rules::FormatNoNameAudioTrack(loader.GetString(QStringLiteral("NoNameAudioTrack")).toStdString(), i + 1);
        list.push_back(std::move(language));
    }
    SetAudioStreams(std::move(list));
    if (selectedItem_) {
        // The default track is chosen after the list has been published, and only for items that
        // name one.
        if (const auto* multi = dynamic_cast<const Contract::IMultiAudioItem*>(selectedItem_->Item().get()))
            c.SetSelectedAudioTrackIndex(multi->DefaultAudioTrackIndex());
    }
}

void ViewerControlViewModelBase::SetAudioStreams(std::vector<std::string> value) {
    audioStreams_ = std::move(value);
    OnPropertyChanged("AudioStreams");
    OnPropertyChanged("IsAudioStreamsVisible");
}

int ViewerControlViewModelBase::CurrentAudioStream() {
    return isMediaPlayerLoaded_ ? MediaPlayerController().SelectedAudioTrackIndex() : -1;
}

void ViewerControlViewModelBase::SetCurrentAudioStream(int index) {
    if (isMediaPlayerLoaded_) MediaPlayerController().SetSelectedAudioTrackIndex(index);
}

void ViewerControlViewModelBase::OnVolumeChanged(const PlayerEventArgs&) {
    // Only announces the change. Calling SetVolume here would send the player's own value back to
    // it.
    OnPropertyChanged("Volume");
}

void ViewerControlViewModelBase::OnIsMuteChanged(const PlayerEventArgs&) {
    OnPropertyChanged("IsMuted");
    OnPropertyChanged("IsMutedVisible");
}

void ViewerControlViewModelBase::OnAudioTrackIndexChanged(const PlayerEventArgs&) {
    OnPropertyChanged("CurrentAudioStream");
}

void ViewerControlViewModelBase::OnSeekCompleted(const PlayerEventArgs&) {
    SeekPerformed.Raise(*this, 0);
    if (selectedItem_ && selectedItem_->Item()) {
        // A seek can leave the player loading, so the item's loading mark is taken again from the
        // current state.
        const auto s = MediaPlayerController().GetCurrentState();
        selectedItem_->Item()->SetRetrievingContent(s == MediaPlaybackState::Opening || s == MediaPlaybackState::Buffering);
        OnSelectedItemPropertyChanged();
    }
}

void ViewerControlViewModelBase::OnPositionChanged(const PlayerEventArgs&) {
    // Reports are ignored during a drag, or the thumb would jump back from under the user's hand.
    if (isSeekerDragging_) return;
    // Marks the value as the player's, so SetSeekerPosition shows it instead of seeking to it. The
    // flag must be cleared on an exception as well: left set, it would keep later user seeks from
    // the player. The exception goes on to Dispatch, which reports it.
    updatingSeekerFromPlayer_ = true;
    try {
        SetSeekerPosition(MediaPlayerController().Position());
    } catch (...) {
        updatingSeekerFromPlayer_ = false;
        throw;
    }
    updatingSeekerFromPlayer_ = false;
}

// ---- screen and lifecycle ----

void ViewerControlViewModelBase::GrabDisplay() {
    // displayHeld_ pairs each request with one release, so repeated calls of either method do not
    // add up.
    if (displayHeld_ || display_ == nullptr) return;
    display_->RequestActive();
    displayHeld_ = true;
}

void ViewerControlViewModelBase::ReleaseDisplay() {
    if (!displayHeld_ || display_ == nullptr) return;
    display_->RequestRelease();
    displayHeld_ = false;
}

void ViewerControlViewModelBase::OnControlUnloaded() {
    if (isAudios_ || isVideos_) {
        if (!AlwaysUnloadPlayer && isAudios_) return;  // audio goes on in the background
        // The selection goes first: raising its number makes a pending PlaySelectedFileAsync or
        // PlayFileAsync outdated before the player is unloaded.
        DropSelection();
        UnloadMediaPlayer();
    } else {
        DropSelection();
    }
    // Nothing is shown any more: no slide show steps through a list that is gone, the screen may sleep.
    StopSlideShow();
    hideCursorTimer_.Stop();
    ReleaseDisplay();
    OnPropertyChanged("SelectedItem");
    OnPropertyChanged("IsPlayerViewer");
}

void ViewerControlViewModelBase::DropSelection() {
    itemsIsLoaded_ = false;
    // The subscription is removed while the item is still held; after the reset there would be no
    // way to reach its event.
    if (selectedItem_ && selectedSubscription_) selectedItem_->PropertyChanged.Remove(*selectedSubscription_);
    selectedSubscription_.reset();
    selectedItem_.reset();
    ++selection_;
}

void ViewerControlViewModelBase::OnNavigatedFrom() {
    // Decided while the player is still loaded, for OnMediaEnded to read later. The position is
    // then saved with the rewindBack option on.
    if (isMediaPlayerLoaded_ && KeepsPlayPosition()) leftWithPosition_ = true;
    SavePlayPosition(true);
    ShowCursor();
    hideCursorTimer_.Stop();
    StopSlideShow();
    ReleaseDisplay();
}

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
