/*
 * Chooses the blocks to ask a peer for and keeps the record of the pieces under way, as the end of
 * the picker chain. requests_ holds those pieces in index order, while open_ indexes the ones not
 * yet asked for in full, which the scans walk instead. A pick goes on with a started piece or adds
 * new ones; ValidatePiece marks arriving blocks and takes out a complete piece; the cancel methods
 * give blocks back. Counters kept by Block and Piece are compared with the values last seen to
 * tell whether open_ and the received total still hold.
 */
#include "engine/client/pickers/StandardPicker.h"

#include <algorithm>
#include <limits>

#include "engine/peer/PeerId.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"

namespace Zelvano::Client {

// Equals decides when the addresses differ, as two objects may stand for one peer; a block without
// a requester matches nobody.
bool SamePeer(const std::shared_ptr<PeerId>& requester, const PeerId& peer) noexcept {
    return requester && (requester.get() == &peer || requester->Equals(peer));
}

namespace {

// A bundle around no request would look like a successful pick to the outer pickers, so a missing
// request becomes nullptr.
BundlePtr Single(RequestPtr request) {
    if (!request) {
        return nullptr;
    }
    return std::make_shared<Messages::MessageBundle>(std::move(request));
}

}  // namespace

StandardPicker::StandardPicker(int32_t pieceLength, int64_t torrentSize, const Rivulo::Platform::IClock& clock)
    : PiecePicker(nullptr), pieceLength_(pieceLength), torrentSize_(torrentSize), clock_(clock) {}

// Needs requests_ in index order and free of null entries. With pieces 3, 7 and 9 under way, 7
// gives 1 and 5 gives -2, the complement of its insertion point 1.
int32_t StandardPicker::Find(int32_t index) const {
    const int32_t at = requests_.BinarySearch([index](const PiecePtr& piece) {
        return piece->Index() < index ? -1 : (piece->Index() > index ? 1 : 0);
    });
    return at;
}

bool StandardPicker::AlreadyRequested(int32_t index) const { return Find(index) >= 0; }

void StandardPicker::Initialise(const std::shared_ptr<Common::BitField>& /*bitfield*/, const TorrentFiles& /*files*/,
                                const PieceList& requests) {
    requests_.Clear();
    for (const PiecePtr& piece : requests) {
        if (piece) {
            requests_.Add(piece);
        }
    }
    OpenRebuild();
}

void StandardPicker::Reset() {
    requests_.Clear();
    OpenRebuild();
}

// open_ takes over the ascending order of requests_, which the binary search in OpenAdd relies on.
void StandardPicker::OpenRebuild() {
    receivedKnown_ = false;
    seenReopenings_ = Block::Reopenings();
    open_.clear();
    for (const PiecePtr& piece : requests_) {
        if (!piece->AllBlocksRequested()) {
            open_.push_back(piece);
        }
    }
}

void StandardPicker::OpenAdd(const PiecePtr& piece) {
    if (piece->AllBlocksRequested()) {
        return;
    }
    auto at = std::lower_bound(open_.begin(), open_.end(), piece, PieceOrder{});
    if (at == open_.end() || *at != piece) {
        open_.insert(at, piece);
    }
}

PieceList StandardPicker::ExportActiveRequests() { return requests_.Items(); }

int32_t StandardPicker::CurrentRequestCount() {
    int64_t count = 0;
    for (const PiecePtr& piece : requests_) {
        count += piece->TotalRequested() - piece->TotalReceived();
    }
    return static_cast<int32_t>(count);
}

int64_t StandardPicker::ReceivedBlocks() const noexcept {
    const uint64_t changes = Piece::ReceivedChanges();
    // Code that adds or removes pieces also calls ReceivedAdd or clears receivedKnown_, because
    // the sum depends on which pieces are in requests_ as well as on their marks.
    if (receivedKnown_ && receivedSeen_ == changes) {
        return received_;
    }
    int64_t received = 0;
    for (const PiecePtr& piece : requests_) {
        received += piece->TotalReceived();
    }
    received_ = received;
    receivedSeen_ = changes;
    receivedKnown_ = true;
    return received;
}

bool StandardPicker::IsInteresting(const Common::BitField& bitfield) { return !bitfield.AllFalse(); }

void StandardPicker::OnPieceHashed(const PiecePtr& /*piece*/) {}

RequestPtr StandardPicker::ContinueExistingRequest(PeerId& peer) {
    OpenSync();
    for (const PiecePtr& piece : open_) {
        if (piece->AllBlocksRequested()) {
            continue;
        }
        // Block 0 decides whose piece this is: the peer it was requested from goes on with the
        // rest.
        const Block& first = (*piece)[0];
        if (!first.Requested() || !SamePeer(first.RequestedOff(), peer)) {
            continue;
        }
        for (Block& block : *piece) {
            if (!block.Requested() && !block.Received()) {
                return block.CreateRequest(peer, clock_.Now());
            }
        }
    }
    return nullptr;
}

// Starts the first listed piece that is a candidate and not under way, and takes it off the given
// list; entries passed over stay for a later pick.
RequestPtr StandardPicker::GetFromList(PeerId& peer, const Common::BitField& bitfield, std::vector<int32_t>& pieces) {
    if (!peer.SupportsFastPeer() || !EngineFeatures::SupportsFastPeer || pieces.empty()) {
        return nullptr;
    }
    WindowedCandidates::Complete(bitfield);  // the listed pieces may lie anywhere
    for (size_t i = 0; i < pieces.size(); ++i) {
        const int32_t index = pieces[i];
        if (index < 0 || index >= bitfield.Length() || !bitfield.Get(index) || AlreadyRequested(index)) {
            continue;
        }
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
        auto piece = std::make_shared<Piece>(index, pieceLength_, torrentSize_);
        requests_.Add(piece);
        ReceivedAdd(*piece, 1);
        RequestPtr request = (*piece)[0].CreateRequest(peer, clock_.Now());
        // Indexed only after the first request, because OpenAdd leaves out a piece whose blocks
        // are all requested, as a single-block piece now is.
        OpenAdd(piece);
        return request;
    }
    return nullptr;
}

// Looks for pieceCount consecutive candidates that nobody is downloading and returns the start of
// the first run long enough. Otherwise it returns the longest run, the earliest among equals, and
// lowers pieceCount to its length; with no run at all the result is -1 and pieceCount 0.
int32_t StandardPicker::CanRequest(const Common::BitField& bitfield, int32_t start, int32_t end,
                                   int32_t& pieceCount) const {
    const int32_t length = bitfield.Length();
    if (start < 0) {
        start = 0;
    }
    int32_t bestStart = 0;
    int32_t bestEnd = 0;
    int32_t s = bitfield.FirstTrue(start, end);
    while (s != -1) {
        int32_t e = bitfield.FirstFalse(s, end);
        if (e == -1) {
            // Every candidate up to the window's end is set: the run may go on past the end, but
            // only through pieces that are candidates too.
            const auto limit = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(s) + pieceCount, length));
            // With a window ending at 9, s at 8 and 4 pieces wanted, limit is 12 and pieces 8 to
            // 11 are tested: all set gives e = 12, a gap at 11 gives a run of three.
            e = limit > s ? bitfield.FirstFalse(s, limit - 1) : -1;
            if (e == -1) {
                e = std::max(limit, s);
            }
        }
        // The run ends at the first piece someone is downloading.
        const int32_t next = ~Find(s);
        // With pieces 3, 7 and 9 under way, s = 5 gives next = 1 and the run stops before 7; s = 7
        // gives a negative next and an empty run.
        if (next < 0) {
            e = s;  // s itself is being downloaded
        } else if (static_cast<size_t>(next) < requests_.Items().size()) {
            e = std::min(e, requests_[static_cast<size_t>(next)]->Index());
        }
        if (e - s >= pieceCount) {
            return s;
        }
        if (e - s > bestEnd - bestStart) {
            bestStart = s;
            bestEnd = e;
        }
        // An empty run has e equal to s, so stepping to at least s + 1 keeps the search from
        // standing still.
        const int32_t from = std::max(s + 1, e);
        s = from < length ? bitfield.FirstTrue(from, end) : -1;
    }
    pieceCount = bestEnd - bestStart;
    return pieceCount == 0 ? -1 : bestStart;
}

