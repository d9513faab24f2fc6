#pragma once

// The DHT engine in use while none is registered: every operation does nothing and no event is
// ever raised.

#include "engine/dht/IDhtEngine.h"

namespace Zelvano::Client {

class NullDhtEngine final : public IDhtEngine {
public:
    StateChangedEvent& StateChanged() override { return stateChanged_; }
    PeersFoundEvent& PeersFound() override { return peersFound_; }

    DhtState State() const override { return DhtState::NotReady; }
    bool Disposed() const override { return false; }
    int32_t NodesCount() const override { return 0; }

    void Add(const BEncoding::BEncodedList&) override {}
    void Announce(const Zelvano::InfoHash&, int32_t) override {}
    void GetPeers(const Zelvano::InfoHash&) override {}
    std::vector<uint8_t> SaveNodes() override { return {}; }
    void Start() override {}
    void Start(const std::vector<uint8_t>&) override {}
    void Stop() override {}
    void Dispose() override {}

private:
    StateChangedEvent stateChanged_;
    PeersFoundEvent peersFound_;
};

}  // namespace Zelvano::Client
