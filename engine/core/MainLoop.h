#pragma once

// A single-thread executor: one dedicated thread takes tasks from a first-in first-out queue and
// runs them one after the other. Engine state lives on a loop and needs no locks of its own; other
// threads hand work to the loop instead of touching that state.
//
//  - Queue: runs later, in append order; a failure is dropped (logged) and the loop goes on.
//  - QueueWait: runs the work and waits for it. On the loop thread it runs inline (so work on a loop
//    may call QueueWait on its own loop); elsewhere a failure arrives as TorrentException
//    "Exception in mainloop" with the work's own failure as its inner exception.
//  - QueueTimeout: repeating work, run on the loop by the loop's own TimeoutDispatcher on a
//    fixed-rate schedule while it returns true.
//  - Wrap: a callback that, called on any thread, runs the given one on the loop.
//  - Readiness: the loop's own waiting point. The loop sleeps in it (an epoll wait) rather than on
//    a condition variable, so a socket watched there wakes the loop itself and its callback runs
//    on the loop with no other thread in between. Between two batches of queued work the loop
//    also looks at its sockets without waiting, so a busy loop does not starve them.
//
// A loop is an IExecutor (Post never runs inline), and its thread is marked as the loop's for the
// whole of its life, so awaits made on the loop resume on it.
//
// Shutdown (Dispose or the destructor): the dispatcher stops first (no new timeout runs), then the
// loop refuses new work (Queue and Post drop it; QueueWait and QueueTimeout fail with an
// object-disposed error), runs what it had already accepted, and its thread ends. The destructor
// waits for that unless it runs on the loop thread itself. The engine's loops are never destroyed.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "engine/core/AsyncResult.h"
#include "platform/core/Clock.h"
#include "platform/core/Executor.h"

namespace Rivulo::Platform {
class ReadinessPoller;
}

namespace Zelvano::Client {

using MainLoopTask = std::function<void()>;
// Work whose result the caller waits for; an empty std::any is null.
using MainLoopJob = std::function<std::any()>;
// True asks for another run one interval after the previous due time.
using TimeoutTask = std::function<bool()>;
using MainLoopResult = std::function<void(const std::any&)>;

class MainLoop final : public Rivulo::Platform::IExecutor {
public:
    using Clock = Rivulo::Platform::IClock;
    using Duration = Clock::Duration;

    // Starts the loop thread and the dispatcher's timer thread. The clock drives the timeouts.
    explicit MainLoop(Clock& clock = Rivulo::Platform::SystemClock::Instance());
    ~MainLoop() override;

    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    void Queue(MainLoopTask task);

    void QueueWait(const MainLoopTask& task);
    std::any QueueWait(const MainLoopJob& job);
    // Any other callable: returns what it returns.
    template <typename F>
        requires(std::is_invocable_v<F&> && !std::is_same_v<std::decay_t<F>, MainLoopTask> &&
                 !std::is_same_v<std::decay_t<F>, MainLoopJob>)
    std::remove_cvref_t<std::invoke_result_t<F&>> QueueWait(F&& work);

    // The first run comes one span from now. Returns the dispatcher's id of the timeout.
    uint32_t QueueTimeout(Duration span, TimeoutTask task);

    Common::AsyncCallback Wrap(Common::AsyncCallback callback);
    template <typename... Args>
    std::function<void(Args...)> Wrap(std::function<void(Args...)> callback);

    // Callbacks of the descriptors watched here run on the loop thread. Shut down (watches dropped)
    // when the loop's thread ends.
    const std::shared_ptr<Rivulo::Platform::ReadinessPoller>& Readiness() const noexcept;

    bool IsInLoopContext() const noexcept;
    // Invalid-operation error "Operation should be called in mainloop thread" off the loop thread.
    void CheckContext() const;

    // IExecutor.
    bool Post(std::function<void()> work) override;
    bool IsCurrent() const override { return IsInLoopContext(); }

    // Waits until everything queued so far, and everything that queued, has run. Not on the loop
    // thread (invalid-operation error).
    void Drain();

    void Dispose();
    bool Disposed() const noexcept;

    struct Impl;

private:
    void RunBlocking(std::function<void()> work);
    // Queues on the loop when it still exists.
    static void QueueTo(const std::weak_ptr<Impl>& loop, MainLoopTask task);

    std::shared_ptr<Impl> impl_;
};

// The engine loop of the process (ClientEngine::MainLoop()): created on first use, never destroyed.
// Lower engine folders queue onto it without knowing the engine.
MainLoop& EngineLoop();

template <typename F>
    requires(std::is_invocable_v<F&> && !std::is_same_v<std::decay_t<F>, MainLoopTask> &&
             !std::is_same_v<std::decay_t<F>, MainLoopJob>)
std::remove_cvref_t<std::invoke_result_t<F&>> MainLoop::QueueWait(F&& work) {
    using R = std::remove_cvref_t<std::invoke_result_t<F&>>;
    if (IsInLoopContext()) {
        return work();
    }
    if constexpr (std::is_void_v<R>) {
        RunBlocking([&work] { work(); });
    } else {
        std::optional<R> result;
        RunBlocking([&work, &result] { result.emplace(work()); });
        return std::move(*result);
    }
}

template <typename... Args>
std::function<void(Args...)> MainLoop::Wrap(std::function<void(Args...)> callback) {
    return [weak = std::weak_ptr<Impl>(impl_), callback = std::move(callback)](Args... args) {
        QueueTo(weak, [callback, args...] { callback(args...); });
    };
}

}  // namespace Zelvano::Client
