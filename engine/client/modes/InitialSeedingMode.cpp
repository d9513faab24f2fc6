/*
 * Seeds while hiding what the torrent holds, with the mode and its unchoker sharing the work. The
 * mode answers the protocol side and forwards peer events to unchoker_, which keeps a record for
 * each peer of what was announced. Tick asks the unchoker whether it is complete, and HandOver
 * then uses those records to send the Have messages still owed before it switches the mode.
 */
#include "engine/client/modes/InitialSeedingMode.h"

#include "engine/client/choking/InitialSeedUnchoker.h"
#include "engine/client/modes/DownloadMode.h"
#include "engine/client/peers/PeerManager.h"
#include "engine/metainfo/BitField.h"
#include "engine/metainfo/Torrent.h"
#include "engine/peer/PeerId.h"
#include "engine/peer/messages/FastPeerMessages.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"

namespace Zelvano::Client {

using Messages::MessageBundle;
using Messages::FastPeer::HaveNoneMessage;
using Messages::Standard::BitfieldMessage;
using Messages::Standard::HaveMessage;
using Messages::Standard::NotInterestedMessage;
using Messages::Standard::RequestMessage;

InitialSeedingMode::InitialSeedingMode(IModeTorrent& manager) : Mode(manager) {
    const auto torrent = manager.Torrent();
    // With no metadata the counts and sizes fall back to 0, so construction gets an empty field
    // instead of a null access.
    const int32_t pieces = torrent ? torrent->Pieces().Count() : 0;
    unchoker_ = std::make_shared<InitialSeedUnchoker>(manager.ChokingView(), pieces, torrent ? torrent->PieceLength() : 0,
                                                      torrent ? torrent->Size() : 0, manager.Clock());
    // The manager and this mode hold the same unchoker; the typed pointer kept here is what the
    // handlers feed.
    manager.SetChokeUnchoker(unchoker_);
    // One field serves all bit field messages of this mode, so no bit in it may ever be set.
    zero_ = std::make_shared<Common::BitField>(pieces);
}

void InitialSeedingMode::AppendBitfieldMessage(PeerId& id, MessageBundle& bundle) {
    if (id.SupportsFastPeer()) {
        bundle.Messages().push_back(std::make_shared<HaveNoneMessage>());
    } else {
        bundle.Messages().push_back(std::make_shared<BitfieldMessage>(zero_));
    }
}

void InitialSeedingMode::HandleHaveMessage(PeerId& id, HaveMessage& message) {
    Mode::HandleHaveMessage(id, message);
    unchoker_->ReceivedHave(id, message.PieceIndex());
}

void InitialSeedingMode::HandleRequestMessage(PeerId& id, RequestMessage& message) {
    Mode::HandleRequestMessage(id, message);
    unchoker_->SentBlock(id, message.PieceIndex(), message.StartOffset());
}

void InitialSeedingMode::HandleNotInterested(PeerId& id, NotInterestedMessage&) {
    // The base handler is not called here, so the flag is cleared by hand, before the unchoker is
    // told.
    id.SetIsInterested(false);
    unchoker_->ReceivedNotInterested(id);
}

void InitialSeedingMode::HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction direction) {
    Mode::HandlePeerConnected(id, direction);
    unchoker_->PeerConnected(id);
}

void InitialSeedingMode::HandlePeerDisconnected(const std::shared_ptr<PeerId>& id) {
    if (id) {
        unchoker_->PeerDisconnected(*id);
    }
}

void InitialSeedingMode::Tick(int32_t counter) {
    // Pre-logic, the seeding logic (this mode's unchoker reviews), post-logic.
    Mode::Tick(counter);
    // Tested after the base tick, so a review made in this tick already counts.
    if (unchoker_->Complete()) {
        HandOver();
    }
}

void InitialSeedingMode::HandOver() {
    auto& manager = Manager();
    const auto keep = shared_from_this();  // SetMode below lets go of this mode
    const auto& ours = manager.Bitfield();
    for (const auto& id : manager.Peers().ConnectedPeers) {
        if (!id || !id->IsConnected()) {
            continue;
        }
        // Null when the unchoker has no record of the peer; then nothing counts as announced to
        // it.
        const ChokeData* data = unchoker_->DataOf(*id);
        const auto& theirs = id->BitField();
        // Through the bounded path: as many as fit now, the rest as the peer reads.
        std::vector<PeerId::MessagePtr> haves;
        std::shared_ptr<MessageBundle> bundle;
        for (int32_t index = 0; index < ours.Length(); ++index) {
            // Holding pieces 0 to 3, with 0 announced and 2 already at the peer, leaves Haves for
            // 1 and 3. A peer field of another length is not read, which keeps Get within range.
            if (!ours.Get(index) || (data && data->Announced.Get(index)) ||
                (theirs && theirs->Length() == ours.Length() && theirs->Get(index))) {
                continue;
            }
            if (!bundle) {
                bundle = std::make_shared<MessageBundle>();
            }
            bundle->Messages().push_back(std::make_shared<HaveMessage>(index));
            // For 1200 missing pieces this gives bundles of 512, 512 and 176, the last one added
            // after the loop.
            if (static_cast<int32_t>(bundle->Messages().size()) == MaxHavesPerBundle) {
                haves.push_back(std::move(bundle));
                bundle.reset();
            }
        }
        if (bundle) {
            haves.push_back(std::move(bundle));
        }
        if (!haves.empty()) {
            id->EnqueueBacklog(std::move(haves));
        }
    }
    // Comes last because the loop above still needs the unchoker's announced pieces.
    manager.SetMode(std::make_shared<DownloadMode>(manager));
}

}  // namespace Zelvano::Client
