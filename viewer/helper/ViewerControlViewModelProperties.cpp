// ViewerControlViewModelBase: the commands, the panes and buttons with their computed visibility,
// and what QML reads of the rest (texts, lists, durations in seconds).

#include <QVariantMap>

#include <chrono>

#include "lib/utils/ui/ResourceLoader.h"
#include "viewer/helper/ViewerControlViewModelBase.h"
#include "viewer/rules/EqualizerPresets.h"
#include "viewer/rules/ViewerControlRules.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

namespace Rules = Orvel::UI::Viewer::Rules;

namespace {
QString Glyph(char16_t c) { return QString(QChar(c)); }
}  // namespace

// ---- commands ----

void ViewerControlViewModelBase::MakeCommands() {
    // The actions capture this, so a command must not be run once the view model is gone.
    const auto make = [this](Command::Action action) { return new Command(std::move(action), {}, this); };
    rewindCommand_ = make([this] { Rewind(); });
    forwardCommand_ = make([this] { Forward(); });
    prevTrackCommand_ = make([this] { SelectPreviousItem(); });
    nextTrackCommand_ = make([this] { SelectNextItem(); });
    // The state is read when the command runs, not when it is made. Play and Pause are used
    // instead of PlayMedia and PauseMedia, so the button also restarts the cursor timer.
    playPauseCommand_ = make([this] { IsPausedOrStopped() ? Play() : Pause(); });
    shuffleCommand_ = make([this] { ShuffleCommand(); });
    startStopSlideShowCommand_ = make([this] {
        if (isSlideShow_) {
            StopSlideShow();
        } else {
            SlideShow();
        }
        // Announced after the slide show has been started or stopped, so that views asking again
        // see the new state.
        OnPropertyChanged("CanDelete");
        OnPropertyChanged("CanRotate");
        OnPropertyChanged("CanOpenWith");
    });
    printCommand_ = make([this] { Print(); });
    imagePrintCommand_ = make([this] { PrintImage(); });
    rotateCommand_ = make([this] { RotateImage(true); });
    rotateContrCommand_ = make([this] { RotateImage(false); });
    openWithCommand_ = make([this] {
        if (selectedItem_) selectedItem_->OpenWith();
    });
    togglePlaylistCommand_ = make([this] { SetIsPlaylistVisible(!isPlaylistVisible_); });
    hideInfoCommand_ = make([this] { ShowInfo(false); });
}

// The slot is used as an index without a check, so callers must pass one that exists in
// ownerCommands_. The name is the property announced for that slot, and setting the same command
// again stays silent.
void ViewerControlViewModelBase::SetOwnerCommand(std::size_t slot, Command* command, std::string_view name) {
    if (ownerCommands_[slot] == command) return;
    ownerCommands_[slot] = command;
    OnPropertyChanged(name);
}

// ---- panes and buttons ----

void ViewerControlViewModelBase::SetFlag(bool& field, bool value, std::string_view name) {
    // Drops the result of SetProperty, which tells whether the value changed. Setters with
    // dependent properties, such as SetIsFavorite, call SetProperty directly because they need
    // that answer.
    SetProperty(field, value, name);
}

void ViewerControlViewModelBase::SetIsPlaylistVisible(bool value) { SetFlag(isPlaylistVisible_, value, "IsPlaylistVisible"); }
void ViewerControlViewModelBase::SetIsOpenPlaylistButtonVisible(bool value) {
    SetFlag(isOpenPlaylistButtonVisible_, value, "IsOpenPlaylistButtonVisible");
}
void ViewerControlViewModelBase::SetIsPlayToButtonVisible(bool value) {
    SetFlag(isPlayToButtonVisible_, value, "IsPlayToButtonVisible");
}
void ViewerControlViewModelBase::SetCanDelete(bool value) { SetFlag(canDelete_, value, "CanDelete"); }
void ViewerControlViewModelBase::SetCanOpenWith(bool value) { SetFlag(canOpenWith_, value, "CanOpenWith"); }
void ViewerControlViewModelBase::SetIsLikeButtonsVisible(bool value) {
    SetFlag(isLikeButtonsVisible_, value, "IsLikeButtonsVisible");
}
void ViewerControlViewModelBase::SetIsInfoButtonVisible(bool value) {
    SetFlag(isInfoButtonVisible_, value, "IsInfoButtonVisible");
}
void ViewerControlViewModelBase::SetIsShareButtonVisible(bool value) {
    SetFlag(isShareButtonVisible_, value, "IsShareButtonVisible");
}

