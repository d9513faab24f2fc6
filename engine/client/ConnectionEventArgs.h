#pragma once

// The event records of the connection manager and the listeners: a peer about to be dialled or
// accepted (which a handler may ban), a message sent or received, and a connection a listener
// delivers.

#include <memory>

#include "engine/core/EventArgs.h"
#include "engine/core/TorrentState.h"
#include "engine/metainfo/InvalidOperationException.h"

namespace Zelvano::Client {

namespace Connections {
class IConnection;
}
namespace Messages {
class PeerMessage;
}

class AttemptConnectionEventArgs {
public:
    explicit AttemptConnectionEventArgs(std::shared_ptr<Client::Peer> peer) : peer_(std::move(peer)) {}

    // Handlers set it; they run one after another on the raising thread.
    bool BanPeer() const noexcept { return banPeer_; }
    void SetBanPeer(bool value) const noexcept { banPeer_ = value; }
    const std::shared_ptr<Client::Peer>& Peer() const noexcept { return peer_; }

private:
    mutable bool banPeer_ = false;
    std::shared_ptr<Client::Peer> peer_;
};

class PeerMessageEventArgs : public TorrentEventArgs {
public:
    PeerMessageEventArgs(std::shared_ptr<Client::TorrentManager> manager, std::shared_ptr<Messages::PeerMessage> message,
                         Common::Direction direction, std::shared_ptr<PeerId> id)
        : TorrentEventArgs(std::move(manager)), message_(std::move(message)), direction_(direction), id_(std::move(id)) {}

    const std::shared_ptr<Messages::PeerMessage>& Message() const noexcept { return message_; }
    Common::Direction Direction() const noexcept { return direction_; }
    const std::shared_ptr<PeerId>& ID() const noexcept { return id_; }

private:
    std::shared_ptr<Messages::PeerMessage> message_;
    Common::Direction direction_;
    std::shared_ptr<PeerId> id_;
};

class NewConnectionEventArgs : public TorrentEventArgs {
public:
    // InvalidOperationException "An outgoing connection must specify the torrent manager it
    // belongs to" for an outgoing connection without a manager.
    NewConnectionEventArgs(std::shared_ptr<Client::Peer> peer, std::shared_ptr<Connections::IConnection> connection,
                           std::shared_ptr<Client::TorrentManager> manager);

    const std::shared_ptr<Connections::IConnection>& Connection() const noexcept { return connection_; }
    const std::shared_ptr<Client::Peer>& Peer() const noexcept { return peer_; }

private:
    std::shared_ptr<Connections::IConnection> connection_;
    std::shared_ptr<Client::Peer> peer_;
};

}  // namespace Zelvano::Client
