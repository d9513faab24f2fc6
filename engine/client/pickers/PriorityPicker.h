#pragma once

// Offers the candidates one file-priority group at a time, highest first; pieces that only
// DoNotDownload files touch are never offered. A piece shared by files of two priorities belongs
// to both groups.
//
// The groups are kept between picks: per file only its piece range and the priority last seen,
// and one piece set per priority present, rebuilt when a priority changes. Priorities are written
// by the application without telling the engine; a pick looks at the files again only when some
// file's priority was written since (TorrentFile::PriorityChanges), so a change counts at the
// very next pick.

#include <cstdint>
#include <vector>

#include "engine/client/pickers/PiecePicker.h"

namespace Zelvano::Client {

class PriorityPicker : public PiecePicker {
public:
    explicit PriorityPicker(std::shared_ptr<PiecePicker> picker);

    void Initialise(const std::shared_ptr<Common::BitField>& bitfield, const TorrentFiles& files,
                    const PieceList& requests) override;
    using PiecePicker::PickPiece;
    BundlePtr PickPiece(PeerId& id, const Common::BitField& peerBitfield, const ConnectedPeerList& otherPeers,
                        int32_t count, int32_t startIndex, int32_t endIndex) override;
    bool IsInteresting(const Common::BitField& bitfield) override;

private:
    struct Entry {
        std::shared_ptr<Common::TorrentFile> File;
        int32_t First;  // the file's piece range, clamped to the torrent
        int32_t Last;
        Common::Priority Seen;
    };
    struct Group {
        Common::Priority Priority;
        Common::BitField Pieces;
        bool Everything;  // the group covers every piece
    };

    // Picks up priority changes (see above) and rebuilds the groups when there is one.
    void Refresh();
    void Rebuild();

    std::vector<Entry> files_;
    std::vector<Group> groups_;  // highest priority first, DoNotDownload left out
    Common::BitField wanted_{0};  // every piece some wanted file touches
    bool wantedEverything_ = false;
    bool allSame_ = true;
    int32_t length_ = 0;
    uint64_t seenChanges_ = 0;
    Common::BitField temp_{0};
    // The words of temp_ that may hold bits: [dirtyStart_, dirtyEnd_] (empty when start > end).
    int32_t dirtyStart_ = 0;
    int32_t dirtyEnd_ = -1;
};

}  // namespace Zelvano::Client
