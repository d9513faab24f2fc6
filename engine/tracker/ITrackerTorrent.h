#pragma once

// The torrent as its trackers see it: the engine it runs in (clock, network, settings, peer id),
// its state and counters for an announce, and where the peers a tracker returned go. The torrent
// manager implements it; tests use small fakes.
//
// Every member is called on the engine loop.

#include <memory>
#include <string>
#include <vector>

#include "engine/core/ConnectionMonitor.h"
#include "engine/core/EngineSettings.h"
#include "engine/core/TorrentState.h"
#include "engine/core/peers/Peer.h"
#include "engine/metainfo/BitField.h"
#include "platform/core/Clock.h"

namespace Zelvano::Common {
class Torrent;
}

namespace Zelvano::Client::Tracker {

class Tracker;
class TrackerManager;

class ITrackerTorrent {
public:
    virtual ~ITrackerTorrent() = default;

    // Still registered with an engine; the engine members below are only asked then.
    virtual bool IsRegistered() const = 0;
    // The engine's clock (the system clock once unregistered).
    virtual const Rivulo::Platform::IClock& Clock() const = 0;
    // The engine's connection manager has a network to announce on.
    virtual bool IsNetworkAvailable() const = 0;
    virtual const Client::EngineSettings& EngineSettings() const = 0;
    // The engine's own peer id.
    virtual std::string LocalPeerId() const = 0;

    virtual Common::TorrentState State() const = 0;
    // Null while the metainfo is unknown.
    virtual std::shared_ptr<const Common::Torrent> Torrent() const = 0;
    virtual Common::BitField GetBitfield() const = 0;
    virtual const ConnectionMonitor& Monitor() const = 0;

    // The peers of a successful announce: the busy list is forgotten, the peers are added and
    // PeersFound is raised for that tracker.
    virtual void AddTrackerPeers(const std::vector<std::shared_ptr<Peer>>& peers,
                                 const std::shared_ptr<Tracker>& tracker) = 0;
    // The torrent's own tracker manager, which the trackers' completions are handed back to.
    virtual Zelvano::Client::Tracker::TrackerManager& TrackerManager() = 0;
};

}  // namespace Zelvano::Client::Tracker
