/*
 * Hands out copies of the per-piece bits and writes ranges of bits back, all under locker_. The
 * two range setters clamp the range, update the torrent-wide field and pass the range on to
 * SetFileBits, which maps it to each file's own indexes. SetFileBits takes no lock itself, so its
 * callers must hold locker_.
 */
#include "engine/client/TorrentManager.h"

#include <algorithm>

// The torrent manager's bit fields: copies of the verified, stored and per-file fields, and ranges set
// in all of them at once.

namespace Zelvano::Client {

Common::BitField TorrentManager::GetBitfield() const {
    std::lock_guard lock(locker_);
    return bitfield_->Clone();
}

Common::BitField TorrentManager::GetStoredBitfield() const {
    std::lock_guard lock(locker_);
    return storedBitfield_.Clone();
}

std::vector<Common::BitField> TorrentManager::GetFileBitfields() const {
    const auto torrent = Torrent();
    std::vector<Common::BitField> result;
    if (!torrent) {
        return result;
    }
    std::lock_guard lock(locker_);
    for (const auto& file : torrent->Files()) {
        result.push_back(file->BitField().Clone());
    }
    return result;
}

void TorrentManager::SetFileBits(int32_t first, int32_t last, bool value, bool stored) {
    if (!torrent_) {
        return;
    }
    for (const auto& file : torrent_->Files()) {
        // Piece numbers are torrent-wide while a file's field starts at 0. For a file of pieces 4
        // to 7, the range 6 to 9 is cut to 6 and 7 and sets bits 2 and 3. A file outside the range
        // gets from above to, and the loop does not run.
        const auto from = std::max(first, file->StartPieceIndex());
        const auto to = std::min(last, file->EndPieceIndex());
        for (int32_t i = from; i <= to; ++i) {
            auto& field = stored ? file->StoredBitfield() : file->BitField();
            field.Set(i - file->StartPieceIndex(), value);
        }
    }
}

void TorrentManager::SetVerifiedRange(int32_t first, int32_t last, bool value) {
    std::lock_guard lock(locker_);
    // With 10 pieces, a range of -2 to 12 is cut to 0 to 9.
    last = std::min(last, bitfield_->Length() - 1);
    for (int32_t i = std::max(first, 0); i <= last; ++i) {
        bitfield_->Set(i, value);
    }
    SetFileBits(first, last, value, false);
}

void TorrentManager::SetStoredRange(int32_t first, int32_t last, bool value) {
    std::lock_guard lock(locker_);
    last = std::min(last, storedBitfield_.Length() - 1);
    for (int32_t i = std::max(first, 0); i <= last; ++i) {
        storedBitfield_.Set(i, value);
    }
    SetFileBits(first, last, value, true);
}

}  // namespace Zelvano::Client
