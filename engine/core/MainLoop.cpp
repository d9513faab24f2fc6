#include "engine/core/MainLoop.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/ExceptionText.h"
#include "engine/core/TimeoutDispatcher.h"
#include "engine/core/WaitHandle.h"
#include "engine/metainfo/Cache.h"
#include "engine/metainfo/InvalidOperationException.h"
#include "engine/metainfo/TorrentException.h"
#include "platform/core/Log.h"
#include "platform/core/ReadinessPoller.h"

namespace Zelvano::Client {

namespace {

constexpr Rivulo::Platform::Logger log{"MainLoop"};

// One queued unit of work. Exactly one of job, task and timeout is set while it is queued.
struct DelegateTask final : Common::ICacheable {
    Common::ManualResetEvent handle{false};
    bool isBlocking = false;
    MainLoopJob job;
    std::any jobResult;
    std::exception_ptr storedException;
    MainLoopTask task;
    TimeoutTask timeout;
    bool timeoutResult = false;

    void Initialise() override {
        isBlocking = false;
        timeoutResult = false;
        job = nullptr;
        jobResult.reset();
        storedException = nullptr;
        task = nullptr;
        timeout = nullptr;
    }

    // Runs the work; a blocking record keeps its failure for the waiter, any other lets it go.
    void Execute() {
        try {
            if (job) {
                jobResult = job();
            } else if (task) {
                task();
            } else if (timeout) {
                timeoutResult = timeout();
            }
        } catch (...) {
            storedException = std::current_exception();
            if (!isBlocking) {
                throw;
            }
        }
        if (isBlocking) {
            handle.Set();  // last: the waiter owns the record again from here on
        }
    }
};

}  // namespace

struct MainLoop::Impl final : Rivulo::Platform::IExecutor {
    explicit Impl(Clock& clock)
        : poller(Rivulo::Platform::ReadinessPoller::Create()),
          dispatcher(std::make_shared<Common::TimeoutDispatcher>(clock)) {}

    Common::Cache<DelegateTask> pool{true};
    Common::SynchronizedCache<DelegateTask> cache{&pool};

    std::mutex mutex;
    // The loop sleeps here: woken by an append, or by a socket watched on it becoming readable.
    const std::shared_ptr<Rivulo::Platform::ReadinessPoller> poller;
    std::vector<DelegateTask*> tasks;
    bool loopWaiting = false;  // the loop sleeps (or is about to) on an empty queue
    std::atomic<int> notifying{0};  // appends waking the loop after they let go of the lock
    bool stopping = false;
    bool exited = false;
    int drainers = 0;
    std::condition_variable idle;
    std::shared_ptr<Common::TimeoutDispatcher> dispatcher;  // under mutex once the loop runs

    std::atomic<std::thread::id> loopThreadID{};
    std::thread thread;

    bool Post(std::function<void()> work) override { return Enqueue(std::move(work)); }
    bool IsCurrent() const override { return loopThreadID.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // Records of queued work go back to the pool once they have run (failed ones too). They are
    // cleared first, outside the pool's lock: the work's captures may queue more work as they go.
    void GiveBack(std::vector<std::unique_ptr<DelegateTask>>& records) noexcept {
        for (auto& record : records) {
            record->Initialise();
        }
        try {
            std::lock_guard lock(pool.SyncRoot());
            for (auto& record : records) {
                pool.Enqueue(std::move(record));
            }
        } catch (...) {
            // Out of memory for the pool: the records left are freed instead.
        }
        records.clear();
    }

    // False when the loop has stopped taking work.
    bool Append(DelegateTask* record) {
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                return false;
            }
            tasks.push_back(record);
            if (!loopWaiting) {
                return true;
            }
            // Counted under the lock: the loop does not end (and free this state, when it was
            // destroyed by its own work) until the wake below is through.
            notifying.fetch_add(1, std::memory_order_relaxed);
        }
        // After the unlock: a loop woken under the lock would only wait for it again.
        poller->Wake();
        notifying.fetch_sub(1, std::memory_order_release);
        return true;
    }

