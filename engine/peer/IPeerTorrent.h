#pragma once

// The torrent as its connected peers and their messages see it: the metainfo, the engine's
// settings, the current mode's message handling, the connection manager's send queue and the
// engine loop. The torrent manager implements it; tests use small fakes.

#include <functional>
#include <memory>
#include <optional>

#include "engine/metainfo/InfoHash.h"

namespace Zelvano::Common {
class Torrent;
}

namespace Zelvano::Client {

class EngineSettings;
class PeerId;

namespace Messages {
class PeerMessage;
}

class IPeerTorrent {
public:
    virtual ~IPeerTorrent() = default;

    // The metainfo, or null while it is unknown (a torrent started from a magnet link). Messages
    // are decoded on socket completion threads, so this is safe to call from any thread.
    virtual std::shared_ptr<const Common::Torrent> Torrent() const = 0;
    // The info hash that keys an encrypted connection to the torrent's peers, known also before the
    // metainfo (safe from any thread). Absent: the torrent cannot take part in stream encryption.
    virtual std::optional<Zelvano::InfoHash> TorrentInfoHash() const { return std::nullopt; }
    // The settings of the engine the torrent runs in (safe from any thread).
    virtual const Client::EngineSettings& EngineSettings() const = 0;

    // Hands a decoded message of one of the torrent's peers to its current mode. On the loop.
    virtual void HandleMessage(PeerId& id, Messages::PeerMessage& message) = 0;
    // Sends the peer's queued messages in order until the queue is empty (the connection manager's
    // ProcessQueue). On the loop.
    virtual void ProcessQueue(PeerId& id) = 0;
    // Runs the work on the engine loop and waits until it has run; on the loop thread itself it runs
    // at once. A failure of the work reaches the caller.
    virtual void QueueWait(const std::function<void()>& work) = 0;
};

}  // namespace Zelvano::Client
