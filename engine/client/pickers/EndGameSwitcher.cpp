/*
 * Holds both pickers and forwards each call to the one that inEndgame_ selects. Whether to switch
 * is worked out in TryEnableEndgame, which runs on Initialise and after a pick that found nothing,
 * so successful picks never pay for the count. The bit field is shared with the caller, so each
 * count sees the pieces finished since the last one. Cancels, timeouts and arriving blocks follow
 * the current mode too, even for requests made before the switch.
 */
#include "engine/client/pickers/EndGameSwitcher.h"

#include <algorithm>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Client {

namespace {

template <typename T>
std::shared_ptr<T> Required(std::shared_ptr<T> picker, const char* name) {
    if (!picker) {
        throw ArgumentNullException(name);
    }
    return picker;
}

}  // namespace

// Members are initialised in declaration order, so with both pickers absent the exception names
// "endgame".
EndGameSwitcher::EndGameSwitcher(std::shared_ptr<StandardPicker> standard, std::shared_ptr<EndGamePicker> endgame,
                                 int32_t blocksPerPiece, std::function<void(bool)> setIsInEndGame)
    : PiecePicker(nullptr),
      blocksPerPiece_(blocksPerPiece),
      endgame_(Required(std::move(endgame), "endgame")),
      standard_(Required(std::move(standard), "standard")),
      setIsInEndGame_(std::move(setIsInEndGame)) {}

PiecePicker& EndGameSwitcher::ActivePicker() const noexcept {
    return inEndgame_ ? static_cast<PiecePicker&>(*endgame_) : static_cast<PiecePicker&>(*standard_);
}

// The callback is optional, and calling an empty std::function would throw.
void EndGameSwitcher::SetFlag(bool value) const {
    if (setIsInEndGame_) {
        setIsInEndGame_(value);
    }
}

// True only for the call that makes the switch; PickPiece relies on this to retry just once.
// Before Initialise there is no bit field to count from, so the answer is no.
bool EndGameSwitcher::TryEnableEndgame() {
    if (inEndgame_ || !bitfield_) {
        return false;
    }
    // 64-bit values keep bpp * missing from overflowing on large torrents.
    const int64_t received = standard_->ReceivedBlocks();
    const int64_t bpp = blocksPerPiece_;
    // Switch when max(bpp, bpp * missing) - received < Threshold, missing being the wanted pieces
    // the client lacks. Counting stops as soon as the answer is known to be no.
    bool enable = bpp <= 0 || bpp - received < Threshold;
    // The first test already covers none or one missing piece. With 16 blocks per piece, two
    // missing and 13 received, 32 - 13 = 19 switches; with 12 received, 20 does not.
    if (bpp > 0 && enable) {
        const Common::BitField& have = *bitfield_;
        int64_t missing = 0;
        int32_t next = 0;  // pieces below this were counted already (files share boundary pieces)
        for (const auto& file : files_) {
            if (!enable) {
                break;
            }
            // Skipping before `next` moves matters: a piece shared with a wanted file is still
            // counted there.
            if (!file || file->Priority() == Common::Priority::DoNotDownload) {
                continue;
            }
            const int32_t last = std::min(file->EndPieceIndex(), have.Length() - 1);
            int32_t from = std::max({file->StartPieceIndex(), next, 0});
            // If one file covers pieces 0 to 3 and the following one 3 to 5, `next` is 4 after the
            // first, so piece 3 counts once.
            next = std::max(next, last + 1);
            while (from <= last) {
                const int32_t gap = have.FirstFalse(from, last);
                if (gap < 0) {
                    break;
                }
                ++missing;
                if (bpp * missing - received >= Threshold) {
                    enable = false;
                    break;
                }
                from = gap + 1;
            }
        }
    }
    if (!enable) {
        return false;
    }
    // Blocks already asked for will reach the end-game picker's ValidatePiece, so it is handed the
    // pieces in progress before the mode changes. The torrent is told last, when InEndGame already
    // answers true.
    endgame_->Initialise(bitfield_, files_, standard_->ExportActiveRequests());
    inEndgame_ = true;
    SetFlag(true);
    return true;
}

void EndGameSwitcher::Initialise(const std::shared_ptr<Common::BitField>& bitfield, const TorrentFiles& files,
                                 const PieceList& requests) {
    bitfield_ = bitfield;
    files_ = files;
    // Cleared first, because TryEnableEndgame refuses while the end game is on. The caller's
    // requests then go to whichever picker is active.
    inEndgame_ = false;
    TryEnableEndgame();
    ActivePicker().Initialise(bitfield, files, requests);
}

BundlePtr EndGameSwitcher::PickPiece(PeerId& id, const Common::BitField& peerBitfield,
                                     const ConnectedPeerList& otherPeers, int32_t count, int32_t startIndex,
                                     int32_t endIndex) {
    if (inEndgame_) {
        WindowedCandidates::Complete(peerBitfield);
    }
    if (BundlePtr bundle = ActivePicker().PickPiece(id, peerBitfield, otherPeers, count, startIndex, endIndex)) {
        return bundle;
    }
    // The set was not completed above if the standard picker was active, so it must be completed
    // before the end-game picker reads it.
    if (TryEnableEndgame()) {
        WindowedCandidates::Complete(peerBitfield);
        return ActivePicker().PickPiece(id, peerBitfield, otherPeers, count, startIndex, endIndex);
    }
    return nullptr;
}

// The bit field and files are kept, so a later empty pick can switch again without a new
// Initialise.
void EndGameSwitcher::Reset() {
    inEndgame_ = false;
    SetFlag(false);
    standard_->Reset();
    endgame_->Reset();
}

void EndGameSwitcher::CancelRequest(PeerId& peer, int32_t piece, int32_t startOffset, int32_t length) {
    ActivePicker().CancelRequest(peer, piece, startOffset, length);
}

void EndGameSwitcher::CancelRequests(PeerId& peer) { ActivePicker().CancelRequests(peer); }

void EndGameSwitcher::CancelTimedOutRequests() { ActivePicker().CancelTimedOutRequests(); }

RequestPtr EndGameSwitcher::ContinueExistingRequest(PeerId& peer) {
    return ActivePicker().ContinueExistingRequest(peer);
}

int32_t EndGameSwitcher::CurrentRequestCount() { return ActivePicker().CurrentRequestCount(); }

PieceList EndGameSwitcher::ExportActiveRequests() { return ActivePicker().ExportActiveRequests(); }

bool EndGameSwitcher::IsInteresting(const Common::BitField& bitfield) { return ActivePicker().IsInteresting(bitfield); }

bool EndGameSwitcher::ValidatePiece(PeerId& peer, int32_t pieceIndex, int32_t startOffset, int32_t length,
                                    PiecePtr& piece) {
    return ActivePicker().ValidatePiece(peer, pieceIndex, startOffset, length, piece);
}

void EndGameSwitcher::OnPieceHashed(const PiecePtr& piece) { ActivePicker().OnPieceHashed(piece); }

}  // namespace Zelvano::Client
