/*
 * Offers the wrapped picker its candidates one priority level at a time, highest first, and
 * returns the first bundle it gets. Initialise records each file's piece range and priority, and
 * Rebuild turns them into one piece set per level and their union. PickPiece and IsInteresting
 * call Refresh before they read these sets, so changed priorities take effect on the next call.
 * Both use temp_ as scratch space; dirtyStart_ and dirtyEnd_ bound where it may hold bits and must
 * be updated with each write to it.
 */
#include "engine/client/pickers/PriorityPicker.h"

#include <algorithm>

namespace Zelvano::Client {

using Common::Priority;

PriorityPicker::PriorityPicker(std::shared_ptr<PiecePicker> picker) : PiecePicker(std::move(picker)) {}

void PriorityPicker::Initialise(const std::shared_ptr<Common::BitField>& bitfield, const TorrentFiles& files,
                                const PieceList& requests) {
    PiecePicker::Initialise(bitfield, files, requests);
    // A priority changed while the files are being read moves the counter past this value, so the
    // next Refresh notices it. Read last, the counter would hide that change until another one
    // came.
    seenChanges_ = Common::TorrentFile::PriorityChanges();  // before the priorities are read
    length_ = bitfield ? bitfield->Length() : 0;
    temp_ = Common::BitField(length_);
    // A start above the end means that temp_ is empty and needs no clearing.
    dirtyStart_ = 0;
    dirtyEnd_ = -1;
    files_.clear();
    files_.reserve(files.size());
    for (const auto& file : files) {
        if (!file) {
            continue;
        }
        // Ranges are clamped to the torrent: with 10 pieces, a file spanning 8 to 12 is kept as 8
        // to 9. A range that ends up with First above Last adds no pieces.
        files_.push_back({file, std::max(file->StartPieceIndex(), 0), std::min(file->EndPieceIndex(), length_ - 1),
                          file->Priority()});
    }
    Rebuild();
}

void PriorityPicker::Rebuild() {
    groups_.clear();
    wanted_ = Common::BitField(length_);
    // With no files all_of is true without calling the predicate, so front() is not reached on an
    // empty vector.
    allSame_ = std::all_of(files_.begin(), files_.end(),
                           [this](const Entry& e) { return e.Seen == files_.front().Seen; });

    std::vector<Priority> levels;
    for (const Entry& e : files_) {
        if (e.Seen != Priority::DoNotDownload && std::find(levels.begin(), levels.end(), e.Seen) == levels.end()) {
            levels.push_back(e.Seen);
        }
    }
    // Puts the larger priority value first; PickPiece relies on this order.
    std::sort(levels.begin(), levels.end(),
              [](Priority a, Priority b) { return static_cast<int32_t>(a) > static_cast<int32_t>(b); });
    for (Priority level : levels) {
        Group group{level, Common::BitField(length_), false};
        for (const Entry& e : files_) {
            if (e.Seen != level) {
                continue;
            }
            // A piece shared by two files joins the group of each. If a higher file covers 0 to 4
            // and a lower one 4 to 9, piece 4 is already offered with the higher group. It stays
            // wanted even when one of the two files is DoNotDownload.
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

// The counter is static, so it can move for files of other torrents as well. That costs one pass
// over the entries; the sets are rebuilt only if a priority here differs.
void PriorityPicker::Refresh() {
    const uint64_t changes = Common::TorrentFile::PriorityChanges();
    if (changes == seenChanges_) {
        return;
    }
    seenChanges_ = changes;
    bool changed = false;
    for (Entry& e : files_) {
        const Priority now = e.File->Priority();
        changed = changed || now != e.Seen;
        e.Seen = now;
    }
    if (changed) {
        Rebuild();
    }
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
    // One level covers all the files, so splitting by group would change nothing and the peer's
    // set goes on as it is.
    if (allSame_) {
        return PiecePicker::PickPiece(id, peerBitfield, otherPeers, count, startIndex, endIndex);
    }
    // A narrow window (the streaming chain's) over a picker that reads only the window: each
    // group's candidates are made inside the window alone, and whole only if it asks.
    const int32_t last = std::min(endIndex, length_ - 1);
    // The window has to be at most an eighth of the torrent: with 800 pieces, 100 qualify (100 * 8
    // = 800) and 101 do not (808).
    const bool windowed = BasePicker() && BasePicker()->ReadsOnlyWindow() && startIndex >= 0 && startIndex <= last &&
                          (static_cast<int64_t>(last) - startIndex + 1) * 8 <= length_;
    for (const Group& group : groups_) {
        // Intersecting with a full group would give back the peer's own set, so that is passed
        // without touching temp_.
        if (group.Everything) {
            if (BundlePtr bundle = PiecePicker::PickPiece(id, peerBitfield, otherPeers, count, startIndex, endIndex)) {
                return bundle;
            }
            continue;
        }
        if (!windowed) {
            temp_.SetAnd(group.Pieces, peerBitfield);
            dirtyStart_ = 0;
            dirtyEnd_ = length_ - 1;
            if (temp_.AllFalse()) {
                continue;
            }
            if (BundlePtr bundle = PiecePicker::PickPiece(id, temp_, otherPeers, count, startIndex, endIndex)) {
                return bundle;
            }
            continue;
        }
        if (!group.Pieces.Intersects(peerBitfield)) {
            continue;  // what the whole intersection would show: nothing of this group
        }
        // Bits left by an earlier group or call may lie outside the new window. Uncleared, they
        // would pass for pieces of this group once the lower picker looks there.
        if (dirtyStart_ <= dirtyEnd_) {
            temp_.ClearWords(dirtyStart_, dirtyEnd_);
        }
        temp_.SetAnd(group.Pieces, peerBitfield, startIndex, last);
        dirtyStart_ = startIndex;
        dirtyEnd_ = last;
        struct Fill {
            PriorityPicker* self;
            const Group* group;
            const Common::BitField* peer;
        } fill{this, &group, &peerBitfield};
        // Lets the lower picker ask for the rest of temp_ during this call. Filler is a plain
        // function pointer, so the lambda captures nothing and gets its data through fill. The
        // registration ends with each loop pass, before temp_ is reused for the next group.
        WindowedCandidates registration(
            temp_,
            [](void* context) {
                auto& f = *static_cast<Fill*>(context);
                // The peer's set may itself be a windowed one registered further up, so it is
                // completed first; otherwise temp_ would be filled from a partial set.
                WindowedCandidates::Complete(*f.peer);
                f.self->temp_.SetAnd(f.group->Pieces, *f.peer);
                f.self->dirtyStart_ = 0;
                f.self->dirtyEnd_ = f.self->length_ - 1;
            },
            &fill);
        if (BundlePtr bundle = PiecePicker::PickPiece(id, temp_, otherPeers, count, startIndex, endIndex)) {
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
    // When all pieces are wanted the intersection is skipped and the peer's set is passed on
    // directly.
    if (wantedEverything_) {
        return !bitfield.AllFalse() && PiecePicker::IsInteresting(bitfield);
    }
    temp_.SetAnd(wanted_, bitfield);
    // This fill covers the whole field, so the next windowed pick must know to clear all of it.
    dirtyStart_ = 0;
    dirtyEnd_ = length_ - 1;
    if (temp_.AllFalse()) {
        return false;
    }
    return PiecePicker::IsInteresting(temp_);
}

}  // namespace Zelvano::Client
