#pragma once

// A torrent's peers: the live connections, the records being connected to, those connected, the
// candidates for an outgoing connect (tried from the front), those set aside and those that failed
// too often.
//
// The records of AvailablePeers, ActivePeers, BannedPeers and BusyPeers share one index by host,
// kept up to date by the lists themselves: Contains is one look-up and a scan of that host's
// records. AvailablePeers holds at most MaxAvailablePeers (EngineSettings' default until the
// torrent sets the engine's setting, as it adds peers);
// beyond it the record heard of longest ago (the front) makes room. Used on the engine loop only.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/client/peers/PeerRecords.h"
#include "engine/core/EngineSettings.h"
#include "engine/core/peers/Peer.h"
#include "engine/metainfo/ZelvanoCollection.h"
#include "engine/peer/PeerId.h"

namespace Zelvano::Client {

class PeerManager {
    // Before the lists that point at it.
    PeerHostIndex known_;

public:
    PeerManager();
    PeerManager(const PeerManager&) = delete;
    PeerManager& operator=(const PeerManager&) = delete;

    Common::ZelvanoCollection<std::shared_ptr<PeerId>> ConnectedPeers;
    PeerRecords ConnectingToPeers;
    PeerRecords ActivePeers{&known_};
    PeerRecords AvailablePeers{&known_};
    PeerRecords BannedPeers{&known_};
    PeerRecords BusyPeers{&known_};

    int32_t Available() const noexcept { return AvailablePeers.Count(); }

    size_t MaxAvailablePeers() const noexcept { return AvailablePeers.MaxCount(); }
    // At least 1.
    void SetMaxAvailablePeers(size_t value) { AvailablePeers.SetMaxCount(value == 0 ? 1 : value); }

    // The records of AvailablePeers, ActivePeers, BannedPeers and BusyPeers, in that order (not the
    // connections, nor the records being connected to), as they are now.
    std::vector<std::shared_ptr<Client::Peer>> AllPeers() const;
    // The given peer equals (by its own equality) a record of AllPeers.
    bool Contains(const Client::Peer& peer) const { return known_.Contains(peer); }
    // Empties the four lists of AllPeers; live connections and connects in progress stay.
    void ClearAll();
};

}  // namespace Zelvano::Client
