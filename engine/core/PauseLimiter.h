#pragma once

// Blocks every transfer of a torrent while it is paused; inside a group it is skipped otherwise.

#include <cstdint>

#include "engine/core/RateLimiter.h"

namespace Zelvano::Client {

// What the pause limiter needs of a torrent. Called from completion threads as well as the engine
// loop, so it must be safe from any thread.
class IPausable {
public:
    virtual ~IPausable() = default;
    virtual bool IsPaused() const = 0;
};

class PauseLimiter final : public IRateLimiter {
public:
    // The torrent owns the limiter (through its groups) and outlives it.
    explicit PauseLimiter(const IPausable& manager) noexcept : manager_(manager) {}

    // Both answer "not paused".
    bool Unlimited() const override { return !manager_.IsPaused(); }
    bool TryProcess(int64_t) override { return !manager_.IsPaused(); }
    void UpdateChunks(int64_t, int64_t) override {}

private:
    const IPausable& manager_;
};

}  // namespace Zelvano::Client