BundlePtr StandardPicker::GetStandardRequest(PeerId& peer, const Common::BitField& current, int32_t start,
                                             int32_t end, int32_t count) {
    if (count < 1) {
        return nullptr;
    }
    const int64_t bytes = static_cast<int64_t>(count) * Piece::BlockSize;
    // Rounded up: 5 blocks with 4 blocks to a piece need 2 pieces, and the second is then only
    // partly requested.
    int64_t needed = bytes / pieceLength_ + (bytes % pieceLength_ != 0 ? 1 : 0);
    auto piecesNeeded = static_cast<int32_t>(std::min<int64_t>(needed, std::numeric_limits<int32_t>::max()));
    if (piecesNeeded > 1) {
        WindowedCandidates::Complete(current);  // a run may go on past the window's end
    }
    // piecesNeeded comes back lowered when only a shorter run exists, which keeps the loop below
    // inside the run found.
    const int32_t first = CanRequest(current, start, end, piecesNeeded);
    if (first == -1) {
        return nullptr;
    }
    auto bundle = std::make_shared<Messages::MessageBundle>();
    auto& messages = bundle->Messages();
    const auto now = clock_.Now();
    for (int32_t k = 0; static_cast<int32_t>(messages.size()) < count && k < piecesNeeded; ++k) {
        auto piece = std::make_shared<Piece>(first + k, pieceLength_, torrentSize_);
        requests_.Add(piece);
        ReceivedAdd(*piece, 1);
        for (Block& block : *piece) {
            if (static_cast<int32_t>(messages.size()) >= count) {
                break;
            }
            messages.push_back(block.CreateRequest(peer, now));
        }
        OpenAdd(piece);
    }
    return bundle;
}

