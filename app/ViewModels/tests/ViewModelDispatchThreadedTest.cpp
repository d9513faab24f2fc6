#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/Model/tests/ModelListSupport.h"
#include "app/ViewModels/MainViewModel.h"
#include "engine/metainfo/Torrent.h"
#include "platform/core/Executor.h"

using namespace Rivulo::ViewModels;
using Rivulo::Testing::Eventually;

namespace {

// Runs the work on the executor's thread and waits for it.
template <typename F>
auto On(Rivulo::Platform::ThreadExecutor& executor, F work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    executor.Post([&task] { task(); });
    return result.get();
}

class ViewModelDispatchTest : public ::testing::Test, public ModelTest::ModelListFixture {};

// Model events raised on eight pool threads reach the view model, its rows and its filters only on
// its own dispatcher, also while it goes away.
TEST_F(ViewModelDispatchTest, EventsFromEightThreadsReachTheViewModelOnlyOnItsDispatcher) {
    settings.SetDownloadFolder(home / "downloads");
    settings.SetSortingMode(3);
    auto manager = Make();
    manager->EnsureEngineStartedAsync().Get();
    std::vector<std::shared_ptr<Rivulo::Model::TorrentData>> datas;
    struct Cancel final : Rivulo::Model::ITorrentAdditionController {
        Rivulo::Platform::Task<void> HandleExistingTorrentAsync(Zelvano::InfoHash, std::string) override {
            throw std::runtime_error("no duplicates here");
        }
    } controller;
    for (uint64_t i = 0; i < 4; ++i) {
        auto t = AddTorrent("t" + std::to_string(i), home / "data", "t" + std::to_string(i) + ".torrent", 50 + i, false);
        auto data = manager->AddAsync(controller, t.torrent, Local() / ("t" + std::to_string(i) + ".torrent"),
                                      std::nullopt, home / "downloads", false).Get();
        manager->FinishTorrentAddition(data);
        datas.push_back(data);
    }

    auto ui = std::make_shared<Rivulo::Platform::ThreadExecutor>();
    auto services = std::make_shared<ViewModelServices>();
    services->Settings = &settings;
    services->Torrents = manager.get();
    services->Dispatcher = ui;
    std::atomic<int> offThread{0};
    std::atomic<int> notifications{0};

    std::unique_ptr<MainViewModel> vm;
    On(*ui, [&] {
        vm = std::make_unique<MainViewModel>(nullptr, services);
        auto watch = [&](Orvel::UI::BindableBase&, const Orvel::Utils::PropertyChangedEventArgs&) {
            notifications.fetch_add(1);
            if (!ui->IsCurrent()) {
                offThread.fetch_add(1);
            }
        };
        vm->PropertyChanged.Add(watch);
        vm->OnNavigatedTo(QVariant(), true);
        return 0;
    });
    ASSERT_TRUE(Eventually([&] { return On(*ui, [&] { return vm->NavigationTask().IsCompleted(); }); }));
    On(*ui, [&] {
        for (TorrentItem* item : vm->OrderedTorrents()) {
            item->PropertyChanged.Add([&](Orvel::UI::BindableBase&, const Orvel::Utils::PropertyChangedEventArgs&) {
                notifications.fetch_add(1);
                if (!ui->IsCurrent()) {
                    offThread.fetch_add(1);
                }
            });
        }
        return 0;
    });
    ASSERT_EQ(On(*ui, [&] { return vm->Torrents()->Count(); }), 4);

    std::atomic<bool> stop{false};
    std::vector<std::thread> raisers;
    for (int t = 0; t < 8; ++t) {
        raisers.emplace_back([&, t] {
            Rivulo::Platform::ExecutorScope scope(Rivulo::Platform::PoolExecutor(), true);
            // Until the test has seen enough: each burst is coalesced, so the count of steps that
            // reach the view model depends on the scheduling, not on the number raised.
            for (int i = 0; !stop.load(); ++i) {
                if (i % 2 == 0) {
                    manager->RaiseTorrentStateChanged(datas[static_cast<size_t>((t + i) % 4)]);
                } else {
                    manager->EngineUpdated.Raise(*manager, Zelvano::Client::StatsUpdateEventArgs{});
                }
            }
        });
    }
    const bool reached = Eventually([&] { return notifications.load() > 100; });
    if (!reached) {
        stop = true;
        for (auto& thread : raisers) {
            thread.join();
        }
        FAIL() << notifications.load() << " notifications";
    }
    // Gone while the threads still raise: their posts find nothing.
    On(*ui, [&] {
        vm->OnNavigatedFrom();
        vm.reset();
        return 0;
    });
    stop = true;
    for (auto& thread : raisers) {
        thread.join();
    }
    On(*ui, [] { return 0; });  // what was posted before has run
    EXPECT_EQ(offThread.load(), 0);
    EXPECT_TRUE(manager->EngineUpdated.Empty());
    EXPECT_TRUE(manager->TorrentStateChanged.Empty());
    ui.reset();
    manager.reset();
}

}  // namespace
