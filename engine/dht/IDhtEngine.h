#pragma once

// The DHT engine as the client engine and the torrents see it. Searches and announces return at
// once; found peers arrive through PeersFound, raised on the DHT's own loop thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/Event.h"
#include "engine/metainfo/InfoHash.h"

namespace Zelvano::BEncoding {
class BEncodedList;
}

namespace Zelvano::Client {
class Peer;
}

namespace Zelvano {

enum class DhtState : int32_t {
    NotReady = 0,
    Initialising = 1,
    Ready = 2,
};

struct DhtStateChangedEventArgs {};

class PeersFoundEventArgs {
public:
    PeersFoundEventArgs(Zelvano::InfoHash infoHash, std::vector<std::shared_ptr<Client::Peer>> peers)
        : peers_(std::move(peers)), infoHash_(infoHash) {}

    const std::vector<std::shared_ptr<Client::Peer>>& Peers() const noexcept { return peers_; }
    const Zelvano::InfoHash& InfoHash() const noexcept { return infoHash_; }

private:
    std::vector<std::shared_ptr<Client::Peer>> peers_;
    Zelvano::InfoHash infoHash_;
};

class IDhtEngine {
public:
    using StateChangedEvent = Common::Event<IDhtEngine, DhtStateChangedEventArgs>;
    using PeersFoundEvent = Common::Event<IDhtEngine, PeersFoundEventArgs>;

    virtual ~IDhtEngine() = default;

    // Raised when State changes.
    virtual StateChangedEvent& StateChanged() = 0;
    virtual PeersFoundEvent& PeersFound() = 0;

    virtual DhtState State() const = 0;
    virtual bool Disposed() const = 0;
    virtual int32_t NodesCount() const = 0;

    virtual void Add(const BEncoding::BEncodedList& nodes) = 0;
    virtual void Announce(const Zelvano::InfoHash& infoHash, int32_t port) = 0;
    virtual void GetPeers(const Zelvano::InfoHash& infoHash) = 0;
    virtual std::vector<uint8_t> SaveNodes() = 0;
    virtual void Start() = 0;
    virtual void Start(const std::vector<uint8_t>& initialNodes) = 0;
    virtual void Stop() = 0;
    virtual void Dispose() = 0;
};

}  // namespace Zelvano
