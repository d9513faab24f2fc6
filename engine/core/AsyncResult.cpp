/*
 * Keeps the state of one asynchronous operation behind a mutex and finishes it in a fixed order:
 * store the outcome, signal the wait handle, run the callback. The last two happen with the mutex
 * free, so a callback may query the result without a deadlock.
 */
#include "engine/core/AsyncResult.h"

#include <utility>

namespace Zelvano::Common {

AsyncResult::AsyncResult(AsyncCallback callback, std::any asyncState, WaitHandle::Clock& clock)
    : asyncState_(std::move(asyncState)),
      callback_(std::move(callback)),
      waitHandle_(std::make_shared<ManualResetEvent>(false, clock)) {}

bool AsyncResult::CompletedSynchronously() const {
    std::lock_guard lock(mutex_);
    return completedSynchronously_;
}

void AsyncResult::SetCompletedSynchronously(bool value) {
    std::lock_guard lock(mutex_);
    completedSynchronously_ = value;
}

bool AsyncResult::IsCompleted() const {
    std::lock_guard lock(mutex_);
    return isCompleted_;
}

// Setting this to true by hand makes a later Complete return early, with no signal and no
// callback.
void AsyncResult::SetIsCompleted(bool value) {
    std::lock_guard lock(mutex_);
    isCompleted_ = value;
}

std::exception_ptr AsyncResult::SavedException() const {
    std::lock_guard lock(mutex_);
    return storedException_;
}

void AsyncResult::SetSavedException(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    storedException_ = std::move(failure);
}

void AsyncResult::Complete() {
    std::exception_ptr saved;
    {
        std::lock_guard lock(mutex_);
        // Copied out first because the other overload takes the same non-recursive mutex.
        saved = storedException_;
    }
    Complete(std::move(saved));
}

void AsyncResult::Complete(std::exception_ptr failure) {
    {
        std::lock_guard lock(mutex_);
        if (isCompleted_) {
            return;
        }
        storedException_ = std::move(failure);
        completedSynchronously_ = false;
        isCompleted_ = true;
    }
    // The flags are already set, so a woken waiter sees the finished state.
    waitHandle_->Set();
    if (callback_) {
        std::shared_ptr<IAsyncResult> self = weak_from_this().lock();
        if (!self) {
            // Not owned by a shared pointer: hand out a pointer that owns nothing.
            self = std::shared_ptr<IAsyncResult>(std::shared_ptr<void>(), this);
        }
        callback_(self);
    }
}

}  // namespace Zelvano::Common
