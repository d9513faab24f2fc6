#pragma once

// Several limiters that one transfer must all pass: its torrent's cap, the engine's, the torrent's
// pause state and the disk's back-pressure. Members are asked in order; unlimited ones are skipped.
//
// UpdateChunks reaches the group's own limiters only: a nested group (the engine's, inside each
// torrent's) is updated by its owner, so a torrent's cap never lifts the engine's.
//
// Membership changes (registration) may race with TryProcess from completion threads: the member
// list is replaced, never changed in place, and replaced lists are kept until the group goes, so a
// reader never sees a list being freed. The group's memory grows by one small list per change.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/RateLimiter.h"

namespace Zelvano::Client {

class RateLimiterGroup final : public IRateLimiter {
public:
    RateLimiterGroup();
    ~RateLimiterGroup() override;

    RateLimiterGroup(const RateLimiterGroup&) = delete;
    RateLimiterGroup& operator=(const RateLimiterGroup&) = delete;

    // A null limiter is an argument-null error naming "limiter".
    void Add(std::shared_ptr<IRateLimiter> limiter);
    // Removes the first occurrence; a null limiter fails as for Add.
    void Remove(const std::shared_ptr<IRateLimiter>& limiter);

    // True when every member is unlimited (an empty group is).
    bool Unlimited() const override;
    // False at the first member that refuses; members that accepted keep the deduction.
    bool TryProcess(int64_t amount) override;
    void UpdateChunks(int64_t maxRate, int64_t actualRate) override;

    size_t Count() const;

private:
    using List = std::vector<std::shared_ptr<IRateLimiter>>;

    void Publish(std::unique_ptr<List> next);

    std::atomic<const List*> limiters_;
    std::mutex writeMutex_;
    std::vector<std::unique_ptr<List>> lists_;  // every list ever published, current last
};

}  // namespace Zelvano::Client
