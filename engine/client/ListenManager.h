#pragma once

// Receives every connection the engine's listeners deliver. For an incoming one it checks the ban
// list and the network, runs the encryption check (which reads the peer's 68-byte handshake), finds
// the torrent by the handshake's info hash, lets the torrent's mode check the handshake and answers
// with the client's own; the connection manager finishes the acceptance. A connection dropped on the
// way leaves no trace in the torrents.
//
// The first checks run on the pool thread that delivered the connection; everything after the
// encryption check runs on the engine loop. The torrent list is read from the engine's locked
// snapshot. Incoming connections still on this road hold one of the connection manager's pending
// slots; with none free, a new one is closed at once.

#include <any>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "engine/client/ConnectionManager.h"
#include "engine/client/Listener.h"

namespace Zelvano::Common {
class IAsyncResult;
}

namespace Zelvano::Client {

class ClientEngine;

namespace Messages {
class PeerMessage;
namespace Standard {
class HandshakeMessage;
}
}  // namespace Messages

class ListenManager {
public:
    explicit ListenManager(ClientEngine& engine);
    // Shuts down.
    ~ListenManager();

    // Takes no connection any more: waits for deliveries and loop work that are running, and what
    // comes later drops its connection. The engine calls it before its own members go, which that
    // work reads. Not from loop work of this manager.
    void Shutdown();

    ListenManager(const ListenManager&) = delete;
    ListenManager& operator=(const ListenManager&) = delete;

    ClientEngine& Engine() const noexcept { return engine_; }

    void Register(std::shared_ptr<PeerListener> listener);
    void Unregister(const std::shared_ptr<PeerListener>& listener);
    void Dispose() {}

    std::vector<std::shared_ptr<PeerListener>> Listeners() const;

    // A delivered connection (a listener's ConnectionReceived).
    void ConnectionReceived(PeerListener& sender, const NewConnectionEventArgs& args);

private:
    using Slot = std::shared_ptr<ConnectionManager::IncomingSlot>;
    struct Guard {
        std::shared_mutex mutex;
        bool alive = true;  // under mutex; work runs holding it shared
    };
    // Runs work holding the guard shared while the manager is alive; false (nothing run) after
    // Shutdown.
    template <typename Work>
    static bool WhileAlive(const std::weak_ptr<Guard>& guard, Work&& work);

    void EndCheckEncryption(const std::shared_ptr<Common::IAsyncResult>& result, const Slot& slot);
    void OnPeerHandshakeReceived(bool succeeded, const std::shared_ptr<Messages::PeerMessage>& message,
                                 const std::shared_ptr<PeerId>& id, const Slot& slot);
    void HandleHandshake(const std::shared_ptr<PeerId>& id, Messages::Standard::HandshakeMessage& handshake,
                         const Slot& slot);
    static void Drop(const std::shared_ptr<PeerId>& id, const Slot& slot);

    ClientEngine& engine_;
    std::shared_ptr<Guard> guard_;
    mutable std::mutex listenersLock_;
    struct Registration {
        std::shared_ptr<PeerListener> listener;
        uint64_t token;
    };
    std::vector<Registration> listeners_;
};

}  // namespace Zelvano::Client
