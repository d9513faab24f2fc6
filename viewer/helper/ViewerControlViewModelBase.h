#pragma once

// The model side of the viewer control: the item list and the current item, moving through it in
// list or shuffled order, playing the current audio or video item through the media player
// controller (transport, seek bar, volume, rate, resume positions), the external subtitles of the
// current video and its audio tracks, sources that renew or adapt their bitrate, picture rotation
// and the slide show, print and share requests, hiding the pointer while media plays, and keeping
// the screen awake while a video plays or a slide show runs.
//
// QML sees lowerCamelCase properties (durations in seconds) and the commands as RelayCommand
// objects made once; the owner's commands (delete, like, share...) are set by the owner and notify.
//
// Threads: everything runs on the UI thread. Controller events come on player threads: each is
// posted to the dispatcher (SetDispatcher) and handled there only when it belongs to the source now
// set (its generation); position reports are coalesced (one pending at a time).
//
// Selections are numbered: a selection that is overtaken by a newer one stops before it touches the
// player or the subtitle list, so two quick Next presses never start the older item.
//
// Failures of asynchronous work go to OnError (event ErrorOccured); nothing retries here.

#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <atomic>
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
#include "lib/utils/bindable/BindableBase.h"
#include "lib/utils/bindable/RelayCommand.h"
#include "platform/core/Clock.h"
#include "platform/core/Executor.h"
#include "platform/core/Task.h"
#include "platform/media/ICaptivo.h"
#include "platform/media/ISubtitlesController.h"
#include "platform/media/PropertySet.h"
#include "viewer/equalizer/Manager.h"
#include "viewer/helper/DataRequest.h"
#include "viewer/helper/DisplayRequest.h"
#include "viewer/helper/IMediaPlayerController.h"
#include "viewer/helper/ViewerEntries.h"
#include "viewer/helper/ViewerSettings.h"
#include "viewer/helper/ViewerTimer.h"
#include "viewer/rules/ViewerNavigation.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

using ShuffleType = Orvel::UI::Viewer::Rules::ShuffleType;
using ViewerItemPtr = std::shared_ptr<ViewerItem>;

