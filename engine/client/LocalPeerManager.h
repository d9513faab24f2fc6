#pragma once

// Stand-ins for local peer discovery until it is built: the listener only keeps its status and
// the manager counts the torrents it was asked to announce. Neither touches the network, so an
// engine in a test never sends a multicast; the engine's options switch them off altogether.

#include <atomic>
#include <cstdint>

#include "engine/client/Listener.h"

namespace Zelvano::Client {

class ClientEngine;
class TorrentManager;

class LocalPeerListener final : public Listener {
public:
    explicit LocalPeerListener(ClientEngine& engine) : Listener(EndPoint("0.0.0.0", 6771)), engine_(engine) {}

    void Start() override { RaiseStatusChanged(Common::ListenerStatus::Listening); }
    void Stop() override { RaiseStatusChanged(Common::ListenerStatus::NotListening); }

    ClientEngine& Engine() const noexcept { return engine_; }

private:
    ClientEngine& engine_;
};

class LocalPeerManager {
public:
    void Broadcast(TorrentManager&) { broadcasts_.fetch_add(1); }
    void Dispose() {}

    int32_t Broadcasts() const noexcept { return broadcasts_.load(); }

private:
    std::atomic<int32_t> broadcasts_{0};
};

}  // namespace Zelvano::Client