    bool Enqueue(MainLoopTask work) {
        auto record = cache.Dequeue();
        record->task = std::move(work);
        if (!Append(record.get())) {
            log.Write("work queued after the loop stopped was dropped");
            record->Initialise();
            cache.Enqueue(std::move(record));
            return false;
        }
        record.release();  // the loop gives it back
        return true;
    }

    // The blocking protocol: queue the record, wait until it has run, rethrow its failure wrapped.
    void RunBlocking(DelegateTask& record) {
        record.handle.Reset();
        record.isBlocking = true;
        record.storedException = nullptr;  // a timeout's record is reused for every run
        if (!Append(&record)) {
            throw ObjectDisposedException("MainLoop");
        }
        record.handle.WaitOne();
        if (record.storedException) {
            throw TorrentException("Exception in mainloop", record.storedException);
        }
    }

    static void Run(const std::shared_ptr<Impl>& self) {
        pthread_setname_np(pthread_self(), "zv-mainloop");
        self->loopThreadID.store(std::this_thread::get_id());
        Rivulo::Platform::ExecutorScope scope(*self);
        std::vector<DelegateTask*> batch;
        std::vector<std::unique_ptr<DelegateTask>> finished;
        std::vector<Rivulo::Platform::ReadinessPoller::Ready> ready;
        for (;;) {
            bool sleep = false;
            {
                std::lock_guard lock(self->mutex);
                if (self->tasks.empty() && self->stopping) {
                    self->exited = true;  // stopping, and everything accepted has run
                    self->idle.notify_all();
                    break;
                }
                // No busy wait: the loop sleeps until work arrives or a watched socket is readable,
                // and only the append that finds it asleep wakes it.
                sleep = self->tasks.empty();
                if (sleep) {
                    self->loopWaiting = true;
                    if (self->drainers > 0) {
                        self->idle.notify_all();
                    }
                } else {
                    batch.swap(self->tasks);  // everything queued so far, in order: one lock for the lot
                }
            }
            // Busy, the loop still looks at its sockets between batches, so that queued work does
            // not starve them.
            if (sleep || self->poller->Watching() > 0) {
                self->poller->Wait(sleep ? -1 : 0, ready);
            }
            if (sleep) {
                std::lock_guard lock(self->mutex);
                self->loopWaiting = false;
            }
            for (auto& callback : ready) {
                try {
                    callback();
                } catch (...) {
                    log.Write("work run on a readable socket failed: {}",
                              DescribeException(std::current_exception()));
                }
                callback = nullptr;  // its captures go here, on the loop
            }
            ready.clear();
            for (DelegateTask* record : batch) {
                // Once a blocking record has run its waiter may reuse it at once: read the flag first.
                const bool blocking = record->isBlocking;
                try {
                    record->Execute();
                } catch (...) {
                    log.Write("a queued task failed: {}", DescribeException(std::current_exception()));
                }
                if (!blocking) {
                    finished.emplace_back(record);
                }
            }
            batch.clear();
            self->GiveBack(finished);
        }
        // Nothing waits on the loop's sockets any more; what their watches hold goes now.
        self->poller->Shutdown();
        while (self->notifying.load(std::memory_order_acquire) > 0) {
            std::this_thread::yield();  // a wake still on its way (a few instructions)
        }
        // The dispatcher's thread may be waiting for nothing now; end it here, after the last run.
        std::shared_ptr<Common::TimeoutDispatcher> dispatcher;
        {
            std::lock_guard lock(self->mutex);
            dispatcher = std::move(self->dispatcher);
        }
        dispatcher.reset();
    }
};

MainLoop::MainLoop(Clock& clock) : impl_(std::make_shared<Impl>(clock)) {
    impl_->thread = std::thread([self = impl_] { Impl::Run(self); });
}

MainLoop::~MainLoop() {
    Dispose();
    if (impl_->thread.joinable()) {
        if (impl_->thread.get_id() == std::this_thread::get_id()) {
            impl_->thread.detach();  // the thread owns the loop's state and ends after the queue
        } else {
            impl_->thread.join();
        }
    }
}

