#pragma once

// Holds transfers to about 1 KiB a second while the disk write queue is full, so the network
// cannot outrun the disk; unlimited otherwise.

#include <cstdint>

#include "engine/core/RateLimiter.h"

namespace Zelvano::Client {

// What the limiter needs of the disk manager: its queued writes (buffered plus waiting). Read on
// the engine loop while the disk loop changes it, so it must be safe from any thread.
class IDiskWriteQueue {
public:
    virtual ~IDiskWriteQueue() = default;
    virtual int64_t QueuedWrites() const = 0;
};

class DiskWriterLimiter final : public IRateLimiter {
public:
    // The queue length from which transfers are held back.
    static constexpr int64_t MaxQueuedWrites = 512;

    // The disk manager outlives the limiter.
    explicit DiskWriterLimiter(const IDiskWriteQueue& manager,
                               Rivulo::Platform::IClock& clock = Rivulo::Platform::SystemClock::Instance())
        : manager_(manager), internalLimiter_(clock) {}

    bool Unlimited() const override { return internalLimiter_.Unlimited(); }
    bool TryProcess(int64_t amount) override { return internalLimiter_.TryProcess(amount); }
    // maxRate is ignored: the budget follows the disk queue.
    void UpdateChunks(int64_t /*maxRate*/, int64_t actualRate) override {
        if (manager_.QueuedWrites() < MaxQueuedWrites) {
            internalLimiter_.UpdateChunks(0, 0);
        } else {
            internalLimiter_.UpdateChunks(1024, actualRate);
        }
    }

private:
    const IDiskWriteQueue& manager_;
    RateLimiter internalLimiter_;
};

}  // namespace Zelvano::Client