class ViewerControlViewModelBase : public Orvel::UI::BindableBase {
    Q_OBJECT
    // The list and the current item.
    Q_PROPERTY(QVariantList items READ ItemsList NOTIFY itemsChanged)
    Q_PROPERTY(QObject* selectedItem READ SelectedItemObject NOTIFY selectedItemChanged)
    Q_PROPERTY(int selectedIndex READ SelectedIndex WRITE SelectItemByIndex NOTIFY selectedItemChanged)
    Q_PROPERTY(QString itemsCount READ ItemsCountText NOTIFY itemsCountChanged)
    Q_PROPERTY(QString videoName READ VideoNameText NOTIFY selectedItemChanged)
    Q_PROPERTY(bool isAudios READ IsAudios NOTIFY isAudiosChanged)
    Q_PROPERTY(bool isVideos READ IsVideos NOTIFY isVideosChanged)
    Q_PROPERTY(bool isImages READ IsImages NOTIFY isImagesChanged)
    Q_PROPERTY(bool isDoc READ IsDoc NOTIFY isDocChanged)
    Q_PROPERTY(bool isPdf READ IsPdf NOTIFY isPdfChanged)
    Q_PROPERTY(bool isData READ IsData NOTIFY isDataChanged)
    Q_PROPERTY(bool isPlayerViewer READ IsPlayerViewer NOTIFY isPlayerViewerChanged)
    Q_PROPERTY(bool isCurrentItemRetrievingContent READ IsCurrentItemRetrievingContent NOTIFY
                   isCurrentItemRetrievingContentChanged)
    // Panes and buttons.
    Q_PROPERTY(bool isInfoVisible READ IsInfoVisible NOTIFY isInfoVisibleChanged)
    Q_PROPERTY(bool isFullScreenVisible READ IsFullScreenVisible NOTIFY isFullScreenVisibleChanged)
    Q_PROPERTY(bool isPlaylistVisible READ IsPlaylistVisible WRITE SetIsPlaylistVisible NOTIFY isPlaylistVisibleChanged)
    Q_PROPERTY(bool isOpenPlaylistButtonVisible READ IsOpenPlaylistButtonVisible WRITE SetIsOpenPlaylistButtonVisible
                   NOTIFY isOpenPlaylistButtonVisibleChanged)
    Q_PROPERTY(bool isPlayToButtonVisible READ IsPlayToButtonVisible WRITE SetIsPlayToButtonVisible NOTIFY
                   isPlayToButtonVisibleChanged)
    Q_PROPERTY(bool canDelete READ CanDelete WRITE SetCanDelete NOTIFY canDeleteChanged)
    Q_PROPERTY(bool canOpenWith READ CanOpenWith WRITE SetCanOpenWith NOTIFY canOpenWithChanged)
    Q_PROPERTY(bool isFavorite READ IsFavorite WRITE SetIsFavorite NOTIFY isFavoriteChanged)
    Q_PROPERTY(bool isFavoriteButtonVisible READ IsFavoriteButtonVisible WRITE SetIsFavoriteButtonVisible NOTIFY
                   isFavoriteButtonVisibleChanged)
    Q_PROPERTY(bool isUnfavoriteButtonVisible READ IsUnfavoriteButtonVisible NOTIFY isUnfavoriteButtonVisibleChanged)
    Q_PROPERTY(bool isLikeButtonsVisible READ IsLikeButtonsVisible WRITE SetIsLikeButtonsVisible NOTIFY
                   isLikeButtonsVisibleChanged)
    Q_PROPERTY(bool isInfoButtonVisible READ IsInfoButtonVisible WRITE SetIsInfoButtonVisible NOTIFY
                   isInfoButtonVisibleChanged)
    Q_PROPERTY(bool isShareButtonVisible READ IsShareButtonVisible WRITE SetIsShareButtonVisible NOTIFY
                   isShareButtonVisibleChanged)
    Q_PROPERTY(bool canShowCompactOverlay READ CanShowCompactOverlay NOTIFY canShowCompactOverlayChanged)
    // Shuffle and repeat.
    Q_PROPERTY(int shuffleState READ ShuffleStateValue WRITE SetShuffleStateValue NOTIFY shuffleLabelChanged)
    Q_PROPERTY(QString shuffleIcon READ ShuffleIconText NOTIFY shuffleIconChanged)
    Q_PROPERTY(double shuffleIconRotation READ ShuffleIconRotation NOTIFY shuffleIconRotationChanged)
    Q_PROPERTY(QString shuffleLabel READ ShuffleLabelText NOTIFY shuffleLabelChanged)
    Q_PROPERTY(bool isShuffleEnabled READ IsShuffleEnabled WRITE SetIsShuffleEnabled NOTIFY isShuffleEnabledChanged)
    Q_PROPERTY(bool isRepeatAllChecked READ IsRepeatAllChecked WRITE SetIsRepeatAllChecked NOTIFY
                   isRepeatAllCheckedChanged)
    // Playback.
    Q_PROPERTY(double seekerPosition READ SeekerSeconds WRITE SetSeekerSeconds NOTIFY seekerPositionChanged)
    Q_PROPERTY(bool isSeekerDragging READ IsSeekerDragging WRITE SetIsSeekerDragging)
    Q_PROPERTY(double naturalDuration READ NaturalDurationSeconds NOTIFY naturalDurationChanged)
    Q_PROPERTY(double playPercent READ PlayPercent NOTIFY playPercentChanged)
    Q_PROPERTY(double sliderChange READ SliderChange CONSTANT)
    Q_PROPERTY(bool isPausedOrStopped READ IsPausedOrStopped NOTIFY isPausedOrStoppedChanged)
    Q_PROPERTY(double volume READ Volume WRITE SetVolume NOTIFY volumeChanged)
    Q_PROPERTY(QString volumeIcon READ VolumeIconText NOTIFY volumeIconChanged)
    Q_PROPERTY(bool isMuted READ IsMuted WRITE SetIsMuted NOTIFY isMutedChanged)
    Q_PROPERTY(bool isMutedVisible READ IsMutedVisible NOTIFY isMutedVisibleChanged)
    Q_PROPERTY(bool isVolumeVisible READ IsVolumeVisible NOTIFY isVolumeVisibleChanged)
    Q_PROPERTY(double playbackRate READ PlaybackRate WRITE SetPlaybackRate NOTIFY playbackRateChanged)
    Q_PROPERTY(QString playbackRateGlyph READ PlaybackRateGlyphText NOTIFY playbackRateGlyphChanged)
    Q_PROPERTY(double playbackRateIconScale READ PlaybackRateIconScale NOTIFY playbackRateIconScaleChanged)
    Q_PROPERTY(double playbackRateMin READ PlaybackRateMin NOTIFY playbackRateMinChanged)
    Q_PROPERTY(double playbackRateMax READ PlaybackRateMax NOTIFY playbackRateMaxChanged)
    Q_PROPERTY(double playbackRateStep READ PlaybackRateStep NOTIFY playbackRateStepChanged)
    Q_PROPERTY(bool canChangePlaybackRate READ CanChangePlaybackRate NOTIFY canChangePlaybackRateChanged)
    Q_PROPERTY(QStringList audioStreams READ AudioStreamsList NOTIFY audioStreamsChanged)
    Q_PROPERTY(bool isAudioStreamsVisible READ IsAudioStreamsVisible NOTIFY isAudioStreamsVisibleChanged)
    Q_PROPERTY(int currentAudioStream READ CurrentAudioStream WRITE SetCurrentAudioStream NOTIFY currentAudioStreamChanged)
    // Bitrates of an adaptive source: maps {bitrate (0: automatic), title, isAuto}.
    Q_PROPERTY(QVariantList availableBitrates READ AvailableBitratesList NOTIFY availableBitratesChanged)
    Q_PROPERTY(bool isAvailableBitratesVisible READ IsAvailableBitratesVisible NOTIFY isAvailableBitratesVisibleChanged)
    Q_PROPERTY(int currentBitrate READ CurrentBitrateIndex WRITE SetCurrentBitrateIndex NOTIFY currentBitrateChanged)
    Q_PROPERTY(double currentAutoBitrate READ CurrentAutoBitrateValue NOTIFY currentAutoBitrateChanged)
    // Subtitles: maps {type, id, title} and {title, type}.
    Q_PROPERTY(QVariantList externalSubtitles READ ExternalSubtitlesList NOTIFY externalSubtitlesChanged)
    Q_PROPERTY(int currentExternalSubtitle READ CurrentExternalSubtitle NOTIFY currentExternalSubtitleChanged)
    Q_PROPERTY(QVariantList internalSubtitles READ InternalSubtitlesList NOTIFY internalSubtitlesChanged)
    Q_PROPERTY(int currentInternalSubtitle READ CurrentInternalSubtitle NOTIFY internalSubtitlesChanged)
    Q_PROPERTY(bool subtitleDisabled READ SubtitleDisabled NOTIFY subtitleDisabledChanged)
    // Equalizer.
    Q_PROPERTY(bool isEqualizerOn READ IsEqualizerOn WRITE SetIsEqualizerOn NOTIFY isEqualizerOnChanged)
    Q_PROPERTY(QString equalizerPreset READ EqualizerPresetText WRITE SetEqualizerPresetText NOTIFY equalizerPresetChanged)
    Q_PROPERTY(int equalizerPresetKey READ EqualizerPresetKeyValue NOTIFY equalizerPresetKeyChanged)
    // The equalizer's size limits and its popup's margin ({left, top, right, bottom}): the viewer
    // control writes them, the equalizer's layout binds to them.
    Q_PROPERTY(double equalizerMinWidth READ EqualizerMinWidth NOTIFY equalizerMinWidthChanged)
    Q_PROPERTY(double equalizerMaxWidth READ EqualizerMaxWidth NOTIFY equalizerMaxWidthChanged)
    Q_PROPERTY(double equalizerMinHeight READ EqualizerMinHeight NOTIFY equalizerMinHeightChanged)
    Q_PROPERTY(double equalizerMaxHeight READ EqualizerMaxHeight NOTIFY equalizerMaxHeightChanged)
    Q_PROPERTY(QVariantMap equalizerPopupMargin READ EqualizerPopupMargin NOTIFY equalizerPopupMarginChanged)
    // Pictures and documents.
    Q_PROPERTY(bool canRotate READ CanRotate WRITE SetCanRotate NOTIFY canRotateChanged)
    Q_PROPERTY(bool canSlideShow READ CanSlideShow NOTIFY canSlideShowChanged)
    Q_PROPERTY(bool isSlideShow READ IsSlideShow NOTIFY isSlideShowChanged)
    Q_PROPERTY(bool canImagePrint READ CanImagePrint NOTIFY canImagePrintChanged)
    Q_PROPERTY(bool canDocPrint READ CanDocPrint NOTIFY canDocPrintChanged)
    Q_PROPERTY(bool isDocEditable READ IsDocEditable WRITE SetIsDocEditable NOTIFY isDocEditableChanged)
    // Commands made once.
    Q_PROPERTY(Orvel::UI::RelayCommand* rewindCommand READ RewindCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* forwardCommand READ ForwardCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* prevTrackCommand READ PrevTrackCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* nextTrackCommand READ NextTrackCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* playPauseCommand READ PlayPauseCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* shuffleCommand READ ShuffleCommandObject CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* startStopSlideShowCommand READ StartStopSlideShowCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* printCommand READ PrintCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* imagePrintCommand READ ImagePrintCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* rotateCommand READ RotateCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* rotateContrCommand READ RotateContrCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* openWithCommand READ OpenWithCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* togglePlaylistCommand READ TogglePlaylistCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* hideInfoCommand READ HideInfoCommand CONSTANT)
    // The owner's commands (null until set).
    Q_PROPERTY(Orvel::UI::RelayCommand* deleteCommand READ DeleteCommand WRITE SetDeleteCommand NOTIFY deleteCommandChanged)
    Q_PROPERTY(Orvel::UI::RelayCommand* showArtistCommand READ ShowArtistCommand WRITE SetShowArtistCommand NOTIFY
                   showArtistCommandChanged)
    Q_PROPERTY(Orvel::UI::RelayCommand* showAlbumCommand READ ShowAlbumCommand WRITE SetShowAlbumCommand NOTIFY
                   showAlbumCommandChanged)
    Q_PROPERTY(Orvel::UI::RelayCommand* showViewerCommand READ ShowViewerCommand WRITE SetShowViewerCommand NOTIFY
                   showViewerCommandChanged)
    Q_PROPERTY(Orvel::UI::RelayCommand* likeCommand READ LikeCommand WRITE SetLikeCommand NOTIFY likeCommandChanged)
    Q_PROPERTY(Orvel::UI::RelayCommand* dislikeCommand READ DislikeCommand WRITE SetDislikeCommand NOTIFY
                   dislikeCommandChanged)
    Q_PROPERTY(Orvel::UI::RelayCommand* favoriteCommand READ FavoriteCommand WRITE SetFavoriteCommand NOTIFY
                   favoriteCommandChanged)
    Q_PROPERTY(Orvel::UI::RelayCommand* unfavoriteCommand READ UnfavoriteCommand WRITE SetUnfavoriteCommand NOTIFY
                   unfavoriteCommandChanged)
    Q_PROPERTY(Orvel::UI::RelayCommand* shareCommand READ ShareCommand WRITE SetShareCommand NOTIFY shareCommandChanged)

public:
    using Duration = IMediaPlayerController::Duration;
    using Event = Orvel::Utils::Event<ViewerControlViewModelBase, int>;
    using ErrorEvent = Orvel::Utils::Event<ViewerControlViewModelBase, std::exception_ptr>;
    using Command = Orvel::UI::RelayCommand;

