#pragma once

// The completion object of the engine's callback-style operations: begin an operation with a
// completion callback and a caller state, later end it with this object. Only the first completion
// takes effect, also when two threads complete at once; the callback runs on the completing thread.
//
// Make results with std::make_shared: the callback receives a shared pointer to the result, which
// it may keep (a loop's Wrap does, to run the callback later).

#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/core/WaitHandle.h"

namespace Zelvano::Common {

class IAsyncResult {
public:
    virtual ~IAsyncResult() = default;

    virtual const std::any& AsyncState() const = 0;
    virtual std::shared_ptr<WaitHandle> AsyncWaitHandle() const = 0;
    virtual bool CompletedSynchronously() const = 0;
    virtual bool IsCompleted() const = 0;
};

using AsyncCallback = std::function<void(const std::shared_ptr<IAsyncResult>& result)>;

class AsyncResult : public IAsyncResult, public std::enable_shared_from_this<AsyncResult> {
public:
    AsyncResult(AsyncCallback callback, std::any asyncState,
                WaitHandle::Clock& clock = Rivulo::Platform::SystemClock::Instance());

    const std::any& AsyncState() const override { return asyncState_; }
    const AsyncCallback& Callback() const noexcept { return callback_; }
    std::shared_ptr<WaitHandle> AsyncWaitHandle() const override { return waitHandle_; }

    bool CompletedSynchronously() const override;
    void SetCompletedSynchronously(bool value);
    bool IsCompleted() const override;
    void SetIsCompleted(bool value);
    std::exception_ptr SavedException() const;
    void SetSavedException(std::exception_ptr failure);

    // Completes with the failure already saved (none: success).
    void Complete();
    // The first completion stores its failure (null: success), signals the wait handle, then calls
    // the callback; later ones do nothing.
    void Complete(std::exception_ptr failure);

private:
    const std::any asyncState_;
    const AsyncCallback callback_;
    mutable std::mutex mutex_;
    bool completedSynchronously_ = false;
    bool isCompleted_ = false;
    std::exception_ptr storedException_;
    const std::shared_ptr<ManualResetEvent> waitHandle_;
};

}  // namespace Zelvano::Common
