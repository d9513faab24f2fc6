#include "platform/core/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>

#include <pthread.h>

#include "platform/core/Log.h"

namespace Rivulo::Platform {

namespace {

constexpr Logger log{"WorkerPool"};
constexpr auto kIdleRetire = std::chrono::seconds(30);

size_t Cores() { return std::max<size_t>(1, std::thread::hardware_concurrency()); }

}  // namespace

WorkerPool::WorkerPool(size_t coreThreads, size_t maxThreads)
    : coreThreads_(std::max<size_t>(1, coreThreads)), maxThreads_(std::max(maxThreads, coreThreads_)) {}

WorkerPool::~WorkerPool() {
    Shutdown();
    // Threads refer to this object: an owned pool waits for every one of them.
    std::unique_lock lock(mutex_);
    threadExited_.wait(lock, [this] { return threads_ == 0; });
}

WorkerPool& WorkerPool::Shared() {
    // Never destroyed: threads may still be finishing work while statics are torn down.
    static WorkerPool* pool = [] {
        auto* p = new WorkerPool(Cores(), std::max<size_t>(4 * Cores(), 32));
        std::atexit([] { Shared().Shutdown(); });
        return p;
    }();
    return *pool;
}

bool WorkerPool::Post(Work work) {
    std::unique_lock lock(mutex_);
    if (shutdown_) {
        lock.unlock();
        log.Write("work posted after shutdown was dropped");
        return false;
    }
    queue_.push_back(std::move(work));
    if (idle_ < queue_.size() && threads_ < maxThreads_) {
        ++threads_;
        try {
            std::thread(&WorkerPool::Run, this).detach();
        } catch (const std::system_error& e) {
            --threads_;
            log.Write("could not start a worker thread: {}", e.what());
            if (threads_ == 0) {
                throw;
            }
        }
    } else {
        // After the unlock: a worker woken under the lock would only wait for it again.
        lock.unlock();
        workAvailable_.notify_one();
    }
    return true;
}

void WorkerPool::Run() {
    // Named, so that a debugger, top and tests can tell the pool's threads from the others.
    pthread_setname_np(pthread_self(), kThreadName);
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        if (idleWaiters_ > 0) {
            becameIdle_.notify_all();
        }
        bool timedOut = false;
        while (queue_.empty() && !shutdown_) {
            if (workAvailable_.wait_for(lock, kIdleRetire) == std::cv_status::timeout && queue_.empty() &&
                threads_ > coreThreads_) {
                timedOut = true;
                break;
            }
        }
        --idle_;
        if (shutdown_ || timedOut) {
            break;
        }
        Work work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            work();
        } catch (const std::exception& e) {
            log.Write("a work item failed: {}", e.what());
        } catch (...) {
            log.Write("a work item failed with an unknown exception");
        }
        work = nullptr;
        lock.lock();
    }
    --threads_;
    threadExited_.notify_all();
}

void WorkerPool::Shutdown(std::chrono::milliseconds grace) {
    std::deque<Work> dropped;
    std::unique_lock lock(mutex_);
    if (!shutdown_) {
        shutdown_ = true;
        dropped.swap(queue_);
        workAvailable_.notify_all();
    }
    threadExited_.wait_for(lock, grace, [this] { return threads_ == 0; });
    size_t busy = threads_;
    lock.unlock();
    if (!dropped.empty()) {
        log.Write("shutdown dropped {} queued work items", dropped.size());
    }
    if (busy > 0) {
        log.Write("{} worker threads still busy at shutdown", busy);
    }
}

bool WorkerPool::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ++idleWaiters_;
    // A thread between two items is not idle yet, nor one just started: each says so as it waits.
    const bool idle = becameIdle_.wait_for(lock, limit, [this] { return queue_.empty() && idle_ == threads_; });
    --idleWaiters_;
    return idle;
}

bool WaitForSharedPoolIdle(std::chrono::milliseconds limit) { return WorkerPool::Shared().WaitIdle(limit); }

size_t WorkerPool::ThreadCount() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

}  // namespace Rivulo::Platform