    // The resource maps of this library and of the viewer control.
    static constexpr const char* kHelperMap = "Orvel.UI.Viewer.Helper/Resources";
    static constexpr const char* kViewerMap = "Orvel.UI.Viewer.UWP/Resources";
    static constexpr auto kHideCursorInterval = std::chrono::seconds(4);
    static constexpr auto kSlideShowInterval = std::chrono::seconds(3);

    // The clock times the hide-cursor and slide-show timers.
    explicit ViewerControlViewModelBase(bool isXBox,
                                        Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance());
    ~ViewerControlViewModelBase() override;

    // Owner wiring.
    void SetDispatcher(Rivulo::Platform::IExecutor* dispatcher) { dispatcher_ = dispatcher; }
    void SetDisplayRequest(IDisplayRequest* request) { display_ = request; }
    // Draws the shuffled order (tests fix it; by default seeded from the clock's milliseconds).
    void SetShuffleRandom(Orvel::UI::Viewer::Rules::RandomBelow random) { random_ = std::move(random); }
    // Whether the window can go to a compact overlay (the viewer control knows; none: it cannot).
    void SetCompactOverlaySupport(std::function<bool()> supported);
    bool IsXBox() const noexcept { return isXBox_; }
    std::string BrandName;
    bool UIRequested = false;  // while true the pointer stays
    bool RotateVisible = true;
    bool AlwaysUnloadPlayer = true;
    // Entries hold their content only while current: the one left clears it, a new one loads it
    // (otherwise the flip views load what they show).
    void SetLoadOneFile(bool value) noexcept { loadOneFile_ = value; }

    // Loaders.
    void LoadAudios(std::vector<ViewerItemPtr> items, std::int32_t index);
    void LoadVideos(std::vector<ViewerItemPtr> items, std::int32_t index);
    void LoadImages(std::vector<ViewerItemPtr> items, std::int32_t index);
    void LoadDoc(ViewerItemPtr item);
    void LoadPdf(ViewerItemPtr item);
    void LoadData(ViewerItemPtr item);

