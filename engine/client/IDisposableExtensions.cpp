/*
 * Counts the owners of a shared object in the atomic counter inside it; the release that takes the
 * count from 1 to 0 also disposes the object.
 */
#include "engine/client/IDisposableExtensions.h"

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Common {

struct RefCountAccess {
    static std::atomic<int32_t>& Of(SharedDisposable& d) noexcept { return d.refCount_; }
};

namespace IDisposableExtensions {

void Retain(SharedDisposable* key) {
    if (key == nullptr) {
        throw ArgumentNullException("key");
    }
    RefCountAccess::Of(*key).fetch_add(1, std::memory_order_acq_rel);
}

void Release(SharedDisposable* key) {
    if (key == nullptr) {
        throw ArgumentNullException("key");
    }
    auto& count = RefCountAccess::Of(*key);
    int32_t current = count.load(std::memory_order_acquire);
    // A failed exchange reloads current, so the next round works with the fresh count: 2 becomes 1
    // and returns, 1 becomes 0 and disposes.
    while (current > 0) {
        if (count.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
            if (current == 1) {
                key->Dispose();
            }
            return;
        }
    }
    key->Dispose();  // never retained
}

}  // namespace IDisposableExtensions

}  // namespace Zelvano::Common
