#pragma once

// The model side of the viewer control: the item list and the current item, moving through it in
// list or shuffled order, playing the current audio or video item through the media player
// controller (transport, seek bar, volume, rate, resume positions), the external subtitles of the
// current video, and keeping the screen awake while a video plays.
//
// Threads: everything runs on the UI thread. Controller events come on player threads: each is
// posted to the dispatcher (SetDispatcher) and handled there only when it belongs to the source now
// set (its generation); position reports are coalesced (one pending at a time).
//
// Selections are numbered: a selection that is overtaken by a newer one stops before it touches the
// player or the subtitle list, so two quick Next presses never start the older item.
//
// Failures of asynchronous work go to OnError (event ErrorOccured); nothing retries here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/utils/Event.h"
#include "lib/utils/bindable/BindableBase.h"
#include "platform/core/Executor.h"
#include "platform/core/Task.h"
#include "platform/media/ICaptivo.h"
#include "platform/media/ISubtitlesController.h"
#include "platform/media/PropertySet.h"
#include "viewer/equalizer/Manager.h"
#include "viewer/helper/DisplayRequest.h"
#include "viewer/helper/IMediaPlayerController.h"
#include "viewer/helper/ViewerEntries.h"
#include "viewer/helper/ViewerSettings.h"
#include "viewer/rules/ViewerNavigation.h"

namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl {

using ShuffleType = Orvel::UI::Viewer::Rules::ShuffleType;
using ViewerItemPtr = std::shared_ptr<ViewerItem>;

class ViewerControlViewModelBase : public Orvel::UI::BindableBase {
    Q_OBJECT
    Q_PROPERTY(QString itemsCount READ ItemsCountText NOTIFY itemsCountChanged)
    Q_PROPERTY(int selectedIndex READ SelectedIndex NOTIFY selectedItemChanged)
    Q_PROPERTY(int shuffleState READ ShuffleStateValue WRITE SetShuffleStateValue NOTIFY shuffleLabelChanged)
    Q_PROPERTY(QString shuffleIcon READ ShuffleIconText NOTIFY shuffleIconChanged)
    Q_PROPERTY(double shuffleIconRotation READ ShuffleIconRotation NOTIFY shuffleIconRotationChanged)
    Q_PROPERTY(bool isPausedOrStopped READ IsPausedOrStopped NOTIFY isPausedOrStoppedChanged)
    Q_PROPERTY(bool isCurrentItemRetrievingContent READ IsCurrentItemRetrievingContent NOTIFY
                   isCurrentItemRetrievingContentChanged)
    Q_PROPERTY(double volume READ Volume WRITE SetVolume NOTIFY volumeChanged)
    Q_PROPERTY(bool isMuted READ IsMuted WRITE SetIsMuted NOTIFY isMutedChanged)
    Q_PROPERTY(double playbackRate READ PlaybackRate WRITE SetPlaybackRate NOTIFY playbackRateChanged)

public:
    using Duration = IMediaPlayerController::Duration;
    using Event = Orvel::Utils::Event<ViewerControlViewModelBase, int>;
    using ErrorEvent = Orvel::Utils::Event<ViewerControlViewModelBase, std::exception_ptr>;

    explicit ViewerControlViewModelBase(bool isXBox);
    ~ViewerControlViewModelBase() override;

    // Owner wiring.
    void SetDispatcher(Rivulo::Platform::IExecutor* dispatcher) { dispatcher_ = dispatcher; }
    void SetDisplayRequest(IDisplayRequest* request) { display_ = request; }
    // Draws the shuffled order (tests fix it; by default seeded from the clock's milliseconds).
    void SetShuffleRandom(Orvel::UI::Viewer::Rules::RandomBelow random) { random_ = std::move(random); }

    // Loaders.
    void LoadAudios(std::vector<ViewerItemPtr> items, std::int32_t index);
    void LoadVideos(std::vector<ViewerItemPtr> items, std::int32_t index);
    void LoadImages(std::vector<ViewerItemPtr> items, std::int32_t index);

    // Selection and list.
    const std::vector<ViewerItemPtr>& Items() const noexcept { return items_; }
    const ViewerItemPtr& SelectedItem() const noexcept { return selectedItem_; }
    void SetSelectedItem(ViewerItemPtr value);
    std::int32_t SelectedIndex() const;
    std::string ItemsCount() const;
    void SelectItemByIndex(std::int32_t index);
    void SelectNextItem();
    void SelectPreviousItem();
    void AddItems(const std::vector<ViewerItemPtr>& items);
    void DeleteItems(const std::vector<ItemPtr>& items);
    void GoBack() { NavigateBackHandler.Raise(*this, 0); }
    bool IsAudios() const noexcept { return isAudios_; }
    bool IsVideos() const noexcept { return isVideos_; }
    bool IsImages() const noexcept { return isImages_; }
    bool IsPlayerViewer() const { return (isAudios_ || isVideos_) && !items_.empty(); }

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
    void Play();
    void Pause();
    void Forward();
    void Rewind();
    Duration SeekerPosition() const noexcept { return seekerPosition_; }
    void SetSeekerPosition(Duration value);
    bool IsSeekerDragging() const noexcept { return isSeekerDragging_; }
    void SetIsSeekerDragging(bool value);
    Duration NaturalDuration() const noexcept { return naturalDuration_; }
    bool IsPausedOrStopped() const noexcept { return isPausedOrStopped_; }
    void SetIsPausedOrStopped(bool value);
    double Volume();
    void SetVolume(double value);
    bool IsMuted();
    void SetIsMuted(bool value);
    double PlaybackRate();
    void SetPlaybackRate(double value);
    bool IsCurrentItemRetrievingContent() const noexcept { return isCurrentItemRetrievingContent_; }
    bool IsMediaPlayerLoaded() const noexcept { return isMediaPlayerLoaded_; }
    const std::vector<Contract::ExternalSubtitle>& ExternalSubtitles() const noexcept { return externalSubtitles_; }
    std::int32_t CurrentExternalSubtitle() const noexcept { return currentExternalSubtitle_; }
    bool HoldsDisplay() const noexcept { return displayHeld_; }

    // Subtitles.
    const std::vector<Contract::InternalSubtitles>& InternalSubtitles() const noexcept { return internalSubtitles_; }
    bool SubtitleDisabled() const { return settings_.DisableSubtitles(); }
    // Starts the file at `index` of ExternalSubtitles; its files are read later and only the latest
    // choice is applied. Failures go to OnError.
    void SetExternalSubtitle(std::int32_t index);
    void SetInternalSubtitle(std::int32_t id, const std::string& type);
    void DisaleSubtitles();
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

    // Lifecycle.
    void OnControlUnloaded();
    void OnNavigatedFrom();
    void OnError(std::exception_ptr error);
    bool AlwaysUnloadPlayer = true;

    Event ItemsLoaded, SelectionChanged, CollectionChanged, NavigateBackHandler, PlayerUnloaded,
        PreMediaChangedHandler, MediaOpenedHandler, SeekPerformed;
    ErrorEvent ErrorOccured;

    ViewerSettings& Settings() noexcept { return settings_; }
    Rivulo::Platform::Media::IPropertySet* SubtitlesPropertySet() const noexcept { return subtitlesPropertySet_.Get(); }
    Rivulo::Platform::Media::IPropertySet* EqualizerPropertySet() const noexcept { return equalizerPropertySet_.Get(); }

signals:
    void itemsCountChanged();
    void selectedItemChanged();
    void shuffleLabelChanged();
    void shuffleIconChanged();
    void shuffleIconRotationChanged();
    void isPausedOrStoppedChanged();
    void isCurrentItemRetrievingContentChanged();
    void volumeChanged();
    void isMutedChanged();
    void playbackRateChanged();

protected:
    virtual IMediaPlayerController& MediaPlayerController() = 0;
    virtual void DisposePlayerController() = 0;
    // The number of sources the controller has been given (events carry it).
    virtual std::uint64_t SourceGeneration() = 0;
    // From now on no posted controller event reaches this object (a derived destructor calls it first).
    void Retire() noexcept { alive_->alive.store(false); }
    virtual void SavePlayPosition(bool rewindBack);
    virtual void FlushPlaybackSession() {}
    virtual void InitEqualizerNodes() {}
    void SwitchOnEqualizer(bool isOn);
    void UpdateEqualizerNodes(std::vector<Tonwell::NodeEQ> nodes);
    void SetEQGain(double frequency, double gain);
    void SavePlayPositionImpl(bool rewindBack);

private:
    QString ItemsCountText() const { return QString::fromStdString(ItemsCount()); }
    int ShuffleStateValue() const { return static_cast<int>(ShuffleState()); }
    void SetShuffleStateValue(int mode) { SetShuffleState(mode); }
    QString ShuffleIconText() const;
    double ShuffleIconRotation() const;

    void LoadList(std::vector<ViewerItemPtr> items, std::int32_t index, bool audios, bool videos, bool images);
    void ShufflePlaylist(bool shuffle);
    const std::vector<std::int32_t>* UsableShuffleOrder();
    std::int32_t PositionOf(const ViewerItemPtr& item) const;
    void RemoveResumePlayPosition();
    void SetDefaultPlayerUI();
    void LoadMediaPlayer();
    void UnloadMediaPlayer();
    void DropSelection();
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

    Rivulo::Platform::Task<void> OnSelectionChanged(std::uint64_t selection);
    Rivulo::Platform::Task<void> PlaySelectedFileAsync(std::uint64_t selection);
    Rivulo::Platform::Task<void> PlayFileAsync(std::uint64_t selection, Contract::RandomAccessStreamPtr stream,
                                               std::string contentType, std::string sourceLink);

    // Controller events, moved to the dispatcher.
    void Dispatch(const PlayerEventArgs& args, void (ViewerControlViewModelBase::*handler)());
    void OnCurrentStateChanged();
    void OnMediaEnded();
    void OnMediaOpened();
    void OnSeekCompleted();
    void OnPositionChanged();
    void OnSelectedItemPropertyChanged();

    ViewerSettings settings_;
    Rivulo::Platform::Media::Ref<Rivulo::Platform::Media::IPropertySet> subtitlesPropertySet_;
    Rivulo::Platform::Media::Ref<Rivulo::Platform::Media::IPropertySet> equalizerPropertySet_;
    Rivulo::Platform::Media::Ref<Tonwell::Manager> eqManager_;
    Rivulo::Platform::IExecutor* dispatcher_ = nullptr;
    IDisplayRequest* display_ = nullptr;
    bool displayHeld_ = false;
    Orvel::UI::Viewer::Rules::RandomBelow random_;
    const bool isXBox_;

    std::vector<ViewerItemPtr> items_;
    ViewerItemPtr selectedItem_;
    std::optional<std::uint64_t> selectedSubscription_;
    std::uint64_t selection_ = 0;
    bool itemsIsLoaded_ = false;
    bool isAudios_ = false, isVideos_ = false, isImages_ = false;
    std::vector<std::int32_t> shuffle_;
    bool hasShuffle_ = false;

    bool isMediaPlayerLoaded_ = false;
    bool isEqualizerOn_ = false;
    std::vector<std::uint64_t> subscriptions_;
    bool isPausedOrStopped_ = false;
    bool isSeekerDragging_ = false;
    bool updatingSeekerFromPlayer_ = false;
    Duration seekerPosition_{0};
    Duration naturalDuration_{0};
    bool isCurrentItemRetrievingContent_ = false;
    std::vector<Contract::ExternalSubtitle> externalSubtitles_;
    std::int32_t currentExternalSubtitle_ = -1;
    std::vector<Contract::InternalSubtitles> internalSubtitles_;
    bool internalFromPlayer_ = false;  // the internal list came from the player's timed-text tracks
    std::uint64_t subtitleRequest_ = 0;
    Rivulo::Platform::Task<void> pendingSubtitle_ = Rivulo::Platform::CompletedTask();
    Rivulo::Platform::Media::Ref<Rivulo::Platform::Media::ISubtitlesController> subtitlesController_;
    Rivulo::Platform::Media::Ref<Rivulo::Platform::Media::ICaptivo> captivo_;

    // Shared with the handlers posted to the dispatcher, which may outlive this object.
    struct Alive {
        std::atomic<bool> alive{true};
        std::atomic<bool> positionPending{false};
    };
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

}  // namespace Orvel::UI::Viewer::Helper::Controls::ViewerControl