StandardPicker::Continuation StandardPicker::ScanExisting(PeerId& peer) {
    // One pass finds both the peer's own piece to go on with and the first piece started by
    // someone else that it may help with (ContinueExistingRequest and ContinueAnyExisting).
    OpenSync();
    // Pieces asked for in full since they were indexed drop out on the way.
    std::erase_if(open_, [](const PiecePtr& piece) { return piece->AllBlocksRequested(); });
    Continuation found;
    const bool mayHelp = peer.Peer()->RepeatedHashFails() == 0;
    const Common::BitField* has = peer.BitField().get();
    for (const PiecePtr& piece : open_) {
        const Block& first = (*piece)[0];
        if (first.Requested() && SamePeer(first.RequestedOff(), peer)) {
            found.own = piece.get();
            return found;
        }
        if (found.any != nullptr || !mayHelp || has == nullptr || piece->AllBlocksReceived()) {
            continue;
        }
        if (piece->Index() >= has->Length() || !has->Get(piece->Index())) {
            continue;
        }
        // A piece begun by a peer with hash failures is left to that peer while it is connected;
        // once it is gone, others may go on with the piece.
        const std::shared_ptr<PeerId>& starter = first.RequestedOff();
        if (starter && starter->IsConnected() && starter->Peer()->RepeatedHashFails() != 0) {
            continue;
        }
        found.any = piece.get();
    }
    return found;
}

RequestPtr StandardPicker::RequestFirstFree(Piece& piece, PeerId& peer) {
    for (Block& block : piece) {
        if (!block.Requested() && !block.Received()) {
            return block.CreateRequest(peer, clock_.Now());
        }
    }
    return nullptr;
}

BundlePtr StandardPicker::PickPiece(PeerId& id, const Common::BitField& peerBitfield,
                                    const ConnectedPeerList& /*otherPeers*/, int32_t count, int32_t startIndex,
                                    int32_t endIndex) {
    // The peer's own piece comes before the choke test, so a piece started from the allowed list
    // can go on while the peer is choking.
    const Continuation existing = ScanExisting(id);
    if (existing.own != nullptr) {
        return Single(RequestFirstFree(*existing.own, id));
    }
    if (id.IsChoking()) {
        return Single(GetFromList(id, peerBitfield, id.IsAllowedFastPieces()));
    }
    // A single-block pick helps with a started piece before opening a new one, whereas a larger
    // pick tries for new pieces first and helps only when it finds none, then with one block.
    if (count == 1 && existing.any != nullptr) {
        return Single(RequestFirstFree(*existing.any, id));
    }
    if (RequestPtr suggested = GetFromList(id, peerBitfield, id.SuggestedPieces())) {
        return Single(std::move(suggested));
    }
    if (BundlePtr bundle = GetStandardRequest(id, peerBitfield, startIndex, endIndex, count)) {
        return bundle;
    }
    if (count > 1 && existing.any != nullptr) {
        return Single(RequestFirstFree(*existing.any, id));
    }
    return nullptr;
}

