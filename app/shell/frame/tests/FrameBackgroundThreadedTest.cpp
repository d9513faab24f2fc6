/*
 * Raises torrent state changes and completions from eight worker threads at once and checks that
 * the work they cause lands on one UI thread. A ThreadExecutor plays the UI thread: the settings,
 * the view model and the background manager are created, read and destroyed there through OnUi.
 * The workers raise the list's events directly, and the tile and journal fakes note the thread
 * they are called on. The order at the end matters: workers joined, queued work awaited,
 * subscription removed, then manager, engine, view model and settings taken down.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/ViewModels/tests/ViewModelTestSupport.h"
#include "app/shell/App.h"
#include "app/shell/BackgroundExecutionManager.h"
#include "app/shell/frame/MainFrameViewModel.h"
#include "app/shell/tests/BackgroundFakes.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "engine/client/TorrentManager.h"
#include "engine/metainfo/MagnetLink.h"
#include "platform/core/Executor.h"
#include "platform/storage/AppFolders.h"
#include "tests/support/Waits.h"

namespace Rivulo {
namespace {

// Tiles that note whether they were written on the UI dispatcher's thread.
class ThreadCheckingTiles final : public ViewModels::ILiveTiles {
public:
    explicit ThreadCheckingTiles(const Platform::IExecutor& ui) : ui_(ui) {}
    void SetLastAddedTorrentTile(const std::string&) override { Note(); }
    void SetLastDownloadedTile(const std::string&, const std::string&, const std::string&) override { Note(); }
    int written = 0;        // UI thread only
    std::atomic<int> offUi{0};
    std::atomic<int> total{0};

private:
    // The total is raised last, so a test that has seen the full total can read offUi and find the
    // count for those same calls already in it.
    void Note() {
        if (!ui_.IsCurrent()) {
            ++offUi;
        } else {
            ++written;
        }
        ++total;
    }
    // Held by reference, so the executor has to outlive the tiles.
    const Platform::IExecutor& ui_;
};

// Runs work on the executor's thread and waits for it.
void OnUi(Platform::IExecutor& ui, const std::function<void()>& work) {
    // The promise's state outlives this frame's use of it (a gate could go while it is opened).
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    // Capturing work by reference is fine only because the caller stays blocked in wait() until
    // set_value() has run. The caller must therefore be on another thread than the executor's, or
    // it would wait for itself.
    ui.Post([&work, done] {
        work();
        done->set_value();
    });
    ran.wait();
}

TEST(FrameBackgroundThreadedTest, CompletionsAndStateChangesFromEightThreadsReachTheManagersOnlyOnTheUiThread) {
    ViewModels::Testing::EnsureApplication();
    Testing::ShellEnvironment environment;
    auto ui = std::make_shared<Platform::ThreadExecutor>();
    Testing::FakeBackground fakes(ui.get());
    // Enough scripted answers for the whole run: the workers raise 8 * 25 = 200 state changes, far
    // fewer than the 4000 results.
    fakes.sessions.Script(std::vector<Platform::ExtendedExecutionResult>(4000, Platform::ExtendedExecutionResult::Allowed));
    auto tiles = std::make_shared<ThreadCheckingTiles>(*ui);
    std::atomic<int> toasts{0};
    App::SetToastSink([&](const std::string&, std::function<void()>) { ++toasts; });

    // Declared here but filled and reset inside OnUi, so that construction and destruction both
    // happen on the UI thread. The settings come first because the other two are built on them.
    std::unique_ptr<Model::SettingsManager> settings;
    std::unique_ptr<MainFrameViewModel> vm;
    std::unique_ptr<BackgroundExecutionManager> manager;
    ViewModels::Testing::FakeServices services;
    OnUi(*ui, [&] {
        settings = std::make_unique<Model::SettingsManager>();
        settings->SetIsDhtEnabled(false);
        settings->SetIsBackgroundDownloadOnBatteryPowerEnabled(false);
        auto made = services.Make(settings.get(), nullptr, ui);
        made->LiveTiles = tiles;
        Model::TorrentsManager::Options options;
        options.ListenHost = "127.0.0.1";
        options.Engine.LocalPeerDiscovery = false;
        vm = std::make_unique<MainFrameViewModel>(nullptr, made, std::move(options));
        manager = std::make_unique<BackgroundExecutionManager>(ui, nullptr, false, *settings, fakes.Facilities());
    });
    Model::TorrentsManager& torrents = vm->Torrents();
    // The test's thread is the view models' UI thread: the blocking waits run on one of their own.
    std::thread([&] { torrents.EnsureEngineStartedAsync().Wait(); }).join();
    auto engine = torrents.TorrentEngine();
    ASSERT_TRUE(engine);
    uint64_t token = 0;
    // The token is what removes the manager's handler from TorrentsStateChanged before the manager
    // goes.
    OnUi(*ui, [&] { token = manager->Subscribe(torrents); });

    auto magnet = std::make_shared<Zelvano::MagnetLink>("magnet:?xt=urn:btih:" + std::string(40, 'e'));
    // One entry is shared by the eight threads and completed again and again; each raise counts as
    // a completion of its own, which gives the 200 expected below.
    auto data = std::make_shared<Model::TorrentData>(
        Zelvano::Client::TorrentManager::Create(magnet, std::filesystem::path(std::getenv("RIVULO_HOME")),
                                                torrents.GetDefaultTorrentSettings(), Platform::LocalFolder()),
        "done", "magnet", false);

    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Neighbouring threads raise opposite values in the same round: at i = 0 thread 0
                // sends true and thread 1 sends false, and both flip at i = 1. Starts and stops
                // thus interleave in no fixed order.
                const bool active = (i + t) % 2 == 0;
                fakes.active = active;
                fakes.downloading = active;
                torrents.TorrentsStateChanged.Raise(torrents, active);
                torrents.DownloadCompleted.Raise(*engine, Model::Events::DownloadCompletedEventArgs(data));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Joining the workers only proves that the events were raised. The handling goes on on the UI
    // thread, so the test waits until 8 * 25 = 200 tiles were written.
    ASSERT_TRUE(Testing::Eventually([&] { return tiles->total.load() == kThreads * kRounds; }));
    // The end of activity, after every change above.
    fakes.active = false;
    fakes.downloading = false;
    torrents.TorrentsStateChanged.Raise(torrents, false);
    bool holdsDisplay = true, hasSession = true;
    int completed = 0;
    // Posted after the last state change, so these reads see the state it left, and they happen on
    // the thread that owns the objects.
    OnUi(*ui, [&] {
        holdsDisplay = manager->HoldsDisplayRequest();
        hasSession = manager->Extended()->HasSession();
        completed = settings->CompleteTorrentsNumber();
    });
    EXPECT_EQ(tiles->offUi.load(), 0);
    EXPECT_EQ(fakes.journal.OffUi(), std::vector<std::string>{});
    // Guards the check above: an empty list of off-thread steps proves something only if steps
    // were recorded at all.
    EXPECT_FALSE(fakes.journal.Take().empty());
    // An exact 200 also shows that no increment of the plain settings counter was lost to a race.
    EXPECT_EQ(completed, kThreads * kRounds);
    EXPECT_EQ(toasts.load(), kThreads * kRounds);
    EXPECT_FALSE(holdsDisplay);
    EXPECT_FALSE(hasSession);

    // Unsubscribing comes before the reset, so that no later state change can reach a manager that
    // is gone.
    torrents.TorrentsStateChanged.Remove(token);
    OnUi(*ui, [&] { manager.reset(); });
    std::thread([&] { torrents.SuspendAsync().Wait(); }).join();
    OnUi(*ui, [&] {
        // The view model was given a raw pointer to the settings, so it goes first.
        vm.reset();
        settings.reset();
    });
    // The sink's lambda refers to the local toasts counter and must not stay installed after the
    // test returns.
    App::SetToastSink(nullptr);
}

}  // namespace
}  // namespace Rivulo
