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

PeerManager::Index::Index(const PeerManager& peers) {
    byHost_.reserve(static_cast<size_t>(peers.AvailablePeers.size() + peers.ActivePeers.size() +
                                        peers.BannedPeers.size() + peers.BusyPeers.size()));
    for (const PeerRecords* list : {&peers.AvailablePeers, &peers.ActivePeers, &peers.BannedPeers, &peers.BusyPeers}) {
        for (const auto& record : *list) {
            if (record) {
                Add(record);
            }
        }
    }
}

bool PeerManager::Index::Contains(const Client::Peer& peer) const {
    const auto [first, last] = byHost_.equal_range(peer.ConnectionUri().CanonicalHost());
    for (auto it = first; it != last; ++it) {
        if (peer.Equals(*it->second)) {
            return true;
        }
    }
    return false;
}

void PeerManager::Index::Add(std::shared_ptr<Client::Peer> peer) {
    auto host = peer->ConnectionUri().CanonicalHost();
    byHost_.emplace(std::move(host), std::move(peer));
}

void PeerManager::ClearAll() noexcept {
    ActivePeers.clear();
    AvailablePeers.clear();
    BannedPeers.clear();
    BusyPeers.clear();
}

}  // namespace Zelvano::Client
