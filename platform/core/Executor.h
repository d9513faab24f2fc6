#pragma once

// Executors: where work and the continuations of awaits run.
//
// An executor takes work with Post() and runs it later on its own thread(s). Three kinds exist:
//  - the worker pool (PoolExecutor()), many threads;
//  - the UI dispatcher, one thread (the app implements IExecutor over the Qt event loop; tests use
//    ThreadExecutor);
//  - the engine's loops (MainLoop adapts itself to IExecutor), one thread each.
//
// Contract for an implementation of IExecutor:
//  - Post() queues the work and returns at once; it never runs the work inline, not even when called
//    on the executor's own thread. A single-thread executor runs its work one item at a time in the
//    order it was posted.
//  - Post() returns false only when the executor has stopped: the work was not queued (it is destroyed
//    without running). Once Post() has returned true the work runs; an executor that stops refuses
//    new work first and then runs what it has already accepted.
//  - Posted work does not throw; an executor may log and drop a failure of work that does.
//  - IsCurrent() is true exactly on the thread(s) where the executor runs work.
//  - An executor that may be destroyed while continuations are due on it calls Retire() first
//    thing in its destructor (the loops and the UI dispatcher live for the process anyway).
//  - A thread that belongs to a single-thread executor is marked with an ExecutorScope for as long as
//    it runs that executor's work. An executor that owns its thread (a loop, the UI thread) installs
//    the scope once at the top of the thread and keeps it for the thread's life; the app marks the
//    Qt main thread at start-up. Awaits look at this mark to know where to resume.
//
// Adapting a loop (one thread running a FIFO of work, such as the engine's MainLoop):
//   class LoopExecutor : public IExecutor {
//       bool Post(std::function<void()> work) override;   // Queue(work); false once stopped
//       bool IsCurrent() const override;                  // IsInLoopContext()
//   };
// and, first thing on the loop thread, `ExecutorScope scope(adapter);` kept for the thread's life.
// Post must queue even on the loop thread (a continuation then runs after the work queued before
// it), and a loop that drains or stops runs or refuses, never silently drops, what it accepted.
//
// Resume rules (see Task.h): an await resumes on the executor that marked the thread the coroutine
// was running on when it suspended: the UI dispatcher, a loop, or the pool (its threads are marked
// while they run work posted through PoolExecutor()). On an unmarked thread (I/O and timer threads,
// a test's main thread) that is the pool too. A continuation due on another executor is always
// posted to it. One due on the current executor runs inline only when a coroutine finishing here
// hands over to it, and then after that coroutine has returned, so nothing nests (see
// detail::ResumeHere); TaskCompletionSource, timers and cancellations always post. When the
// executor refuses (it has stopped), the continuation runs on the pool instead, and when the pool
// too has shut down (process exit), on the thread at hand.

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace Rivulo::Platform {

class WorkerPool;

namespace detail {
struct ExecutorAnchor;
}  // namespace detail

class IExecutor {
public:
    IExecutor();
    virtual ~IExecutor();

    IExecutor(const IExecutor&) = delete;
    IExecutor& operator=(const IExecutor&) = delete;

    // Queues work to run later on this executor. False: stopped, the work was dropped.
    virtual bool Post(std::function<void()> work) = 0;

    // True on a thread where this executor runs its work.
    virtual bool IsCurrent() const = 0;

protected:
    // An executor that can be destroyed while continuations are still due on it calls this first
    // thing in its destructor: it waits for Post() calls in progress, and from then on those
    // continuations run on the pool instead. (The base destructor calls it too, but by then the
    // derived part is gone.)
    void Retire() noexcept;

private:
    friend const std::shared_ptr<detail::ExecutorAnchor>& AnchorOf(const IExecutor& executor) noexcept;
    std::shared_ptr<detail::ExecutorAnchor> anchor_;
};

// Internal: what continuations hold on to instead of the executor itself.
const std::shared_ptr<detail::ExecutorAnchor>& AnchorOf(const IExecutor& executor) noexcept;

// A failure for work that needs an executor that is missing or has stopped.
class ExecutorStoppedException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Marks the calling thread as running work of `executor` until the scope ends; scopes nest.
// `mayBlock` is true for the pool only: a blocking wait there cannot starve the work it waits for.
class ExecutorScope {
public:
    explicit ExecutorScope(IExecutor& executor, bool mayBlock = false) noexcept;
    ~ExecutorScope();

    ExecutorScope(const ExecutorScope&) = delete;
    ExecutorScope& operator=(const ExecutorScope&) = delete;

private:
    IExecutor* previous_;
    bool previousMayBlock_;
};

// The executor marking this thread, or null on an unmarked thread.
IExecutor* CurrentExecutor() noexcept;

// False on a thread marked by a single-thread executor (a blocking wait there may deadlock).
bool CurrentThreadMayBlock() noexcept;

// An executor over a WorkerPool; its work runs marked, so awaits made there resume on the pool.
class WorkerPoolExecutor final : public IExecutor {
public:
    explicit WorkerPoolExecutor(WorkerPool& pool) noexcept : pool_(pool) {}

    bool Post(std::function<void()> work) override;
    bool IsCurrent() const override { return CurrentExecutor() == this; }

private:
    WorkerPool& pool_;
};

// The executor over the shared worker pool (never destroyed).
IExecutor& PoolExecutor();

// A single-thread executor with a thread of its own: tests use it as the UI dispatcher. Stop()
// refuses new work, runs what was accepted and ends the thread; the destructor stops it.
class ThreadExecutor final : public IExecutor {
public:
    ThreadExecutor();
    ~ThreadExecutor() override;

    ThreadExecutor(const ThreadExecutor&) = delete;
    ThreadExecutor& operator=(const ThreadExecutor&) = delete;

    bool Post(std::function<void()> work) override;
    bool IsCurrent() const override;

    // Called on its own thread, Stop() only asks: the thread ends after the current item and the
    // rest of the queue. Destroy the executor from another thread.
    void Stop();

private:
    struct Shared;
    static void Run(std::shared_ptr<Shared> shared, ThreadExecutor* self);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

namespace detail {

// Resumes h on this thread. When a resume is already running on this thread, h is queued behind it
// and runs when that one returns, so that chains of completions run one after another and the stack
// never grows with their length.
void ResumeHere(std::coroutine_handle<> h) noexcept;

// True while ResumeHere is running on this thread.
bool InResumeLoop() noexcept;

// Queues h behind the running ResumeHere of this thread (InResumeLoop() must be true).
void DeferHere(std::coroutine_handle<> h) noexcept;

// Posts the resumption of h to the anchored executor; falls back to the pool (when it has retired
// or refuses), then to this thread.
void Dispatch(const std::shared_ptr<ExecutorAnchor>& anchor, std::coroutine_handle<> h) noexcept;

// Where an await made now resumes: the marking executor, or the pool.
const std::shared_ptr<ExecutorAnchor>& ResumeAnchor() noexcept;

// True when the anchor belongs to the executor marking this thread.
bool IsCurrentAnchor(const std::shared_ptr<ExecutorAnchor>& anchor) noexcept;

}  // namespace detail

// Awaitable: continues the coroutine on `executor` (at once when already there). Fails with
// ExecutorStoppedException when the executor refused the work; the coroutine then goes on where
// it was.
class ResumeOn {
public:
    explicit ResumeOn(IExecutor& executor) noexcept : executor_(executor) {}

    bool await_ready() const { return executor_.IsCurrent(); }
    bool await_suspend(std::coroutine_handle<> h);
    void await_resume() const;

private:
    IExecutor& executor_;
    bool refused_ = false;
};

}  // namespace Rivulo::Platform
