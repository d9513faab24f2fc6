#pragma once

// The process-wide pool of worker threads. Work on it may block (disk transfers, blocking waits),
// so the pool adds a thread whenever work arrives and every thread is busy, up to MaxThreads();
// threads above the core count retire after a while idle. A work item that throws is logged and
// the pool goes on. After Shutdown() (run at process exit) new work is dropped and logged: what
// was queued then never runs, so a program that must end clean (a test program, a helper child)
// waits for the pool to go idle before it returns from main.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Rivulo::Platform {

class WorkerPool {
public:
    using Work = std::function<void()>;

    // coreThreads stay alive when idle; maxThreads bounds growth.
    WorkerPool(size_t coreThreads, size_t maxThreads);
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The name every pool thread carries (at most 15 characters, the kernel's limit).
    static constexpr const char* kThreadName = "rivulo-worker";

    // The shared pool: core = nproc, max = max(4 × nproc, 32).
    static WorkerPool& Shared();

    // Queues work. Returns false (and logs) when the pool has shut down.
    bool Post(Work work);

    // Stops taking work, drops what has not started, and waits up to `grace` for running work to
    // end. Threads still busy after that are left to finish on their own.
    void Shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

    // Waits until no work is queued or running (work that running work posts is waited for too),
    // at most `limit`. True when the pool went idle.
    bool WaitIdle(std::chrono::milliseconds limit);

    size_t MaxThreads() const noexcept { return maxThreads_; }
    size_t ThreadCount() const;

private:
    void Run();

    const size_t coreThreads_;
    const size_t maxThreads_;
    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable threadExited_;
    std::condition_variable becameIdle_;  // notified only while idleWaiters_ > 0
    std::deque<Work> queue_;
    size_t threads_ = 0;
    size_t idle_ = 0;
    size_t idleWaiters_ = 0;
    bool shutdown_ = false;
};

// WorkerPool::Shared().WaitIdle(limit), for a program's end (test programs take it weakly).
bool WaitForSharedPoolIdle(std::chrono::milliseconds limit);

}  // namespace Rivulo::Platform
