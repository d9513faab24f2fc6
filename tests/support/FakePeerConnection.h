#pragma once

// A peer connection that only answers its address and counts its disposals, for tests of the
// engine's peer bookkeeping.

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/core/peers/IPeerConnection.h"

namespace Rivulo::Testing {

class FakePeerConnection : public Zelvano::Client::IPeerConnection {
public:
    explicit FakePeerConnection(std::vector<uint8_t> address = {127, 0, 0, 1}) : address_(std::move(address)) {}
    std::vector<uint8_t> AddressBytes() const override { return address_; }
    void Dispose() override { ++disposals; }

    std::atomic<int> disposals{0};

private:
    std::vector<uint8_t> address_;
};

}  // namespace Rivulo::Testing
