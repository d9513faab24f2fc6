#pragma once

// Tells one connected peer, with "ut_pex" messages, about peers the torrent has newly learned.
// Stand-in until peer exchange sending is built: the mode creates one per peer that announced
// "ut_pex" (so the peer record shows it), and it keeps the peer weakly and sends nothing.
// Receiving other peers' exchange messages is the modes' work and is not part of this class.

#include <memory>

namespace Zelvano::Client {

class PeerId;

class PeerExchangeManager {
public:
    explicit PeerExchangeManager(const std::shared_ptr<PeerId>& id) : id_(id) {}

    PeerExchangeManager(const PeerExchangeManager&) = delete;
    PeerExchangeManager& operator=(const PeerExchangeManager&) = delete;

    // The peer to inform, while it lives.
    std::shared_ptr<PeerId> Id() const { return id_.lock(); }
    // Once only; nothing is sent after it.
    void Dispose() noexcept { disposed_ = true; }
    bool Disposed() const noexcept { return disposed_; }

private:
    std::weak_ptr<PeerId> id_;
    bool disposed_ = false;
};

}  // namespace Zelvano::Client