void MainLoop::Dispose() {
    std::shared_ptr<Common::TimeoutDispatcher> dispatcher;
    {
        std::lock_guard lock(impl_->mutex);
        dispatcher = impl_->dispatcher;
    }
    if (dispatcher) {
        dispatcher->Dispose();  // no timeout run starts any more
    }
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->poller->Wake();
}

bool MainLoop::Disposed() const noexcept {
    std::lock_guard lock(impl_->mutex);
    return impl_->stopping;
}

void MainLoop::Queue(MainLoopTask task) { impl_->Enqueue(std::move(task)); }

bool MainLoop::Post(std::function<void()> work) { return impl_->Enqueue(std::move(work)); }

void MainLoop::QueueTo(const std::weak_ptr<Impl>& loop, MainLoopTask task) {
    if (auto impl = loop.lock()) {
        impl->Enqueue(std::move(task));
    }
}

namespace {

// Gives a blocking record back to the pool however the wait ends.
struct PooledRecord {
    Common::SynchronizedCache<DelegateTask>& cache;
    std::unique_ptr<DelegateTask> record;

    explicit PooledRecord(Common::SynchronizedCache<DelegateTask>& c) : cache(c), record(c.Dequeue()) {}
    ~PooledRecord() {
        record->Initialise();  // outside the pool's lock, as the loop does
        cache.Enqueue(std::move(record));
    }
    PooledRecord(const PooledRecord&) = delete;
    PooledRecord& operator=(const PooledRecord&) = delete;
};

}  // namespace

void MainLoop::RunBlocking(std::function<void()> work) {
    PooledRecord pooled(impl_->cache);
    pooled.record->task = std::move(work);
    impl_->RunBlocking(*pooled.record);
}

void MainLoop::QueueWait(const MainLoopTask& task) {
    if (IsInLoopContext()) {
        if (task) {
            task();
        }
        return;
    }
    PooledRecord pooled(impl_->cache);
    pooled.record->task = task;
    impl_->RunBlocking(*pooled.record);
}

std::any MainLoop::QueueWait(const MainLoopJob& job) {
    if (IsInLoopContext()) {
        return job ? job() : std::any{};
    }
    PooledRecord pooled(impl_->cache);
    pooled.record->job = job;
    impl_->RunBlocking(*pooled.record);
    return std::move(pooled.record->jobResult);
}

uint32_t MainLoop::QueueTimeout(Duration span, TimeoutTask task) {
    std::shared_ptr<Common::TimeoutDispatcher> dispatcher;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping || !impl_->dispatcher) {
            throw ObjectDisposedException("MainLoop");
        }
        dispatcher = impl_->dispatcher;
    }
    // The record stays with the timeout for its whole life.
    auto record = std::make_shared<DelegateTask>();
    record->timeout = std::move(task);
    Impl* impl = impl_.get();  // the dispatcher ends before the loop's state goes
    return dispatcher->Add(span, [impl, record](const std::any&, Duration&) {
        impl->RunBlocking(*record);
        return record->timeoutResult;
    });
}

Common::AsyncCallback MainLoop::Wrap(Common::AsyncCallback callback) {
    return [weak = std::weak_ptr<Impl>(impl_),
            callback = std::move(callback)](const std::shared_ptr<Common::IAsyncResult>& result) {
        QueueTo(weak, [callback, result] { callback(result); });
    };
}

const std::shared_ptr<Rivulo::Platform::ReadinessPoller>& MainLoop::Readiness() const noexcept {
    return impl_->poller;
}

bool MainLoop::IsInLoopContext() const noexcept { return impl_->IsCurrent(); }

void MainLoop::CheckContext() const {
    if (!IsInLoopContext()) {
        throw InvalidOperationException("Operation should be called in mainloop thread");
    }
}

void MainLoop::Drain() {
    if (IsInLoopContext()) {
        throw InvalidOperationException("A loop cannot drain itself");
    }
    std::unique_lock lock(impl_->mutex);
    ++impl_->drainers;
    impl_->idle.wait(lock, [this] { return (impl_->tasks.empty() && impl_->loopWaiting) || impl_->exited; });
    --impl_->drainers;
}

MainLoop& EngineLoop() {
    static auto* loop = new MainLoop();
    return *loop;
}

}  // namespace Zelvano::Client
