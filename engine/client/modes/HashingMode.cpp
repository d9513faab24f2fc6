/*
 * Walks the pieces as a chain of engine loop steps: Tick takes the engine's token and starts the
 * chain, QueueNextHash picks either a disk read or a run of absent pieces, and each result is
 * recorded before the index advances and the next step is queued. The steps check that this is
 * still the torrent's mode, so replacing the mode ends the chain at its next step. Every ending
 * goes through HashingComplete, which gives the token back, releases the waiter and, after a full
 * pass, chooses the following mode.
 */
#include "engine/client/modes/HashingMode.h"

#include "engine/client/modes/ModeSupport.h"
#include "engine/client/pickers/PieceManager.h"
#include "engine/client/modes/IdleModes.h"
#include "engine/peer/PeerId.h"
#include "engine/tracker/TrackerManager.h"

namespace Zelvano::Client {

// The wait handle starts out set, so a check that is still waiting for its turn holds nobody up;
// Tick resets it once the check begins.
HashingMode::HashingMode(IModeTorrent& manager, bool autostart, bool notifyComplete)
    : Mode(manager), hashingWaitHandle_(std::make_shared<Common::ManualResetEvent>(true)), autostart_(autostart),
      notifyComplete_(notifyComplete) {
    SetCanAcceptConnections(false);
    const auto last = manager.Bitfield().Length() - 1;
    manager.SetVerifiedRange(0, last, false);
}

void HashingMode::HandlePeerConnected(const std::shared_ptr<PeerId>& id, Common::Direction) {
    if (id) {
        id->CloseConnection();
    }
}

void HashingMode::HandlePieceMessage(PeerId& id, Messages::Standard::PieceMessage&) { id.CloseConnection(); }

bool HashingMode::IsCurrentMode() const { return Manager().Mode().get() == this; }

void HashingMode::Tick(int32_t) {
    if (index_ != -1 || completed_) {
        return;
    }
    auto engine = Manager().ModeEngine();
    if (!engine || !engine->HashingCanStart()) {
        return;
    }
    // Taken before any piece is queued, so another torrent's tick finds the token gone. Owner_
    // remembers which engine it came from, because it must go back to that one even if the torrent
    // has since left the engine.
    engine->HashingCanStart() = false;
    owner_ = engine;
    hashingWaitHandle_->Reset();
    FindAbsentPieces();
    Advance();
    QueueNextHash();
}

void HashingMode::FindAbsentPieces() {
    absent_.clear();
    const auto torrent = Manager().Torrent();
    if (!torrent || !owner_) {
        return;
    }
    const int32_t count = std::max(torrent->Pieces().Count(), 0);
    // Starts with every piece absent and clears the mark for each piece that a file on disk
    // touches. If a missing file covers pieces 0 to 3 and a present one 3 to 5, then 0 to 2 stay
    // absent and the shared piece 3 is read. Empty files are skipped, as they hold no piece data.
    absent_.assign(static_cast<size_t>(count), true);
    auto manager = Manager().SharedManager();
    for (const auto& file : torrent->Files()) {
        if (!file || file->Length() <= 0) {
            continue;
        }
        const IDiskManager::FilePtr one[] = {file};
        if (!owner_->DiskManager().CheckAllFilesExist(manager, one)) {
            continue;
        }
        for (int32_t p = std::max(file->StartPieceIndex(), 0); p <= file->EndPieceIndex() && p < count; ++p) {
            absent_[static_cast<size_t>(p)] = false;
        }
    }
}

void HashingMode::ResumeHashing() {
    auto& bitfield = Manager().Bitfield();
    nextIndex_ = bitfield.FirstFalse();
    if (nextIndex_ != -1) {
        Manager().SetVerifiedRange(nextIndex_, bitfield.Length() - 1, false);
    }
}

void HashingMode::Advance() noexcept {
    // A start set by ResumeHashing is used once: with nextIndex_ at 7 the index goes from -1 to 7,
    // then on to 8. Without one, the first call moves it from -1 to 0.
    if (nextIndex_ == -1) {
        ++index_;
    } else {
        index_ = nextIndex_;
        nextIndex_ = -1;
    }
}

void HashingMode::QueueNextHash() {
    const auto torrent = Manager().Torrent();
    if (!torrent || !IsCurrentMode() || index_ >= torrent->Pieces().Count() || !owner_) {
        HashingComplete();
        return;
    }
    // The pending step holds the mode itself, so a mode replaced in the meantime still lives to
    // receive the result and hand back the token.
    auto self = std::static_pointer_cast<HashingMode>(shared_from_this());
    if (index_ < static_cast<int32_t>(absent_.size()) && absent_[static_cast<size_t>(index_)]) {
        // A run of pieces with nothing on disk fails in one later loop task, as one quick disk
        // answer would, instead of a disk round trip each.
        EngineLoop().Queue([self, manager = Manager().SharedManager()] { self->AbsentRun(); });
        return;
    }
    // The mode refers to its torrent by reference: the pending read keeps the torrent too, so a
    // torrent removed meanwhile is still there when the result arrives.
    auto manager = Manager().SharedManager();
    const auto piece = index_;
    owner_->DiskManager().BeginGetHash(manager, piece,
                                       [self, manager, piece](std::optional<IDiskManager::Sha1Value> hash) {
                                           self->PieceHashed(hash, piece);
                                       });
}

void HashingMode::PieceHashed(std::optional<IDiskManager::Sha1Value> hash, int32_t pieceIndex) {
    // A result that arrives after the mode was replaced is dropped. The index still points at this
    // piece, so HashingComplete clears it together with those not reached.
    if (!IsCurrentMode()) {
        HashingComplete();
        return;
    }
    const auto torrent = Manager().Torrent();
    // An empty hash, meaning no result from the disk, counts as a bad piece.
    Record(pieceIndex, hash && torrent && torrent->Pieces().IsValid(*hash, pieceIndex));
    Advance();
    QueueNextHash();
}

void HashingMode::AbsentRun() {
    const auto torrent = Manager().Torrent();
    // The mode is tested on every round because Record raises events, and one of them could lead
    // to a mode change in the middle of the run.
    while (IsCurrentMode() && torrent && index_ < torrent->Pieces().Count() &&
           index_ < static_cast<int32_t>(absent_.size()) && absent_[static_cast<size_t>(index_)]) {
        Record(index_, false);
        Advance();
    }
    if (!IsCurrentMode()) {
        HashingComplete();
        return;
    }
    QueueNextHash();
}

void HashingMode::Record(int32_t pieceIndex, bool good) {
    auto& manager = Manager();
    // The bit is set before the events go out, so their handlers see a bit field that agrees with
    // the arguments.
    manager.SetVerifiedRange(pieceIndex, pieceIndex, good);
    const PieceHashedEventArgs args(manager.SharedManager(), pieceIndex, good);
    manager.RaisePieceHashed(args);
    manager.RaisePieceStored(args);
}

void HashingMode::HashingComplete() {
    if (completed_) {
        return;
    }
    completed_ = true;
    auto& manager = Manager();
    const auto torrent = manager.Torrent();
    const int32_t pieces = torrent ? torrent->Pieces().Count() : 0;
    // The index is one past the last piece after a full pass: 10 of 10 is the end, whereas
    // stopping at 4 leaves pieces 4 to 9 to be cleared below.
    const bool reachedEnd = torrent && index_ == pieces;
    manager.SetHashChecked(reachedEnd);
    if (torrent && !reachedEnd) {
        // The pieces never looked at are not verified and not known to be stored: one pass, not
        // an event (and a flush) per piece.
        const auto first = std::max(index_, 0);
        manager.SetVerifiedRange(first, pieces - 1, false);
        manager.SetStoredRange(first, pieces - 1, false);
        if (const auto& unhashed = manager.PieceManager().UnhashedPieces()) {
            for (int32_t i = first; i < unhashed->Length(); ++i) {
                unhashed->Set(i, false);
            }
        }
    }
    auto engine = manager.ModeEngine();
    if (engine) {
        engine->DiskManager().CloseFileStreams(manager.SharedManager());
    }
    if (owner_) {
        owner_->HashingCanStart() = true;
        owner_.reset();
    }
    // Set after the file streams were told to close and the token was returned, so a waiter does
    // not go on before both.
    hashingWaitHandle_->Set();
    // An interrupted check picks no next mode, which leaves the one that replaced it in place.
    if (!reachedEnd) {
        return;
    }
    // Completion is tested again after the pass, since a piece that failed the check leaves
    // nothing to announce.
    if (notifyComplete_ && manager.Complete()) {
        manager.TrackerManager().Announce(Common::TorrentEvent::Completed);
        if (engine) {
            engine->RaiseTorrentCompleted(TorrentCompletedEventArgs(manager.SharedManager()));
        }
    }
    if (autostart_) {
        manager.StartImpl(false);
    } else {
        manager.SetMode(std::make_shared<StoppedMode>(manager));
    }
}

}  // namespace Zelvano::Client
