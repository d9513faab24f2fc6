#pragma once

// The source's operation queue: state changes and requests for data become small operation objects that
// run later on the standard work queue, one at a time and in the order they were queued.

#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/media/Async.h"
#include "platform/media/Descriptors.h"
#include "platform/media/PropVariant.h"

namespace Velmora {

using namespace Rivulo::Platform::Media;

enum class OperationType : std::uint32_t {
    Open = 0,
    Start = 1,
    Pause = 2,
    Stop = 3,
    SetRate = 4,
    RequestData = 5,
    EndOfStream = 6,
};

class SourceOp : public virtual IUnknown {
public:
    explicit SourceOp(OperationType type) : Type(type) {}

    static HRESULT CreateStartOp(IMFPresentationDescriptor* descriptor, bool seek, SourceOp** out);
    static HRESULT CreateOpenOp(IMFAsyncResult* result, SourceOp** out);
    static HRESULT CreateSetRateOp(float rate, SourceOp** out);

    const OperationType Type;
    PropVariant Data;
    // Open: the caller-side result. Start: the descriptor and whether it is a seek. SetRate: the rate.
    Ref<IMFAsyncResult> Result;
    Ref<IMFPresentationDescriptor> Descriptor;
    bool Seek = false;
    float Rate = 1.0f;

protected:
    ~SourceOp() override = default;
};

// Calls a member function (of the parent or of its base Class) when the platform invokes it; holds the
// parent while posted.
template <typename Parent, typename Class = Parent>
class AsyncCallback final : public IMFAsyncCallback {
public:
    using Method = HRESULT (Class::*)(IMFAsyncResult*);
    AsyncCallback(Parent* parent, Method method) : parent_(parent), method_(method) {}
    HRESULT GetParameters(std::uint32_t*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override {
        return (static_cast<Class*>(parent_.Get())->*method_)(result);
    }

private:
    Ref<Parent> parent_;
    Method method_;
};

// Base of the owner (the media source). Every queue access happens under the owner's main lock.
template <typename Owner, typename Op>
class OpQueue {
public:
    HRESULT QueueOperation(Op* op) {
        if (op == nullptr) {
            return E_POINTER;
        }
        std::lock_guard guard(lock_);
        queue_.emplace_back(op);
        return ProcessQueue();
    }

    HRESULT ProcessQueue() {
        std::lock_guard guard(lock_);
        if (queue_.empty()) {
            return S_OK;
        }
        Ref<IMFAsyncCallback> callback(
            new AsyncCallback<Owner, OpQueue>(static_cast<Owner*>(this), &OpQueue::ProcessQueueAsync));
        return MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback.Get(), nullptr);
    }

    HRESULT ProcessQueueAsync(IMFAsyncResult*) {
        Ref<Op> op;
        {
            std::lock_guard guard(lock_);
            if (queue_.empty()) {
                return S_OK;
            }
            op = queue_.front();
            HRESULT hr = ValidateOperation(op.Get());
            if (FAILED(hr)) {
                return hr;  // stays at the front; the operation in progress reposts when it ends
            }
            queue_.pop_front();
        }
        return DispatchOperation(op.Get());
    }

    std::size_t QueuedOperations() {
        std::lock_guard guard(lock_);
        return queue_.size();
    }

protected:
    explicit OpQueue(std::recursive_mutex& lock) : lock_(lock) {}
    virtual ~OpQueue() = default;
    virtual HRESULT DispatchOperation(Op* op) = 0;
    virtual HRESULT ValidateOperation(Op* op) = 0;

private:
    std::recursive_mutex& lock_;
    std::deque<Ref<Op>> queue_;
};

}  // namespace Velmora