    // Selection and list.
    const std::vector<ViewerItemPtr>& Items() const noexcept { return items_; }
    const ViewerItemPtr& SelectedItem() const noexcept { return selectedItem_; }
    void SetSelectedItem(ViewerItemPtr value);
    std::int32_t SelectedIndex() const;
    std::string ItemsCount() const;
    Q_INVOKABLE void SelectItemByIndex(int index);
    Q_INVOKABLE void SelectNextItem();
    Q_INVOKABLE void SelectPreviousItem();
    Q_INVOKABLE void GoToNextTrack() { SelectNextItem(); }
    Q_INVOKABLE void GoToPreviousTrack() { SelectPreviousItem(); }
    void AddItems(const std::vector<ViewerItemPtr>& items);
    void DeleteItems(const std::vector<ItemPtr>& items);
    Q_INVOKABLE void DeleteCurrentItem();
    Q_INVOKABLE void GoBack() { NavigateBackHandler.Raise(*this, 0); }
    bool IsAudios() const noexcept { return isAudios_; }
    bool IsVideos() const noexcept { return isVideos_; }
    bool IsImages() const noexcept { return isImages_; }
    bool IsDoc() const noexcept { return isDoc_; }
    bool IsPdf() const noexcept { return isPdf_; }
    bool IsData() const noexcept { return isData_; }
    bool IsPlayerViewer() const { return (isAudios_ || isVideos_) && !items_.empty(); }
    std::string VideoName() const;
    // Raises the notifications of every computed visibility.
    void UpdateUI();

    // Panes and buttons.
    bool IsInfoVisible() const { return isInfoVisible_ && (IsPlayerViewer() || isImages_); }
    bool IsFullScreenVisible() const { return !isXBox_ && isFullScreenVisible_; }
    bool IsPlaylistVisible() const noexcept { return isPlaylistVisible_; }
    void SetIsPlaylistVisible(bool value);
    bool IsOpenPlaylistButtonVisible() const noexcept { return isOpenPlaylistButtonVisible_; }
    void SetIsOpenPlaylistButtonVisible(bool value);
    bool IsPlayToButtonVisible() const { return isPlayToButtonVisible_ && !isXBox_; }
    void SetIsPlayToButtonVisible(bool value);
    bool CanDelete() const { return canDelete_ && !isSlideShow_; }
    void SetCanDelete(bool value);
    bool CanOpenWith() const { return canOpenWith_ && !isSlideShow_; }
    void SetCanOpenWith(bool value);
    bool IsFavorite() const noexcept { return isFavorite_; }
    void SetIsFavorite(bool value);
    bool IsFavoriteButtonVisible() const { return isFavoriteButtonVisible_ && !isFavorite_; }
    void SetIsFavoriteButtonVisible(bool value);
    bool IsUnfavoriteButtonVisible() const { return isFavoriteButtonVisible_ && isFavorite_; }
    bool IsLikeButtonsVisible() const noexcept { return isLikeButtonsVisible_; }
    void SetIsLikeButtonsVisible(bool value);
    bool IsInfoButtonVisible() const { return isInfoButtonVisible_ && isVideos_; }
    void SetIsInfoButtonVisible(bool value);
    bool IsShareButtonVisible() const noexcept { return isShareButtonVisible_; }
    void SetIsShareButtonVisible(bool value);
    bool CanShowCompactOverlay() const;

    // Shuffle and repeat.
    ShuffleType ShuffleState() const;
    void SetShuffleState(std::int32_t mode);
    void ShuffleCommand();
    bool IsShuffleEnabled() const { return settings_.IsShuffleEnabled(); }
    void SetIsShuffleEnabled(bool value);
    bool IsRepeatAllChecked() const { return settings_.IsRepeatAllChecked(); }
    void SetIsRepeatAllChecked(bool value);
    std::string ShuffleLabelKey() const;
    const std::vector<std::int32_t>* ShuffleOrder() const { return hasShuffle_ ? &shuffle_ : nullptr; }

    // Playback.
    Q_INVOKABLE void Play();
    Q_INVOKABLE void Pause();
    Q_INVOKABLE void Forward();
    Q_INVOKABLE void Rewind();
    // The player alone, without the pointer's timer.
    Q_INVOKABLE void PlayMedia();
    Q_INVOKABLE void PauseMedia();
    Q_INVOKABLE void StopMedia();
    Q_INVOKABLE void StopPlayer() { StopMedia(); }
    Duration SeekerPosition() const noexcept { return seekerPosition_; }
    void SetSeekerPosition(Duration value);
    bool IsSeekerDragging() const noexcept { return isSeekerDragging_; }
    void SetIsSeekerDragging(bool value);
    Duration NaturalDuration() const noexcept { return naturalDuration_; }
    // The player's own position (the controller's; asked once media is open, it makes no player).
    Duration PlayerPosition() { return MediaPlayerController().Position(); }
    double PlayPercent() const;
    static constexpr double SliderChange() { return 10.0; }
    bool IsPausedOrStopped() const noexcept { return isPausedOrStopped_; }
    void SetIsPausedOrStopped(bool value);
    double Volume();
    void SetVolume(double value);
    bool IsMuted();
    void SetIsMuted(bool value);
    bool IsMutedVisible() { return IsPlayerViewer() && IsMuted(); }
    bool IsVolumeVisible() { return IsPlayerViewer() && !IsMuted(); }
    double PlaybackRate();
    void SetPlaybackRate(double value);
    double PlaybackRateMin() const noexcept { return minPlaybackRateRange_; }
    double PlaybackRateMax() const noexcept { return maxPlaybackRateRange_; }
    double PlaybackRateStep() const noexcept { return playbackRateStep_; }
    double PlaybackRateIconScale();
    bool CanChangePlaybackRate() const { return canChangePlaybackRate_ && IsPlayerViewer(); }
    bool IsCurrentItemRetrievingContent() const noexcept { return isCurrentItemRetrievingContent_; }
    bool IsMediaPlayerLoaded() const noexcept { return isMediaPlayerLoaded_; }
    bool HoldsDisplay() const noexcept { return displayHeld_; }
    Q_INVOKABLE void StopRetrievingContentAnimation();

    // Audio tracks.
    const std::vector<std::string>& AudioStreams() const noexcept { return audioStreams_; }
    bool IsAudioStreamsVisible() const noexcept { return audioStreams_.size() > 1; }
    int CurrentAudioStream();
    void SetCurrentAudioStream(int index);

