/*
 * Exercises the media event queue across threads, through both ways of taking events: the blocking
 * or polling GetEvent, and the BeginGetEvent callback completed by EndGetEvent. The tests use
 * promises and futures rather than sleeps to line threads up. Between them they check order of
 * delivery, the limit of one pending request, and that Shutdown ends either kind of wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/Events.h"

namespace Rivulo::Platform::Media {
namespace {

// Collects what a BeginGetEvent callback sees.
class Collector final : public IMFAsyncCallback {
public:
    explicit Collector(IMFMediaEventQueue* queue) : queue_(queue) {}
    HRESULT GetParameters(std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    // Completes the request and passes the outcome to the test thread. On failure there is no
    // event, so the type stays MEUnknown. The promise can be set once, so a collector serves a
    // single request.
    HRESULT Invoke(IMFAsyncResult* result) override {
        Ref<IMFMediaEvent> event;
        HRESULT hr = queue_->EndGetEvent(result, event.Put());
        MediaEventType type = MEUnknown;
        if (event) event->GetType(&type);
        promise_.set_value({hr, type});
        return S_OK;
    }
    // May be called once for each collector, since a promise gives out one future.
    std::future<std::pair<HRESULT, MediaEventType>> Future() { return promise_.get_future(); }

private:
    Ref<IMFMediaEventQueue> queue_;
    std::promise<std::pair<HRESULT, MediaEventType>> promise_;
};

Ref<IMFMediaEventQueue> NewQueue() {
    Ref<IMFMediaEventQueue> queue;
    EXPECT_EQ(MFCreateEventQueue(queue.Put()), S_OK);
    return queue;
}

TEST(EventQueueThreadedTest, ShutdownFreesABlockedGetEvent) {
    auto queue = NewQueue();
    std::promise<void> entered;
    auto waiter = std::async(std::launch::async, [&] {
        Ref<IMFMediaEvent> event;
        // Signalled before the call, because a thread blocked in GetEvent could no longer do it.
        entered.set_value();
        return queue->GetEvent(0, event.Put());
    });
    entered.get_future().wait();
    // Whether the waiter is already inside GetEvent or not, Shutdown ends its wait.
    ASSERT_EQ(queue->Shutdown(), S_OK);
    EXPECT_EQ(waiter.get(), MF_E_SHUTDOWN);
    Ref<IMFMediaEvent> event;
    // After Shutdown even a polling call reports the shutdown, not an empty queue.
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->QueueEventParamVar(MEError, GUID_NULL, E_FAIL, nullptr), MF_E_SHUTDOWN);
}

TEST(EventQueueThreadedTest, EventsArriveInOrderAcrossThreads) {
    auto queue = NewQueue();
    Ref<IMFMediaEvent> event;
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_NO_EVENTS_AVAILABLE);
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) {
            PropVariant value = PropVariant::FromInt64(i);
            queue->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &value);
        }
    });
    for (int i = 0; i < 100; ++i) {
        // Without the no-wait flag the call blocks until the producer has queued something, so the
        // two threads need no other coordination.
        ASSERT_EQ(queue->GetEvent(0, event.Put()), S_OK);
        PropVariant value;
        event->GetValue(&value);
        ASSERT_EQ(value.Int64(), i);
    }
    producer.join();
}

TEST(EventQueueThreadedTest, BeginGetEventDeliversOnTheWorkQueueAndShutdownEndsIt) {
    auto queue = NewQueue();
    auto first = MakeRef<Collector>(queue.Get());
    auto firstResult = first->Future();
    ASSERT_EQ(queue->BeginGetEvent(first.Get(), nullptr), S_OK);
    // One request may be outstanding at a time, even for the same callback.
    EXPECT_EQ(queue->BeginGetEvent(first.Get(), nullptr), MF_E_MULTIPLE_BEGIN);
    ASSERT_EQ(queue->QueueEventParamUnk(MESourceStarted, GUID_NULL, S_OK, nullptr), S_OK);
    // Waits until the callback has run. The first request is then complete, which is why the next
    // BeginGetEvent is accepted.
    auto [hr, type] = firstResult.get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(type, MESourceStarted);

    auto second = MakeRef<Collector>(queue.Get());
    auto secondResult = second->Future();
    ASSERT_EQ(queue->BeginGetEvent(second.Get(), nullptr), S_OK);
    queue->Shutdown();
    // No event was queued, so it is Shutdown that completes this request.
    EXPECT_EQ(secondResult.get().first, MF_E_SHUTDOWN);
}

}  // namespace
}  // namespace Rivulo::Platform::Media