void ViewerControlViewModelBase::SetIsFavorite(bool value) {
    // Both button properties depend on this value, so they are announced with it, but only after a
    // real change.
    if (!SetProperty(isFavorite_, value, "IsFavorite")) return;
    OnPropertyChanged("IsFavoriteButtonVisible");
    OnPropertyChanged("IsUnfavoriteButtonVisible");
}

void ViewerControlViewModelBase::SetIsFavoriteButtonVisible(bool value) {
    if (!SetProperty(isFavoriteButtonVisible_, value, "IsFavoriteButtonVisible")) return;
    OnPropertyChanged("IsUnfavoriteButtonVisible");
}

void ViewerControlViewModelBase::SetCompactOverlaySupport(std::function<bool()> supported) {
    compactOverlaySupported_ = std::move(supported);
    // Announced on each call, since two std::function objects cannot be compared to see whether
    // anything changed.
    OnPropertyChanged("CanShowCompactOverlay");
}

bool ViewerControlViewModelBase::CanShowCompactOverlay() const {
    // The stored function is tested before it is called, because calling an empty std::function
    // throws. It is asked anew on each read, so the answer can change without a new function being
    // set.
    return (isAudios_ || isVideos_ || isImages_) && canShowCompactOverlay_ && compactOverlaySupported_ &&
           compactOverlaySupported_() && !isXBox_;
}

// Empty for anything but a selected video, so a view can bind to it without checking the kind of
// media.
std::string ViewerControlViewModelBase::VideoName() const {
    return isVideos_ && selectedItem_ && selectedItem_->Item() ? selectedItem_->Item()->Name() : std::string();
}

// Announces the properties whether or not they changed. Several are computed from other fields,
// such as the media kind, and have no setter of their own to announce them; a new property of that
// sort belongs in this list.
void ViewerControlViewModelBase::UpdateUI() {
    for (const char* name : {"IsDocEditable", "IsInfoVisible", "IsPlayerViewer", "CanRotate", "CanSlideShow", "CanDelete",
                             "IsAudioStreamsVisible", "CanShowCompactOverlay", "IsFullScreenVisible", "IsMutedVisible",
                             "IsVolumeVisible", "CanChangePlaybackRate", "CanOpenWith", "CanImagePrint",
                             "IsLikeButtonsVisible", "IsFavoriteButtonVisible", "IsUnfavoriteButtonVisible",
                             "IsShareButtonVisible", "IsInfoButtonVisible"}) {
        OnPropertyChanged(name);
    }
}

// ---- what QML reads ----

QVariantList ViewerControlViewModelBase::ItemsList() const {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(items_.size()));
    // The list holds bare pointers and does not keep the items alive; items_ does. That is why
    // UnloadMediaPlayer holds on to the old items until "Items" has been announced.
    for (const auto& item : items_) list.push_back(QVariant::fromValue(static_cast<QObject*>(item.get())));
    return list;
}

QString ViewerControlViewModelBase::ShuffleLabelText() const {
    return Orvel::UI::ResourceLoader(QString::fromLatin1(kViewerMap)).GetString(QString::fromStdString(ShuffleLabelKey()));
}

double ViewerControlViewModelBase::SeekerSeconds() const {
    // Converts to fractional seconds, so parts of a second are kept: 1500 ms reads as 1.5.
    return std::chrono::duration<double>(seekerPosition_).count();
}