// The piece parameter is cleared only when no such piece is under way; for a refused block of a
// known piece it is still set.
bool StandardPicker::ValidatePiece(PeerId& peer, int32_t pieceIndex, int32_t startOffset, int32_t length,
                                   PiecePtr& piece) {
    const int32_t at = Find(pieceIndex);
    if (at < 0) {
        piece.reset();
        return false;
    }
    piece = requests_[static_cast<size_t>(at)];
    const int32_t blockIndex = Block::IndexOf(piece->Blocks(), startOffset, length);
    if (blockIndex < 0) {
        return false;
    }
    Block& block = (*piece)[blockIndex];
    // Tested before anything changes, so a duplicate or a block from the wrong peer leaves the
    // peer's outstanding count alone.
    if (!SamePeer(block.RequestedOff(), peer) || block.Received() || !block.Requested()) {
        return false;
    }
    peer.SetAmRequestingPiecesCount(peer.AmRequestingPiecesCount() - 1);
    block.SetReceived(true);
    if (piece->AllBlocksReceived()) {
        ReceivedAdd(*piece, -1);
        requests_.RemoveAt(static_cast<size_t>(at));
    }
    return true;
}

// Cancels the matching blocks not yet received, then drops pieces left without a request so that
// they can be picked afresh.
template <typename Predicate>
void StandardPicker::CancelWhere(Predicate predicate) {
    // Read before the first cancel: if open_ was already behind, it is not patched here and
    // seenReopenings_ stays old, which leaves the difference for OpenSync to find.
    const bool inStep = Block::Reopenings() == seenReopenings_;
    bool cancelled = false;
    for (const PiecePtr& piece : requests_) {
        bool reopened = false;
        for (Block& block : *piece) {
            if (block.Received() || !predicate(block)) {
                continue;
            }
            cancelled = true;
            reopened = reopened || block.Requested();
            block.CancelRequest();
        }
        if (reopened && inStep) {
            OpenAdd(piece);
        }
    }
    if (cancelled) {
        auto empty = [](const PiecePtr& piece) { return piece->NoBlocksRequested(); };
        receivedKnown_ = false;
        // Removed after the walk, since erasing inside it would invalidate the loop's iterators.
        requests_.RemoveAll(empty);
        std::erase_if(open_, empty);
    }
    if (inStep) {
        seenReopenings_ = Block::Reopenings();  // our own cancels are indexed already
    }
}

void StandardPicker::CancelRequest(PeerId& peer, int32_t piece, int32_t startOffset, int32_t length) {
    // Only one piece can hold the block: find it instead of walking every piece.
    const int32_t at = Find(piece);
    if (at < 0) {
        return;
    }
    Piece& target = *requests_[static_cast<size_t>(at)];
    const int32_t index = Block::IndexOf(target.Blocks(), startOffset, length);
    if (index < 0) {
        return;
    }
    Block& block = target[index];
    if (block.Received() || !SamePeer(block.RequestedOff(), peer)) {
        return;
    }
    const bool inStep = Block::Reopenings() == seenReopenings_;
    block.CancelRequest();
    if (target.NoBlocksRequested()) {
        ReceivedAdd(target, -1);
        // requests_ may be the last owner of target, so open_ is cleared of the piece first and
        // target is not used after RemoveAt.
        std::erase(open_, requests_[static_cast<size_t>(at)]);
        requests_.RemoveAt(static_cast<size_t>(at));
    } else if (inStep) {
        OpenAdd(requests_[static_cast<size_t>(at)]);
    }
    if (inStep) {
        seenReopenings_ = Block::Reopenings();
    }
}

void StandardPicker::CancelRequests(PeerId& peer) {
    CancelWhere([&](const Block& block) { return SamePeer(block.RequestedOff(), peer); });
}

void StandardPicker::CancelTimedOutRequests() {
    const auto now = clock_.Now();
    CancelWhere([now](const Block& block) { return block.RequestTimedOut(now); });
}

}  // namespace Zelvano::Client
