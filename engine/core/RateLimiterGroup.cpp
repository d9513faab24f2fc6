/*
 * Combines limiters into one by asking each member in turn, over a member list that readers use
 * without a lock. Add and Remove copy the current list under writeMutex_, change the copy and
 * publish its pointer. A reader loads the pointer once per call, so it works on one consistent
 * membership even if a change lands meanwhile.
 */
#include "engine/core/RateLimiterGroup.h"

#include <algorithm>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Client {

// Publishes an empty list at once, so readers can dereference the pointer without a null check.
RateLimiterGroup::RateLimiterGroup() {
    auto empty = std::make_unique<List>();
    limiters_.store(empty.get(), std::memory_order_release);
    lists_.push_back(std::move(empty));
}

RateLimiterGroup::~RateLimiterGroup() = default;

void RateLimiterGroup::Publish(std::unique_ptr<List> next) {
    // The release store pairs with the readers' acquire load: whoever sees the new pointer sees
    // the list filled.
    limiters_.store(next.get(), std::memory_order_release);
    lists_.push_back(std::move(next));
}

void RateLimiterGroup::Add(std::shared_ptr<IRateLimiter> limiter) {
    if (!limiter) {
        throw ArgumentNullException("limiter");
    }
    // A group holding itself would recurse without end in Unlimited and TryProcess.
    if (limiter.get() == this) {
        throw ArgumentException("A group cannot contain itself", "limiter");
    }
    std::lock_guard lock(writeMutex_);
    // Relaxed is enough here because writeMutex_ already orders the writers among themselves.
    auto next = std::make_unique<List>(*limiters_.load(std::memory_order_relaxed));
    next->push_back(std::move(limiter));
    Publish(std::move(next));
}

void RateLimiterGroup::Remove(const std::shared_ptr<IRateLimiter>& limiter) {
    if (!limiter) {
        throw ArgumentNullException("limiter");
    }
    std::lock_guard lock(writeMutex_);
    const List& current = *limiters_.load(std::memory_order_relaxed);
    auto it = std::find(current.begin(), current.end(), limiter);
    if (it == current.end()) {
        return;
    }
    auto next = std::make_unique<List>(current);
    // The iterator belongs to the old list, so its offset is applied to the copy.
    next->erase(next->begin() + (it - current.begin()));
    Publish(std::move(next));
}

bool RateLimiterGroup::Unlimited() const {
    const List& list = *limiters_.load(std::memory_order_acquire);
    return std::all_of(list.begin(), list.end(), [](const auto& l) { return l->Unlimited(); });
}

bool RateLimiterGroup::TryProcess(int64_t amount) {
    const List& list = *limiters_.load(std::memory_order_acquire);
    for (const auto& limiter : list) {
        if (limiter->Unlimited()) {
            continue;
        }
        // Order matters for the budgets: with members holding 500 and 100 bytes, a request for 200
        // leaves the first at 300 and is refused by the second.
        if (!limiter->TryProcess(amount)) {
            return false;
        }
    }
    return true;
}

void RateLimiterGroup::UpdateChunks(int64_t maxRate, int64_t actualRate) {
    const List& list = *limiters_.load(std::memory_order_acquire);
    for (const auto& limiter : list) {
        if (dynamic_cast<const RateLimiterGroup*>(limiter.get()) != nullptr) {
            continue;  // updated by its owner
        }
        limiter->UpdateChunks(maxRate, actualRate);
    }
}

size_t RateLimiterGroup::Count() const { return limiters_.load(std::memory_order_acquire)->size(); }

}  // namespace Zelvano::Client