    // Downloading and adaptive sources.
    // Plays the current stream item again from a fresh stream (not awaited).
    void ReloadStreamableFile();
    const std::vector<BitrateInfo>& AvailableBitrates() const noexcept { return availableBitrates_; }
    void SetAvailableBitrates(std::vector<BitrateInfo> value);
    bool IsAvailableBitratesVisible() const { return isAvailableBitratesVisible_ && availableBitrates_.size() > 1; }
    void SetIsAvailableBitratesVisible(bool value);
    const std::optional<BitrateInfo>& CurrentBitrate() const noexcept { return currentBitrate_; }
    void SetCurrentBitrate(std::optional<BitrateInfo> value);
    std::uint32_t CurrentAutoBitrate() const noexcept { return currentAutoBitrate_; }
    // The renewal of an expired source under way, for tests (done at once when none ran).
    Rivulo::Platform::Task<void> PendingRenewal() const { return pendingRenewal_; }

    // Cursor and overlay.
    Q_INVOKABLE virtual void HideCursor() {}
    Q_INVOKABLE virtual void ShowCursor();
    Q_INVOKABLE virtual void OnTapped();
    Q_INVOKABLE void PointerMoved();
    Q_INVOKABLE void FocusMoved() { RestartHideCursorTimer(); }
    Q_INVOKABLE void ShowInfo(bool show);
    void RestartHideCursorTimer();
    const ViewerTimer& HideCursorTimer() const noexcept { return hideCursorTimer_; }

    // Subtitles.
    const std::vector<Contract::ExternalSubtitle>& ExternalSubtitles() const noexcept { return externalSubtitles_; }
    std::int32_t CurrentExternalSubtitle() const noexcept { return currentExternalSubtitle_; }
    const std::vector<Contract::InternalSubtitles>& InternalSubtitles() const noexcept { return internalSubtitles_; }
    std::int32_t CurrentInternalSubtitle();
    bool SubtitleDisabled() const { return settings_.DisableSubtitles(); }
    // Starts the file at `index` of ExternalSubtitles; its files are read later and only the latest
    // choice is applied. Failures go to OnError.
    Q_INVOKABLE void SetExternalSubtitle(int index);
    // Subtitles the user picked, appended after those found beside the video.
    void AddExternalSubtitles(std::vector<Contract::ExternalSubtitle> subtitles);
    void SetInternalSubtitle(std::int32_t id, const std::string& type);
    Q_INVOKABLE void SetInternalSubtitle(int id, const QString& type) { SetInternalSubtitle(id, type.toStdString()); }
    Q_INVOKABLE void DisaleSubtitles();
    // The asynchronous part of the latest SetExternalSubtitle (done at once when none ran).
    Rivulo::Platform::Task<void> PendingSubtitle() const { return pendingSubtitle_; }
    // A subtitle file's bytes; refuses files over 256 MiB.
    static std::vector<std::uint8_t> ReadFileContent(const std::filesystem::path& file);

    // Equalizer.
    bool IsEqualizerOn() const noexcept { return isEqualizerOn_; }
    void SetIsEqualizerOn(bool value);
    PresetEQ EqualizerPreset() const { return settings_.EqualizerPresetKey(); }
    // A name that is no preset changes nothing.
    void SetEqualizerPreset(std::string_view name);
    Tonwell::Manager& EqualizerManager() const noexcept { return *eqManager_; }
    double EqualizerMinWidth() const noexcept { return equalizerMinWidth_; }
    double EqualizerMaxWidth() const noexcept { return equalizerMaxWidth_; }
    double EqualizerMinHeight() const noexcept { return equalizerMinHeight_; }
    double EqualizerMaxHeight() const noexcept { return equalizerMaxHeight_; }
    QVariantMap EqualizerPopupMargin() const { return equalizerPopupMargin_; }
    // Each notifies under its own name when it changed.
    void SetEqualizerMinWidth(double value) { SetProperty(equalizerMinWidth_, value, "EqualizerMinWidth"); }
    void SetEqualizerMaxWidth(double value) { SetProperty(equalizerMaxWidth_, value, "EqualizerMaxWidth"); }
    void SetEqualizerMinHeight(double value) { SetProperty(equalizerMinHeight_, value, "EqualizerMinHeight"); }
    void SetEqualizerMaxHeight(double value) { SetProperty(equalizerMaxHeight_, value, "EqualizerMaxHeight"); }
    void SetEqualizerPopupMargin(const QVariantMap& value) { SetProperty(equalizerPopupMargin_, value, "EqualizerPopupMargin"); }

    // Pictures, slide show, documents, print and share.
    bool CanRotate() const;
    void SetCanRotate(bool value);
    // Turns the current picture a quarter; a request while one runs is dropped. Not awaited.
    void RotateImage(bool clockwise);
    // The rotation under way, for tests (done at once when none ran).
    Rivulo::Platform::Task<void> PendingRotation() const { return pendingRotation_; }
    bool CanSlideShow() const noexcept { return canSlideShow_ && isImages_; }
    void SetCanSlideShow(bool value);
    bool IsSlideShow() const noexcept { return isSlideShow_; }
    Q_INVOKABLE void SlideShow();
    Q_INVOKABLE void StopSlideShow();
    const ViewerTimer& SlideShowTimer() const noexcept { return slideShowTimer_; }
    bool CanImagePrint() const noexcept { return isImages_ && !isXBox_; }
    bool CanDocPrint() const noexcept { return isDoc_ && !isXBox_; }
    bool IsDocEditable() const noexcept { return isDocEditable_; }
    void SetIsDocEditable(bool value) { isDocEditable_ = value; }
    Q_INVOKABLE void Print() { PrintHandler.Raise(*this, 0); }
    Q_INVOKABLE void PrintImage() { PrintImageHandler.Raise(*this, 0); }
    // Fills a share request with the current item (nothing without one).
    void OnDataRequested(DataRequest& request);
    Rivulo::Platform::Task<void> OnDeferredFilesRequestedHandler(std::shared_ptr<DataProviderRequest> request,
                                                                 ItemPtr item);

