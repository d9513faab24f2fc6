/*
 * Splits the pieces a peer can give into nested classes for each single-block pick and offers them
 * to the inner picker from the last built back to the first, ending with the peer's whole field.
 * Classes start as bit fields in fields_ and may go over to lists in lists_, after which the pick
 * stays with lists. That storage outlives the pick, so only denseCount_ and sparseCount_ tell
 * which entries belong to the current one. A list is written into scratch_ for one call, since the
 * inner picker takes a bit field.
 */
#include "engine/client/pickers/RarestFirstPicker.h"

#include <algorithm>
#include <bit>
#include <span>

#include "engine/peer/PeerId.h"

namespace Zelvano::Client {

namespace {

// A class this small is kept as a list: a look-up per piece then costs less than a pass over the
// whole field.
int32_t SparseLimit(int32_t length) { return std::max(64, length / 512); }

// Sets the listed pieces in a clear field for one call and clears them again afterwards.
class Materialised {
public:
    Materialised(Common::BitField& field, const std::vector<int32_t>& pieces) : field_(field), pieces_(pieces) {
        for (int32_t i : pieces_) {
            field_.Set(i, true);
        }
    }
    // Runs on the early return with a bundle too, so the shared field is clear before the next
    // list is written; leftover bits would mix one class into another.
    ~Materialised() {
        for (int32_t i : pieces_) {
            field_.Set(i, false);
        }
    }
    Materialised(const Materialised&) = delete;
    Materialised& operator=(const Materialised&) = delete;

private:
    Common::BitField& field_;
    const std::vector<int32_t>& pieces_;
};

}  // namespace

RarestFirstPicker::RarestFirstPicker(std::shared_ptr<PiecePicker> picker) : PiecePicker(std::move(picker)) {}

void RarestFirstPicker::Initialise(const std::shared_ptr<Common::BitField>& bitfield, const TorrentFiles& files,
                                   const PieceList& requests) {
    PiecePicker::Initialise(bitfield, files, requests);
    length_ = bitfield ? bitfield->Length() : 0;
    fields_.clear();
    lists_.clear();
    scratch_ = Common::BitField(length_);
}

Common::BitField& RarestFirstPicker::DenseLevel(size_t level) {
    // The fields are held by pointer, so growing the vector does not move the one the caller still
    // reads as its current class.
    while (fields_.size() <= level) {
        fields_.push_back(std::make_unique<Common::BitField>(length_));
    }
    return *fields_[level];
}

std::vector<int32_t>& RarestFirstPicker::SparseLevel(size_t level) {
    while (lists_.size() <= level) {
        lists_.emplace_back();
    }
    return lists_[level];
}

void RarestFirstPicker::GenerateRarestFirst(const Common::BitField& peerBitfield,
                                            const ConnectedPeerList& otherPeers) {
    denseCount_ = 0;
    sparseCount_ = 0;
    const Common::BitField* current = &peerBitfield;
    const std::vector<int32_t>* currentList = nullptr;
    // The limit is 64 up to 33279 pieces and length / 512 above that, such as 195 for 100000.
    const int32_t sparseLimit = SparseLimit(peerBitfield.Length());

    for (const std::shared_ptr<PeerId>& other : otherPeers) {
        if (!other) {
            continue;
        }
        const std::shared_ptr<Common::BitField>& has = other->BitField();
        if (!has || has->Length() != peerBitfield.Length() || has->AllTrue()) {
            continue;  // seeders do not shape the classes
        }
        if (currentList == nullptr && current->TrueCount() > sparseLimit) {
            Common::BitField& next = DenseLevel(denseCount_);
            next.SetNAnd(*current, *has);
            // The count is not raised for an empty class, so the class before it stays the
            // narrowest one offered.
            if (next.AllFalse()) {
                return;
            }
            ++denseCount_;
            current = &next;
            continue;
        }
        // The list copies the current class, which is offered as a field anyway, so work_ is not
        // counted as a class.
        if (currentList == nullptr) {
            work_.clear();
            work_.reserve(static_cast<size_t>(current->TrueCount()));
            current->ForEachTrue([this](int index) { work_.push_back(index); });
            currentList = &work_;
        }
        std::vector<int32_t>& next = SparseLevel(sparseCount_);
        // Without a branch per piece, so that the look-ups into the other peer's field (mostly
        // cache misses) overlap.
        next.resize(currentList->size());
        const uint32_t* words = has->Words().data();
        size_t kept = 0;
        for (int32_t i : *currentList) {
            // Every piece is written at the next free place, which moves on only when the other
            // peer lacks it: from 3, 5, 9 with 5 present, 9 overwrites 5 and 3, 9 remain. Bits run
            // from the top of each word, so piece 37 is tested in word 1 with 0x04000000.
            next[kept] = i;
            kept += (words[static_cast<size_t>(i) >> 5] & (0x80000000u >> (i & 31))) == 0 ? 1 : 0;
        }
        next.resize(kept);
        if (next.empty()) {
            return;
        }
        ++sparseCount_;
        currentList = &next;
    }
}

BundlePtr RarestFirstPicker::PickPiece(PeerId& id, const Common::BitField& peerBitfield,
                                       const ConnectedPeerList& otherPeers, int32_t count, int32_t startIndex,
                                       int32_t endIndex) {
    if (peerBitfield.AllFalse()) {
        return nullptr;
    }
    if (count > 1) {
        return PiecePicker::PickPiece(id, peerBitfield, otherPeers, count, startIndex, endIndex);
    }
    GenerateRarestFirst(peerBitfield, otherPeers);

    if (sparseCount_ > 0 && scratch_.Length() != peerBitfield.Length()) {
        scratch_ = Common::BitField(peerBitfield.Length());
    }
    for (size_t level = sparseCount_; level-- > 0;) {
        Materialised set(scratch_, lists_[level]);
        if (BundlePtr bundle = PiecePicker::PickPiece(id, scratch_, otherPeers, count, startIndex, endIndex)) {
            return bundle;
        }
    }
    for (size_t level = denseCount_; level-- > 0;) {
        if (BundlePtr bundle = PiecePicker::PickPiece(id, *fields_[level], otherPeers, count, startIndex, endIndex)) {
            return bundle;
        }
    }
    return PiecePicker::PickPiece(id, peerBitfield, otherPeers, count, startIndex, endIndex);
}

}  // namespace Zelvano::Client
