#pragma once

// Stand-in for the engine's connection manager until the connection layer is built: it opens no
// connection and sends nothing. The engine core calls these members already.

#include <cstdint>
#include <string>

namespace Zelvano::Client {

class ClientEngine;
class PeerId;
class TorrentManager;

class ConnectionManager {
public:
    explicit ConnectionManager(ClientEngine& engine) : engine_(engine) {}

    ClientEngine& Engine() const noexcept { return engine_; }

    // Opens new outgoing connections: none yet.
    void TryConnect() {}
    // Sends the peer's queued messages: nothing is sent yet.
    void ProcessQueue(PeerId&) {}
    void CancelPendingConnects(TorrentManager&) {}
    void CleanupSocket(PeerId&, const std::string& /*message*/) {}
    bool IsNetworkAvailable() const noexcept { return true; }

    int32_t HalfOpenConnections() const noexcept { return 0; }
    int32_t OpenConnections() const noexcept { return 0; }

private:
    ClientEngine& engine_;
};

}  // namespace Zelvano::Client