    // Commands.
    Command* RewindCommand() const noexcept { return rewindCommand_; }
    Command* ForwardCommand() const noexcept { return forwardCommand_; }
    Command* PrevTrackCommand() const noexcept { return prevTrackCommand_; }
    Command* NextTrackCommand() const noexcept { return nextTrackCommand_; }
    Command* PlayPauseCommand() const noexcept { return playPauseCommand_; }
    Command* ShuffleCommandObject() const noexcept { return shuffleCommand_; }
    Command* StartStopSlideShowCommand() const noexcept { return startStopSlideShowCommand_; }
    Command* PrintCommand() const noexcept { return printCommand_; }
    Command* ImagePrintCommand() const noexcept { return imagePrintCommand_; }
    Command* RotateCommand() const noexcept { return rotateCommand_; }
    Command* RotateContrCommand() const noexcept { return rotateContrCommand_; }
    Command* OpenWithCommand() const noexcept { return openWithCommand_; }
    Command* TogglePlaylistCommand() const noexcept { return togglePlaylistCommand_; }
    Command* HideInfoCommand() const noexcept { return hideInfoCommand_; }
    Command* DeleteCommand() const noexcept { return ownerCommands_[0]; }
    void SetDeleteCommand(Command* c) { SetOwnerCommand(0, c, "DeleteCommand"); }
    Command* ShowArtistCommand() const noexcept { return ownerCommands_[1]; }
    void SetShowArtistCommand(Command* c) { SetOwnerCommand(1, c, "ShowArtistCommand"); }
    Command* ShowAlbumCommand() const noexcept { return ownerCommands_[2]; }
    void SetShowAlbumCommand(Command* c) { SetOwnerCommand(2, c, "ShowAlbumCommand"); }
    Command* ShowViewerCommand() const noexcept { return ownerCommands_[3]; }
    void SetShowViewerCommand(Command* c) { SetOwnerCommand(3, c, "ShowViewerCommand"); }
    Command* LikeCommand() const noexcept { return ownerCommands_[4]; }
    void SetLikeCommand(Command* c) { SetOwnerCommand(4, c, "LikeCommand"); }
    Command* DislikeCommand() const noexcept { return ownerCommands_[5]; }
    void SetDislikeCommand(Command* c) { SetOwnerCommand(5, c, "DislikeCommand"); }
    Command* FavoriteCommand() const noexcept { return ownerCommands_[6]; }
    void SetFavoriteCommand(Command* c) { SetOwnerCommand(6, c, "FavoriteCommand"); }
    Command* UnfavoriteCommand() const noexcept { return ownerCommands_[7]; }
    void SetUnfavoriteCommand(Command* c) { SetOwnerCommand(7, c, "UnfavoriteCommand"); }
    Command* ShareCommand() const noexcept { return ownerCommands_[8]; }
    void SetShareCommand(Command* c) { SetOwnerCommand(8, c, "ShareCommand"); }

    // Lifecycle.
    Q_INVOKABLE void OnControlLoaded() { leftWithPosition_ = false; }
    Q_INVOKABLE void OnControlUnloaded();
    void OnNavigatedFrom();
    // Stores where the current media plays (3 s earlier with `rewindBack`) for its next opening;
    // nothing unless a player viewer has its player loaded. Escape, GoBack, a hidden window and the
    // page's leaving all save: each stores the player's own position, so a second save is the same.
    virtual void SavePlayPosition(bool rewindBack);
    virtual void OnError(std::exception_ptr error);

    Event ItemsLoaded, SelectionChanged, CollectionChanged, NavigateBackHandler, PlayerUnloaded,
        PreMediaChangedHandler, MediaOpenedHandler, SeekPerformed, Tapped, PrintHandler, PrintImageHandler;
    ErrorEvent ErrorOccured;

