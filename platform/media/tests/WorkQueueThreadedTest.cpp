/*
 * Tests that work items and async results reach their callbacks on the work queue. A load test
 * posts items from several threads and counts the runs of each one; a second test follows a status
 * and an object through a single callback. Callbacks run on other threads, so the tests wait on a
 * condition variable before they read results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/Async.h"

namespace Rivulo::Platform::Media {
namespace {

// Serves as a work item's state object and tells the callback which item it is running.
class Tally final : public IUnknown {
public:
    explicit Tally(int index) : index(index) {}
    const int index;
};

// Counts each item's runs, and wakes the test when all have run.
class Counter final : public IMFAsyncCallback {
public:
    explicit Counter(int total) : runs_(total), left_(total) {}
    HRESULT GetParameters(std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override {
        // The result keeps ownership of the state; this pointer is borrowed for the length of the
        // call.
        auto* tally = dynamic_cast<Tally*>(result->GetStateNoAddRef());
        runs_[tally->index].fetch_add(1);
        // fetch_sub returns the value before the subtraction, so 1 marks the last item, and one
        // thread alone sees it.
        if (left_.fetch_sub(1) == 1) {
            // Setting the flag under the mutex keeps the wake-up from falling between the waiter's
            // check and its sleep.
            std::lock_guard lock(mutex_);
            done_ = true;
            wake_.notify_all();
        }
        return S_OK;
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return done_; });
    }
    int Runs(int index) const { return runs_[index].load(); }

private:
    std::vector<std::atomic<int>> runs_;
    std::atomic<int> left_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
};

TEST(WorkQueueThreadedTest, TenThousandItemsFromEightThreadsRunOnceEach) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1250;
    auto counter = MakeRef<Counter>(kThreads * kPerThread);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Gives each item its own index from 0 to 9999: thread 2 at i = 5 posts 2 * 1250 +
                // 5 = 2505. The local reference ends with the pass, so the queued item must hold
                // its own.
                auto tally = MakeRef<Tally>(t * kPerThread + i);
                if (FAILED(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, counter.Get(), tally.Get()))) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(failures.load(), 0);
    // The posting threads have ended, but their items may still be running.
    counter->Wait();
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        // A total alone could hide one item that ran twice and another that did not run.
        ASSERT_EQ(counter->Runs(i), 1) << i;
    }
    EXPECT_GE(MFWorkQueueThreadCount(), 2u);
}

class Echo final : public IMFAsyncCallback {
public:
    HRESULT GetParameters(std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override {
        // Held while all the fields are written, so the test sees them together once done is true.
        std::lock_guard lock(mutex_);
        status = result->GetStatus();
        Ref<IUnknown> object;
        hasObject = SUCCEEDED(result->GetObject(object.Put()));
        done = true;
        wake.notify_all();
        return S_OK;
    }
    std::mutex mutex_;
    std::condition_variable wake;
    bool done = false;
    bool hasObject = false;
    HRESULT status = S_OK;
};

TEST(WorkQueueThreadedTest, InvokeCallbackCarriesStatusAndObject) {
    auto echo = MakeRef<Echo>();
    auto object = MakeRef<Tally>(0);
    Ref<IMFAsyncResult> result;
    ASSERT_EQ(MFCreateAsyncResult(object.Get(), echo.Get(), nullptr, result.Put()), S_OK);
    // The status must be set before the result is handed to the queue, as the callback may run at
    // once.
    result->SetStatus(MF_E_END_OF_STREAM);
    ASSERT_EQ(MFInvokeCallback(result.Get()), S_OK);
    std::unique_lock lock(echo->mutex_);
    echo->wake.wait(lock, [&] { return echo->done; });
    EXPECT_EQ(echo->status, MF_E_END_OF_STREAM);
    EXPECT_TRUE(echo->hasObject);
    lock.unlock();

    Ref<IMFAsyncResult> empty;
    MFCreateAsyncResult(nullptr, nullptr, nullptr, empty.Put());
    // A result created without a callback has nothing to invoke.
    EXPECT_EQ(MFInvokeCallback(empty.Get()), E_POINTER);
    EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, nullptr, nullptr), E_POINTER);
}

}  // namespace
}  // namespace Rivulo::Platform::Media
