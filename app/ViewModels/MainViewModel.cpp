/*
 * Keeps the shown list of torrent rows in step with the model and runs the page's commands on it.
 * Three members have to agree: torrents_ holds the rows in display order, itemsByData_ finds a row
 * by its torrent, and selectedItems_ points at some of the rows. Model events arrive through
 * handlers subscribed in NavigatedToAsync, which post OnTorrentsLoaded, OnStateChanges or Refresh;
 * the first two change which rows are shown, the last just re-reads them. Sorting works on key
 * snapshots and yields index orders that are then applied to the rows. Queue moves and removals
 * are static coroutines that hold a UiLink instead of `this` and ask it for the view model again
 * after a wait, because the page may be gone by then.
 */
#include "app/ViewModels/MainViewModel.h"

#include <algorithm>
#include <unordered_set>

#include "app/Model/SettingsManager.h"
#include "app/Model/TorrentsManager.h"
#include "app/ViewModels/rules/ErrorReport.h"
#include "lib/utils/uwp/Helper.h"

namespace Rivulo::ViewModels {

namespace {

// Null once the view model is gone, so a coroutine asks again after a co_await before it touches
// members. The cast is unchecked: T must be the class whose Link() made the link.
template <typename T>
T* Alive(const UiLink& link) {
    return static_cast<T*>(link.Get());
}

// An empty parameter or an object of another type gives null, which GetTorrentItemsForCommand
// takes to mean the current selection.
TorrentItem* ItemOf(const QVariant& parameter) { return qobject_cast<TorrentItem*>(parameter.value<QObject*>()); }

}  // namespace

// `services` is moved into the base, so the child view models must take it through ServicesPtr()
// and not from the parameter. The children get this object as parent, and Qt deletes them with it.
MainViewModel::MainViewModel(QObject* parent, std::shared_ptr<const ViewModelServices> services)
    : ViewModelBase(parent, std::move(services)),
      torrents_(new TorrentListModel(this)),
      filters_(new FiltersViewModel(this, ServicesPtr())),
      ads_(new AdsViewModel(this, ServicesPtr())),
      common_(new CommonOperationsViewModel(this, ServicesPtr())) {
    filters_->ApplyFilter = [this] { FilterTorrents(); };
    // Restores the saved order through the same path as a user's choice, which sets sortKind_. The
    // list is still empty here, so SortTorrents returns at once and no sort is counted.
    SetSelectedSortingType(SettingsManager().SortingMode());
}

// Covers a page that is destroyed without OnNavigatedFrom having ended its subscriptions.
MainViewModel::~MainViewModel() { UnsubscribeAll(); }

// ---- properties ---------------------------------------------------------------------------------

void MainViewModel::SetIsSelectionOn(bool value) {
    // SelectedItemsText is empty while selection is off, so its bindings have to read it again
    // whenever this flag flips.
    if (SetProperty(isSelectionOn_, value, "IsSelectionOn")) {
        OnPropertyChanged("SelectedItemsText");
    }
}

// Stores the rows without touching the count or raising a signal; a caller that needs the buttons
// refreshed must also set the count.
void MainViewModel::SetSelectedItems(std::vector<TorrentItem*> items) { selectedItems_ = std::move(items); }

// The selection as QML hands it over. Null entries and objects that are not TorrentItem fail the
// cast and are left out, so the count can be lower than items.size().
void MainViewModel::setSelectedItems(const QList<QObject*>& items) {
    std::vector<TorrentItem*> selected;
    for (QObject* object : items) {
        if (auto* item = qobject_cast<TorrentItem*>(object)) {
            selected.push_back(item);
        }
    }
    // The rows go in before the count: setting the count raises signals whose bindings read
    // CanStart and the like from selectedItems_.
    SetSelectedItems(std::move(selected));
    SetSelectedItemsCount(static_cast<int>(selectedItems_.size()));
}

void MainViewModel::SetSelectedItemsCount(int count) {
    const int old = selectedItemsCount_;
    if (SetProperty(selectedItemsCount_, count, "SelectedItemsCount")) {
        OnPropertyChanged("SelectedItemsText");
        OnPropertyChanged("IsOpenFolderVisible");
    }
    // The test looks at the old and new counts, not at whether they differ: going from 1 to 1
    // still refreshes the buttons, since another row may now be selected. From 2 to 3 the refresh
    // is left out.
    if (!(old > 1 && count > 1)) {
        UpdateButtons();
    }
}

void MainViewModel::SetSelectedSortingType(int index) {
    // An index outside the known kinds, for instance from the saved settings, falls back to 0, and
    // the corrected value is what gets saved below.
    if (index < 0 || index >= Rules::SortKindCount) {
        index = 0;
    }
    SettingsManager().SetSortingMode(index);
    selectedSortingType_ = index;
    // Invoking the command calls Sort with its kind, which sets sortKind_ and sorts the list.
    // Position in SortingTypes() equals the SortKind value, so the index can be used directly.
    SortingTypes()[static_cast<size_t>(index)]->invoke();
}

// Builds the commands on first use and keeps them, so later calls return the same objects. They
// are pushed in enum order, which SetSelectedSortingType relies on when it indexes the vector.
const std::vector<UICommand*>& MainViewModel::SortingTypes() {
    if (sortingTypes_.empty()) {
        for (int i = 0; i < Rules::SortKindCount; ++i) {
            const auto kind = static_cast<Rules::SortKind>(i);
            // `kind` is captured by value because the loop variable is gone by the time the
            // command runs.
            sortingTypes_.push_back(new UICommand(GetString(Rules::SortKindKey(kind)), [this, kind] { Sort(kind); }, this));
        }
    }
    return sortingTypes_;
}

// QML needs a list of QObject pointers; the list is a fresh copy, but the commands in it are the
// kept ones.
QList<QObject*> MainViewModel::SortingTypesList() {
    QList<QObject*> list;
    for (UICommand* command : SortingTypes()) {
        list.push_back(command);
    }
    return list;
}

// There is no test for an unchanged value, so setting the same direction again sorts a non-empty
// list once more.
void MainViewModel::SetAscending(bool value) {
    ascending_ = value;
    SortTorrents();
}

int MainViewModel::SelectedViewType() const { return SettingsManager().ViewMode(); }

void MainViewModel::SetSelectedViewType(int mode) {
    // Accepts 0 to 2. Unlike the sorting type, a bad value is ignored and the saved mode stays as
    // it was; Last (3) is an end marker and is refused too.
    if (mode < 0 || mode >= static_cast<int>(TorrentsViewMode::Last)) {
        return;
    }
    SettingsManager().SetViewMode(mode);
    emit viewModeChanged();
    emit ViewModeChanged();
}

// Needs exactly one selected row, and that row's torrent must have an Order other than -1. The
// size test comes first so that index 0 exists.
bool MainViewModel::CanChangeOrder() const {
    return selectedItems_.size() == 1 && selectedItems_[0]->Data()->Order() != -1;
}

// One startable row is enough, even if others in the selection cannot start. An empty selection
// gives false, since any_of over nothing is false; CanPause and CanStop work the same way.
bool MainViewModel::CanStart() const {
    return std::any_of(selectedItems_.begin(), selectedItems_.end(), [](TorrentItem* i) { return i->Data()->CanStart(); });
}

bool MainViewModel::CanPause() const {
    return std::any_of(selectedItems_.begin(), selectedItems_.end(), [](TorrentItem* i) { return i->Data()->CanPause(); });
}

bool MainViewModel::CanStop() const {
    return std::any_of(selectedItems_.begin(), selectedItems_.end(), [](TorrentItem* i) { return i->Data()->CanStop(); });
}

bool MainViewModel::IsStartVisible() const {
    if (selectedItemsCount_ == 0) {
        return false;
    }
    // Start is hidden when something can be paused and nothing can be started. With one pausable
    // and one startable row both buttons make sense, so it shows; with nothing to pause it shows
    // whatever CanStart says.
    return CanPause() ? CanStart() : true;
}

bool MainViewModel::IsOpenFolderVisible() const { return !IsXBox() && selectedItemsCount_ > 0; }

QString MainViewModel::SelectedItemsText() const {
    if (!isSelectionOn_) {
        return {};
    }
    // The second number is the count of rows left by the filter, not of all torrents: 2 selected
    // with 10 shown out of 50 passes 2 and 10.
    return QString::fromStdString(Rules::FillFormat(GetString("SelectionText").toStdString(),
                                                    {std::to_string(selectedItemsCount_), std::to_string(torrents_->Count())}));
}

void MainViewModel::SetNoTorrents(bool value) { SetProperty(noTorrents_, value, "NoTorrents"); }

void MainViewModel::SetIsStarting(bool value) { SetProperty(isStarting_, value, "IsStarting"); }

// These properties are worked out on each read and store nothing, so bindings notice a change in
// the rows' state or the selection only when told here.
void MainViewModel::UpdateButtons() {
    for (const char* name : {"CanChangeOrder", "CanStart", "CanPause", "CanStop", "IsStartVisible"}) {
        OnPropertyChanged(name);
    }
}

// Goes over the whole list because moving one torrent in the queue can shift the positions of
// others.
void MainViewModel::UpdateQueueOrders() {
    for (TorrentItem* item : torrents_->Items()) {
        item->UpdateQueueOrder();
    }
}

// ---- commands -----------------------------------------------------------------------------------

Orvel::UI::RelayCommand* MainViewModel::Command(Orvel::UI::RelayCommand*& slot,
                                                Orvel::UI::RelayCommand::ParameterAction action) {
    // `slot` refers to the member pointer, so the command is made on the first call and the same
    // object is returned afterwards. The CONSTANT command properties depend on that. `action` is
    // used just on that first call.
    if (slot == nullptr) {
        slot = new Orvel::UI::RelayCommand(std::move(action), {}, this);
    }
    return slot;
}

Orvel::UI::RelayCommand* MainViewModel::SetViewCommand() {
    return Command(setViewCommand_, [this](const QVariant& p) { SetSelectedViewType(p.toInt()); });
}
Orvel::UI::RelayCommand* MainViewModel::MoveUpQueueCommand() {
    return Command(moveUpQueueCommand_, [this](const QVariant&) { ChangeQueueOrder(true); });
}
Orvel::UI::RelayCommand* MainViewModel::MoveDownQueueCommand() {
    return Command(moveDownQueueCommand_, [this](const QVariant&) { ChangeQueueOrder(false); });
}
Orvel::UI::RelayCommand* MainViewModel::StartCommand() {
    // With a row as parameter the command acts on that row; without one it acts on the selection.
    // The pause and stop commands follow the same pattern, while the "All" ones take the shown
    // rows, so torrents hidden by the filter are not touched.
    return Command(startCommand_, [this](const QVariant& p) { StartTorrents(GetTorrentItemsForCommand(ItemOf(p))); });
}
Orvel::UI::RelayCommand* MainViewModel::StartAllCommand() {
    return Command(startAllCommand_, [this](const QVariant&) { StartTorrents(torrents_->Items()); });
}
Orvel::UI::RelayCommand* MainViewModel::PauseCommand() {
    return Command(pauseCommand_, [this](const QVariant& p) { PauseTorrents(GetTorrentItemsForCommand(ItemOf(p))); });
}
Orvel::UI::RelayCommand* MainViewModel::PauseAllCommand() {
    return Command(pauseAllCommand_, [this](const QVariant&) { PauseTorrents(torrents_->Items()); });
}
Orvel::UI::RelayCommand* MainViewModel::StopCommand() {
    return Command(stopCommand_, [this](const QVariant& p) { StopTorrents(GetTorrentItemsForCommand(ItemOf(p))); });
}
Orvel::UI::RelayCommand* MainViewModel::StopAllCommand() {
    return Command(stopAllCommand_, [this](const QVariant&) { StopTorrents(torrents_->Items()); });
}
Orvel::UI::RelayCommand* MainViewModel::OpenTargetFolderCommand() {
    return Command(openTargetFolderCommand_, [this](const QVariant& p) { OpenTargetFolder(ItemOf(p)); });
}

// A given row wins over the selection, even when it is not part of it. The result is a copy, so
// the caller can change the selection while working through it.
std::vector<TorrentItem*> MainViewModel::GetTorrentItemsForCommand(TorrentItem* item) const {
    if (item == nullptr) {
        return selectedItems_;
    }
    return {item};
}

void MainViewModel::StartTorrents(const std::vector<TorrentItem*>& items) {
    // The argument may be a reference to the list's own vector (StartAllCommand passes it). The
    // copy keeps the loop valid if starting a torrent changes the list.
    for (TorrentItem* item : std::vector<TorrentItem*>(items)) {
        item->Data()->Start(false);
    }
}

void MainViewModel::PauseTorrents(const std::vector<TorrentItem*>& items) {
    for (TorrentItem* item : std::vector<TorrentItem*>(items)) {
        item->Data()->Pause();
    }
}

void MainViewModel::StopTorrents(const std::vector<TorrentItem*>& items) {
    for (TorrentItem* item : std::vector<TorrentItem*>(items)) {
        item->Data()->Stop(false);
    }
}

// ---- the list -----------------------------------------------------------------------------------

TorrentItem* MainViewModel::FindItem(const Model::TorrentData* data) const {
    // Uses find and not operator[], which would add a null row for an unknown torrent.
    auto found = itemsByData_.find(data);
    return found == itemsByData_.end() ? nullptr : found->second;
}

// True while RemoveItemsAsync is waiting for this torrent's removal. OnStateChanges asks this so
// that a late state change does not bring the row back.
bool MainViewModel::IsPendingForRemove(const Model::TorrentData* data) const {
    return std::any_of(pendingForRemove_.begin(), pendingForRemove_.end(),
                       [data](const std::shared_ptr<Model::TorrentData>& p) { return p.get() == data; });
}

std::vector<Rules::SortKey> MainViewModel::SnapshotKeys() const {
    // What the order reads is decided once; the rows give their kept keys, the engine only the
    // queue positions and dates that the order needs.
    const Rules::SortNeeds needs = Rules::NeedsOf(sortKind_);
    // keys[i] always describes row i of the list; callers use the sorted indices to pick rows, so
    // no row may be skipped here.
    std::vector<Rules::SortKey> keys(torrents_->Items().size());
    size_t i = 0;
    for (TorrentItem* item : torrents_->Items()) {
        Rules::SortKey& key = keys[i++];
        key.State = item->StateValue();
        key.Size = item->KeyedSize();
        key.NameKey = item->NameKey();
        key.CultureKey = item->CultureKey();
        if (needs.Order) {
            key.Order = item->Data()->Order();
        }
        if (needs.Date) {
            // Replaces the whole key, including the fields set above, because the row's own
            // MakeSortKey fills in what a date order needs.
            key = item->MakeSortKey(sortKind_);
        }
    }
    return keys;
}

void MainViewModel::FilterTorrents() {
    // Rows of torrents that stay are kept (their delegates rebind to the same objects); the
    // others go with the old list. The row index follows: out with the rows that left, in with
    // the new ones (rebuilding it cost a node per shown torrent on every letter typed).
    std::vector<TorrentItem*> items;
    // New rows are remembered apart because they enter itemsByData_ only after the list has been
    // replaced.
    std::vector<TorrentItem*> created;
    items.reserve(static_cast<size_t>(TorrentsManager().TorrentsCount()));
    TorrentsManager().ForEachTorrents([&](const std::shared_ptr<Model::TorrentData>& data) {
        if (filters_->IsAcceptable(*data)) {
            TorrentItem* item = FindItem(data.get());
            if (item == nullptr) {
                item = new TorrentItem(data);
                created.push_back(item);
            }
            items.push_back(item);
        }
    });
    std::vector<Rules::SortKey> keys;
    keys.reserve(items.size());
    // keys[i] belongs to items[i], and SortOrder answers with indices into that pair: an order of
    // 2, 0, 1 puts items[2] first.
    for (TorrentItem* item : items) {
        keys.push_back(item->MakeSortKey(sortKind_));
    }
    const std::vector<size_t> order = Rules::SortOrder(Rules::Comparer(sortKind_, ascending_), keys);
    std::vector<TorrentItem*> sorted;
    sorted.reserve(items.size());
    for (size_t i : order) {
        sorted.push_back(items[i]);
    }
    // Dropped before the list is replaced, so no selected pointer can outlive a row that leaves.
    selectedItems_.clear();
    // The rows returned have left the list but are deleted later, so their Data() can still be
    // read here to find the index entry.
    for (TorrentItem* item : torrents_->Reset(std::move(sorted))) {
        itemsByData_.erase(item->Data().get());
    }
    for (TorrentItem* item : created) {
        itemsByData_.emplace(item->Data().get(), item);
    }
    emit torrentsChanged();
}

void MainViewModel::Sort(Rules::SortKind kind) {
    sortKind_ = kind;
    SortTorrents();
}

void MainViewModel::SortTorrents() {
    // An empty list is not counted in sortsRun_.
    if (torrents_->Count() == 0) {
        return;
    }
    ++sortsRun_;
    // A copy to compare with and restore: the view may answer the replaced rows below by changing
    // selectedItems_.
    const std::vector<TorrentItem*> selection = selectedItems_;
    const std::vector<Rules::SortKey> keys = SnapshotKeys();
    const std::vector<size_t> order = Rules::SortOrder(Rules::Comparer(sortKind_, ascending_), keys);
    std::vector<TorrentItem*> sorted;
    sorted.reserve(order.size());
    // For rows A, B, C and the order 2, 0, 1 this gives C, A, B. It is built in a separate vector
    // because Reorder changes the one being read.
    for (size_t i : order) {
        sorted.push_back(torrents_->Items()[i]);
    }
    // Zero means the order was already right and no row was replaced, so the selection needs no
    // restoring.
    if (torrents_->Reorder(sorted) > 0 && selectedItems_ != selection) {
        selectedItems_ = selection;
    }
}

// Expects the list to be in the current order already, since the insertion point is searched among
// its keys. The new row must not be in the list yet. Each call takes a full key snapshot, so
// adding many rows this way costs a pass over the list for each.
void MainViewModel::InsertTorrentItemInSortOrder(TorrentItem* item) {
    const std::vector<Rules::SortKey> keys = SnapshotKeys();
    const size_t at = Rules::InsertionPoint(Rules::Comparer(sortKind_, ascending_), keys, item->MakeSortKey(sortKind_));
    // Indexed before the insertion, so code that runs on the list's signals can already find the
    // row.
    itemsByData_[item->Data().get()] = item;
    torrents_->Insert(static_cast<int>(at), item);
}

void MainViewModel::RemoveTorrentItemFromList(TorrentItem* item) {
    const int index = torrents_->IndexOf(item);
    // The row may have left the list already, for example through a new filter; then the index and
    // the selection are left alone.
    if (index < 0) {
        return;
    }
    // The index entry and the selection go first, while the row is certainly alive and before the
    // list tells the view about the removal.
    itemsByData_.erase(item->Data().get());
    std::erase(selectedItems_, item);
    torrents_->RemoveAt(index);
}

void MainViewModel::OnTorrentsLoaded() {
    try {
        filters_->UpdateFilterCounters();
        FilterTorrents();
        // Counts the model's torrents and not the rows, so a filter that hides everything does not
        // count as having no torrents.
        SetNoTorrents(TorrentsManager().TorrentsCount() == 0);
        SetIsStarting(false);
    } catch (...) {
        OnError(std::current_exception(), false, "OnTorrentsLoaded");
    }
}

// The torrents whose state changed since the last step, handled together: rows come and go one by
// one, and the list is sorted at most once.
void MainViewModel::OnStateChanges() {
    try {
        // Becomes true when a row that stays may now be in the wrong place. The decision waits
        // until the loop has seen the whole batch.
        bool sort = false;
        std::vector<TorrentItem*> added;
        for (const auto& data : stateChanges_.Take()) {
            // Torrents being removed are skipped: their rows are already gone, and handling them
            // would create new ones.
            if (!data || IsPendingForRemove(data.get())) {
                continue;
            }
            TorrentItem* item = FindItem(data.get());
            if (filters_->IsAcceptable(*data)) {
                if (item == nullptr) {
                    // Kept aside, as it is not yet known whether a sort will follow or the row
                    // must find its own place.
                    added.push_back(new TorrentItem(data));
                } else {
                    item->Update();  // the row shows the new state now, and sorts by it
                    // Called on its own line and not inside the condition, where short-circuiting
                    // could skip it and leave SnapshotKeys reading old name and size keys.
                    const bool keysChanged = item->RefreshKeys();
                    // An order that depends on state is sorted again for any updated row. For name
                    // and size orders a changed key is needed: a torrent that just pauses while
                    // sorted by name causes no sort.
                    if (Rules::DependsOnState(sortKind_) ||
                        (keysChanged && (sortKind_ == Rules::SortKind::Name || sortKind_ == Rules::SortKind::Size))) {
                        sort = true;
                    }
                }
            } else if (item != nullptr) {
                RemoveTorrentItemFromList(item);
            }
        }
        if (sort && !added.empty()) {
            // One sort places the new rows too: appended, then ordered with the rest.
            for (TorrentItem* item : added) {
                itemsByData_[item->Data().get()] = item;
                torrents_->Insert(torrents_->Count(), item);
            }
        } else {
            // No sort is due, so nothing in this batch has disturbed the order that
            // InsertTorrentItemInSortOrder searches.
            for (TorrentItem* item : added) {
                InsertTorrentItemInSortOrder(item);
            }
        }
        if (sort) {
            SortTorrents();
        }
        // Reaches rows outside the batch too, whose queue positions may have shifted.
        UpdateQueueOrders();
        UpdateButtons();
        SetNoTorrents(TorrentsManager().TorrentsCount() == 0);
    } catch (...) {
        OnError(std::current_exception(), false, "OnTorrentStateChanged");
    }
}

void MainViewModel::Refresh() {
    try {
        // Works on a copy so that the loop survives a change of the list during an update. No sort
        // is started from here.
        for (TorrentItem* item : std::vector<TorrentItem*>(torrents_->Items())) {
            item->Update();
        }
    } catch (...) {
        OnError(std::current_exception(), false, "OnEngineStatsUpdated");
    }
}

// ---- queue order and removal --------------------------------------------------------------------

void MainViewModel::ChangeQueueOrder(bool up) {
    // Just the first selected row is moved. With nothing selected the item is null and
    // MoveInQueueAsync ends without doing anything.
    TorrentItem* item = selectedItems_.empty() ? nullptr : selectedItems_.front();
    UiLink link = Link();
    Platform::FireAndForget(ChangeItemQueueOrderAsync(up, item), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "ChangeQueueOrder");
        }
    });
}

