/*
 * Carries media events from the code that raises them to a consumer, which is either a thread
 * blocked in GetEvent or a callback registered with BeginGetEvent. Events wait in a deque; for a
 * callback, the front one is wrapped in an async result as its object, and EndGetEvent takes it
 * out again. One mutex guards the deque, the registration, the waiter count and the shutdown flag,
 * and it is released before a callback is invoked.
 */
#include "platform/media/Events.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace Rivulo::Platform::Media {

IMFMediaEvent::~IMFMediaEvent() = default;
IMFMediaEventGenerator::~IMFMediaEventGenerator() = default;
IMFMediaEventQueue::~IMFMediaEventQueue() = default;

namespace {

class MediaEvent final : public AttributesImpl<IMFMediaEvent> {
public:
    MediaEvent(MediaEventType type, const Guid& extendedType, HRESULT status, const PropVariant* value)
        : type_(type), extendedType_(extendedType), status_(status) {
        // A null value leaves value_ default-constructed. No field changes after construction, so
        // the getters need no lock.
        if (value != nullptr) {
            value_ = *value;
        }
    }
    HRESULT GetType(MediaEventType* type) override {
        if (type == nullptr) {
            return E_POINTER;
        }
        *type = type_;
        return S_OK;
    }
    HRESULT GetExtendedType(Guid* extendedType) override {
        if (extendedType == nullptr) {
            return E_POINTER;
        }
        *extendedType = extendedType_;
        return S_OK;
    }
    // The return code tells only whether the call worked: an event raised with E_FAIL still gives
    // S_OK here, with E_FAIL written to status.
    HRESULT GetStatus(HRESULT* status) override {
        if (status == nullptr) {
            return E_POINTER;
        }
        *status = status_;
        return S_OK;
    }
    HRESULT GetValue(PropVariant* value) override {
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = value_;
        return S_OK;
    }

private:
    const MediaEventType type_;
    const Guid extendedType_;
    const HRESULT status_;
    PropVariant value_;
};

class EventQueue final : public IMFMediaEventQueue {
public:
    HRESULT GetEvent(std::uint32_t flags, IMFMediaEvent** event) override {
        if (event == nullptr) {
            return E_POINTER;
        }
        *event = nullptr;
        std::unique_lock lock(mutex_);
        if (shutdown_) {
            return MF_E_SHUTDOWN;
        }
        if (pending_) {
            return MF_E_MULTIPLE_BEGIN;
        }
        if (events_.empty() && (flags & MF_EVENT_FLAG_NO_WAIT) != 0) {
            return MF_E_NO_EVENTS_AVAILABLE;
        }
        // QueueEvent reads this count to choose between waking a thread and serving the callback.
        // The wait gives up the mutex while it sleeps, and its predicate is tested again after a
        // spurious wake-up or when another caller took the event first.
        ++waiters_;
        changed_.wait(lock, [&] { return shutdown_ || !events_.empty(); });
        --waiters_;
        if (shutdown_) {
            return MF_E_SHUTDOWN;
        }
        *event = events_.front().Detach();
        events_.pop_front();
        return S_OK;
    }

    HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
        if (callback == nullptr) {
            return E_POINTER;
        }
        Ref<IMFAsyncResult> result;
        HRESULT hr = MFCreateAsyncResult(nullptr, callback, state, result.Put());
        if (FAILED(hr)) {
            return hr;
        }
        std::unique_lock lock(mutex_);
        if (shutdown_) {
            return MF_E_SHUTDOWN;
        }
        if (pending_) {
            return MF_E_MULTIPLE_BEGIN;
        }
        // An event may already be queued. DeliverLocked then hands it over at once; otherwise the
        // registration stays until QueueEvent or Shutdown uses it.
        pending_ = result;
        return DeliverLocked(lock);
    }

    HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
        if (result == nullptr || event == nullptr) {
            return E_POINTER;
        }
        *event = nullptr;
        // Works from the result alone, so no lock is taken. The MF_E_SHUTDOWN that Shutdown stores
        // in a pending result reaches the callback through this check.
        HRESULT status = result->GetStatus();
        if (FAILED(status)) {
            return status;
        }
        Ref<IUnknown> object;
        if (FAILED(result->GetObject(object.Put()))) {
            return E_INVALIDARG;
        }
        return QueryInterface<IMFMediaEvent>(object.Get(), event);
    }

    HRESULT QueueEvent(IMFMediaEvent* event) override {
        if (event == nullptr) {
            return E_POINTER;
        }
        std::unique_lock lock(mutex_);
        if (shutdown_) {
            return MF_E_SHUTDOWN;
        }
        events_.emplace_back(event);
        // A blocked thread comes before a registered callback: the event stays in the deque for it
        // and pending_ is left as it is.
        if (waiters_ > 0) {
            changed_.notify_one();
            return S_OK;
        }
        return DeliverLocked(lock);
    }

    HRESULT QueueEventParamVar(MediaEventType type, const Guid& extendedType, HRESULT status,
                               const PropVariant* value) override {
        Ref<IMFMediaEvent> event;
        HRESULT hr = MFCreateMediaEvent(type, extendedType, status, value, event.Put());
        return FAILED(hr) ? hr : QueueEvent(event.Get());
    }

    HRESULT QueueEventParamUnk(MediaEventType type, const Guid& extendedType, HRESULT status,
                               IUnknown* value) override {
        PropVariant v;
        if (value != nullptr) {
            v = PropVariant::FromUnknown(value);
        }
        return QueueEventParamVar(type, extendedType, status, &v);
    }

    HRESULT Shutdown() override {
        // Declared outside the locked block so that the events are released with mutex_ free;
        // dropping a last reference can run the destructors of whatever the event holds.
        std::deque<Ref<IMFMediaEvent>> dropped;
        Ref<IMFAsyncResult> pending;
        {
            std::lock_guard lock(mutex_);
            // A repeated call stops here, so a pending callback is told of the shutdown once.
            if (shutdown_) {
                return S_OK;
            }
            shutdown_ = true;
            dropped.swap(events_);
            pending = std::move(pending_);
        }
        changed_.notify_all();
        if (pending) {
            pending->SetStatus(MF_E_SHUTDOWN);
            MFInvokeCallback(pending.Get());
        }
        return S_OK;
    }

private:
    // Hands the front event to a pending callback, if both are there. Unlocks.
    HRESULT DeliverLocked(std::unique_lock<std::mutex>& lock) {
        if (!pending_ || events_.empty()) {
            return S_OK;
        }
        // Event and registration are taken out together under the lock, so no other call can
        // deliver either of them again. Once pending_ is empty, a new BeginGetEvent is accepted.
        Ref<IMFMediaEvent> event = std::move(events_.front());
        events_.pop_front();
        Ref<IMFAsyncResult> pending = std::move(pending_);
        lock.unlock();
        // The event travels as the result's object.
        Ref<IMFAsyncResult> delivery;
        // The pending result was created without an object, so a second one is made with the event
        // and the same callback and state. The NoAddRef getters lend their pointers, and the local
        // pending keeps them valid during this call.
        HRESULT hr = MFCreateAsyncResult(event.Get(), pending->GetCallbackNoAddRef(), pending->GetStateNoAddRef(),
                                         delivery.Put());
        if (SUCCEEDED(hr)) {
            hr = MFInvokeCallback(delivery.Get());
        }
        return hr;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Ref<IMFMediaEvent>> events_;
    Ref<IMFAsyncResult> pending_;
    // Threads now inside the wait in GetEvent; changed only with mutex_ held.
    int waiters_ = 0;
    bool shutdown_ = false;
};

}  // namespace

HRESULT MFCreateEventQueue(IMFMediaEventQueue** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    return MakeRef<EventQueue>().CopyTo(out);
}

HRESULT MFCreateMediaEvent(MediaEventType type, const Guid& extendedType, HRESULT status, const PropVariant* value,
                           IMFMediaEvent** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    return MakeRef<MediaEvent>(type, extendedType, status, value).CopyTo(out);
}

}  // namespace Rivulo::Platform::Media
