#pragma once

// Offers the candidates in classes of rarity, narrowest first. The classes come from the connected
// peers in list order, seeders skipped: all candidates, then those the first listed peer lacks,
// then those the first two lack, and so on until a class would be empty. Rarity is decided by list
// order alone; no per-piece counts are kept.
//
// While a class is large it is a bit field (one whole-field pass per peer); once it is small its
// pieces are kept as a list and each further peer costs one look-up per piece, so a pick does not
// copy a whole bit field for every connected peer. The fields and lists are reused between picks.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/client/pickers/PiecePicker.h"

namespace Zelvano::Client {

class RarestFirstPicker : public PiecePicker {
public:
    explicit RarestFirstPicker(std::shared_ptr<PiecePicker> picker);

    void Initialise(const std::shared_ptr<Common::BitField>& bitfield, const TorrentFiles& files,
                    const PieceList& requests) override;
    using PiecePicker::PickPiece;
    BundlePtr PickPiece(PeerId& id, const Common::BitField& peerBitfield, const ConnectedPeerList& otherPeers,
                        int32_t count, int32_t startIndex, int32_t endIndex) override;

    // Bit fields this picker owns (grows only to the deepest stack of large classes seen).
    size_t OwnedFields() const noexcept { return fields_.size(); }

private:
    // Builds the classes for this pick: dense_[0..denseCount_) and sparse_[0..sparseCount_).
    void GenerateRarestFirst(const Common::BitField& peerBitfield, const ConnectedPeerList& otherPeers);
    Common::BitField& DenseLevel(size_t level);
    std::vector<int32_t>& SparseLevel(size_t level);

    int32_t length_ = 0;
    std::vector<std::unique_ptr<Common::BitField>> fields_;
    std::deque<std::vector<int32_t>> lists_;  // a deque: growing it keeps the earlier lists in place
    size_t denseCount_ = 0;
    size_t sparseCount_ = 0;
    std::vector<int32_t> work_;  // the last large class as a list, when the lists begin
    Common::BitField scratch_{0};  // kept clear between uses
};

}  // namespace Zelvano::Client