void ViewerControlViewModelBase::SetSeekerSeconds(double seconds) {
    // Goes through SetSeekerPosition and therefore counts as a user's request, which seeks the
    // player unless a drag is under way. The cast cuts off whatever is finer than Duration can
    // hold.
    SetSeekerPosition(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
}

double ViewerControlViewModelBase::NaturalDurationSeconds() const {
    return std::chrono::duration<double>(naturalDuration_).count();
}

// The loaded flag is passed along with the volume, so the rule can tell a missing player from a
// volume of 0: Volume() returns 0 in both cases.
QString ViewerControlViewModelBase::VolumeIconText() { return Glyph(Rules::VolumeIcon(isMediaPlayerLoaded_, Volume())); }

QString ViewerControlViewModelBase::PlaybackRateGlyphText() {
    return Glyph(Rules::PlaybackRateGlyph(isMediaPlayerLoaded_, PlaybackRate()));
}

double ViewerControlViewModelBase::PlaybackRateIconScale() {
    return Rules::PlaybackRateIconScale(isMediaPlayerLoaded_, PlaybackRate());
}

QStringList ViewerControlViewModelBase::AudioStreamsList() const {
    QStringList list;
    for (const auto& s : audioStreams_) list.push_back(QString::fromStdString(s));
    return list;
}

QVariantList ViewerControlViewModelBase::AvailableBitratesList() const {
    QVariantList list;
    for (const auto& b : availableBitrates_) {
        // An entry without a bitrate is given as 0. The isAuto field is passed separately, so QML
        // need not read a meaning into that number.
        list.push_back(QVariantMap{{"bitrate", static_cast<double>(b.Bitrate.value_or(0))},
                                   {"title", QString::fromStdString(b.Title)},
                                   {"isAuto", b.IsAuto()}});
    }
    return list;
}

int ViewerControlViewModelBase::CurrentBitrateIndex() const {
    // Returns -1 both when no bitrate is chosen and when the chosen one is not in the present
    // list, as can happen after the list was replaced.
    if (!currentBitrate_) return -1;
    const auto it = std::find(availableBitrates_.begin(), availableBitrates_.end(), *currentBitrate_);
    return it == availableBitrates_.end() ? -1 : static_cast<int>(it - availableBitrates_.begin());
}

void ViewerControlViewModelBase::SetCurrentBitrateIndex(int index) {
    // Any index outside the list clears the choice, which makes -1 from CurrentBitrateIndex valid
    // input here. With three entries, 2 picks the last one, while 3 and -1 clear. The sign is
    // tested first, because a negative index turns into a huge number in the cast.
    if (index < 0 || static_cast<std::size_t>(index) >= availableBitrates_.size()) {
        SetCurrentBitrate(std::nullopt);
    } else {
        SetCurrentBitrate(availableBitrates_[static_cast<std::size_t>(index)]);
    }
}

QVariantList ViewerControlViewModelBase::ExternalSubtitlesList() const {
    QVariantList list;
    for (const auto& s : externalSubtitles_) {
        // The type is passed as the number of its enum value, so reordering the enum changes what
        // QML receives. For internal subtitles below, the type is text.
        list.push_back(QVariantMap{{"type", static_cast<int>(s.Type)},
                                   {"id", QString::fromStdString(s.Id)},
                                   {"title", QString::fromStdString(s.Title)}});
    }
    return list;
}

QVariantList ViewerControlViewModelBase::InternalSubtitlesList() const {
    QVariantList list;
    for (const auto& s : internalSubtitles_) {
        list.push_back(QVariantMap{{"title", QString::fromStdString(s.Title)}, {"type", QString::fromStdString(s.Type)}});
    }
    return list;
}

QString ViewerControlViewModelBase::EqualizerPresetText() const {
    // PresetName's result is copied into a std::string first, as fromStdString takes no other kind
    // of text.
    return QString::fromStdString(std::string(Rules::PresetName(EqualizerPreset())));
}

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
