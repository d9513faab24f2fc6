/*
 * Carries a block from request to checked piece. AddPieceRequests asks the chain in picker_ for
 * requests. PieceDataReceived has the chain validate an arriving block, WritePiece and
 * SubmitWrites send it to disk, Written takes the result, and HashPiece and Hashed follow once the
 * whole piece is written. The front of the chain shares unhashedPieces_, so a bit set there keeps
 * a complete piece from being picked again meanwhile. Completions and timers hold a weak Token and
 * are checked against epoch_, which Reset raises, so late ones do nothing. ChangePicker must run
 * before anything can be picked.
 */
#include "engine/client/pickers/PieceManager.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/core/BufferManager.h"
#include "engine/peer/PeerId.h"
#include "engine/metainfo/Exceptions.h"
#include "engine/peer/messages/PeerMessage.h"
#include "engine/peer/messages/StandardMessages.h"

namespace Zelvano::Client {

// Owned by state_ for as long as the manager exists. A callback that can lock its weak token may
// use self; one that cannot must do nothing.
struct PieceManager::State {
    PieceManager* self;
};

// One accepted block on its way to disk. A retry passes the same object back through WritePiece,
// so data has to stay until the write succeeds. The epoch is the one at arrival and is not renewed
// by a retry, so a Reset also ends the retries.
struct PieceManager::PendingWrite {
    Buffer data;
    PiecePtr piece;
    std::shared_ptr<PeerId> peer;
    int32_t block = 0;
    int64_t offset = 0;
    int32_t attempt = 0;
    uint64_t epoch = 0;
};

// Starts with a NullPicker, and ChangePicker refuses a null one, so picker_ can be used without a
// null check. The unhashed field has length 0 until then, which is why its users test the index
// first.
PieceManager::PieceManager(IPieceTorrent& torrent)
    : torrent_(torrent),
      picker_(std::make_shared<NullPicker>()),
      unhashedPieces_(std::make_shared<Common::BitField>(0)),
      state_(std::make_shared<State>(State{this})) {}

PieceManager::~PieceManager() = default;

void PieceManager::ChangePicker(PiecePickerPtr picker, std::shared_ptr<Common::BitField> bitfield,
                                const TorrentFiles& files) {
    if (!picker) {
        throw ArgumentNullException("picker");
    }
    if (!bitfield) {
        throw ArgumentNullException("bitfield");
    }
    // With an unchanged length the same object is kept, so pieces still being written or hashed
    // stay hidden from the new chain too.
    if (unhashedPieces_->Length() != bitfield->Length()) {
        unhashedPieces_ = std::make_shared<Common::BitField>(bitfield->Length());
    }
    auto chain = std::make_shared<IgnoringPicker>(unhashedPieces_, std::make_shared<IgnoringPicker>(bitfield, picker));
    // The old chain must be asked before picker_ is replaced, or its pieces in progress would be
    // lost. picker_ and bitfield_ are assigned last, so if Initialise throws both stay as they
    // were.
    const PieceList requests = picker_ ? picker_->ExportActiveRequests() : PieceList();
    chain->Initialise(bitfield, files, requests);
    bitfield_ = std::move(bitfield);
    picker_ = std::move(chain);
}

void PieceManager::AddPieceRequests(PeerId& peer) {
    if (!torrent_.HasMetadata() || !peer.BitField()) {
        return;  // nothing to pick before the metadata is known
    }
    const int32_t max = peer.MaxPendingRequests();
    if (peer.AmRequestingPiecesCount() >= max) {
        return;
    }
    int32_t count = 1;
    if (torrent_.IsWebSeed(peer)) {
        // Whole pieces, at least 2 MiB per pick.
        const int32_t length = torrent_.PieceLength();
        // With 256 KiB pieces this asks for the blocks of 2097152 / 262144 = 8 pieces. With 4 MiB
        // pieces the division gives 0 and is raised to one piece. The next line covers a piece
        // shorter than a block, where the product is 0.
        count = std::max(2097152 / length, 1) * (length / Piece::BlockSize);
        count = std::max(count, 1);
    }
    const ConnectedPeerList& peers = torrent_.ConnectedPeers();

    // Each answer raises the peer's count, so neither loop runs more than `max` times.
    if (!peer.IsChoking() || peer.SupportsFastPeer()) {
        for (int32_t guard = 0; guard < max && peer.AmRequestingPiecesCount() < max; ++guard) {
            RequestPtr request = picker_->ContinueExistingRequest(peer);
            if (!request) {
                break;
            }
            peer.Enqueue(std::move(request));
        }
    }
    // A choking peer gets new pieces only if it supports the fast extension and has named
    // allowed-fast pieces. Continuing a started piece, above, needs just the extension.
    if (peer.IsChoking() && !(peer.SupportsFastPeer() && !peer.IsAllowedFastPieces().empty())) {
        return;
    }
    // The limit is tested between bundles, not inside one, so a web seed's large bundle may take
    // the count past max.
    for (int32_t guard = 0; guard < max && peer.AmRequestingPiecesCount() < max; ++guard) {
        BundlePtr bundle = picker_->PickPiece(peer, peers, count);
        if (!bundle) {
            break;
        }
        peer.Enqueue(std::move(bundle));
    }
}

void PieceManager::PieceDataReceived(PeerId& peer, Messages::Standard::PieceMessage& message) {
    if (!torrent_.HasMetadata()) {
        return;
    }
    const int32_t index = message.PieceIndex();
    const int32_t startOffset = message.StartOffset();
    const int32_t length = message.RequestLength();
    // The write later covers the full block length, so a message with less data than it claims is
    // dropped before the picker can mark the block as received.
    if (length <= 0 || message.Data().Size() < static_cast<size_t>(length)) {
        return;
    }
    PiecePtr piece;
    if (!picker_->ValidatePiece(peer, index, startOffset, length, piece) || !piece) {
        return;  // not asked for, not of this peer, already here, or of another length
    }
    const int32_t blockIndex = startOffset / Piece::BlockSize;
    peer.SetLastBlockReceived(torrent_.Clock().Now());

    std::shared_ptr<PeerId> sender = peer.shared_from_this();
    if (!BlockReceived.Empty()) {
        if (auto manager = torrent_.Shared()) {
            Common::Toolbox::RaiseAsyncEvent(BlockReceived, manager,
                                             BlockEventArgs(manager, (*piece)[blockIndex], sender, piece));
        }
    }
    // Set on the last block's arrival, not after the hash, because the piece must not be offered
    // again while its writes and its check are under way.
    if (piece->AllBlocksReceived() && index < unhashedPieces_->Length()) {
        unhashedPieces_->Set(index, true);
    }

    auto write = std::make_shared<PendingWrite>();
    write->data = std::move(message.Data());
    write->piece = std::move(piece);
    write->peer = std::move(sender);
    write->block = blockIndex;
    // The cast comes before the multiplication: piece 10000 of 262144 bytes starts at 2621440000,
    // beyond the range of int32_t.
    write->offset = static_cast<int64_t>(torrent_.PieceLength()) * index + startOffset;
    write->epoch = epoch_;
    WritePiece(std::move(write));
}

void PieceManager::WritePiece(std::shared_ptr<PendingWrite> write) {
    // Needed here as well as on arrival, since a retry comes back through this method only after
    // RetryDelay.
    if (write->epoch != epoch_ || !torrent_.IsRegistered()) {
        return;  // the torrent stopped or was removed since: its files are not written again
    }
    // The blocks of one loop task (every message of a batch a peer's socket delivered) go to
    // the disk together.
    pendingWrites_.push_back(std::move(write));
    // Only the first block of a batch schedules SubmitWrites; later ones join the vector. If Reset
    // empties it and new blocks follow, a second call is scheduled, and whichever runs last finds
    // nothing and returns.
    if (pendingWrites_.size() == 1) {
        torrent_.Defer([token = Token()] {
            if (auto state = token.lock()) {
                state->self->SubmitWrites();
            }
        });
    }
}

void PieceManager::SubmitWrites() {
    std::vector<std::shared_ptr<PendingWrite>> batch;
    batch.reserve(pendingWrites_.size());
    for (auto& write : pendingWrites_) {
        if (write->epoch == epoch_) {
            batch.push_back(std::move(write));
        }
    }
    pendingWrites_.clear();
    if (batch.empty() || !torrent_.IsRegistered()) {
        return;
    }
    std::vector<IPieceTorrent::BlockWrite> writes;
    writes.reserve(batch.size());
    for (const auto& write : batch) {
        const auto length = static_cast<size_t>((*write->piece)[write->block].RequestLength());
        // Until its piece is complete nothing waits for the block but its own result: the disk
        // may hold it for more of the piece and write them in one go.
        const bool canWait = !write->piece->AllBlocksReceived() && write->attempt == 0;
        writes.push_back({write->offset,
                          std::span<const uint8_t>(write->data.Data(), std::min(length, write->data.Size())),
                          canWait});
    }
    // The spans in writes point into the buffers of the PendingWrite objects. The callback's copy
    // of batch keeps those alive until the results arrive. Results are matched by position, and a
    // missing one counts as Failed.
    torrent_.QueueWrites(std::move(writes), [token = Token(), batch](std::vector<WriteResult> results) {
        if (auto state = token.lock()) {
            for (size_t i = 0; i < batch.size(); ++i) {
                state->self->Written(batch[i], i < results.size() ? results[i] : WriteResult::Failed);
            }
        }
    });
}

void PieceManager::Written(const std::shared_ptr<PendingWrite>& write, WriteResult result) {
    if (write->epoch != epoch_) {
        return;
    }
    switch (result) {
        case WriteResult::Written: {
            write->data = Buffer();  // back to the pool
            Piece& piece = *write->piece;
            piece[write->block].SetWritten(true);
            // The hash is requested by piece index alone, without any data, so it may start only
            // after the last block is written, in whatever order the writes finish.
            if (piece.AllBlocksWritten()) {
                HashPiece(write->piece, 0, epoch_);
            }
            return;
        }
        case WriteResult::Cancelled:
            return;
        case WriteResult::Failed:
            if (!torrent_.IsRegistered()) {
                return;
            }
            // The counter is raised first: failures 1, 2 and 3 each queue another write, and the
            // fourth releases the block.
            if (++write->attempt <= MaxDiskRetries) {
                torrent_.QueueTimeout(RetryDelay, [token = Token(), write] {
                    if (auto state = token.lock()) {
                        state->self->WritePiece(write);
                    }
                });
            } else {
                ReleaseBlock(write->piece, write->block);
            }
            return;
    }
}

void PieceManager::ReleaseBlock(const PiecePtr& piece, int32_t blockIndex) {
    // Only the piece object that completed holds the unhashed bit; an earlier, released copy of
    // the same piece is no longer complete and leaves the bit alone.
    const bool wasComplete = piece->AllBlocksReceived();
    Block& block = (*piece)[blockIndex];
    block.SetWritten(false);
    block.SetReceived(false);
    block.SetRequested(false);
    block.SetRequestedOff(nullptr);
    // The index is tested because ChangePicker can install a field of another length while a write
    // is on its way.
    if (wasComplete && piece->Index() < unhashedPieces_->Length()) {
        unhashedPieces_->Set(piece->Index(), false);
    }
}

// Used for the first read and for retries. The caller passes the epoch along, so a retry queued
// before a Reset ends here instead of reading under the new epoch.
void PieceManager::HashPiece(PiecePtr piece, int32_t attempt, uint64_t epoch) {
    if (epoch != epoch_ || !torrent_.IsRegistered()) {
        return;
    }
    const int32_t index = piece->Index();
    torrent_.BeginGetHash(index, [token = Token(), piece = std::move(piece), attempt,
                                  epoch](std::optional<std::vector<uint8_t>> hash) {
        if (auto state = token.lock()) {
            state->self->Hashed(piece, attempt, epoch, hash);
        }
    });
}

void PieceManager::Hashed(const PiecePtr& piece, int32_t attempt, uint64_t epoch,
                          const std::optional<std::vector<uint8_t>>& hash) {
    if (epoch != epoch_ || !torrent_.IsRegistered()) {
        return;
    }
    const int32_t index = piece->Index();
    if (!hash) {
        // A missing hash means the read failed, not that the piece is bad, so no peer is blamed.
        // Attempts 0, 1 and 2 queue another read; after attempt 3 the piece gives up its unhashed
        // bit.
        if (attempt + 1 <= MaxDiskRetries) {
            torrent_.QueueTimeout(RetryDelay, [token = Token(), piece, attempt, epoch] {
                if (auto state = token.lock()) {
                    state->self->HashPiece(piece, attempt + 1, epoch);
                }
            });
        } else if (index < unhashedPieces_->Length()) {
            unhashedPieces_->Set(index, false);  // fetch it again rather than wait for ever
        }
        return;
    }
    const bool passed = torrent_.IsValidHash(*hash, index);
    if (bitfield_ && index < bitfield_->Length()) {
        // The lock stays empty when the torrent supplies no mutex. Otherwise it is held just for
        // this one Set and is released before the torrent and the peers are told.
        std::unique_lock<std::mutex> lock;
        if (std::mutex* m = torrent_.BitFieldLock()) {
            lock = std::unique_lock(*m);
        }
        bitfield_->Set(index, passed);
    }
    // Passed or not, the piece no longer waits: a failed one is offered again.
    if (index < unhashedPieces_->Length()) {
        unhashedPieces_->Set(index, false);
    }
    if (passed) {
        picker_->OnPieceHashed(piece);
    }
    torrent_.HashedPiece(index, passed);

    // A peer that delivered several blocks is listed once, so one piece changes its hash record by
    // one result, not by one per block.
    std::vector<std::shared_ptr<PeerId>> peers;
    for (const Block& block : *piece) {
        const std::shared_ptr<PeerId>& peer = block.RequestedOff();
        if (peer && std::find(peers.begin(), peers.end(), peer) == peers.end()) {
            peers.push_back(peer);
        }
    }
    for (const std::shared_ptr<PeerId>& peer : peers) {
        if (!peer->IsConnected()) {
            continue;
        }
        peer->Peer()->HashedPiece(passed);
        // Read after HashedPiece so that the total includes this piece.
        if (!passed && peer->Peer()->TotalHashFails() >= MaxHashFails) {
            torrent_.CloseConnection(*peer, "Too many hash fails");
        }
    }
    if (passed) {
        torrent_.AddFinishedPiece(index);
    }
}

bool PieceManager::IsInteresting(PeerId& peer) {
    if (!torrent_.HasMetadata() || torrent_.Complete()) {
        return false;
    }
    const std::shared_ptr<Common::BitField>& bitfield = peer.BitField();
    if (!bitfield) {
        return false;
    }
    // The length test keeps an empty field from counting as a seeder. A seeder is interesting
    // without asking the chain, as the torrent is known to be incomplete here.
    const bool seeder = bitfield->Length() > 0 && bitfield->AllTrue();
    peer.Peer()->SetIsSeeder(seeder);
    if (seeder) {
        return true;
    }
    return picker_->IsInteresting(*bitfield);
}

// Raising epoch_ is what disarms writes, hashes and timers already queued: they still complete,
// but find another epoch and return.
void PieceManager::Reset() {
    ++epoch_;
    pendingWrites_.clear();
    unhashedPieces_->SetAll(false);
    picker_->Reset();
}

int32_t PieceManager::CurrentRequestCount() {
    int32_t count = 0;
    // Capturing the local by reference works because QueueWait returns only after the loop has run
    // the function.
    torrent_.QueueWait([this, &count] { count = picker_->CurrentRequestCount(); });
    return count;
}

}  // namespace Zelvano::Client
