/*
 * Runs the view model's tests on two threads: the test body on its own, the view model on ui_.
 * SetUp builds the view model there and TearDown destroys it there, so its work stays on one
 * thread. The helpers between them make items with scripted answers, move the manual clock and
 * wait for the effect. Those that go through OnUi block until ui_ has answered, so calling them
 * from ui_'s own thread would wait for itself.
 */
#pragma once

// The view model's offscreen fixture: a ViewerControlViewModelBase over a FakeMediaPlayerController,
// a ThreadExecutor standing for the UI thread, a ManualClock for its timers, a fake display request,
// the settings in a temporary home, and the failures it reports counted.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Executor.h"
#include "platform/storage/tests/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "viewer/helper/ViewerControlViewModelBase.h"
#include "viewer/tests/support/FakeItems.h"
#include "viewer/tests/support/FakeMediaPlayerController.h"
#include "viewer/tests/support/UiThread.h"

namespace Orvel::UI::Viewer::Testing {

// Fills in what the base leaves to a concrete viewer by counting the calls and handing it the fake
// controller, which is public so that a test can script it and raise its events.
class TestViewModel final : public VC::ViewerControlViewModelBase {
public:
    explicit TestViewModel(Rivulo::Platform::IClock& clock, bool isXBox = false) : ViewerControlViewModelBase(isXBox, clock) {}
    FakeMediaPlayerController controller;
    int disposed = 0;
    int hidden = 0;
    int flushes = 0;
    // The executor marking the thread the last hide ran on.
    Rivulo::Platform::IExecutor* hiddenOn = nullptr;
    void HideCursor() override {
        ++hidden;
        hiddenOn = Rivulo::Platform::CurrentExecutor();
    }
    using ViewerControlViewModelBase::FlushPlaybackSession;

protected:
    VC::IMediaPlayerController& MediaPlayerController() override { return controller; }
    void DisposePlayerController() override { ++disposed; }
    // The same counter that Raise stamps on events by default, so such an event matches the
    // current source, and one raised with a lower number does not.
    std::uint64_t SourceGeneration() override { return controller.generation.load(); }
    void FlushPlaybackSession() override { ++flushes; }
    void ShowMessageDownloadCodec() override { ++codecMessages; }

public:
    int codecMessages = 0;
};

// Counts requests and releases separately; the difference is what is still held, so active 2 and
// released 1 leave one request open.
class FakeDisplay final : public VC::IDisplayRequest {
public:
    void RequestActive() override { ++active; }
    void RequestRelease() override { ++released; }
    int active = 0, released = 0;
};

// A one-byte stream; giving each item another byte lets a test tell by content which stream
// arrived.
inline Contract::RandomAccessStreamPtr Bytes(std::uint8_t b) {
    return std::make_shared<MemoryStream>(std::vector<std::uint8_t>{b});
}

class ViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The view model keeps pointers to the executor and the display, so both are declared
        // before vm_ and outlive it.
        OnUi(ui_, [&] {
            vm_ = std::make_unique<TestViewModel>(clock_);
            vm_->SetDispatcher(&ui_);
            vm_->SetDisplayRequest(&display_);
            vm_->ErrorOccured.Add([this](auto&, const std::exception_ptr&) { ++errors_; });
        });
    }
    void TearDown() override {
        OnUi(ui_, [&] { vm_.reset(); });
        // the timers' waits leave the clock before the clock goes
        while (clock_.Waiters() > 0) std::this_thread::yield();
    }

    std::shared_ptr<FakeVideoItem> Video(const std::string& name, Contract::RandomAccessStreamPtr stream) {
        auto item = std::make_shared<FakeVideoItem>("/media/" + name);
        item->streams.PushResult(std::move(stream));
        // An empty list means no external subtitles; left unscripted, the question would fail.
        item->subtitles.PushResult(std::vector<Contract::ExternalSubtitle>{});
        return item;
    }
    // Covers are left unscripted, so GetCoverAsync fails until the test adds an answer.
    std::shared_ptr<FakeAudioItem> Audio(const std::string& name) {
        auto item = std::make_shared<FakeAudioItem>("/media/" + name);
        item->streams.PushResult(Bytes(1));
        item->contentType = "audio/mpeg";
        return item;
    }
    static std::vector<VC::ViewerItemPtr> Entries(const std::vector<std::shared_ptr<FakeVideoItem>>& items) {
        std::vector<VC::ViewerItemPtr> entries;
        for (const auto& i : items) entries.push_back(std::make_shared<VC::VideoItem>(i));
        return entries;
    }
    // Runs what the controller's events posted.
    void Drain() { OnUi(ui_, [] {}); }
    FakeMediaPlayerController& C() { return vm_->controller; }

    // Moves the clock on and waits until the timer has ticked on the UI thread (false: it did not).
    bool AdvanceUntilTick(const std::function<std::uint64_t()>& ticks, std::chrono::nanoseconds by) {
        // Read before the clock moves: a tick that ran first would already be in this number, and
        // the loop would wait for another until the deadline.
        const auto before = OnUi(ui_, ticks);
        clock_.Advance(by);
        // Real time, as the manual clock stands still while waiting. Advancing only makes the tick
        // due; it runs later on ui_, hence the polling.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (OnUi(ui_, ticks) == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return OnUi(ui_, ticks) > before;
    }
    bool HideCursorTick(std::chrono::nanoseconds by = VC::ViewerControlViewModelBase::kHideCursorInterval) {
        return AdvanceUntilTick([this] { return vm_->HideCursorTimer().Ticks(); }, by);
    }

    // Declared before env_, which takes its path from here; on the way out the variable goes first
    // and the folder after it.
    Rivulo::Testing::TempDir home_;
    Rivulo::Testing::ScopedEnvironment env_{"RIVULO_HOME", home_.Path().c_str()};
    Rivulo::Platform::ManualClock clock_;
    Rivulo::Platform::ThreadExecutor ui_;
    FakeDisplay display_;
    std::unique_ptr<TestViewModel> vm_;
    int errors_ = 0;
};

}  // namespace Orvel::UI::Viewer::Testing
