#include "engine/client/modes/Mode.h"

#include "engine/client/choking/ChokeUnchokeManager.h"
#include "engine/client/TorrentManager.h"
#include "engine/client/peers/PeerId.h"

namespace Zelvano::Client {

Mode::Mode(TorrentManager& manager) : manager_(manager) {
    manager_.SetChokeUnchoker(std::make_shared<ChokeUnchokeManager>(
        static_cast<IChokingTorrent&>(manager_), manager_.Settings().MinimumTimeBetweenReviews(),
        manager_.Settings().PercentOfMaxRateToSkipReview()));
}

bool Mode::ShouldConnect(const Peer&) { return true; }

bool Mode::ShouldConnect(const PeerId& id) { return ShouldConnect(*id.Peer()); }

void Mode::HandleMessage(PeerId&, Messages::PeerMessage&) {}

void Mode::HandlePeerConnected(const std::shared_ptr<PeerId>&, Common::Direction) {}

void Mode::HandlePeerDisconnected(const std::shared_ptr<PeerId>&) {}

void Mode::Tick(int32_t counter) { UpdateMonitor(counter); }

void Mode::UpdateMonitor(int32_t counter) {
    if (counter % 2 == 0) {
        manager_.Monitor().Tick();
        manager_.UpdateLimiters();
    }
}

void Mode::CloseConnections() {
    // A copy: closing a connection may take the peer out of the list.
    const auto peers = manager_.Peers().ConnectedPeers;
    for (const auto& id : peers) {
        if (id) {
            id->CloseConnection();
        }
    }
}

}  // namespace Zelvano::Client
