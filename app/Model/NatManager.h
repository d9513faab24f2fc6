#pragma once

// The port mapper of the listen port. For now it records the port to map and whether mapping runs.

#include <atomic>
#include <cstdint>

namespace Rivulo::Model {

class NatManager {
public:
    explicit NatManager(int32_t port) : port_(port) {}

    int32_t Port() const noexcept { return port_.load(); }
    void SetPort(int32_t port) noexcept { port_.store(port); }
    bool IsStarted() const noexcept { return started_.load(); }
    void Start() noexcept { started_.store(true); }
    void Stop() noexcept { started_.store(false); }

private:
    std::atomic<int32_t> port_;
    std::atomic<bool> started_{false};
};

}  // namespace Rivulo::Model