    ViewerSettings& Settings() noexcept { return settings_; }
    Rivulo::Platform::Media::IPropertySet* SubtitlesPropertySet() const noexcept { return subtitlesPropertySet_.Get(); }
    Rivulo::Platform::Media::IPropertySet* EqualizerPropertySet() const noexcept { return equalizerPropertySet_.Get(); }

signals:
    void itemsChanged();
    void selectedItemChanged();
    void itemsCountChanged();
    void isAudiosChanged();
    void isVideosChanged();
    void isImagesChanged();
    void isDocChanged();
    void isPdfChanged();
    void isDataChanged();
    void isPlayerViewerChanged();
    void isCurrentItemRetrievingContentChanged();
    void isInfoVisibleChanged();
    void isFullScreenVisibleChanged();
    void isPlaylistVisibleChanged();
    void isOpenPlaylistButtonVisibleChanged();
    void isPlayToButtonVisibleChanged();
    void canDeleteChanged();
    void canOpenWithChanged();
    void isFavoriteChanged();
    void isFavoriteButtonVisibleChanged();
    void isUnfavoriteButtonVisibleChanged();
    void isLikeButtonsVisibleChanged();
    void isInfoButtonVisibleChanged();
    void isShareButtonVisibleChanged();
    void canShowCompactOverlayChanged();
    void shuffleLabelChanged();
    void shuffleIconChanged();
    void shuffleIconRotationChanged();
    void isShuffleEnabledChanged();
    void isRepeatAllCheckedChanged();
    void seekerPositionChanged();
    void naturalDurationChanged();
    void playPercentChanged();
    void isPausedOrStoppedChanged();
    void volumeChanged();
    void volumeIconChanged();
    void isMutedChanged();
    void isMutedVisibleChanged();
    void isVolumeVisibleChanged();
    void playbackRateChanged();
    void playbackRateGlyphChanged();
    void playbackRateIconScaleChanged();
    void playbackRateMinChanged();
    void playbackRateMaxChanged();
    void playbackRateStepChanged();
    void canChangePlaybackRateChanged();
    void audioStreamsChanged();
    void isAudioStreamsVisibleChanged();
    void currentAudioStreamChanged();
    void availableBitratesChanged();
    void isAvailableBitratesVisibleChanged();
    void currentBitrateChanged();
    void currentAutoBitrateChanged();
    void externalSubtitlesChanged();
    void currentExternalSubtitleChanged();
    void internalSubtitlesChanged();
    void subtitleDisabledChanged();
    void isEqualizerOnChanged();
    void equalizerMinWidthChanged();
    void equalizerMaxWidthChanged();
    void equalizerMinHeightChanged();
    void equalizerMaxHeightChanged();
    void equalizerPopupMarginChanged();
    void equalizerPresetChanged();
    void equalizerPresetKeyChanged();
    void canRotateChanged();
    void canSlideShowChanged();
    void isSlideShowChanged();
    void canImagePrintChanged();
    void canDocPrintChanged();
    void isDocEditableChanged();
    void deleteCommandChanged();
    void showArtistCommandChanged();
    void showAlbumCommandChanged();
    void showViewerCommandChanged();
    void likeCommandChanged();
    void dislikeCommandChanged();
    void favoriteCommandChanged();
    void unfavoriteCommandChanged();
    void shareCommandChanged();

protected:
    virtual IMediaPlayerController& MediaPlayerController() = 0;
    virtual void DisposePlayerController() = 0;
    // The number of sources the controller has been given (events carry it).
    virtual std::uint64_t SourceGeneration() = 0;
    // From now on no posted controller event reaches this object (a derived destructor calls it first).
    void Retire() noexcept;
    virtual void FlushPlaybackSession() {}
    virtual void InitEqualizerNodes() {}
    void SwitchOnEqualizer(bool isOn);
    void UpdateEqualizerNodes(std::vector<Tonwell::NodeEQ> nodes);
    void SetEQGain(double frequency, double gain);
    void SavePlayPositionImpl(bool rewindBack);
    // Whether saves keep this player's position: a player viewer whose media does not go on in the
    // background.
    bool KeepsPlayPosition();
    // The player cannot play the source: the plain codec message (on the dispatcher).
    virtual void ShowMessageDownloadCodec() {}
    // Runs work on the dispatcher while this object lives (at once without one).
    void RunOnDispatcher(std::function<void()> work);
    // Runs the work now when on the dispatcher (or without one), else posts it there.
    void OnUiThread(std::function<void()> work);
    // The overlay flag itself, notifying "IsInfoVisible" (the derived HideCursor hides the overlay).
    void SetInfoVisible(bool value);

private:
    // QML adapters.
    QVariantList ItemsList() const;
    QObject* SelectedItemObject() const { return selectedItem_.get(); }
    QString ItemsCountText() const { return QString::fromStdString(ItemsCount()); }
    QString VideoNameText() const { return QString::fromStdString(VideoName()); }
    int ShuffleStateValue() const { return static_cast<int>(ShuffleState()); }
    void SetShuffleStateValue(int mode) { SetShuffleState(mode); }
    QString ShuffleIconText() const;
    double ShuffleIconRotation() const;
    QString ShuffleLabelText() const;
    double SeekerSeconds() const;
    void SetSeekerSeconds(double seconds);
    double NaturalDurationSeconds() const;
    QString VolumeIconText();
    QString PlaybackRateGlyphText();
    QStringList AudioStreamsList() const;
    QVariantList AvailableBitratesList() const;
    int CurrentBitrateIndex() const;
    void SetCurrentBitrateIndex(int index);
    double CurrentAutoBitrateValue() const noexcept { return currentAutoBitrate_; }
    QVariantList ExternalSubtitlesList() const;
    QVariantList InternalSubtitlesList() const;
    QString EqualizerPresetText() const;
    void SetEqualizerPresetText(const QString& name) { SetEqualizerPreset(name.toStdString()); }
    int EqualizerPresetKeyValue() const { return static_cast<int>(EqualizerPreset()); }

    void MakeCommands();
    void SetOwnerCommand(std::size_t slot, Command* command, std::string_view name);
    void SetFlag(bool& field, bool value, std::string_view name);
    void SetKinds(bool audios, bool videos, bool images, bool doc, bool pdf, bool data);
    void LoadList(std::vector<ViewerItemPtr> items, std::int32_t index, bool audios, bool videos, bool images);
    void LoadSingle(ViewerItemPtr item, bool doc, bool pdf, bool data);
    void ShufflePlaylist(bool shuffle);
    const std::vector<std::int32_t>* UsableShuffleOrder();
    std::int32_t PositionOf(const ViewerItemPtr& item) const;
    void RemoveResumePlayPosition();
    void SetDefaultPlayerUI();
    void LoadMediaPlayer();
    void UnloadMediaPlayer();
    void DropSelection();
    void HideCursorTimerTick();
    void UpdateAudioStreams();
    void SetAudioStreams(std::vector<std::string> value);
    void ApplySubtitlesAfterOpen();
    std::vector<Contract::InternalSubtitles> GetInternalSubtitles();
    Rivulo::Platform::Task<void> SetExternalSubtitleAsync(std::int32_t index, std::uint64_t request);
    void ClearRendererSelection();
    Rivulo::Platform::Task<void> ReportFailure(Rivulo::Platform::Task<void> work);
    void SetSubtitleDisabled(bool value);
    void SetCurrentExternalSubtitle(std::int32_t index);
    void GrabDisplay();
    void ReleaseDisplay();
    bool IsCurrentSelection(std::uint64_t selection) const { return selection == selection_; }
    struct Alive;
    // After an await: this object still lives (it may have gone meanwhile) and the selection is the latest.
    static bool StillCurrent(const Alive& alive, const ViewerControlViewModelBase* self, std::uint64_t selection);
    Rivulo::Platform::Task<void> RotateImageAsync(bool clockwise);
    Rivulo::Platform::Task<void> RotateAndRelease(bool clockwise);

    Rivulo::Platform::Task<void> OnSelectionChanged(std::uint64_t selection);
    Rivulo::Platform::Task<void> PlaySelectedFileAsync(std::uint64_t selection);
    Rivulo::Platform::Task<void> PlayFileAsync(std::uint64_t selection, Contract::RandomAccessStreamPtr stream,
                                               std::string contentType, std::string sourceLink);
    Rivulo::Platform::Task<void> ReloadStreamableFileAsync(std::uint64_t selection);
    Rivulo::Platform::Task<void> SetAdaptiveSourceAsync(std::uint64_t selection, std::string address);
    Rivulo::Platform::Task<void> RenewSourceLink();

