/*
 * Exposes the page's state to QML as properties over plain members and keeps the row bookkeeping
 * private. The list model owns the rows, while itemsByData_ and selectedItems_ merely point at
 * them, so a row has to leave both before it is deleted. CanStart and similar properties are
 * worked out on each read, so code that changes what they depend on must raise their signals,
 * usually through UpdateButtons. Operations that wait are split in two: a public method gathers
 * rows and torrents at once, and a private static coroutine carries on with a UiLink, so it can
 * outlive the page. OnNavigatedTo and OnNavigatedFrom bracket the time in which model events reach
 * the object.
 */
#pragma once

// The torrent list page's view model: the model's torrents as a filtered, sorted list of
// TorrentItem rows, refreshed once a second from the engine's statistics, with the list's commands
// (start, pause, stop, queue moves, removal), the activation argument of the page, the periodic
// messages, folders, magnet links and sharing. It owns the filters, the ads switch and the common
// add operations.
//
// UI thread only. Model events arrive on other threads and are coalesced: one refresh pending at
// a time (low priority); the torrents whose state changed are gathered and handled in one posted
// step that sorts and counts once. Sorts and insertions compare key snapshots (Rules::SortKey).
// `Torrents` and the ordered list hold the same rows in the same order after every operation.

#include <QList>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "app/ViewModels/AdsViewModel.h"
#include "app/ViewModels/CommonOperationsViewModel.h"
#include "app/ViewModels/FiltersViewModel.h"
#include "app/ViewModels/Items/TorrentItem.h"
#include "app/ViewModels/Items/TorrentListModel.h"
#include "app/ViewModels/ViewModelBase.h"
#include "app/ViewModels/rules/SortRules.h"
#include "lib/utils/bindable/RelayCommand.h"
#include "platform/appmodel/DataTransfer.h"

namespace Rivulo::ViewModels {

// The number is what gets saved in the settings, so existing values should keep their meaning.
// Last is the end marker for the range check: a new mode goes before it, and Last moves up.
enum class TorrentsViewMode : int { TableView = 0, NormalView = 1, LargeView = 2, Last = 3 };

// The command and child view model properties are CONSTANT: QML reads them once, so their getters
// have to return the same object for the life of the view model.
class MainViewModel : public ViewModelBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Rivulo::ViewModels::TorrentListModel* torrents READ Torrents NOTIFY torrentsChanged)
    Q_PROPERTY(bool isSelectionOn READ IsSelectionOn WRITE SetIsSelectionOn NOTIFY isSelectionOnChanged)
    Q_PROPERTY(int selectedItemsCount READ SelectedItemsCount WRITE SetSelectedItemsCount NOTIFY selectedItemsCountChanged)
    Q_PROPERTY(int selectedSortingType READ SelectedSortingType WRITE SetSelectedSortingType NOTIFY selectedSortingTypeChanged)
    Q_PROPERTY(QList<QObject*> sortingTypes READ SortingTypesList CONSTANT)
    Q_PROPERTY(bool ascending READ Ascending WRITE SetAscending NOTIFY ascendingChanged)
    Q_PROPERTY(int selectedViewType READ SelectedViewType WRITE SetSelectedViewType NOTIFY viewModeChanged)
    Q_PROPERTY(bool canChangeOrder READ CanChangeOrder NOTIFY canChangeOrderChanged)
    Q_PROPERTY(bool canStart READ CanStart NOTIFY canStartChanged)
    Q_PROPERTY(bool canPause READ CanPause NOTIFY canPauseChanged)
    Q_PROPERTY(bool canStop READ CanStop NOTIFY canStopChanged)
    Q_PROPERTY(bool isStartVisible READ IsStartVisible NOTIFY isStartVisibleChanged)
    Q_PROPERTY(bool isOpenFolderVisible READ IsOpenFolderVisible NOTIFY isOpenFolderVisibleChanged)
    Q_PROPERTY(bool noTorrents READ NoTorrents NOTIFY noTorrentsChanged)
    Q_PROPERTY(bool isStarting READ IsStarting NOTIFY isStartingChanged)
    Q_PROPERTY(QString selectedItemsText READ SelectedItemsText NOTIFY selectedItemsTextChanged)
    Q_PROPERTY(Rivulo::ViewModels::FiltersViewModel* filtersViewModel READ Filters CONSTANT)
    Q_PROPERTY(Rivulo::ViewModels::AdsViewModel* adsModel READ AdsModel CONSTANT)
    Q_PROPERTY(Rivulo::ViewModels::CommonOperationsViewModel* commonOperationsViewModel READ CommonOperations CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* setViewCommand READ SetViewCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* moveUpQueueCommand READ MoveUpQueueCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* moveDownQueueCommand READ MoveDownQueueCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* startCommand READ StartCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* startAllCommand READ StartAllCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* pauseCommand READ PauseCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* pauseAllCommand READ PauseAllCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* stopCommand READ StopCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* stopAllCommand READ StopAllCommand CONSTANT)
    Q_PROPERTY(Orvel::UI::RelayCommand* openTargetFolderCommand READ OpenTargetFolderCommand CONSTANT)

