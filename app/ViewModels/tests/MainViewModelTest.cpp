/*
 * Runs the main list's view model against a real torrent manager and checks what the page would
 * show. Stored options are set first, Show then opens the page on them, and the tests read rows,
 * counts and signals back. State changes raised on the manager reach the list only when the event
 * loop runs, so tests call Drain or PumpUntil before they look. Signal spies and the sort counter
 * check the cost of an update as well as its result, since needless resets would make the view
 * rebuild its rows.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>

#include "app/ViewModels/rules/ErrorReport.h"
#include "app/ViewModels/tests/ListTestSupport.h"

using namespace Rivulo::ViewModels;
using namespace Rivulo::ViewModels::Testing;
using Zelvano::Common::TorrentState;

namespace {

// The vector of torrents keeps the order of adding, which is also the queue order. Tests rely on
// its indexes: 0 is "movie 10", 1 is "Movie 2", 2 is "album" and 3 is "zeta".
class MainViewModelTest : public ListTest {
protected:
    // Eight stopped torrents named so that name, size and queue orders all differ.
    void AddEight() {
        // The engine has to run before torrents are added. A test that calls AddEight therefore
        // does not start it again.
        StartEngine();
        // Sizes are whole multiples of 16384, from 1 for "zeta" to 9 for "album", with no two
        // alike, so a sort by size has one right answer.
        const std::vector<std::pair<std::string, int64_t>> specs = {
            {"movie 10", 5 * 16384}, {"Movie 2", 2 * 16384}, {"album", 9 * 16384}, {"zeta", 16384},
            {"beta 1", 7 * 16384},   {"gamma", 3 * 16384},   {"delta", 4 * 16384}, {"epsilon", 6 * 16384}};
        uint64_t seed = 100;
        // The seeds run from 101 to 108, a different one for each torrent, and stay clear of the
        // 900 that another test uses for its extra torrent.
        for (const auto& [name, size] : specs) {
            datas.push_back(Add(MakeTorrent(name, ++seed, {{name, size}})));
        }
    }
    std::vector<std::shared_ptr<Rivulo::Model::TorrentData>> datas;
};

TEST_F(MainViewModelTest, ShowsTheListSortedByTheStoredOrderAndResortsWithoutNeedlessSignals) {
    AddEight();
    // Stored before Show, because the page takes its sort order from the settings when it opens.
    settings.SetSortingMode(1);
    Show();
    EXPECT_EQ(vm->Torrents()->Count(), 8);
    EXPECT_EQ(vm->SelectedSortingType(), 1);
    // Case is ignored and digits compare as numbers: "Movie 2" comes before "movie 10", where a
    // plain character comparison would put the 1 of "10" first.
    EXPECT_EQ(Names(), (std::vector<std::string>{"album", "beta 1", "delta", "epsilon", "gamma", "Movie 2", "movie 10",
                                                 "zeta"}));
    EXPECT_FALSE(vm->NoTorrents());
    EXPECT_FALSE(vm->IsStarting());

    // The spies are attached after the first fill, so they count just what later sorts cause.
    // Sorting a list that is already in order has to stay silent.
    QSignalSpy changed(vm->Torrents(), &QAbstractItemModel::dataChanged);
    QSignalSpy moved(vm->Torrents(), &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(vm->Torrents(), &QAbstractItemModel::modelReset);
    vm->SortTorrents();
    EXPECT_EQ(changed.count() + moved.count() + reset.count(), 0);

    // Here "ascending" means the larger size first: "album" has 9 × 16384 = 147456 bytes and
    // "zeta" 16384. Turning ascending off below reverses that and brings "zeta" to the front.
    vm->SetSelectedSortingType(2);  // size, larger first
    EXPECT_EQ(Names().front(), "album");
    EXPECT_EQ(Names().back(), "zeta");
    EXPECT_GT(changed.count(), 0);
    EXPECT_EQ(reset.count(), 0);  // replaced rows keep their delegates

    vm->SetAscending(false);
    EXPECT_EQ(Names().front(), "zeta");
    vm->SetSelectedSortingType(7);  // out of range: the queue order, stored as 0
    EXPECT_EQ(vm->SelectedSortingType(), 0);
    EXPECT_EQ(settings.SortingMode(), 0);
    vm->SetAscending(true);
    std::vector<int32_t> orders;
    // The order is compared through the queue numbers of the data, so the check does not depend on
    // where those numbers begin. The text a row shows begins at 1.
    for (TorrentItem* item : vm->OrderedTorrents()) {
        orders.push_back(item->Data()->Order());
    }
    EXPECT_TRUE(std::is_sorted(orders.begin(), orders.end())) << ::testing::PrintToString(orders);
    EXPECT_EQ(vm->OrderedTorrents().front()->Order(), QStringLiteral("1"));
}

TEST_F(MainViewModelTest, FiltersCountAndChooseWhatIsShown) {
    AddEight();
    // A ninth torrent whose own name lacks "abc" while one of its file paths contains it, so a
    // match on that text can come from the path alone.
    auto files = Add(MakeTorrent("bundle", 900, {{"Docs/Abc-notes.txt", 20000}, {"other.bin", 100}}));
    settings.SetTorrentFilter(4);  // active: none transfers
    Show();
    FiltersViewModel* filters = vm->Filters();
    EXPECT_EQ(vm->Torrents()->Count(), 0);
    EXPECT_EQ(filters->SelectedFilter(), 4);
    // The counts cover all nine torrents whatever the filter shows: the list is empty here, yet
    // "all" and "inactive" both read 9.
    EXPECT_EQ(filters->Counts().Of(Rules::FilterKind::All), 9);
    EXPECT_EQ(filters->Counts().Of(Rules::FilterKind::Inactive), 9);
    EXPECT_EQ(filters->Filters()[0]->Label(), ViewModelBase::GetString("ShowAll") + QStringLiteral(" (9)"));

    QSignalSpy reset(vm->Torrents(), &QAbstractItemModel::modelReset);
    QSignalSpy selected(filters, &FiltersViewModel::selectedFilterChanged);
    filters->SetSelectedFilter(4);  // the filter in use: nothing happens
    filters->SetSelectedFilter(6);  // out of range
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(selected.count(), 0);
    filters->SetSelectedFilter(0);
    // A change of filter rebuilds the list with a single model reset, and the selection is
    // announced once.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(vm->Torrents()->Count(), 9);

    filters->FilterView(QStringLiteral("abc"));  // by a file's path
    EXPECT_EQ(Names(), std::vector<std::string>{"bundle"});
    filters->FilterView(QStringLiteral("MOVIE"));  // names, ignoring case
    EXPECT_EQ(vm->Torrents()->Count(), 2);
    filters->FilterView(QStringLiteral("MOVIE "));  // the same trimmed text: rebuilt once more
    // One reset from SetSelectedFilter(0) and one from each of the three FilterView calls make 4.
    // Text that differs only by a trailing space still rebuilds, with the same two rows as the
    // result.
    EXPECT_EQ(reset.count(), 4);
    EXPECT_EQ(vm->Torrents()->Count(), 2);
    filters->FilterView(QString());
    EXPECT_EQ(vm->Torrents()->Count(), 9);

    // A stored filter outside 0..5 shows everything and reads 0.
    settings.SetTorrentFilter(9);
    // The page is left and opened again because the stored filter is read on opening. The filters
    // are then asked for through vm again, not through the earlier pointer.
    vm->OnNavigatedFrom();
    Show();
    EXPECT_EQ(vm->Torrents()->Count(), 9);
    EXPECT_EQ(vm->Filters()->SelectedFilter(), 0);
    static_cast<void>(files);
}

// Rows that a filter drops are deleted once the event loop runs; the rows kept, and those made
// again when the filter widens, are the list's own (no parent), and a state change afterwards
// finds each shown torrent's one row: no deleted row comes back, none is shown twice.
TEST_F(MainViewModelTest, NarrowingAndWideningTheFilterKeepsOneLiveRowPerShownTorrent) {
    AddEight();
    Show();
    ASSERT_EQ(vm->Torrents()->Count(), 8);
    // A QPointer turns null when its object is deleted, so the test can tell deleted rows from
    // live ones without touching freed memory.
    QPointer<TorrentItem> dropped = vm->OrderedTorrents().front();
    const std::string droppedName = dropped->Data()->Name();
    std::vector<QPointer<TorrentItem>> all(vm->OrderedTorrents().begin(), vm->OrderedTorrents().end());
    vm->Filters()->FilterView(QStringLiteral("movie"));
    ASSERT_EQ(vm->Torrents()->Count(), 2);
    QPointer<TorrentItem> kept = vm->OrderedTorrents().front();
    // Deferred deletions are delivered explicitly here, since an ordinary pass over pending events
    // can leave them waiting for the outer event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int alive = 0;
    for (const auto& item : all) {
        alive += item.isNull() ? 0 : 1;
    }
    EXPECT_EQ(alive, 2);  // the six dropped rows are gone
    EXPECT_TRUE(!kept.isNull() && kept->parent() == nullptr);
    EXPECT_EQ(vm->Torrents()->get(0), kept.data());
    for (const auto& data : datas) {
        // The changes are raised for all eight torrents, including the six whose rows were just
        // deleted. A list that still looked up an old row for one of them would show it again or
        // reach a dead object.
        manager->RaiseTorrentStateChanged(data);  // the filtered-out torrents stay out
    }
    Drain();
    EXPECT_EQ(vm->Torrents()->Count(), 2);

    vm->Filters()->FilterView(QString());
    ASSERT_EQ(vm->Torrents()->Count(), 8);
    // The row that survived the narrower filter is the same object after widening; only the
    // dropped torrents get new rows.
    EXPECT_NE(std::find(vm->OrderedTorrents().begin(), vm->OrderedTorrents().end(), kept.data()), vm->OrderedTorrents().end());
    for (const auto& data : datas) {
        manager->RaiseTorrentStateChanged(data);
    }
    Drain();
    // Pending deletions run before the rows are read, so a list that still held a row marked for
    // deletion would be caught by the checks below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<std::string> names = Names();
    EXPECT_EQ(names.size(), 8u);
    std::sort(names.begin(), names.end());
    // std::unique on sorted names returns the end only when no two neighbours are equal, which
    // means that no torrent has two rows.
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), droppedName), names.end());
    for (int i = 0; i < vm->Torrents()->Count(); ++i) {
        EXPECT_EQ(vm->Torrents()->At(i)->parent(), nullptr);
        // Position and row have to agree in both directions: looking up the row found at i gives i
        // back.
        EXPECT_EQ(vm->Torrents()->IndexOf(vm->Torrents()->At(i)), i);
    }
}

// The status order depends on the torrents' states, so a state change can call for a new sort.
// Changes that arrive together have to share one sort and one recount, otherwise a thousand
// reports would cost a thousand sorts.
TEST_F(MainViewModelTest, ABurstOfStateChangesCostsOneSortAndOneRecount) {
    AddEight();
    settings.SetSortingMode(3);  // status
    Show();
    // One spy per filter command, in the order of the filters, so labels[1] belongs to the
    // downloading filter.
    std::vector<std::unique_ptr<QSignalSpy>> labels;
    for (FilterUICommand* command : vm->Filters()->Filters()) {
        labels.push_back(std::make_unique<QSignalSpy>(command, &UICommand::labelChanged));
    }
    // The counter keeps running over the life of the view model, so the tests compare differences
    // and not totals.
    const int sortsBefore = vm->SortsRun();
    // A real start: the torrent hashes its (missing) data and downloads.
    datas[3]->Start(false);
    ASSERT_TRUE(PumpUntil([&] { return datas[3]->IsDownloading(); }));
    Drain();
    for (int i = 0; i < 1000; ++i) {
        // The index cycles through the eight torrents, so each one reports 125 times.
        manager->RaiseTorrentStateChanged(datas[i % 8]);
    }
    Drain();
    EXPECT_LE(vm->SortsRun() - sortsBefore, 4);  // the start's own few changes, then the burst's one
    const int afterBurst = vm->SortsRun();
    // The second burst begins with nothing else pending, so its cost can be checked exactly: 1000
    // reports, one sort.
    for (int i = 0; i < 1000; ++i) {
        manager->RaiseTorrentStateChanged(datas[i % 8]);
    }
    Drain();
    EXPECT_EQ(vm->SortsRun() - afterBurst, 1);
    for (const auto& spy : labels) {
        // The same bound holds for the labels: a few updates each after 2000 reports, not one per
        // report.
        EXPECT_LE(spy->count(), 4);
    }
    // The downloading torrent comes first under the status order.
    EXPECT_EQ(vm->OrderedTorrents().front()->Data(), datas[3]);
    EXPECT_GE(labels[1]->count(), 1);  // "ShowDownloading" counted it
    EXPECT_EQ(vm->Filters()->Counts().Of(Rules::FilterKind::Downloading), 1);
}

// A name does not change with the state, so under the name order a state change must not cost a
// sort at all. This is the counterpart of the burst test, where the status order does need one.
TEST_F(MainViewModelTest, NameSortedStateChangesSortNothing) {
    AddEight();
    settings.SetSortingMode(1);
    Show();
    const int before = vm->SortsRun();
    for (int i = 0; i < 50; ++i) {
        manager->RaiseTorrentStateChanged(datas[i % 8]);
    }
    Drain();
    EXPECT_EQ(vm->SortsRun(), before);
}

TEST_F(MainViewModelTest, AStoppedFilterDropsAStartedTorrentAndAnotherShowsItSorted) {
    AddEight();
    settings.SetTorrentFilter(1);  // downloading
    settings.SetSortingMode(1);
    Show();
    EXPECT_EQ(vm->Torrents()->Count(), 0);
    EXPECT_TRUE(vm->OrderedTorrents().empty());
    // The torrents start in the order "movie 10", "album", while the list has to show "album"
    // first. New rows are thus placed by the sort order and not added at the end.
    datas[0]->Start(false);
    datas[2]->Start(false);
    ASSERT_TRUE(PumpUntil([&] { return vm->Torrents()->Count() == 2; }));
    EXPECT_EQ(Names(), (std::vector<std::string>{"album", "movie 10"}));
    datas[0]->Stop(false);
    // A stopped torrent no longer passes the downloading filter, so its row leaves without any new
    // filter choice.
    ASSERT_TRUE(PumpUntil([&] { return vm->Torrents()->Count() == 1; }));
    EXPECT_EQ(Names(), std::vector<std::string>{"album"});
}

TEST_F(MainViewModelTest, RemovalShowsTheEmptyListAtOnceAndPendingTorrentsStayOut) {
    StartEngine();
    auto only = Add(MakeTorrent("only", 7));
    Show();
    ASSERT_EQ(vm->Torrents()->Count(), 1);
    TorrentItem* item = vm->OrderedTorrents()[0];
    // The removal is not awaited yet: the row has to be gone as soon as the call returns, before
    // the manager has finished its part.
    auto removal = vm->RemoveAsync(false, item, true);
    EXPECT_EQ(vm->Torrents()->Count(), 0);
    EXPECT_TRUE(vm->NoTorrents());
    // Raised while the removal is still pending. A list that treated each reported torrent as one
    // to show would add the row again.
    manager->RaiseTorrentStateChanged(only);  // a late state change of the torrent under removal
    Await(removal);
    Drain();
    EXPECT_EQ(vm->Torrents()->Count(), 0);
    EXPECT_EQ(manager->TorrentsCount(), 0);
}

// The filter text "movie" matches datas[0] and datas[1] alone. The torrents from index 2 on are
// hidden, so a start for all must leave them stopped.
TEST_F(MainViewModelTest, StartAllActsOnTheShownTorrentsOnly) {
    AddEight();
    Show();
    vm->Filters()->FilterView(QStringLiteral("movie"));
    ASSERT_EQ(vm->Torrents()->Count(), 2);
    vm->StartAllCommand()->Execute();
    ASSERT_TRUE(PumpUntil([&] { return datas[0]->IsDownloading() && datas[1]->IsDownloading(); }));
    for (size_t i = 2; i < datas.size(); ++i) {
        EXPECT_EQ(datas[i]->GetState(), TorrentState::Stopped) << i;
    }
}

// A move under the queue order has to arrive as one rowsMoved signal. Removing and inserting the
// row would end at the same place, but the view would lose its selection on the way.
TEST_F(MainViewModelTest, MovingUpUnderTheQueueOrderMovesTheRowAndKeepsItSelected) {
    AddEight();
    Show();
    TorrentItem* third = vm->OrderedTorrents()[2];
    vm->SetIsSelectionOn(true);
    vm->SetSelectedItems({third});
    vm->SetSelectedItemsCount(1);
    EXPECT_TRUE(vm->CanChangeOrder());
    QSignalSpy moved(vm->Torrents(), &QAbstractItemModel::rowsMoved);
    // Moving up takes the row from index 2 to index 1, and its displayed number, which begins at
    // 1, becomes "2".
    Await(vm->ChangeItemQueueOrderAsync(true, third));
    EXPECT_EQ(vm->OrderedTorrents()[1], third);
    EXPECT_EQ(moved.count(), 1);
    EXPECT_TRUE(vm->IsSelectionOn());
    EXPECT_EQ(vm->SelectedItems(), std::vector<TorrentItem*>{third});
    EXPECT_EQ(third->Order(), QStringLiteral("2"));

    // Under another order the rows stay put; only the numbers change.
    vm->SetSelectedSortingType(1);
    const auto before = vm->OrderedTorrents();
    // Under the name order this changes the queue number of the first torrent, while the rows,
    // compared as pointers, stay exactly where they were.
    Await(vm->ChangeItemQueueOrderAsync(false, before[0]));
    EXPECT_EQ(vm->OrderedTorrents(), before);
}

// Leaving the page while its navigation still waits for the engine must not let the waiting part
// subscribe afterwards. A handler added then would have no later departure to remove it.
TEST_F(MainViewModelTest, APageLeftBeforeTheEngineStartedKeepsNoHandler) {
    StartEngine();
    Add(MakeTorrent("x", 3));
    auto second = ModelListFixture::Make();  // another list whose engine has not started
    services = fakes.Make(&settings, second.get());
    vm = std::make_unique<MainViewModel>(nullptr, services);
    vm->OnNavigatedTo(QVariant(), true);
    vm->OnNavigatedFrom();
    // Waits for the navigation to finish, so the events are checked after the point where it could
    // still have added handlers.
    Await(vm->NavigationTask());
    EXPECT_TRUE(second->EngineUpdated.Empty());
    EXPECT_TRUE(second->TorrentStateChanged.Empty());
    EXPECT_TRUE(second->TorrentsLoaded.Empty());
    // The view model is destroyed while the second list, a local of this test, still exists. The
    // events pending after that run with the view model already gone.
    vm.reset();
    QCoreApplication::processEvents();
}

TEST_F(MainViewModelTest, TheViewModeTakesOnlyRealModes) {
    StartEngine();
    Show();
    QSignalSpy changed(vm.get(), &MainViewModel::ViewModeChanged);
    // Mode 3 is just past the last real mode, so it is dropped without a signal. Mode 2, sent
    // through the command, is both announced and stored.
    vm->SetSelectedViewType(3);
    EXPECT_EQ(changed.count(), 0);
    vm->SetViewCommand()->Execute(2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(settings.ViewMode(), 2);
    EXPECT_EQ(vm->SelectedViewType(), 2);
}

}  // namespace

namespace {

TEST_F(MainViewModelTest, TheButtonsAndTheSelectionTextFollowTheSelection) {
    AddEight();
    Show();
    QSignalSpy canStart(vm.get(), &MainViewModel::canStartChanged);
    EXPECT_FALSE(vm->IsStartVisible());
    EXPECT_FALSE(vm->IsOpenFolderVisible());
    TorrentItem* first = vm->OrderedTorrents()[0];
    // This setter also updates the selected count. SetSelectedItems, used in other tests, is
    // followed there by a separate SetSelectedItemsCount.
    vm->setSelectedItems({first});
    EXPECT_EQ(vm->SelectedItemsCount(), 1);
    EXPECT_EQ(canStart.count(), 1);
    EXPECT_TRUE(vm->CanStart());
    EXPECT_FALSE(vm->CanPause());
    EXPECT_TRUE(vm->IsStartVisible());
    EXPECT_TRUE(vm->IsOpenFolderVisible());
    EXPECT_TRUE(vm->SelectedItemsText().isEmpty());  // selection mode off
    vm->SetIsSelectionOn(true);
    // The two values are the number selected and the number of torrents shown.
    EXPECT_EQ(vm->SelectedItemsText().toStdString(),
              Rules::FillFormat(ViewModelBase::GetString("SelectionText").toStdString(), {"1", "8"}));
    // From two to three selected: the buttons are not asked again.
    vm->setSelectedItems({first, vm->OrderedTorrents()[1]});
    // Counted with two already selected. Going from two to three does not change what the buttons
    // may do, so asking again would be wasted work.
    const int before = canStart.count();
    vm->setSelectedItems({first, vm->OrderedTorrents()[1], vm->OrderedTorrents()[2]});
    EXPECT_EQ(canStart.count(), before);
    EXPECT_FALSE(vm->CanChangeOrder());
    auto last = vm->OrderedTorrents()[7]->Data();
    // The command gets the eighth row as its parameter while the first three are selected, which
    // shows that the parameter wins.
    vm->StartCommand()->Execute(QVariant::fromValue<QObject*>(vm->OrderedTorrents()[7]));
    ASSERT_TRUE(PumpUntil([&] { return last->IsDownloading(); }));
    EXPECT_EQ(first->Data()->GetState(), TorrentState::Stopped);  // the parameter, not the selection
}

}  // namespace
