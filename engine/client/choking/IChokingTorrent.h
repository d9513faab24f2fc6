#pragma once

// The torrent as the choke manager and the inactive-peer manager see it: its peers, settings and
// traffic, whether it is complete or seeding, its count of unchoked peers, and the two operations
// they start elsewhere (topping up a peer's block requests, ending a connection). The torrent
// manager provides it; tests use a fake. Everything is called on the engine loop.

#include <cstdint>
#include <string>

namespace Zelvano::Client {

class ConnectionMonitor;
class PeerId;
class PeerManager;
class TorrentSettings;

class IChokingTorrent {
public:
    virtual ~IChokingTorrent() = default;

    // ConnectedPeers (in their order) and AvailablePeers.
    virtual PeerManager& Peers() = 0;
    virtual const TorrentSettings& Settings() const = 0;
    // The torrent's summed traffic (DownloadSpeed, UploadSpeed).
    virtual const ConnectionMonitor& Monitor() const = 0;
    virtual bool Complete() const = 0;
    // The torrent's state is Seeding.
    virtual bool IsSeeding() const = 0;
    // Peers the client does not choke.
    virtual int32_t UploadingTo() const = 0;
    virtual void SetUploadingTo(int32_t value) = 0;

    // The piece manager queues block requests to the peer up to its pipelining depth.
    virtual void AddPieceRequests(PeerId& id) = 0;
    // The connection manager ends the connection with the reason; it may do so later on the loop
    // (the peer is held by shared pointer, so it can keep it alive until then).
    virtual void CleanupSocket(PeerId& id, const std::string& reason) = 0;
};

}  // namespace Zelvano::Client
