#pragma once

// First-in first-out pools of reusable objects. An object given back is reset (Initialise) before
// it can be handed out again. Cache is for one thread at a time; SynchronizedCache puts every
// operation under the inner pool's lock.

#include <concepts>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Common {

class ICacheable {
public:
    virtual ~ICacheable() = default;
    // Back to the empty state.
    virtual void Initialise() = 0;
};

template <class T>
class ICache {
public:
    virtual ~ICache() = default;
    virtual size_t Count() = 0;
    virtual std::unique_ptr<T> Dequeue() = 0;
    virtual void Enqueue(std::unique_ptr<T> instance) = 0;

    // The lock a SynchronizedCache takes around this pool: one per pool, however many wrappers.
    std::mutex& SyncRoot() noexcept { return syncRoot_; }

private:
    std::mutex syncRoot_;
};

template <class T>
class SynchronizedCache;

template <class T>
    requires std::derived_from<T, ICacheable> && std::default_initializable<T>
class Cache final : public ICache<T> {
public:
    // With autoCreate, Dequeue on an empty pool makes a new object instead of giving null.
    explicit Cache(bool autoCreate) noexcept : autoCreate_(autoCreate) {}

    size_t Count() override { return cache_.size(); }

    std::unique_ptr<T> Dequeue() override {
        if (!cache_.empty()) {
            std::unique_ptr<T> instance = std::move(cache_.front());
            cache_.pop_front();
            return instance;
        }
        return autoCreate_ ? std::make_unique<T>() : nullptr;
    }

    // ArgumentNullException ("instance") for a null object.
    void Enqueue(std::unique_ptr<T> instance) override {
        if (!instance) {
            throw ArgumentNullException("instance");
        }
        instance->Initialise();
        cache_.push_back(std::move(instance));
    }

    // A synchronised view of this pool; this pool must outlive it.
    SynchronizedCache<T> Synchronize() { return SynchronizedCache<T>(this); }

private:
    bool autoCreate_;
    std::deque<std::unique_ptr<T>> cache_;
};

template <class T>
class SynchronizedCache final : public ICache<T> {
public:
    // Wraps the pool without owning it; ArgumentNullException ("cache") for null.
    explicit SynchronizedCache(ICache<T>* cache) : cache_(cache) {
        if (cache == nullptr) {
            throw ArgumentNullException("cache");
        }
    }

    size_t Count() override {
        std::lock_guard lock(cache_->SyncRoot());
        return cache_->Count();
    }

    std::unique_ptr<T> Dequeue() override {
        std::lock_guard lock(cache_->SyncRoot());
        return cache_->Dequeue();
    }

    void Enqueue(std::unique_ptr<T> instance) override {
        std::lock_guard lock(cache_->SyncRoot());
        cache_->Enqueue(std::move(instance));
    }

private:
    ICache<T>* cache_;
};

}  // namespace Zelvano::Common
