/*
 * Runs callbacks on a shared pool of threads and provides the result object that travels with each
 * one. The queueing functions all end in MFPutWorkItemEx, which checks for a callback and hands a
 * counted reference to the pool. A pool thread takes the oldest result, invokes its callback
 * without holding the pool's mutex, then drops the reference. An exit handler stops the pool,
 * after which new work is refused.
 */
#include "platform/media/Async.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/MediaLog.h"

namespace Rivulo::Platform::Media {

IMFAsyncCallback::~IMFAsyncCallback() = default;
IMFAsyncResult::~IMFAsyncResult() = default;

namespace {

// The three references are fixed at construction, so they are read without a lock. The status can
// change while other threads read it, hence the atomic.
class AsyncResult final : public IMFAsyncResult {
public:
    AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
        : object_(object), callback_(callback), state_(state) {}

    HRESULT GetState(IUnknown** state) override { return state_.CopyTo(state); }
    HRESULT GetStatus() override { return status_.load(std::memory_order_acquire); }
    HRESULT SetStatus(HRESULT status) override {
        // Pairs with the acquire load in GetStatus: a thread that reads this status also sees what
        // was written before it was set.
        status_.store(status, std::memory_order_release);
        return S_OK;
    }
    HRESULT GetObject(IUnknown** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (!object_) {
            return E_FAIL;
        }
        return object_.CopyTo(object);
    }
    IUnknown* GetStateNoAddRef() override { return state_.Get(); }
    IMFAsyncCallback* GetCallbackNoAddRef() override { return callback_.Get(); }

private:
    Ref<IUnknown> object_;
    Ref<IMFAsyncCallback> callback_;
    Ref<IUnknown> state_;
    std::atomic<HRESULT> status_{S_OK};
};

// The process's work queue: a fixed pool of threads over one FIFO.
class WorkPool {
public:
    static WorkPool& Instance() {
        // Never deleted: a late call during exit still finds a stopped pool.
        static WorkPool* pool = [] {
            auto* p = new WorkPool();
            // Instance is already initialised when the handler runs, so the nested call only
            // fetches the pool.
            std::atexit([] { Instance().Stop(); });
            return p;
        }();
        return *pool;
    }

    // Takes ownership of the result. Run does not check for a null callback, so callers must do so
    // first.
    HRESULT Put(Ref<IMFAsyncResult> result) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) {
                return MF_E_SHUTDOWN;
            }
            // Stop also empties threads_, but the check above keeps a stopped pool from starting
            // again.
            if (threads_.empty()) {
                Start();
            }
            items_.push_back(std::move(result));
        }
        wake_.notify_one();
        return S_OK;
    }

    unsigned ThreadCount() const noexcept { return count_; }

private:
    // hardware_concurrency may return 0 when unknown, which becomes 2 threads; 16 becomes 8.
    WorkPool() : count_(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)) {}

    // Called with mutex_ held. New threads wait for it in Run until Put has added its item.
    void Start() {
        threads_.reserve(count_);
        for (unsigned i = 0; i < count_; ++i) {
            threads_.emplace_back([this] { Run(); });
        }
    }

    void Run() {
        for (;;) {
            // Scoped to one pass, so the reference is dropped before the thread waits again and
            // outside the lock.
            Ref<IMFAsyncResult> item;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopped_ || !items_.empty(); });
                // Tested before the queue, so items left at shutdown are not started.
                if (stopped_) {
                    return;
                }
                item = std::move(items_.front());
                items_.pop_front();
            }
            IMFAsyncCallback* callback = item->GetCallbackNoAddRef();
            // No lock is held here, so the callback can queue more work.
            HRESULT hr = callback->Invoke(item.Get());
            if (FAILED(hr)) {
                MediaLog("media", "work item callback failed: {}", HResultName(hr));
            }
        }
    }

    // Waits for running callbacks to return. Items taken into dropped are released at the end,
    // after the joins and outside the lock.
    void Stop() {
        std::deque<Ref<IMFAsyncResult>> dropped;
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            dropped.swap(items_);
            threads.swap(threads_);
        }
        wake_.notify_all();
        for (auto& t : threads) {
            // If a callback itself calls exit, this runs on a pool thread, which cannot join
            // itself.
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();
            } else {
                t.join();
            }
        }
    }

    const unsigned count_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Ref<IMFAsyncResult>> items_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
};

}  // namespace

HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state, IMFAsyncResult** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    return MakeRef<AsyncResult>(object, callback, state).CopyTo(out);
}

HRESULT MFInvokeCallback(IMFAsyncResult* result) {
    return MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD, result);
}

HRESULT MFPutWorkItemEx(std::uint32_t /*queue*/, IMFAsyncResult* result) {
    if (result == nullptr || result->GetCallbackNoAddRef() == nullptr) {
        return E_POINTER;
    }
    return WorkPool::Instance().Put(Ref<IMFAsyncResult>(result));
}

HRESULT MFPutWorkItem(std::uint32_t queue, IMFAsyncCallback* callback, IUnknown* state) {
    if (callback == nullptr) {
        return E_POINTER;
    }
    Ref<IMFAsyncResult> result;
    // With no object given, GetObject on this result answers E_FAIL.
    HRESULT hr = MFCreateAsyncResult(nullptr, callback, state, result.Put());
    if (FAILED(hr)) {
        return hr;
    }
    return MFPutWorkItemEx(queue, result.Get());
}

unsigned MFWorkQueueThreadCount() noexcept {
    // Creates the pool if needed but starts no threads; the count is fixed at construction.
    return WorkPool::Instance().ThreadCount();
}

}  // namespace Rivulo::Platform::Media
