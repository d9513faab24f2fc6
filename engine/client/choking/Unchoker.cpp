/*
 * Changes a peer's AmChoking flag, the torrent's count of unchoked peers and the send queue
 * together, so that a repeated call neither shifts the count nor queues a second message.
 */
#include "engine/client/choking/Unchoker.h"

#include <memory>

#include "engine/peer/PeerId.h"
#include "engine/peer/messages/StandardMessages.h"

namespace Zelvano::Client {

using Messages::Standard::ChokeMessage;
using Messages::Standard::UnchokeMessage;

Unchoker::Unchoker(IChokingTorrent& torrent, const Clock& clock) : torrent_(torrent), clock_(clock) {}

void Unchoker::Choke(PeerId& id) {
    if (!id.IsConnected() || id.AmChoking()) {
        return;
    }
    id.SetAmChoking(true);
    torrent_.SetUploadingTo(torrent_.UploadingTo() - 1);
    id.Enqueue(std::make_shared<ChokeMessage>());
}

void Unchoker::Unchoke(PeerId& id) {
    if (!id.IsConnected() || !id.AmChoking()) {
        return;
    }
    id.SetAmChoking(false);
    torrent_.SetUploadingTo(torrent_.UploadingTo() + 1);
    id.Enqueue(std::make_shared<UnchokeMessage>());
    // Only a real change from choked to unchoked sets the time; a choke leaves it as it was.
    id.SetLastUnchoked(clock_.Now());
}

}  // namespace Zelvano::Client
