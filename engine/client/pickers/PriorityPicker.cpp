#include "engine/client/pickers/PriorityPicker.h"

#include <algorithm>

namespace Zelvano::Client {

using Common::Priority;

PriorityPicker::PriorityPicker(std::shared_ptr<PiecePicker> picker) : PiecePicker(std::move(picker)) {}

void PriorityPicker::Initialise(const std::shared_ptr<Common::BitField>& bitfield, const TorrentFiles& files,
                                const PieceList& requests) {
    PiecePicker::Initialise(bitfield, files, requests);
    length_ = bitfield ? bitfield->Length() : 0;
    temp_ = Common::BitField(length_);
    files_.clear();
    files_.reserve(files.size());
    for (const auto& file : files) {
        if (!file) {
            continue;
        }
        files_.push_back({file, std::max(file->StartPieceIndex(), 0), std::min(file->EndPieceIndex(), length_ - 1),
                          file->Priority()});
    }
    scan_ = 0;
    Rebuild();
}

void PriorityPicker::Rebuild() {
    groups_.clear();
    wanted_ = Common::BitField(length_);
    allSame_ = std::all_of(files_.begin(), files_.end(),
                           [this](const Entry& e) { return e.Seen == files_.front().Seen; });

    std::vector<Priority> levels;
    for (const Entry& e : files_) {
        if (e.Seen != Priority::DoNotDownload && std::find(levels.begin(), levels.end(), e.Seen) == levels.end()) {
            levels.push_back(e.Seen);
        }
    }
    std::sort(levels.begin(), levels.end(),
              [](Priority a, Priority b) { return static_cast<int32_t>(a) > static_cast<int32_t>(b); });
    for (Priority level : levels) {
        Group group{level, Common::BitField(length_), false};
        for (const Entry& e : files_) {
            if (e.Seen != level) {
                continue;
            }
            for (int32_t i = e.First; i <= e.Last; ++i) {
                group.Pieces.Set(i, true);
                wanted_.Set(i, true);
            }
        }
        group.Everything = length_ > 0 && group.Pieces.AllTrue();
        groups_.push_back(std::move(group));
    }
    wantedEverything_ = length_ > 0 && wanted_.AllTrue();
}

void PriorityPicker::Refresh() {
    const size_t n = files_.size();
    if (n == 0) {
        return;
    }
    bool changed = false;
    for (size_t k = 0, budget = std::min(n, FilesCheckedPerPick); k < budget && !changed; ++k) {
        const Entry& e = files_[scan_];
        changed = e.File->Priority() != e.Seen;
        scan_ = scan_ + 1 == n ? 0 : scan_ + 1;
    }
    if (!changed) {
        return;
    }
    for (Entry& e : files_) {
        e.Seen = e.File->Priority();
    }
    Rebuild();
}

BundlePtr PriorityPicker::PickPiece(PeerId& id, const Common::BitField& peerBitfield,
                                    const ConnectedPeerList& otherPeers, int32_t count, int32_t startIndex,
                                    int32_t endIndex) {
    if (peerBitfield.AllFalse() || files_.empty()) {
        return nullptr;
    }
    Refresh();
    if (files_.size() == 1) {
        if (files_.front().Seen == Priority::DoNotDownload) {
            return nullptr;
        }
        return PiecePicker::PickPiece(id, peerBitfield, otherPeers, count, startIndex, endIndex);
    }
    if (groups_.empty()) {
        return nullptr;  // every file is DoNotDownload
    }
    if (allSame_) {
        return PiecePicker::PickPiece(id, peerBitfield, otherPeers, count, startIndex, endIndex);
    }
    for (const Group& group : groups_) {
        const Common::BitField* candidates = &peerBitfield;
        if (!group.Everything) {
            temp_.From(group.Pieces).And(peerBitfield);
            if (temp_.AllFalse()) {
                continue;
            }
            candidates = &temp_;
        }
        if (BundlePtr bundle = PiecePicker::PickPiece(id, *candidates, otherPeers, count, startIndex, endIndex)) {
            return bundle;
        }
    }
    return nullptr;
}

bool PriorityPicker::IsInteresting(const Common::BitField& bitfield) {
    Refresh();
    if (groups_.empty()) {
        return false;
    }
    if (wantedEverything_) {
        return !bitfield.AllFalse() && PiecePicker::IsInteresting(bitfield);
    }
    temp_.From(wanted_).And(bitfield);
    if (temp_.AllFalse()) {
        return false;
    }
    return PiecePicker::IsInteresting(temp_);
}

}  // namespace Zelvano::Client
