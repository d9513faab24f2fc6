#pragma once

// Tells one connected peer, with a "ut_pex" message once a period (a minute by default), about the
// peers its torrent has newly learned: at most MAX_PEERS a message, oldest first, an empty message
// when there is nothing new. Peers found before the manager existed are never reported.
//
// The torrent's mode creates one per peer that offered "ut_pex" (metadata known, not private); the
// connection manager disposes it when the connection is cleaned up. It reaches the peer and the
// torrent only through its view.
//
// Threads: everything runs on the engine loop (PeerFound, the timeout, Dispose). The repeating
// timeout holds the manager weakly and ends at its first run after Dispose, or once the manager is
// gone; a manager whose peer has gone disposes itself there. At most MaxWaitingPeers wait to be
// reported; a peer found while that many wait is not listed (the oldest are the ones sent first).
// Receiving other peers' exchange messages is the modes' work, not this class's.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "engine/peer/IPeerExchangeView.h"

namespace Zelvano::Client {

class PeerExchangeManager : public std::enable_shared_from_this<PeerExchangeManager> {
    struct Key {};

public:
    // The most peers one message reports, added and dropped together.
    static constexpr size_t MAX_PEERS = 50;
    // The most peers waiting to be reported.
    static constexpr size_t MaxWaitingPeers = 1000;

    // Subscribes to PeerFound and starts the timeout (on the loop). ArgumentNullException ("view").
    static std::shared_ptr<PeerExchangeManager> Create(std::unique_ptr<IPeerExchangeView> view);

    PeerExchangeManager(Key, std::unique_ptr<IPeerExchangeView> view);
    ~PeerExchangeManager();
    PeerExchangeManager(const PeerExchangeManager&) = delete;
    PeerExchangeManager& operator=(const PeerExchangeManager&) = delete;

    // Appends the peer to the waiting list (unless it is full or the manager is disposed).
    void OnAdd(const std::shared_ptr<Client::Peer>& peer);
    // Sends one message unless peer exchange is off, the torrent is private or the peer offers no
    // "ut_pex" now (the waiting list is kept then).
    void OnTick();
    // Once only: no more peers are listed and no message is sent; the timeout ends at its next run.
    void Dispose();
    bool Disposed() const noexcept { return disposed_; }

    size_t WaitingPeers() const noexcept { return addedPeers_.size(); }
    IPeerExchangeView& View() const noexcept { return *view_; }

    // The flag byte of an added peer: 0x01 when it may connect encrypted, 0x02 when it seeds.
    static uint8_t Flags(const Client::Peer& peer) noexcept;

private:
    void Start();

    std::unique_ptr<IPeerExchangeView> view_;
    std::deque<std::shared_ptr<Client::Peer>> addedPeers_;
    std::deque<std::shared_ptr<Client::Peer>> droppedPeers_;  // nothing in the engine drops peers yet
    bool disposed_ = false;
    uint64_t peerFoundToken_ = 0;
};

}  // namespace Zelvano::Client
