#pragma once

// The engine's pool of byte arrays in four classes: 256, 2048 and 16416 bytes (a 16 KiB block and
// room for a message header), and larger ones of any size. Borrowers hold a Buffer: a move-only
// handle that goes back to the pool that made it when it is freed or destroyed, and only once.
// A handle shows the count that was asked for, never the array's spare capacity, and every array
// leaves the pool zeroed, so one borrower's bytes never reach another's disk write or peer.
//
// Any thread may borrow and return; each class has its own lock. A pool must outlive its buffers.
// Arrays of the larger class are kept by size, at most MaxPooledMassiveBuffers of them and
// MaxPooledMassiveBytes in all; one given back beyond either bound is freed.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>

namespace Zelvano::Client {

enum class BufferType : int32_t {
    SmallMessageBuffer = 0,
    MediumMessageBuffer = 1,
    LargeMessageBuffer = 2,
    MassiveBuffer = 3,
};

class BufferManager;

class Buffer {
public:
    // The empty marker: holds no array.
    Buffer() noexcept = default;
    Buffer(Buffer&& other) noexcept;
    // Gives back the array this handle held before taking the other's.
    Buffer& operator=(Buffer&& other) noexcept;
    ~Buffer();

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    bool IsEmpty() const noexcept { return data_ == nullptr; }

    uint8_t* Data() noexcept { return data_; }
    const uint8_t* Data() const noexcept { return data_; }
    // The count that was asked for.
    size_t Size() const noexcept { return size_; }
    std::span<uint8_t> Span() noexcept { return {data_, size_}; }
    std::span<const uint8_t> Span() const noexcept { return {data_, size_}; }
    uint8_t& operator[](size_t index) noexcept { return data_[index]; }
    const uint8_t& operator[](size_t index) const noexcept { return data_[index]; }
    uint8_t* begin() noexcept { return data_; }
    uint8_t* end() noexcept { return data_ + size_; }
    const uint8_t* begin() const noexcept { return data_; }
    const uint8_t* end() const noexcept { return data_ + size_; }

private:
    friend class BufferManager;
    void GiveBack() noexcept;

    BufferManager* pool_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

class BufferManager {
public:
    static constexpr int32_t SmallMessageBufferSize = 256;
    static constexpr int32_t MediumMessageBufferSize = 2048;
    static constexpr int32_t LargeMessageBufferSize = 16416;
    static constexpr size_t MaxPooledMassiveBuffers = 16;
    static constexpr size_t MaxPooledMassiveBytes = size_t{32} << 20;

    // Fills the pools with 4 large, 4 medium and 4 small arrays.
    BufferManager();
    ~BufferManager();

    BufferManager(const BufferManager&) = delete;
    BufferManager& operator=(const BufferManager&) = delete;

    // The process's pool (never destroyed).
    static BufferManager& Shared();

    static BufferType GetBufferTypeByCapacity(int64_t capacity) noexcept;

    // Puts an array of at least minCapacity bytes into the slot, which then shows minCapacity
    // bytes. A slot that still holds an array is TorrentException "The old Buffer should have
    // been recovered before getting a new buffer"; a negative count is an out-of-range error
    // naming "minCapacity".
    void GetBuffer(Buffer& slot, int64_t minCapacity);
    // An array of the class into the slot, showing the whole class size.
    void GetBuffer(Buffer& slot, BufferType type);
    Buffer GetBuffer(int64_t minCapacity);

    // Gives the slot's array back and leaves the slot empty; an empty slot is left alone. A buffer
    // from another pool is an argument error naming "buffer".
    void FreeBuffer(Buffer& slot);

    // Adds `number` arrays of the class size to the class pool; the massive class is an argument
    // error "Unsupported BufferType detected".
    void AllocateBuffers(int32_t number, BufferType type);

    // Arrays waiting in the class pool. An unknown class is TorrentException "Unknown buffer type".
    size_t Count(BufferType type) const;

private:
    friend class Buffer;

    struct Block {
        std::unique_ptr<uint8_t[]> data;
        size_t capacity = 0;
    };
    struct Queue {
        mutable std::mutex mutex;
        std::deque<Block> blocks;
    };

    Queue& GetQueueByType(BufferType type);
    const Queue& GetQueueByType(BufferType type) const;
    static size_t ClassSize(BufferType type) noexcept;
    void AllocateLocked(Queue& queue, int32_t number, BufferType type);
    void Return(uint8_t* data, size_t size, size_t capacity) noexcept;

    Queue largeMessageBuffers_;
    Queue mediumMessageBuffers_;
    Queue smallMessageBuffers_;
    Queue massiveBuffers_;  // its mutex guards the two below; its deque stays empty
    std::multimap<size_t, std::unique_ptr<uint8_t[]>> massiveBySize_;
    size_t massiveBytes_ = 0;
};

}  // namespace Zelvano::Client
