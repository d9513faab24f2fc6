#include "engine/client/peers/PeerManager.h"

namespace Zelvano::Client {

std::vector<std::shared_ptr<Client::Peer>> PeerManager::AllPeers() const {
    std::vector<std::shared_ptr<Client::Peer>> all;
    all.reserve(AvailablePeers.size() + ActivePeers.size() + BannedPeers.size() + BusyPeers.size());
    for (const PeerRecords* list : {&AvailablePeers, &ActivePeers, &BannedPeers, &BusyPeers}) {
        all.insert(all.end(), list->begin(), list->end());
    }
    return all;
}

bool PeerManager::Contains(const Client::Peer& peer) const noexcept {
    for (const PeerRecords* list : {&AvailablePeers, &ActivePeers, &BannedPeers, &BusyPeers}) {
        for (const auto& record : *list) {
            if (peer.Equals(*record)) {
                return true;
            }
        }
    }
    return false;
}

void PeerManager::ClearAll() noexcept {
    ActivePeers.clear();
    AvailablePeers.clear();
    BannedPeers.clear();
    BusyPeers.clear();
}

}  // namespace Zelvano::Client
