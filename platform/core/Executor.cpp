/*
 * Carries coroutine resumptions to the thread they belong on. A thread-local mark, set by
 * ExecutorScope, tells an await which executor it is on; the await keeps that executor's anchor,
 * and Dispatch() later posts through the anchor or falls back to the pool and then to the calling
 * thread. Resumptions run through ResumeHere(), which flattens nested ones into a per-thread
 * queue. ThreadExecutor drains its own queue on one thread until it is stopped.
 */
#include "platform/core/Executor.h"

#include <exception>
#include <shared_mutex>
#include <utility>

#include "platform/core/Log.h"
#include "platform/core/WorkerPool.h"

namespace Rivulo::Platform {

namespace {

constexpr Logger log{"Async"};

thread_local IExecutor* tlExecutor = nullptr;
// An unmarked thread may block; a scope changes this together with tlExecutor.
thread_local bool tlMayBlock = true;

struct Trampoline {
    bool running = false;
    std::deque<std::coroutine_handle<>> queue;
};
thread_local Trampoline tlTrampoline;

// Posted work that resumes a coroutine; tiny and trivially copyable.
struct Resumer {
    std::coroutine_handle<> handle;
    void operator()() const { detail::ResumeHere(handle); }
};

// A refusal and an exception from Post() both come back as false, so callers need just one
// fallback path.
bool TryPost(IExecutor* executor, std::coroutine_handle<> h) noexcept {
    try {
        return executor->Post(Resumer{h});
    } catch (const std::exception& e) {
        log.Write("posting a continuation failed: {}", e.what());
    } catch (...) {
        log.Write("posting a continuation failed");
    }
    return false;
}

}  // namespace

namespace detail {

// Shared by the executor and its pending continuations, so it can outlive the executor. The mutex
// makes reading the pointer and posting through it one step as far as Retire() is concerned.
struct ExecutorAnchor {
    std::shared_mutex mutex;
    IExecutor* executor;  // null once retired
    explicit ExecutorAnchor(IExecutor* e) : executor(e) {}
};

}  // namespace detail

IExecutor::IExecutor() : anchor_(std::make_shared<detail::ExecutorAnchor>(this)) {}

IExecutor::~IExecutor() { Retire(); }

// The exclusive lock waits for each Dispatch() that holds the shared one. Calling it again is
// harmless: it stores null once more.
void IExecutor::Retire() noexcept {
    std::unique_lock lock(anchor_->mutex);
    anchor_->executor = nullptr;
}

const std::shared_ptr<detail::ExecutorAnchor>& AnchorOf(const IExecutor& executor) noexcept {
    return executor.anchor_;
}

ExecutorScope::ExecutorScope(IExecutor& executor, bool mayBlock) noexcept
    : previous_(tlExecutor), previousMayBlock_(tlMayBlock) {
    tlExecutor = &executor;
    tlMayBlock = mayBlock;
}

// Puts back what the constructor saw, so nested scopes must end in reverse order, on the thread
// that opened them.
ExecutorScope::~ExecutorScope() {
    tlExecutor = previous_;
    tlMayBlock = previousMayBlock_;
}

IExecutor* CurrentExecutor() noexcept { return tlExecutor; }

bool CurrentThreadMayBlock() noexcept { return tlMayBlock; }

bool WorkerPoolExecutor::Post(std::function<void()> work) {
    // The mark is set per work item, not per pool thread. The lambda keeps a bare `this`, so the
    // executor must outlive the work it has queued.
    return pool_.Post([this, work = std::move(work)] {
        ExecutorScope scope(*this, true);
        work();
    });
}

IExecutor& PoolExecutor() {
    static WorkerPoolExecutor* executor = new WorkerPoolExecutor(WorkerPool::Shared());
    return *executor;
}

struct ThreadExecutor::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
};

ThreadExecutor::ThreadExecutor() : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread(&ThreadExecutor::Run, shared_, this);
}