public:
    explicit MainViewModel(QObject* parent = nullptr, std::shared_ptr<const ViewModelServices> services = nullptr);
    ~MainViewModel() override;

    // The same model object throughout; filtering replaces the rows inside it, so a view can stay
    // bound to it.
    TorrentListModel* Torrents() const { return torrents_; }
    // The rows in display order (the same as Torrents).
    const std::vector<TorrentItem*>& OrderedTorrents() const { return torrents_->Items(); }
    FiltersViewModel* Filters() const { return filters_; }
    AdsViewModel* AdsModel() const { return ads_; }
    CommonOperationsViewModel* CommonOperations() const { return common_; }

    bool IsSelectionOn() const { return isSelectionOn_; }
    void SetIsSelectionOn(bool value);
    const std::vector<TorrentItem*>& SelectedItems() const { return selectedItems_; }
    // Sets the rows alone, without the count and without signals. The lower-case version below,
    // meant for QML, also sets the count.
    void SetSelectedItems(std::vector<TorrentItem*> items);
    Q_INVOKABLE void setSelectedItems(const QList<QObject*>& items);
    int SelectedItemsCount() const { return selectedItemsCount_; }
    // Also refreshes the buttons in most cases, even when the count stays the same, because the
    // selected row may be a different one.
    void SetSelectedItemsCount(int count);
    int SelectedSortingType() const { return selectedSortingType_; }
    // Saves the choice and sorts at once. An index out of range is treated as 0.
    void SetSelectedSortingType(int index);
    // Not const, because the commands are made on the first call. The position of a command is its
    // SortKind value.
    const std::vector<UICommand*>& SortingTypes();
    QList<QObject*> SortingTypesList();
    bool Ascending() const { return ascending_; }
    // Sorts on each call, also when the direction does not change.
    void SetAscending(bool value);
    int SelectedViewType() const;
    // A mode out of range is ignored, and neither signal is raised.
    void SetSelectedViewType(int mode);
    bool CanChangeOrder() const;
    bool CanStart() const;
    bool CanPause() const;
    bool CanStop() const;
    // Depends on the stored count as well as on the selected rows, so the two have to be set
    // together.
    bool IsStartVisible() const;
    bool IsOpenFolderVisible() const;
    bool NoTorrents() const { return noTorrents_; }
    bool IsStarting() const { return isStarting_; }
    QString SelectedItemsText() const;
    Rules::SortKind SortKind() const { return sortKind_; }
    // How many sorts ran over a non-empty list (diagnostics).
    int SortsRun() const { return sortsRun_; }

    Orvel::UI::RelayCommand* SetViewCommand();
    Orvel::UI::RelayCommand* MoveUpQueueCommand();
    Orvel::UI::RelayCommand* MoveDownQueueCommand();
    Orvel::UI::RelayCommand* StartCommand();
    Orvel::UI::RelayCommand* StartAllCommand();
    Orvel::UI::RelayCommand* PauseCommand();
    Orvel::UI::RelayCommand* PauseAllCommand();
    Orvel::UI::RelayCommand* StopCommand();
    Orvel::UI::RelayCommand* StopAllCommand();
    Orvel::UI::RelayCommand* OpenTargetFolderCommand();

    // Null stands for the current selection; a row stands for itself alone, selected or not.
    std::vector<TorrentItem*> GetTorrentItemsForCommand(TorrentItem* item) const;
    void StartTorrents(const std::vector<TorrentItem*>& items);
    void PauseTorrents(const std::vector<TorrentItem*>& items);
    void StopTorrents(const std::vector<TorrentItem*>& items);
    // The three removals differ in their flags: the first keeps the files, the second deletes
    // torrent and files, the third deletes the files and keeps the torrent and its row. A null
    // item applies them to the selection.
    void RemoveTorrent(TorrentItem* item) { SendRemoveCommand(false, item, true); }
    void RemoveTorrentAndData(TorrentItem* item) { SendRemoveCommand(true, item, true); }
    void RemoveOnlyData(TorrentItem* item) { SendRemoveCommand(true, item, false); }
    // Null, or an object that is not a TorrentItem, reaches RemoveTorrent as null and so removes
    // the selected torrents. The two methods below share this rule.
    Q_INVOKABLE void removeTorrent(QObject* item) { RemoveTorrent(qobject_cast<TorrentItem*>(item)); }
    Q_INVOKABLE void removeTorrentAndData(QObject* item) { RemoveTorrentAndData(qobject_cast<TorrentItem*>(item)); }
    Q_INVOKABLE void removeOnlyData(QObject* item) { RemoveOnlyData(qobject_cast<TorrentItem*>(item)); }
    // Returns without waiting; a failure is passed to OnError if the view model still exists.
    void SendRemoveCommand(bool removeFiles, TorrentItem* item, bool removeTorrent);
    // Gathers the rows and switches selection off before it returns; the task covers the rest.
    // With both flags false no torrent and no file is removed.
    Platform::Task<void> RemoveAsync(bool removeFiles, TorrentItem* item, bool removeTorrent);
    // Moves the first selected row by one step of the engine's queue, and does nothing without a
    // selection.
    void ChangeQueueOrder(bool up);
    Platform::Task<void> ChangeItemQueueOrderAsync(bool up, TorrentItem* item);
    // Removes the torrents with this hash together with their files, whether or not the filter
    // shows them.
    Platform::Task<void> RemoveExistingTorrentAsync(Zelvano::InfoHash infoHash) override;

    // The list rebuilt from the model through the filter (FiltersViewModel's ApplyFilter).
    void FilterTorrents();
    // The once-a-second step: every shown row reads its torrent again.
    void Refresh();
    // Keeps the selection across the new order and does nothing for an empty list.
    void SortTorrents();
    void UpdateQueueOrders();
    // To be called after a change in the selection or in a row's state, as the button properties
    // have no stored value to compare.
    void UpdateButtons();

    void OnNavigatedTo(const QVariant& data, bool back) override;
    void OnNavigatedFrom() override;
    // The navigation handler's task (tests wait for it).
    const Platform::Task<void>& NavigationTask() const { return navigation_; }

    // ---- activation, messages, folders, sharing
    void OnLaunch(const QString& parameter);
    Platform::Task<void> ShowDialogAfterSuspend();
    void ShowPereodicalMessages();
    Platform::Task<void> ShowPereodicalMessagesAsync();
    void OpenTargetFolder(TorrentItem* item);
    void CopyMagnetLinkToClipboard(TorrentItem* item);
    Q_INVOKABLE void copyMagnetLinkToClipboard(QObject* item) { CopyMagnetLinkToClipboard(qobject_cast<TorrentItem*>(item)); }
    void OnDataRequested(Platform::AppModel::DataRequest& request, const std::vector<TorrentItem*>& items);
    // Static and given the torrents themselves, so it depends on neither the view model nor its
    // rows.
    static Platform::Task<std::vector<std::filesystem::path>> OnDeferredFilesRequestedHandler(
        std::vector<std::shared_ptr<Model::TorrentData>> torrents);
    QString GetUrlFromClipboard() const;
    // The periodic messages run at most once per process (tests reset it).
    static void ResetPeriodicMessagesForTesting();

