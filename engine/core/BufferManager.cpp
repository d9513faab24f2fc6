/*
 * Lends out byte arrays through move-only handles and takes them back for reuse. A request is
 * sorted into a class by its capacity; the three fixed classes use a queue each, and larger arrays
 * sit in a map ordered by size. The handle owns the array while it is out, and its destructor, a
 * move assignment or FreeBuffer leads to Return, which zeroes the bytes and pools or frees the
 * array. Each class is guarded by its own mutex.
 */
#include "engine/core/BufferManager.h"

#include <cstring>
#include <utility>

#include "engine/metainfo/Exceptions.h"
#include "engine/metainfo/TorrentException.h"

namespace Zelvano::Client {

// Emptying the source is what keeps the array from being returned twice, since both handles run
// their destructor.
Buffer::Buffer(Buffer&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    // Without this check a self-move would give the array back and leave the handle empty.
    if (this != &other) {
        GiveBack();
        pool_ = std::exchange(other.pool_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

Buffer::~Buffer() { GiveBack(); }

void Buffer::GiveBack() noexcept {
    if (data_ == nullptr) {
        return;
    }
    // Clears data_ in the same step that hands the array over, so a second call stops at the check
    // above. Size and capacity must still hold their values here, as Return needs both.
    pool_->Return(std::exchange(data_, nullptr), size_, capacity_);
    pool_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

BufferManager::BufferManager() {
    AllocateBuffers(4, BufferType::LargeMessageBuffer);
    AllocateBuffers(4, BufferType::MediumMessageBuffer);
    AllocateBuffers(4, BufferType::SmallMessageBuffer);
}

BufferManager::~BufferManager() = default;

BufferManager& BufferManager::Shared() {
    // Never destroyed: buffers may be given back while statics are torn down.
    static BufferManager* pool = new BufferManager();
    return *pool;
}

// The limits are inclusive: 256 is small, 257 medium, 16416 large and 16417 massive. Negative
// values would count as small, so GetBuffer refuses them beforehand.
BufferType BufferManager::GetBufferTypeByCapacity(int64_t capacity) noexcept {
    if (capacity <= SmallMessageBufferSize) {
        return BufferType::SmallMessageBuffer;
    }
    if (capacity <= MediumMessageBufferSize) {
        return BufferType::MediumMessageBuffer;
    }
    if (capacity <= LargeMessageBufferSize) {
        return BufferType::LargeMessageBuffer;
    }
    return BufferType::MassiveBuffer;
}

size_t BufferManager::ClassSize(BufferType type) noexcept {
    switch (type) {
        case BufferType::SmallMessageBuffer:
            return SmallMessageBufferSize;
        case BufferType::MediumMessageBuffer:
            return MediumMessageBufferSize;
        case BufferType::LargeMessageBuffer:
            return LargeMessageBufferSize;
        case BufferType::MassiveBuffer:
            break;
    }
    return 0;
}

BufferManager::Queue& BufferManager::GetQueueByType(BufferType type) {
    return const_cast<Queue&>(std::as_const(*this).GetQueueByType(type));
}

const BufferManager::Queue& BufferManager::GetQueueByType(BufferType type) const {
    switch (type) {
        case BufferType::SmallMessageBuffer:
            return smallMessageBuffers_;
        case BufferType::MediumMessageBuffer:
            return mediumMessageBuffers_;
        case BufferType::LargeMessageBuffer:
            return largeMessageBuffers_;
        case BufferType::MassiveBuffer:
            return massiveBuffers_;
    }
    throw TorrentException("Unknown buffer type");
}

static void CheckEmpty(const Buffer& slot) {
    if (!slot.IsEmpty()) {
        throw TorrentException("The old Buffer should have been recovered before getting a new buffer");
    }
}

void BufferManager::GetBuffer(Buffer& slot, int64_t minCapacity) {
    CheckEmpty(slot);
    if (minCapacity < 0) {
        throw ArgumentOutOfRangeException("minCapacity");
    }
    const BufferType type = GetBufferTypeByCapacity(minCapacity);
    if (type != BufferType::MassiveBuffer) {
        GetBuffer(slot, type);
        // Narrows the view to what was asked for: a request for 300 bytes gets a 2048-byte array
        // but shows 300. The capacity stays 2048, so the array finds its way back to the medium
        // class.
        slot.size_ = static_cast<size_t>(minCapacity);
        return;
    }

    const auto wanted = static_cast<size_t>(minCapacity);
    Block block;
    {
        // The smallest pooled array that is large enough.
        std::lock_guard lock(massiveBuffers_.mutex);
        // With arrays of 20000 and 50000 bytes pooled, a request for 30000 takes the 50000 one;
        // the handle shows 30000 and keeps the true capacity.
        auto it = massiveBySize_.lower_bound(wanted);
        if (it != massiveBySize_.end()) {
            block.capacity = it->first;
            block.data = std::move(it->second);
            massiveBytes_ -= it->first;
            massiveBySize_.erase(it);
        }
    }
    if (!block.data) {
        // Allocated after the lock is released, so other threads are not held up while a large
        // array is cleared.
        block.data = std::make_unique<uint8_t[]>(wanted);  // zeroed
        block.capacity = wanted;
    }
    slot.pool_ = this;
    slot.capacity_ = block.capacity;
    slot.size_ = wanted;
    slot.data_ = block.data.release();
}

void BufferManager::GetBuffer(Buffer& slot, BufferType type) {
    CheckEmpty(slot);
    Queue& queue = GetQueueByType(type);
    Block block;
    {
        std::lock_guard lock(queue.mutex);
        // The massive queue stays empty, so asking for that class by type ends in the
        // ArgumentException of AllocateLocked.
        if (queue.blocks.empty()) {
            AllocateLocked(queue, 5, type);
        }
        block = std::move(queue.blocks.front());
        queue.blocks.pop_front();
    }
    slot.pool_ = this;
    slot.capacity_ = block.capacity;
    slot.size_ = block.capacity;
    // From here the handle is the owner. The release comes last, after the steps that can throw.
    slot.data_ = block.data.release();
}

Buffer BufferManager::GetBuffer(int64_t minCapacity) {
    Buffer buffer;
    GetBuffer(buffer, minCapacity);
    return buffer;
}

void BufferManager::FreeBuffer(Buffer& slot) {
    if (slot.IsEmpty()) {
        return;
    }
    if (slot.pool_ != this) {
        throw ArgumentException("The buffer does not belong to this pool", "buffer");
    }
    slot.GiveBack();
}

void BufferManager::AllocateBuffers(int32_t number, BufferType type) {
    Queue& queue = GetQueueByType(type);
    std::lock_guard lock(queue.mutex);
    AllocateLocked(queue, number, type);
}

// The caller must hold the queue's mutex. GetBuffer refills while holding it, so it calls this
// method and not AllocateBuffers, which would lock the mutex again.
void BufferManager::AllocateLocked(Queue& queue, int32_t number, BufferType type) {
    if (type == BufferType::MassiveBuffer) {
        throw ArgumentException("Unsupported BufferType detected");
    }
    const size_t size = ClassSize(type);
    for (int32_t i = 0; i < number; ++i) {
        queue.blocks.push_back(Block{std::make_unique<uint8_t[]>(size), size});
    }
}

size_t BufferManager::Count(BufferType type) const {
    const Queue& queue = GetQueueByType(type);
    std::lock_guard lock(queue.mutex);
    return &queue == &massiveBuffers_ ? massiveBySize_.size() : queue.blocks.size();
}

void BufferManager::Return(uint8_t* data, size_t size, size_t capacity) noexcept {
    // Arrays rest zeroed: the borrower could only write the bytes it was shown.
    std::memset(data, 0, size);
    // Takes ownership at once, so each way out of this method either pools the array or frees it.
    Block block{std::unique_ptr<uint8_t[]>(data), capacity};
    // Chosen by capacity and not by the shown size, so an array goes back to the class it was made
    // for.
    Queue& queue = GetQueueByType(GetBufferTypeByCapacity(static_cast<int64_t>(capacity)));
    try {
        std::lock_guard lock(queue.mutex);
        if (&queue == &massiveBuffers_) {
            // The byte limit is 33554432, so a single array larger than that is never pooled, even
            // when the pool is empty.
            if (massiveBySize_.size() >= MaxPooledMassiveBuffers || massiveBytes_ + capacity > MaxPooledMassiveBytes) {
                return;  // the pool is full: the block frees the array
            }
            massiveBySize_.emplace(capacity, std::move(block.data));
            // Counted only after the insert succeeded; if emplace throws, the total still matches
            // the map.
            massiveBytes_ += capacity;
        } else {
            // The array just used is the one still in the cache: hand it out first.
            queue.blocks.push_front(std::move(block));
        }
    } catch (...) {
        // Out of memory for the queue: the array is freed instead of pooled.
    }
}

}  // namespace Zelvano::Client
