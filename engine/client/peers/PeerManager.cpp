/*
 * Keeps a torrent's peer records in lists that share one host index, and offers a combined
 * snapshot and a reset across the four indexed lists.
 */
#include "engine/client/peers/PeerManager.h"

namespace Zelvano::Client {

PeerManager::PeerManager() {
    AvailablePeers.SetMaxCount(static_cast<size_t>(EngineSettings::DefaultMaxAvailablePeers));
}

std::vector<std::shared_ptr<Client::Peer>> PeerManager::AllPeers() const {
    std::vector<std::shared_ptr<Client::Peer>> all;
    all.reserve(AvailablePeers.size() + ActivePeers.size() + BannedPeers.size() + BusyPeers.size());
    for (const PeerRecords* list : {&AvailablePeers, &ActivePeers, &BannedPeers, &BusyPeers}) {
        all.insert(all.end(), list->begin(), list->end());
    }
    return all;
}

// Each clear also takes its records out of the shared index, so Contains finds nothing afterwards.
void PeerManager::ClearAll() {
    ActivePeers.clear();
    AvailablePeers.clear();
    BannedPeers.clear();
    BusyPeers.clear();
}

}  // namespace Zelvano::Client