    // Controller events, moved to the dispatcher.
    void Dispatch(const PlayerEventArgs& args, void (ViewerControlViewModelBase::*handler)(const PlayerEventArgs&));
    void OnCurrentStateChanged(const PlayerEventArgs&);
    void OnMediaEnded(const PlayerEventArgs&);
    void OnMediaOpened(const PlayerEventArgs&);
    void OnSeekCompleted(const PlayerEventArgs&);
    void OnPositionChanged(const PlayerEventArgs&);
    void OnVolumeChanged(const PlayerEventArgs&);
    void OnIsMuteChanged(const PlayerEventArgs&);
    void OnAudioTrackIndexChanged(const PlayerEventArgs&);
    void OnSourceLinkExpired(const PlayerEventArgs&);
    void OnPlaybackBitrateChanged(const PlayerEventArgs&);
    void OnSelectedItemPropertyChanged();

    ViewerSettings settings_;
    Rivulo::Platform::Media::Ref<Rivulo::Platform::Media::IPropertySet> subtitlesPropertySet_;
    Rivulo::Platform::Media::Ref<Rivulo::Platform::Media::IPropertySet> equalizerPropertySet_;
    Rivulo::Platform::Media::Ref<Tonwell::Manager> eqManager_;
    Rivulo::Platform::IExecutor* dispatcher_ = nullptr;
    IDisplayRequest* display_ = nullptr;
    bool displayHeld_ = false;
    Orvel::UI::Viewer::Rules::RandomBelow random_;
    std::function<bool()> compactOverlaySupported_;
    const bool isXBox_;
    ViewerTimer hideCursorTimer_;
    ViewerTimer slideShowTimer_;

    std::vector<ViewerItemPtr> items_;
    ViewerItemPtr selectedItem_;
    std::optional<std::uint64_t> selectedSubscription_;
    std::uint64_t selection_ = 0;
    bool itemsIsLoaded_ = false;
    bool loadOneFile_ = false;
    bool isAudios_ = false, isVideos_ = false, isImages_ = false;
    bool isDoc_ = false, isPdf_ = false, isData_ = false;
    std::vector<std::int32_t> shuffle_;
    bool hasShuffle_ = false;
    // The list size the order was last found (or made) a permutation for: no check per step.
    std::optional<std::size_t> shuffleCheckedFor_;

    // Panes and buttons.
    bool isInfoVisible_ = true;
    bool isFullScreenVisible_ = true;
    bool isPlaylistVisible_ = false;
    bool isOpenPlaylistButtonVisible_ = true;
    bool isPlayToButtonVisible_ = true;
    bool canDelete_ = true;
    bool canOpenWith_ = true;
    bool isFavorite_ = false;
    bool isFavoriteButtonVisible_ = false;
    bool isLikeButtonsVisible_ = false;
    bool isInfoButtonVisible_ = false;
    bool isShareButtonVisible_ = false;
    bool canShowCompactOverlay_ = true;

    bool isMediaPlayerLoaded_ = false;
    // The page was left with the position kept: the player's end, which may still come before the
    // control unloads, neither clears that position nor opens the next item. A new list clears it.
    bool leftWithPosition_ = false;
    bool isEqualizerOn_ = false;
    double equalizerMinWidth_ = 480, equalizerMaxWidth_ = 480, equalizerMinHeight_ = 320, equalizerMaxHeight_ = 320;
    QVariantMap equalizerPopupMargin_{{"left", 0.0}, {"top", 0.0}, {"right", 0.0}, {"bottom", 0.0}};
    std::vector<std::uint64_t> subscriptions_;
    bool isPausedOrStopped_ = false;
    bool isSeekerDragging_ = false;
    bool updatingSeekerFromPlayer_ = false;
    Duration seekerPosition_{0};
    Duration naturalDuration_{0};
    bool canChangePlaybackRate_ = true;
    double minPlaybackRateRange_ = 0.25, maxPlaybackRateRange_ = 2.0, playbackRateStep_ = 0.25;
    bool isCurrentItemRetrievingContent_ = false;
    std::vector<std::string> audioStreams_;

    bool isAvailableBitratesVisible_ = true;
    std::vector<BitrateInfo> availableBitrates_;
    std::optional<BitrateInfo> currentBitrate_;
    std::uint32_t currentAutoBitrate_ = 0;
    Rivulo::Platform::Task<void> pendingRenewal_ = Rivulo::Platform::CompletedTask();

    std::vector<Contract::ExternalSubtitle> externalSubtitles_;
    std::int32_t currentExternalSubtitle_ = -1;
    std::vector<Contract::InternalSubtitles> internalSubtitles_;
    bool internalFromPlayer_ = false;  // the internal list came from the player's timed-text tracks
    std::uint64_t subtitleRequest_ = 0;
    Rivulo::Platform::Task<void> pendingSubtitle_ = Rivulo::Platform::CompletedTask();
    Rivulo::Platform::Media::Ref<Rivulo::Platform::Media::ISubtitlesController> subtitlesController_;
    Rivulo::Platform::Media::Ref<Rivulo::Platform::Media::ICaptivo> captivo_;

    bool canRotate_ = false;
    bool canSlideShow_ = true;
    bool isSlideShow_ = false;
    bool isDocEditable_ = true;
    Rivulo::Platform::Task<void> pendingRotation_ = Rivulo::Platform::CompletedTask();

    Command* rewindCommand_ = nullptr;
    Command* forwardCommand_ = nullptr;
    Command* prevTrackCommand_ = nullptr;
    Command* nextTrackCommand_ = nullptr;
    Command* playPauseCommand_ = nullptr;
    Command* shuffleCommand_ = nullptr;
    Command* startStopSlideShowCommand_ = nullptr;
    Command* printCommand_ = nullptr;
    Command* imagePrintCommand_ = nullptr;
    Command* rotateCommand_ = nullptr;
    Command* rotateContrCommand_ = nullptr;
    Command* openWithCommand_ = nullptr;
    Command* togglePlaylistCommand_ = nullptr;
    Command* hideInfoCommand_ = nullptr;
    std::array<Command*, 9> ownerCommands_{};

    // Shared with the handlers posted to the dispatcher, which may outlive this object.
    struct Alive {
        std::atomic<bool> alive{true};
        std::atomic<bool> positionPending{false};
        // A renewal of an expired source runs (set on the event's thread).
        std::atomic<bool> updatingSourceLink{false};
    };
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