ThreadExecutor::~ThreadExecutor() {
    // Retire() comes first so that continuations due from here on go to the pool; joining then
    // lets the accepted work finish.
    Retire();
    Stop();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            log.Write("a ThreadExecutor was destroyed on its own thread");
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

bool ThreadExecutor::Post(std::function<void()> work) {
    {
        std::lock_guard lock(shared_->mutex);
        // Checked under the same lock as the push, so an accepted item is in the queue before
        // Run() can see `stopping`.
        if (shared_->stopping) {
            return false;
        }
        shared_->queue.push_back(std::move(work));
    }
    shared_->wake.notify_one();
    return true;
}

bool ThreadExecutor::IsCurrent() const { return CurrentExecutor() == this; }

void ThreadExecutor::Stop() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->wake.notify_one();
}

void ThreadExecutor::Run(std::shared_ptr<Shared> shared, ThreadExecutor* self) {
    ExecutorScope scope(*self);
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return !shared->queue.empty() || shared->stopping; });
        // An empty queue here means `stopping` is set. With three items queued when Stop() is
        // called, all three run before the thread returns.
        if (shared->queue.empty()) {
            return;
        }
        auto work = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        try {
            work();
        } catch (const std::exception& e) {
            log.Write("executor work failed: {}", e.what());
        } catch (...) {
            log.Write("executor work failed with an unknown exception");
        }
        // Destroys the captures while the mutex is free: a captured object's destructor may call
        // Post(), which locks the same mutex.
        work = nullptr;
        lock.lock();
    }
}

namespace detail {

void ResumeHere(std::coroutine_handle<> h) noexcept {
    Trampoline& t = tlTrampoline;
    // If A's resumption completes B, the nested call only queues B and returns; the outer loop
    // resumes B once A has returned. The handle may therefore not have run yet when this returns.
    if (t.running) {
        t.queue.push_back(h);
        return;
    }
    t.running = true;
    h.resume();
    while (!t.queue.empty()) {
        auto next = t.queue.front();
        t.queue.pop_front();
        next.resume();
    }
    t.running = false;
}

bool InResumeLoop() noexcept { return tlTrampoline.running; }

void DeferHere(std::coroutine_handle<> h) noexcept { tlTrampoline.queue.push_back(h); }

void Dispatch(const std::shared_ptr<ExecutorAnchor>& anchor, std::coroutine_handle<> h) noexcept {
    IExecutor& pool = PoolExecutor();
    {
        // Shared: posts run side by side; Retire() waits for them and then shuts them out.
        std::shared_lock lock(anchor->mutex);
        if (anchor->executor != nullptr && TryPost(anchor->executor, h)) {
            return;
        }
        // The pool has just refused, so trying it again is pointless. The lock is released first
        // because the resumed coroutine may come back to this same anchor.
        if (anchor->executor == &pool) {
            lock.unlock();
            ResumeHere(h);  // the pool itself has shut down: process exit
            return;
        }
    }
    if (TryPost(&pool, h)) {
        return;
    }
    // Process exit: nobody else will ever run it.
    ResumeHere(h);
}

// The reference points into the executor; copy the shared_ptr to keep the anchor beyond the
// executor's life.
const std::shared_ptr<ExecutorAnchor>& ResumeAnchor() noexcept {
    IExecutor* current = tlExecutor;
    return AnchorOf(current != nullptr ? *current : PoolExecutor());
}

bool IsCurrentAnchor(const std::shared_ptr<ExecutorAnchor>& anchor) noexcept {
    IExecutor* current = tlExecutor;
    // False on an unmarked thread even for the pool's anchor, which ResumeAnchor() picks there.
    return current != nullptr && AnchorOf(*current) == anchor;
}

}  // namespace detail

bool ResumeOn::await_suspend(std::coroutine_handle<> h) {
    // Once posted, h may already be running elsewhere: touch nothing of ours after a success.
    if (TryPost(&executor_, h)) {
        return true;
    }
    // Returning false resumes the coroutine at once on this thread, where await_resume() sees the
    // flag and throws.
    refused_ = true;
    return false;
}

void ResumeOn::await_resume() const {
    if (refused_) {
        throw ExecutorStoppedException("The executor has stopped and refused the work");
    }
}

}  // namespace Rivulo::Platform