Platform::Task<void> MainViewModel::ChangeItemQueueOrderAsync(bool up, TorrentItem* item) {
    return MoveInQueueAsync(Link(), up, item);
}

Platform::Task<void> MainViewModel::MoveInQueueAsync(UiLink link, bool up, TorrentItem* item) {
    auto* self = Alive<MainViewModel>(link);
    if (self == nullptr || item == nullptr) {
        co_return;
    }
    // Remembered before the wait, to tell afterwards whether the row has to move. It stays -1 when
    // the list is not ordered by queue, and the test before Move then fails.
    const int oldIndex = self->sortKind_ == Rules::SortKind::Order ? self->torrents_->IndexOf(item) : -1;
    // These are held across the wait, so the torrent can still be looked up even if its row is
    // deleted meanwhile.
    auto data = item->Data();
    auto manager = data->Manager();
    auto engine = manager ? manager->Engine() : nullptr;
    if (!engine) {
        co_return;
    }
    Model::TorrentsManager* torrents = &self->TorrentsManager();
    if (up) {
        co_await engine->MoveUpAsync(manager);
    } else {
        co_await engine->MoveDownAsync(manager);
    }
    self = Alive<MainViewModel>(link);
    if (self == nullptr) {
        co_return;
    }
    // The row may have been deleted during the wait, so `item` is first just compared as a
    // pointer. The order may have been switched too, in which case there is nothing to move.
    if (self->sortKind_ == Rules::SortKind::Order && self->FindItem(data.get()) == item) {
        const bool selectionOn = self->isSelectionOn_;
        const std::vector<Rules::SortKey> keys = self->SnapshotKeys();
        const std::vector<size_t> order = Rules::SortOrder(Rules::Comparer(self->sortKind_, self->ascending_), keys);
        const int current = self->torrents_->IndexOf(item);
        int newIndex = -1;
        for (size_t i = 0; i < order.size(); ++i) {
            // Finds where the row ends up. For rows A, B, C with C moved up, the order is 0, 2, 1
            // and `current` is 2, so order[1] matches and the row moves from 2 to 1.
            if (static_cast<int>(order[i]) == current) {
                newIndex = static_cast<int>(i);
            }
        }
        if (newIndex != oldIndex && newIndex >= 0 && oldIndex >= 0 && current >= 0) {
            // Emptied around the move; the moved row alone is selected again, and only if
            // selection was on before.
            self->selectedItems_.clear();
            self->torrents_->Move(current, newIndex);
            if (selectionOn) {
                self->SetIsSelectionOn(true);
                self->selectedItems_.push_back(item);
            }
        }
    }
    // The neighbour that changed places has a new position as well, so the whole list is
    // refreshed.
    self->UpdateQueueOrders();
    self->OnPropertyChanged("CanChangeOrder");
    co_await torrents->SaveTorrentsAsync();
}