signals:
    // Raised when FilterTorrents has replaced the list's content. Single rows coming and going are
    // announced by the list model itself.
    void torrentsChanged();
    void isSelectionOnChanged();
    void selectedItemsCountChanged();
    void selectedSortingTypeChanged();
    void ascendingChanged();
    void viewModeChanged();
    void canChangeOrderChanged();
    void canStartChanged();
    void canPauseChanged();
    void canStopChanged();
    void isStartVisibleChanged();
    void isOpenFolderVisibleChanged();
    void noTorrentsChanged();
    void isStartingChanged();
    void selectedItemsTextChanged();
    // Raised after the list's view mode changed.
    void ViewModeChanged();

private:
    // Static, as are the coroutines below: a member coroutine would keep using `this` after the
    // page was destroyed. Arguments are taken by value, so they live in the coroutine's frame
    // across waits.
    static Platform::Task<void> NavigatedToAsync(UiLink link, QVariant data, bool back);
    static Platform::Task<void> ActivateAsync(UiLink link, QVariant data);
    // `items` may be shorter than `torrents`, since a torrent hidden by the filter has no row. The
    // torrents are what is removed; the rows serve to update the list.
    static Platform::Task<void> RemoveItemsAsync(UiLink link, bool removeFiles, std::vector<TorrentItem*> items,
                                                 std::vector<std::shared_ptr<Model::TorrentData>> torrents,
                                                 bool removeTorrent);
    static Platform::Task<void> MoveInQueueAsync(UiLink link, bool up, TorrentItem* item);
    void OnTorrentsLoaded();
    void OnStateChanges();
    void SetNoTorrents(bool value);
    void SetIsStarting(bool value);
    void Sort(Rules::SortKind kind);
    // Key snapshots of the shown rows, in display order.
    std::vector<Rules::SortKey> SnapshotKeys() const;
    // The row must be new to the list, and the list must already be in the current order.
    void InsertTorrentItemInSortOrder(TorrentItem* item);
    // Takes the row out of the index, the selection and the list together. A row that is not in
    // the list is ignored.
    void RemoveTorrentItemFromList(TorrentItem* item);
    TorrentItem* FindItem(const Model::TorrentData* data) const;
    bool IsPendingForRemove(const Model::TorrentData* data) const;
    // `slot` is one of the command members below; it is filled on the first call, and `action` is
    // ignored on later ones.
    Orvel::UI::RelayCommand* Command(Orvel::UI::RelayCommand*& slot, Orvel::UI::RelayCommand::ParameterAction action);

    // Created in the constructor as children of this object, like the three below.
    TorrentListModel* torrents_;
    FiltersViewModel* filters_;
    AdsViewModel* ads_;
    CommonOperationsViewModel* common_;
    // Torrents whose removal is still running. One removal adds an entry per torrent and takes the
    // same number out again, on failure too.
    std::vector<std::shared_ptr<Model::TorrentData>> pendingForRemove_;
    // The key is a raw pointer, so an entry must be erased while its row is alive and holding the
    // torrent. It has one entry for each row of torrents_.
    std::unordered_map<const Model::TorrentData*, TorrentItem*> itemsByData_;
    // Not owned. The order counts: queue moves take the first row.
    std::vector<TorrentItem*> selectedItems_;
    std::vector<UICommand*> sortingTypes_;
    // The order in force; written by Sort, which the sorting commands call. selectedSortingType_
    // is the same choice as an index for QML.
    Rules::SortKind sortKind_ = Rules::SortKind::Order;
    int selectedSortingType_ = 0;
    // Stored apart from selectedItems_ and set separately, so the two can differ for a moment
    // while a selection is being taken over.
    int selectedItemsCount_ = 0;
    bool isSelectionOn_ = false;
    bool ascending_ = true;
    // About the model's torrents, not the shown rows: an empty filter result leaves it false.
    bool noTorrents_ = false;
    // True from the start until the torrents are known to be loaded, either by the event or by the
    // check made on navigation.
    bool isStarting_ = true;
    int sortsRun_ = 0;
    // Copied into the statistics handler, which asks it for a refresh without touching the view
    // model.
    CoalescedPost refresh_;
    // Shared with the state change handler through a copy: filled there, emptied by
    // OnStateChanges.
    PendingSet<std::shared_ptr<Model::TorrentData>> stateChanges_;
    Platform::Task<void> navigation_;

    // Null until first asked for; Command then creates it with this object as parent. The same
    // goes for the pointers below.
    Orvel::UI::RelayCommand* setViewCommand_ = nullptr;
    Orvel::UI::RelayCommand* moveUpQueueCommand_ = nullptr;
    Orvel::UI::RelayCommand* moveDownQueueCommand_ = nullptr;
    Orvel::UI::RelayCommand* startCommand_ = nullptr;
    Orvel::UI::RelayCommand* startAllCommand_ = nullptr;
    Orvel::UI::RelayCommand* pauseCommand_ = nullptr;
    Orvel::UI::RelayCommand* pauseAllCommand_ = nullptr;
    Orvel::UI::RelayCommand* stopCommand_ = nullptr;
    Orvel::UI::RelayCommand* stopAllCommand_ = nullptr;
    Orvel::UI::RelayCommand* openTargetFolderCommand_ = nullptr;
};

}  // namespace Rivulo::ViewModels
