/*
 * Hands out the last blocks of a download, letting several peers fetch the same block and keeping
 * the first copy that arrives. pieces_ holds the pieces in play in pick order, loaded_ finds them
 * by index, and requests_ has a record for each block and peer asked. Initialise takes over
 * outstanding requests, PickPiece adds more through Ask, and ValidatePiece and the cancel methods
 * remove them. A peer's AmRequestingPiecesCount rises in Ask and falls when its record is dropped,
 * so the two must change together.
 */
#include "engine/client/pickers/EndGamePicker.h"

#include <algorithm>

#include "engine/peer/PeerId.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/client/pickers/StandardPicker.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"

namespace Zelvano::Client {

EndGamePicker::EndGamePicker(int32_t pieceLength, int64_t torrentSize, const Rivulo::Platform::IClock& clock)
    : PiecePicker(nullptr), pieceLength_(pieceLength), torrentSize_(torrentSize), clock_(clock) {}

void EndGamePicker::Initialise(const std::shared_ptr<Common::BitField>& /*bitfield*/, const TorrentFiles& /*files*/,
                               const PieceList& requests) {
    pieces_.clear();
    loaded_.clear();
    for (const PiecePtr& piece : requests) {
        // Null pieces are skipped, and of two with the same index the first wins, which keeps
        // pieces_ and loaded_ in step.
        if (piece && loaded_.emplace(piece->Index(), piece).second) {
            pieces_.push_back(piece);
        }
    }
    for (const PiecePtr& piece : pieces_) {
        for (int32_t b = 0; b < piece->BlockCount(); ++b) {
            const Block& block = (*piece)[b];
            if (!block.RequestedOff() || !block.Requested() || block.Received()) {
                continue;  // only requests still waiting for an answer carry over
            }
            // requests_ is not cleared above, so a repeated call must not record the same request
            // twice. The peer's count stays as it is, since nothing new is being asked.
            const bool known = std::any_of(requests_.begin(), requests_.end(), [&](const Request& r) {
                return r.Piece == piece && r.BlockIndex == b && r.Peer == block.RequestedOff();
            });
            if (!known) {
                requests_.push_back({piece, b, block.RequestedOff(), block.RequestedAt()});
            }
        }
    }
}

void EndGamePicker::LoadPieces(const Common::BitField& bitfield) {
    const int32_t last = bitfield.Length() - 1;
    // A negative result ends the walk, and the test against last avoids searching a range that
    // starts past the end. With bits 2 and 7 of 8 set, i goes 2, 7, -1.
    for (int32_t i = bitfield.FirstTrue(0, last); i >= 0; i = i < last ? bitfield.FirstTrue(i + 1, last) : -1) {
        if (!loaded_.contains(i)) {
            auto piece = std::make_shared<Piece>(i, pieceLength_, torrentSize_);
            loaded_.emplace(i, piece);
            pieces_.push_back(std::move(piece));
        }
    }
}

bool EndGamePicker::AlreadyRequested(const Piece& piece, int32_t block, const PeerId& peer) const {
    return std::any_of(requests_.begin(), requests_.end(), [&](const Request& r) {
        return r.Piece->Index() == piece.Index() && r.BlockIndex == block && r.Peer.get() == &peer;
    });
}

// The block remembers just its latest asker, so requests_ is what knows the others. The peer must
// be owned by a shared_ptr for shared_from_this to work. The message is returned, not queued here.
BundlePtr EndGamePicker::Ask(PeerId& id, const PiecePtr& piece, int32_t block) {
    const auto now = clock_.Now();
    std::shared_ptr<PeerId> peer = id.shared_from_this();
    Block& own = (*piece)[block];
    own.SetRequested(true);
    own.SetRequestedOff(peer);
    own.SetRequestedAt(now);
    requests_.push_back({piece, block, peer, now});
    id.SetAmRequestingPiecesCount(id.AmRequestingPiecesCount() + 1);
    return std::make_shared<Messages::MessageBundle>(std::make_shared<Messages::Standard::RequestMessage>(
        piece->Index(), own.StartOffset(), own.RequestLength()));
}

BundlePtr EndGamePicker::PickPiece(PeerId& id, const Common::BitField& peerBitfield,
                                   const ConnectedPeerList& /*otherPeers*/, int32_t /*count*/, int32_t /*startIndex*/,
                                   int32_t /*endIndex*/) {
    // The count is tested before the new request is added, so a peer exactly at the limit still
    // gets one more.
    if (id.IsChoking() || id.AmRequestingPiecesCount() > PieceManager::MaxEndGameRequests) {
        return nullptr;
    }
    LoadPieces(peerBitfield);
    // The length test comes first because pieces_ may hold an index beyond this peer's bitfield.
    auto has = [&](const Piece& piece) { return piece.Index() < peerBitfield.Length() && peerBitfield.Get(piece.Index()); };

    // Blocks nobody has been asked for yet.
    for (const PiecePtr& piece : pieces_) {
        if (!has(*piece) || piece->AllBlocksRequested()) {
            continue;
        }
        for (int32_t b = 0; b < piece->BlockCount(); ++b) {
            if (!(*piece)[b].Requested()) {
                return Ask(id, piece, b);
            }
        }
    }
    // Then a second copy of a block that is still outstanding elsewhere.
    for (const PiecePtr& piece : pieces_) {
        if (!has(*piece)) {
            continue;
        }
        for (int32_t b = 0; b < piece->BlockCount(); ++b) {
            // Skipping what this peer was already asked for makes its next call move on to another
            // block.
            if ((*piece)[b].Received() || AlreadyRequested(*piece, b, id)) {
                continue;
            }
            const int32_t index = piece->Index();
            // Existing requests for this block move behind the rest, order otherwise kept, so all
            // its copies end up together once Ask appends the new one.
            std::stable_partition(requests_.begin(), requests_.end(), [&](const Request& r) {
                return !(r.Piece->Index() == index && r.BlockIndex == b);
            });
            return Ask(id, piece, b);
        }
    }
    return nullptr;
}

// Accepts a block only if this peer has a record with the same piece, offset and length. If A and
// B were both asked and A delivers, B's record goes, so B's late copy returns false with piece
// reset.
bool EndGamePicker::ValidatePiece(PeerId& peer, int32_t pieceIndex, int32_t startOffset, int32_t length,
                                  PiecePtr& piece) {
    // Compares the object, not just the index: a record from before a new Initialise may point at
    // a Piece that has since been replaced.
    auto isLoaded = [this](const PiecePtr& p) {
        auto at = loaded_.find(p->Index());
        return at != loaded_.end() && at->second == p;
    };
    auto found = std::find_if(requests_.begin(), requests_.end(), [&](const Request& r) {
        const Block& block = r.GetBlock();
        return r.Piece->Index() == pieceIndex && block.StartOffset() == startOffset && block.RequestLength() == length &&
               r.Peer.get() == &peer && isLoaded(r.Piece);
    });
    if (found == requests_.end()) {
        piece.reset();
        return false;
    }
    // Copied out now because CancelWhere replaces requests_, which leaves found dangling.
    const PiecePtr owner = found->Piece;
    const int32_t blockIndex = found->BlockIndex;

    // The other copies are no longer needed.
    CancelWhere(
        [&](const Request& r) { return r.Piece->Index() == pieceIndex && r.BlockIndex == blockIndex && r.Peer.get() != &peer; },
        true);

    Block& block = (*owner)[blockIndex];
    block.SetReceived(true);
    block.SetRequestedOff(peer.shared_from_this());  // who delivered it answers for the piece's check
    // A complete piece leaves both containers together; owner keeps it alive for the caller.
    if (owner->AllBlocksReceived()) {
        std::erase(pieces_, owner);
        loaded_.erase(owner->Index());
    }
    auto mine = std::find_if(requests_.begin(), requests_.end(), [&](const Request& r) {
        return r.Piece == owner && r.BlockIndex == blockIndex && r.Peer.get() == &peer;
    });
    // Searched afresh, and possibly gone already if sending the cancels came back into the picker.
    if (mine != requests_.end()) {
        requests_.erase(mine);
    }
    peer.SetAmRequestingPiecesCount(peer.AmRequestingPiecesCount() - 1);
    piece = owner;
    return true;
}

// Drops the matching records and lowers each peer's count. The blocks stay marked as requested, so
// PickPiece offers them again in its second pass, not its first.
template <typename Predicate>
void EndGamePicker::CancelWhere(Predicate predicate, bool sendCancel) {
    std::vector<Request> kept;
    std::vector<std::pair<std::shared_ptr<PeerId>, std::shared_ptr<Messages::PeerMessage>>> cancels;
    kept.reserve(requests_.size());
    for (Request& r : requests_) {
        if (!predicate(r)) {
            kept.push_back(std::move(r));
            continue;
        }
        r.Peer->SetAmRequestingPiecesCount(r.Peer->AmRequestingPiecesCount() - 1);
        if (sendCancel) {
            const Block& block = r.GetBlock();
            cancels.emplace_back(r.Peer, std::make_shared<Messages::Standard::CancelMessage>(
                                             r.Piece->Index(), block.StartOffset(), block.RequestLength()));
        }
    }
    requests_ = std::move(kept);
    // Sent once the records are consistent again: sending may come back into the picker.
    for (auto& [peer, message] : cancels) {
        peer->Enqueue(std::move(message));
    }
}

// Drops the record without sending a cancel message.
void EndGamePicker::CancelRequest(PeerId& peer, int32_t piece, int32_t startOffset, int32_t length) {
    CancelWhere(
        [&](const Request& r) {
            const Block& block = r.GetBlock();
            return r.Piece->Index() == piece && block.StartOffset() == startOffset && block.RequestLength() == length &&
                   SamePeer(r.Peer, peer);
        },
        false);
}

void EndGamePicker::CancelRequests(PeerId& peer) {
    CancelWhere([&](const Request& r) { return r.Peer.get() == &peer; }, false);
}

void EndGamePicker::CancelTimedOutRequests() {
    const auto now = clock_.Now();
    const auto timeout = Block::RequestTimeout();
    CancelWhere(
        [&](const Request& r) {
            // The wait runs from the later of the request and the peer's last block, so a peer
            // that keeps delivering is not timed out. With a timeout of 30 s, a request at 0 s and
            // a block at 20 s, it expires after 50 s.
            return !r.GetBlock().Received() && now - std::max(r.RequestedAt, r.Peer->LastBlockReceived()) > timeout;
        },
        false);
}

}  // namespace Zelvano::Client
