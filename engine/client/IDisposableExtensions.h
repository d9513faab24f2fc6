#pragma once

// Reference-counted disposal of objects that several owners share (open file streams, flush
// semaphores): each owner retains the object and releases it when done; the last release disposes
// it. The count lives in the object itself, and disposal runs outside any lock.

#include <atomic>
#include <cstdint>
#include <memory>

namespace Zelvano::Common {

class IDisposable {
public:
    virtual ~IDisposable() = default;
    virtual void Dispose() = 0;
};

// A disposable that can be shared through IDisposableExtensions.
class SharedDisposable : public IDisposable {
public:
    int32_t RefCount() const noexcept { return refCount_.load(std::memory_order_acquire); }

private:
    friend struct RefCountAccess;
    std::atomic<int32_t> refCount_{0};
};

namespace IDisposableExtensions {

// Adds one owner. Null is an argument-null error naming "key".
void Retain(SharedDisposable* key);
// Drops one owner and disposes the object when that was the last one; an object that was never
// retained (count 0) is disposed at once. Null fails as for Retain.
void Release(SharedDisposable* key);

inline void Retain(const std::shared_ptr<SharedDisposable>& key) { Retain(key.get()); }
inline void Release(const std::shared_ptr<SharedDisposable>& key) { Release(key.get()); }

}  // namespace IDisposableExtensions

}  // namespace Zelvano::Common
