#pragma once

// A torrent's peers: the live connections, the records being connected to, those connected, the
// candidates for an outgoing connect (tried from the front), those set aside and those that failed
// too often.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/peers/Peer.h"
#include "engine/peer/PeerId.h"
#include "engine/metainfo/ZelvanoCollection.h"

namespace Zelvano::Client {

class PeerManager {
public:
    using PeerRecords = Common::ZelvanoCollection<std::shared_ptr<Client::Peer>>;

    Common::ZelvanoCollection<std::shared_ptr<PeerId>> ConnectedPeers;
    PeerRecords ConnectingToPeers;
    PeerRecords ActivePeers;
    PeerRecords AvailablePeers;
    PeerRecords BannedPeers;
    PeerRecords BusyPeers;

    int32_t Available() const noexcept { return AvailablePeers.Count(); }

    // The records of AvailablePeers, ActivePeers, BannedPeers and BusyPeers, in that order (not the
    // connections, nor the records being connected to), as they are now.
    std::vector<std::shared_ptr<Client::Peer>> AllPeers() const;
    // The given peer equals (by its own equality) a record of AllPeers.
    bool Contains(const Client::Peer& peer) const noexcept;
    // Empties the four lists of AllPeers; live connections and connects in progress stay.
    void ClearAll() noexcept;

    // The records of AllPeers by host, for many look-ups in a row: each Contains is as Contains
    // above but costs the records of one host, not of every list. Built once; records added
    // meanwhile must be added to it too.
    class Index {
    public:
        explicit Index(const PeerManager& peers);
        bool Contains(const Client::Peer& peer) const;
        void Add(std::shared_ptr<Client::Peer> peer);

    private:
        std::unordered_multimap<std::string, std::shared_ptr<Client::Peer>> byHost_;
    };
};

}  // namespace Zelvano::Client
