/*
 * Turns each pick into up to three calls on the inner picker, for the high window, the medium
 * window and then the whole range, and moves the window on as pieces are checked. Picks and piece
 * checks use Resolve, which settles a pending start and hands back start and size read under one
 * lock, so a setter on another thread cannot change them halfway through. GetNextStart takes no
 * lock of its own, because Resolve and MoveStart call it while holding locker_, which is not
 * recursive.
 */
#include "engine/client/pickers/SlidingWindowPicker.h"

#include <algorithm>
#include <limits>

namespace Zelvano::Client {

namespace {

// Sums are formed in 64 bits and cut to the int32_t range here, so a start near the maximum stays
// there instead of overflowing.
int32_t Clamp(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

SlidingWindowPicker::SlidingWindowPicker(std::shared_ptr<PiecePicker> picker, int32_t highPrioritySetSize,
                                         int32_t mediumToHighRatio)
    : PiecePicker(std::move(picker)), highPrioritySetSize_(highPrioritySetSize), ratio_(mediumToHighRatio) {}

int32_t SlidingWindowPicker::HighPrioritySetStart() const {
    std::lock_guard lock(locker_);
    return requestedStart_.value_or(highPrioritySetStart_);
}

void SlidingWindowPicker::SetHighPrioritySetStart(int32_t value) {
    std::lock_guard lock(locker_);
    requestedStart_ = value;
}

int32_t SlidingWindowPicker::HighPrioritySetSize() const {
    std::lock_guard lock(locker_);
    return highPrioritySetSize_;
}

void SlidingWindowPicker::SetHighPrioritySetSize(int32_t value) {
    std::lock_guard lock(locker_);
    highPrioritySetSize_ = value;
}

int32_t SlidingWindowPicker::MediumPrioritySetStart() const {
    std::lock_guard lock(locker_);
    return Clamp(static_cast<int64_t>(requestedStart_.value_or(highPrioritySetStart_)) + highPrioritySetSize_ + 1);
}

int32_t SlidingWindowPicker::MediumPrioritySetSize() const {
    return Clamp(static_cast<int64_t>(MediumToHighRatio()) * HighPrioritySetSize());
}

// With pieces 2 and 7 of 10 missing, 5 leads to 7, 8 wraps to 2, and a negative value searches
// from 0.
int32_t SlidingWindowPicker::GetNextStart(int32_t value) const {
    if (!bitfield_) {
        return value;
    }
    const Common::BitField& have = *bitfield_;
    value = std::max(value, 0);
    int32_t next = have.FirstFalse(value, have.Length());
    if (next == -1) {
        next = have.FirstFalse(0, value);  // wrap to the first missing piece from the start
    }
    return next;
}

SlidingWindowPicker::Window SlidingWindowPicker::Resolve() {
    std::lock_guard lock(locker_);
    if (requestedStart_) {
        highPrioritySetStart_ = GetNextStart(*requestedStart_);
        requestedStart_.reset();
    }
    return {highPrioritySetStart_, highPrioritySetSize_};
}

void SlidingWindowPicker::MoveStart(int32_t value) {
    std::lock_guard lock(locker_);
    // A start asked for but not yet resolved is dropped, so the move made by the loop wins.
    requestedStart_.reset();
    highPrioritySetStart_ = GetNextStart(value);
}

void SlidingWindowPicker::Initialise(const std::shared_ptr<Common::BitField>& bitfield, const TorrentFiles& files,
                                     const PieceList& requests) {
    PiecePicker::Initialise(bitfield, files, requests);
    Resolve();  // a start set before there was a bit field stays as it was set
    bitfield_ = bitfield;
    // Files are taken in order and each move replaces the one before: the first Immediate file
    // settles the start, otherwise the last DoNotDownload file does.
    for (const auto& file : files) {
        if (!file) {
            continue;
        }
        if (file->Priority() == Common::Priority::DoNotDownload) {
            MoveStart(file->EndPieceIndex());
        } else if (file->Priority() == Common::Priority::Immediate) {
            MoveStart(file->StartPieceIndex());
            break;
        }
    }
}

BundlePtr SlidingWindowPicker::PickPiece(PeerId& id, const Common::BitField& peerBitfield,
                                         const ConnectedPeerList& otherPeers, int32_t count, int32_t startIndex,
                                         int32_t endIndex) {
    const Window window = Resolve();
    const int32_t highStart = window.Start;
    // A start of -1 fails this test for a range that begins at 0 or later, so the high window is
    // skipped.
    if (startIndex <= highStart && highStart <= endIndex) {
        const int32_t highEnd = Clamp(std::min<int64_t>(endIndex, static_cast<int64_t>(highStart) + window.Size - 1));
        if (BundlePtr bundle = PiecePicker::PickPiece(id, peerBitfield, otherPeers, count, highStart, highEnd)) {
            return bundle;
        }
    }
    // With start 10, size 5 and ratio 4 the high window is 10 to 14 and the medium one 16 to 35.
    const int64_t mediumStart = static_cast<int64_t>(highStart) + window.Size + 1;
    const int64_t mediumSize = static_cast<int64_t>(MediumToHighRatio()) * window.Size;
    if (startIndex <= mediumStart && mediumStart <= endIndex) {
        const int32_t mediumEnd = Clamp(std::min<int64_t>(endIndex, mediumStart + mediumSize - 1));
        if (BundlePtr bundle = PiecePicker::PickPiece(id, peerBitfield, otherPeers, count,
                                                      static_cast<int32_t>(mediumStart), mediumEnd)) {
            return bundle;
        }
    }
    return PiecePicker::PickPiece(id, peerBitfield, otherPeers, count, startIndex, endIndex);
}

void SlidingWindowPicker::OnPieceHashed(const PiecePtr& piece) {
    PiecePicker::OnPieceHashed(piece);
    const int32_t start = Resolve().Start;
    // A first piece that is already present moves the window on too, even when the piece just
    // checked is a different one.
    const bool have = bitfield_ && start >= 0 && start < bitfield_->Length() && bitfield_->Get(start);
    if ((piece && piece->Index() == start) || have) {
        MoveStart(start + 1);
    }
}

}  // namespace Zelvano::Client