void MainViewModel::SendRemoveCommand(bool removeFiles, TorrentItem* item, bool removeTorrent) {
    UiLink link = Link();
    Platform::FireAndForget(RemoveAsync(removeFiles, item, removeTorrent), [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "SendRemoveCommand");
        }
    });
}

Platform::Task<void> MainViewModel::RemoveAsync(bool removeFiles, TorrentItem* item, bool removeTorrent) {
    // Taken before selection is switched off below, since that can lead the view to empty
    // selectedItems_.
    std::vector<TorrentItem*> items = GetTorrentItemsForCommand(item);
    SetIsSelectionOn(false);
    std::vector<std::shared_ptr<Model::TorrentData>> datas;
    for (TorrentItem* selected : items) {
        // Shared pointers to the torrents, because the rows are taken out of the list and deleted
        // while the removal is still running.
        datas.push_back(selected->Data());
    }
    return RemoveItemsAsync(Link(), removeFiles, std::move(items), std::move(datas), removeTorrent);
}

Platform::Task<void> MainViewModel::RemoveItemsAsync(UiLink link, bool removeFiles, std::vector<TorrentItem*> items,
                                                    std::vector<std::shared_ptr<Model::TorrentData>> torrents,
                                                    bool removeTorrent) {
    auto* self = Alive<MainViewModel>(link);
    if (self == nullptr) {
        co_return;
    }
    Model::TorrentsManager* manager = &self->TorrentsManager();
    if (removeTorrent) {
        // Marked before the rows go and before the wait, so state changes raised by the removal
        // find the torrents already pending.
        self->pendingForRemove_.insert(self->pendingForRemove_.end(), torrents.begin(), torrents.end());
        for (TorrentItem* item : items) {
            self->RemoveTorrentItemFromList(item);
        }
        // The model still counts the torrents that are about to go: with 3 torrents and 3 being
        // removed, the page shows its empty state at once.
        self->SetNoTorrents(manager->TorrentsCount() == static_cast<int32_t>(torrents.size()));
        // Kept instead of leaving at once, so the pending marks are cleared after a failure too;
        // it is thrown again at the end for the caller's error handler.
        std::exception_ptr failure;
        try {
            co_await manager->RemoveAsync(torrents, removeFiles);
        } catch (...) {
            failure = std::current_exception();
        }
        if (auto* alive = Alive<MainViewModel>(link)) {
            for (const auto& data : torrents) {
                // Erases one entry per torrent, so if two removals of the same torrent overlap,
                // the other one's mark stays.
                auto found = std::find(alive->pendingForRemove_.begin(), alive->pendingForRemove_.end(), data);
                if (found != alive->pendingForRemove_.end()) {
                    alive->pendingForRemove_.erase(found);
                }
            }
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    } else if (removeFiles) {
        co_await manager->RemoveFilesAsync(torrents);
        self = Alive<MainViewModel>(link);
        if (self == nullptr) {
            co_return;
        }
        for (TorrentItem* item : items) {
            // A row may have left the list and been deleted during the wait, so it is used only if
            // the list still has it.
            if (self->torrents_->IndexOf(item) >= 0) {
                item->Update();
            }
        }
    }
}

Platform::Task<void> MainViewModel::RemoveExistingTorrentAsync(Zelvano::InfoHash infoHash) {
    // Searches the model and not the list, so a torrent hidden by the filter is found as well. The
    // rows collected below can therefore be fewer than the torrents.
    auto datas = TorrentsManager().FilterTorrents([&](const Model::TorrentData& d) { return d.InfoHash() == infoHash; });
    std::vector<TorrentItem*> items;
    for (TorrentItem* item : torrents_->Items()) {
        if (item->Data()->InfoHash() == infoHash) {
            items.push_back(item);
        }
    }
    return RemoveItemsAsync(Link(), true, std::move(items), std::move(datas), true);
}

// ---- navigation ---------------------------------------------------------------------------------

void MainViewModel::OnNavigatedTo(const QVariant& data, bool back) {
    UiLink link = Link();
    // Kept in a member so that NavigationTask can be waited for, while the call itself returns
    // without waiting.
    navigation_ = NavigatedToAsync(link, data, back);
    Platform::FireAndForget(navigation_, [link](std::exception_ptr error) {
        if (auto* self = link.Get()) {
            self->OnError(error, false, "OnNavigatedTo");
        }
    });
}

Platform::Task<void> MainViewModel::NavigatedToAsync(UiLink link, QVariant data, bool back) {
    auto* self = Alive<MainViewModel>(link);
    // Taken before the wait; if it is no longer current afterwards, the page was left or entered
    // again meanwhile.
    const uint64_t epoch = self->NavigationEpoch();
    Model::TorrentsManager* torrents = &self->TorrentsManager();
    // Subscribed before the engine is started, so an event raised during the start is not missed.
    self->Subscribe(torrents->TorrentsLoaded, [link](Model::TorrentsManager&, const Model::Events::EventArgs&) {
        link.Post([link] { Alive<MainViewModel>(link)->OnTorrentsLoaded(); });
    });
    // The handler gets its own copy, so it need not touch the view model from another thread.
    // Copies must share their contents: the handler adds to this one and OnStateChanges takes from
    // the member.
    PendingSet<std::shared_ptr<Model::TorrentData>> changes = self->stateChanges_;
    self->Subscribe(torrents->TorrentStateChanged,
                    [link, changes](Model::TorrentsManager&, const Model::Events::TorrentDataEventArgs& args) mutable {
                        // Posts only when Add returns true; the posted step then takes whatever
                        // has been gathered by that time.
                        if (changes.Add(args.Data())) {
                            link.Post([link] { Alive<MainViewModel>(link)->OnStateChanges(); });
                        }
                    });
    co_await torrents->EnsureEngineStartedAsync();
    self = Alive<MainViewModel>(link);
    if (self == nullptr) {
        co_return;
    }
    if (!self->IsNavigationCurrent(epoch)) {
        // The page was left meanwhile (a later activation brought a new list page): nothing more
        // is subscribed, but what this activation asked to add is still added.
        if (!back) {
            co_await ActivateAsync(link, std::move(data));
        }
        co_return;
    }
    self->ads_->OnNavigatedTo(data, back);
    self->filters_->OnNavigatedTo(data, back);
    self->SetIsSelectionOn(false);
    // Covers torrents that were loaded before this page subscribed, when no TorrentsLoaded event
    // may follow.
    if (torrents->IsTorrentsLoaded()) {
        self->SetIsStarting(false);
    }
    self->SetNoTorrents(torrents->TorrentsCount() == 0);
    CoalescedPost refresh = self->refresh_;
    self->Subscribe(
        torrents->EngineUpdated,
        [link, refresh](Model::TorrentsManager&, const Zelvano::Client::StatsUpdateEventArgs&) {
            refresh.Request(link, [link] { Alive<MainViewModel>(link)->Refresh(); }, DispatchPriority::Low);
        },
        epoch);
    // On a return to the page the activation argument is not acted on again.
    if (back) {
        co_return;
    }
    co_await ActivateAsync(link, std::move(data));
}

void MainViewModel::OnNavigatedFrom() {
    filters_->OnNavigatedFrom();
    ads_->OnNavigatedFrom();
    // Rows stay as they are while the page is away; the next OnNavigatedTo subscribes again.
    UnsubscribeAll();
}

}  // namespace Rivulo::ViewModels
