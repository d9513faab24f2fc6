#pragma once

// A torrent's mode: the object whose class is the torrent's state. It decides what the torrent does
// on each logic tick and with new peers, whether it may connect, be hash-checked or take part in
// the queue. Modes are switched only through TorrentManager::SetMode and run on the engine loop.
// A mode is held by shared pointer: work that is still under way keeps the mode it started in.
//
// The peer-message dispatch and the opening messages to a new peer belong to the peer modes; until
// they exist the base ignores messages and sends nothing to a new peer.

#include <cstdint>
#include <memory>

#include "engine/client/TorrentState.h"

namespace Zelvano::Client {

class Peer;
class PeerId;
class TorrentManager;

namespace Messages {
class PeerMessage;
}

class Mode : public std::enable_shared_from_this<Mode> {
public:
    // Gives the torrent a new choke manager.
    explicit Mode(TorrentManager& manager);
    virtual ~Mode() = default;

    Mode(const Mode&) = delete;
    Mode& operator=(const Mode&) = delete;

    TorrentManager& Manager() const noexcept { return manager_; }

    bool CanAcceptConnections() const noexcept { return canAcceptConnections_; }
    void SetCanAcceptConnections(bool value) noexcept { canAcceptConnections_ = value; }

    virtual Common::TorrentState State() const = 0;
    virtual bool ShouldConnect(const Peer& peer);
    bool ShouldConnect(const PeerId& id);
    virtual bool CanHashCheck() const { return false; }
    virtual bool Movable() const { return true; }

    virtual void HandleMessage(PeerId& id, Messages::PeerMessage& message);
    virtual void HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction direction);
    virtual void HandlePeerDisconnected(const std::shared_ptr<PeerId>& id);

    // The engine's logic tick, every 500 ms with the engine's tick count (even once a second).
    virtual void Tick(int32_t counter);

    // On even ticks: the torrent's traffic monitor and its limiters.
    void UpdateMonitor(int32_t counter);

protected:
    // Closes the connection of every connected peer, in list order.
    void CloseConnections();

private:
    TorrentManager& manager_;
    bool canAcceptConnections_ = true;
};

}  // namespace Zelvano::Client
