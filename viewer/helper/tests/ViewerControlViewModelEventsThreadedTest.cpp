/*
 * Puts the view model under load from many threads to show that player events change it on the
 * dispatcher's thread alone. Eight raisers fire events at a fake controller while the test thread
 * posts selections to the UI executor, and handlers and refresh callbacks count what goes wrong in
 * atomics. Once the raisers are joined and the queue is drained, one more expiry shows that
 * renewal still works. The totals are compared after the view model has been destroyed on the UI
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Executor.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "viewer/helper/ViewerControlViewModelBase.h"
#include "viewer/tests/support/FakeItems.h"
#include "viewer/tests/support/FakeMediaPlayerController.h"
#include "viewer/tests/support/UiThread.h"

namespace {

namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;
using namespace Orvel::UI::Viewer::Testing;
using Rivulo::Platform::ThreadExecutor;

// Puts the fake controller in place of a real player. The controller is a member, so it lives as
// long as the view model and disposing has nothing to do.
class TestViewModel final : public VC::ViewerControlViewModelBase {
public:
    TestViewModel() : ViewerControlViewModelBase(false) {}
    FakeMediaPlayerController controller;

protected:
    VC::IMediaPlayerController& MediaPlayerController() override { return controller; }
    void DisposePlayerController() override {}
    // Raisers and the UI thread can meet here, so the generation is loaded from an atomic.
    std::uint64_t SourceGeneration() override { return controller.generation.load(); }
};

// Eight player threads raise position, state, seek, expiry and bitrate events while the UI thread
// selects items: every change of the view model happens on the dispatcher's thread, and expiries
// that meet a renewal under way are dropped, never two renewals at once.
TEST(ViewerControlViewModelEventsThreadedTest, PlayerThreadsOnlyReachTheViewModelThroughTheDispatcher) {
    Rivulo::Testing::TempDir home;
    Rivulo::Testing::ScopedEnvironment env{"RIVULO_HOME", home.Path().c_str()};
    ThreadExecutor ui;
    std::unique_ptr<TestViewModel> vm;
    // Atomic because a handler called on the wrong thread would run beside the others, and the
    // test must count that and not race on it.
    std::atomic<int> offThread{0}, changes{0}, seeks{0};
    std::vector<VC::ViewerItemPtr> entries;
    std::vector<std::shared_ptr<FakeProtectedVideoItem>> items;
    std::atomic<int> renewing{0}, overlapped{0}, errors{0};
    OnUi(ui, [&] {
        for (int i = 0; i < 8; ++i) {
            auto item = std::make_shared<FakeProtectedVideoItem>("/media/v" + std::to_string(i) + ".mkv");
            // fetch_add returns the count before the call: 0 for a renewal on its own, 1 if
            // another is still inside, which is then counted as an overlap. The task returned is
            // already complete.
            item->refresh = [&] {
                if (renewing.fetch_add(1) > 0) overlapped.fetch_add(1);
                renewing.fetch_sub(1);
                return Rivulo::Platform::CompletedTask();
            };
            items.push_back(item);
            item->streams.PushResult(std::make_shared<MemoryStream>(std::vector<std::uint8_t>{1}));
            item->subtitles.PushResult(std::vector<Contract::ExternalSubtitle>{});
            entries.push_back(std::make_shared<VC::VideoItem>(item));
        }
        vm = std::make_unique<TestViewModel>();
        vm->SetDispatcher(&ui);
        // The handlers are added before the load, so its changes are checked for their thread as
        // well.
        vm->ErrorOccured.Add([&](auto&, const std::exception_ptr&) { errors.fetch_add(1); });
        vm->PropertyChanged.Add([&](auto&, const Orvel::Utils::PropertyChangedEventArgs&) {
            if (!ui.IsCurrent()) offThread.fetch_add(1);
            changes.fetch_add(1);
        });
        vm->SeekPerformed.Add([&](auto&, int) {
            if (!ui.IsCurrent()) offThread.fetch_add(1);
            seeks.fetch_add(1);
        });
        vm->LoadVideos(entries, 0);
    });
    auto& c = vm->controller;
    // Counts the raisers still at work; the selecting loop below reads it to know when to end.
    std::atomic<int> running{8};
    std::vector<std::thread> raisers;
    for (int t = 0; t < 8; ++t) {
        raisers.emplace_back([&, t] {
            for (int n = 0; n < 2000; ++n) {
                // Four threads store Playing and four store Paused into the same state, so a
                // handler may well see a state that another thread has set.
                c.state.store(t % 2 == 0 ? VC::Playback::MediaPlaybackState::Playing : VC::Playback::MediaPlaybackState::Paused);
                c.Raise(c.PositionChanged);
                c.Raise(c.CurrentStateChanged);
                c.Raise(c.SeekCompleted);
                c.Raise(c.SourceLinkExpired);
                // With 2000 rounds of five events on eight threads, 80,000 events are raised in
                // all.
                c.Raise(c.PlaybackBitrateChanged, std::nullopt, static_cast<std::uint32_t>(n));
            }
            running.fetch_sub(1);
        });
    }
    // the UI selects while the raisers run
    int selections = 0;
    // Makes at least 50 selections and goes on until the last raiser is done, so the two sides
    // overlap for the whole run.
    for (; selections < 50 || running.load() > 0; ++selections) {
        ui.Post([&] { vm->SelectNextItem(); });
        // At 0, 16, 32 and so on the loop waits for an empty job, which keeps the posted
        // selections from piling up faster than the UI thread can work them off.
        if (selections % 16 == 0) OnUi(ui, [] {});
    }
    for (auto& r : raisers) r.join();
    OnUi(ui, [] {});           // the selections posted last
    // Earlier seeks may have belonged to a source already left, so this one makes sure that the
    // seek count can rise above zero.
    c.Raise(c.SeekCompleted);  // one of the source now set
    OnUi(ui, [] {});
    // no renewal is left marked as running: one more expiry renews
    auto refreshes = [&] {
        int n = 0;
        for (const auto& i : items) n += i->refreshes.load();
        return n;
    };
    // The task is fetched on the UI thread but waited for here, as waiting there would block the
    // thread the renewal may need. The count below is then taken with no renewal open.
    OnUi(ui, [&] { return vm->PendingRenewal(); }).Wait();
    const int before = refreshes();
    c.Raise(c.SourceLinkExpired);
    // Lets the posted expiry start its renewal, so the next line fetches that task and not the
    // finished one before it.
    OnUi(ui, [] {});
    OnUi(ui, [&] { return vm->PendingRenewal(); }).Wait();
    EXPECT_EQ(refreshes(), before + 1);
    OnUi(ui, [&] { vm.reset(); });
    EXPECT_EQ(overlapped.load(), 0);
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(offThread.load(), 0);
    // Without these two checks the test would also pass if no event had reached the view model.
    EXPECT_GT(changes.load(), 0);
    EXPECT_GT(seeks.load(), 0);
}

}  // namespace
