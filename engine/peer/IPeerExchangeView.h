#pragma once

// What a peer exchange manager sees of its connected peer and that peer's torrent: the torrent's
// PeerFound event, its "EnablePeerExchange" setting and privacy, the peer's "ut_pex" id and send
// queue, and the engine loop's repeating timeouts. engine/client implements it over the connected
// peer and the torrent manager (holding both weakly); tests wrap or replace it.
//
// Everything is called on the engine loop, except the destructor of a manager that was never
// disposed, which may run anywhere and only removes its PeerFound handler.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace Zelvano::Client {

class Peer;

namespace Messages {
class PeerMessage;
}

class IPeerExchangeView {
public:
    using PeerFoundHandler = std::function<void(const std::shared_ptr<Client::Peer>& peer)>;
    // True asks for another run one period later.
    using TimeoutTask = std::function<bool()>;

    virtual ~IPeerExchangeView() = default;

    // False once the connected peer, its connection or its torrent is gone.
    virtual bool PeerAlive() const = 0;
    // The torrent's PeerFound event (raised on the loop for every peer newly added to its list).
    virtual uint64_t AddPeerFound(PeerFoundHandler handler) = 0;
    virtual void RemovePeerFound(uint64_t token) = 0;
    // The torrent's setting, read at each tick.
    virtual bool EnablePeerExchange() const = 0;
    // The metadata is known and says the torrent is private.
    virtual bool IsPrivate() const = 0;
    // The id the peer gave "ut_pex" in its latest extended handshake; 0 when it offers none.
    virtual uint8_t PeerExchangeId() const = 0;
    // Appends to the peer's send queue (nothing when the peer is gone).
    virtual void Enqueue(std::shared_ptr<Messages::PeerMessage> message) = 0;
    // How often the peer is told.
    virtual std::chrono::milliseconds Interval() const = 0;
    // A repeating timeout on the engine loop; the first run comes one span from now.
    virtual void QueueTimeout(std::chrono::milliseconds span, TimeoutTask task) = 0;
};

}  // namespace Zelvano::Client
