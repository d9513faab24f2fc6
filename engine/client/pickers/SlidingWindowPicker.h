#pragma once

// The outer picker of the streaming chain: it first offers a small high-priority window that
// starts at the first missing piece a reader needs, then a medium window behind it (MediumToHighRatio
// times as long, one piece after the high window's last piece plus one), and only then the whole
// range. When the window's first piece passes its check the window slides to the next missing
// piece, wrapping to the first missing piece from the start; it is -1 once nothing is missing.
//
// The application moves the window from its own threads. A new start is stored under the lock as
// asked and resolved to the next missing piece on the engine loop, at the next pick (or piece
// check), because the torrent's bit field belongs to the loop. Reading the start before that gives
// the value as it was set.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "engine/client/pickers/PiecePicker.h"

namespace Zelvano::Client {

class SlidingWindowPicker : public PiecePicker {
public:
    explicit SlidingWindowPicker(std::shared_ptr<PiecePicker> picker) : SlidingWindowPicker(std::move(picker), 0, 4) {}
    SlidingWindowPicker(std::shared_ptr<PiecePicker> picker, int32_t highPrioritySetSize)
        : SlidingWindowPicker(std::move(picker), highPrioritySetSize, 4) {}
    SlidingWindowPicker(std::shared_ptr<PiecePicker> picker, int32_t highPrioritySetSize, int32_t mediumToHighRatio);

    // Any thread.
    int32_t HighPrioritySetStart() const;
    void SetHighPrioritySetStart(int32_t value);
    int32_t HighPrioritySetSize() const;
    // Stored as given.
    void SetHighPrioritySetSize(int32_t value);
    int32_t MediumToHighRatio() const noexcept { return ratio_.load(std::memory_order_relaxed); }
    void SetMediumToHighRatio(int32_t value) noexcept { ratio_.store(value, std::memory_order_relaxed); }
    int32_t MediumPrioritySetStart() const;
    int32_t MediumPrioritySetSize() const;

    // Engine loop.
    void Initialise(const std::shared_ptr<Common::BitField>& bitfield, const TorrentFiles& files,
                    const PieceList& requests) override;
    using PiecePicker::PickPiece;
    BundlePtr PickPiece(PeerId& id, const Common::BitField& peerBitfield, const ConnectedPeerList& otherPeers,
                        int32_t count, int32_t startIndex, int32_t endIndex) override;
    void OnPieceHashed(const PiecePtr& piece) override;

private:
    struct Window {
        int32_t Start;
        int32_t Size;
    };

    // Loop: resolves a start the application asked for, then returns the window.
    Window Resolve();
    // Loop: moves the start to the next missing piece at or after `value`.
    void MoveStart(int32_t value);
    int32_t GetNextStart(int32_t value) const;

    mutable std::mutex locker_;
    int32_t highPrioritySetSize_;
    int32_t highPrioritySetStart_ = 0;
    std::optional<int32_t> requestedStart_;
    std::atomic<int32_t> ratio_;
    std::shared_ptr<Common::BitField> bitfield_;  // loop only
};

}  // namespace Zelvano::Client
