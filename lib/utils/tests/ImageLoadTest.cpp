/*
 * Checks the states of an image load, from the first read through success, failure and reload. A
 * provider controlled by the test keeps every request open until the test sets its result or
 * exception. The continuation then waits in a manual executor, so the state changes only when the
 * queue is drained, and the tests need neither threads nor delays.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/utils/ImageLoad.h"

using namespace Orvel::UI::Helper;
using Rivulo::Platform::Task;
using Rivulo::Platform::TaskCompletionSource;

namespace {

// Records each requested size and returns a task that stays open. pending[n] belongs to the
// request at sizes[n], so a test can finish a given load and count how many were started.
struct ManualImages : IImageProvider<std::string> {
    std::vector<uint32_t> sizes;
    std::vector<TaskCompletionSource<std::string>> pending;
    Task<std::string> GetImageAsync(uint32_t size) override {
        sizes.push_back(size);
        pending.emplace_back();
        return pending.back().GetTask();
    }
};

// The test thread as the UI dispatcher: continuations queue here and run when the test drains them.
class ManualExecutor final : public Rivulo::Platform::IExecutor {
public:
    bool Post(std::function<void()> work) override {
        queue_.push_back(std::move(work));
        return true;
    }
    bool IsCurrent() const override { return true; }
    void Drain() {
        while (!queue_.empty()) {
            // The work is moved out and removed before it runs, because it may post more. New
            // items go to the back and the same loop runs them.
            auto work = std::move(queue_.front());
            queue_.pop_front();
            work();
        }
    }

private:
    std::deque<std::function<void()>> queue_;
};

class ImageLoadTest : public ::testing::Test {
protected:
    ManualExecutor ui;
    // Declared after ui, so it is destroyed first and never refers to an executor that is gone.
    Rivulo::Platform::ExecutorScope scope{ui};

    // Does not block: it runs the queued continuations once and expects the state to be reached by
    // then.
    void WaitFor(const ImageLoad<std::string>& load, ImageLoadState state) {
        ui.Drain();
        ASSERT_EQ(load.State(), state);
    }
};

}  // namespace

TEST_F(ImageLoadTest, TwoReadsStartOneLoad) {
    auto provider = std::make_shared<ManualImages>();
    std::vector<std::string> stored;
    ImageLoad<std::string> load(provider, 48, [&](const std::string& image) { stored.push_back(image); });
    EXPECT_EQ(load.State(), ImageLoadState::NotLoaded);
    // The first read starts the load and has no image to return yet. The second finds it under
    // way, so the provider sees a single request.
    EXPECT_FALSE(load.Read().has_value());
    EXPECT_FALSE(load.Read().has_value());
    EXPECT_EQ(load.State(), ImageLoadState::Loading);
    ASSERT_EQ(provider->sizes, std::vector<uint32_t>{48});
    provider->pending[0].SetResult(std::string("picture"));
    WaitFor(load, ImageLoadState::Loaded);
    EXPECT_EQ(load.Read(), "picture");
    EXPECT_EQ(stored, std::vector<std::string>{"picture"});
    EXPECT_EQ(provider->sizes.size(), 1u);  // loaded: no new load
}

TEST_F(ImageLoadTest, FailureKeepsThePreviousImageAndUpdateLoadsAgain) {
    auto provider = std::make_shared<ManualImages>();
    ImageLoad<std::string> load(provider, 16, {});
    static_cast<void>(load.Read());
    load.Update();  // during a load: nothing
    EXPECT_EQ(provider->sizes.size(), 1u);
    provider->pending[0].SetResult(std::string("first"));
    WaitFor(load, ImageLoadState::Loaded);

    // Once a load has ended, Update asks the provider again, even though an image is already
    // there.
    load.Update();
    ASSERT_EQ(provider->sizes.size(), 2u);
    provider->pending[1].SetException(std::make_exception_ptr(std::runtime_error("decoder")));
    WaitFor(load, ImageLoadState::Failed);
    // The failed second load leaves the image of the first in place, so State and Image have to be
    // looked at separately.
    EXPECT_EQ(load.Image(), "first");
    static_cast<void>(load.Read());  // a failed load is not retried by reading
    EXPECT_EQ(provider->sizes.size(), 2u);

    load.Update();
    ASSERT_EQ(provider->sizes.size(), 3u);
    provider->pending[2].SetResult(std::string("second"));
    WaitFor(load, ImageLoadState::Loaded);
    EXPECT_EQ(load.Image(), "second");
}

TEST_F(ImageLoadTest, StatesAreAnnounced) {
    auto provider = std::make_shared<ManualImages>();
    std::vector<ImageLoadState> states;
    ImageLoad<std::string> load(provider, 16, {}, [&](ImageLoadState state) { states.push_back(state); });
    static_cast<void>(load.Read());
    provider->pending[0].SetException(std::make_exception_ptr(std::runtime_error("x")));
    WaitFor(load, ImageLoadState::Failed);
    load.Update();
    provider->pending[1].SetResult(std::string("y"));
    WaitFor(load, ImageLoadState::Loaded);
    using S = ImageLoadState;
    // Update after a failure first goes back to NotLoaded and then starts loading, which is why
    // NotLoaded stands between Failed and the second Loading. The initial NotLoaded is not
    // announced.
    EXPECT_EQ(states, (std::vector<S>{S::Loading, S::Failed, S::NotLoaded, S::Loading, S::Loaded}));
}

TEST_F(ImageLoadTest, NoProviderFails) {
    ImageLoad<std::string> load(nullptr, 16, {});
    static_cast<void>(load.Read());
    // Without a provider the load fails within Read itself; no drain is needed before the state is
    // checked.
    EXPECT_EQ(load.State(), ImageLoadState::Failed);
}
