/*
 * Turns a torrent's piece bits into fractions for display: the whole field as runs of present
 * pieces, or the one run around a playback position. CoalescedBuild keeps map builds from
 * overlapping through two flags under one mutex, one for a live runner and one for a request not
 * yet picked up.
 */
#include "app/ViewModels/rules/PieceMapRules.h"

#include <algorithm>
#include <cmath>

namespace Rivulo::ViewModels::Rules {

using Views::Controls::Data::Bitfield;
using Views::Controls::Data::Chunk;

std::shared_ptr<const Bitfield> BuildPieceMap(const Zelvano::Common::BitField* bits) {
    if (bits == nullptr || bits->Length() < 1) {
        return nullptr;
    }
    auto map = std::make_shared<Bitfield>();
    const int n = bits->Length();
    const double count = n;
    // The field counts its set bits: the scan ends with the last run instead of searching the
    // clear tail, and a full or empty field needs no scan at all.
    int remaining = bits->TrueCount();
    if (remaining == n) {
        map->Chunks.push_back(Chunk{0.0, 1.0});
        return map;
    }
    int i = 0;
    // With 10 pieces and bits 2 to 4 and 7 set, the chunks are 0.2 to 0.5 and 0.7 to 0.8, while
    // remaining goes 4, 1, 0.
    while (remaining > 0 && (i = bits->FirstTrue(i, n)) != -1) {
        const int j = bits->FirstFalse(i, n);
        map->Chunks.push_back(Chunk{i / count, j == -1 ? 1.0 : j / count});
        if (j == -1) {
            break;
        }
        remaining -= j - i;
        i = j;
    }
    return map;
}

bool CoalescedBuild::Request() {
    std::lock_guard lock(mutex_);
    // Set even when a runner exists: this is how that runner learns of the request.
    stale_ = true;
    if (running_) {
        return false;
    }
    running_ = true;
    return true;
}

void CoalescedBuild::BeginPass() {
    std::lock_guard lock(mutex_);
    // Must come before the pass reads its data, so that a request arriving during the pass sets
    // the flag again and isn't lost.
    stale_ = false;
}

bool CoalescedBuild::EndPass() {
    std::lock_guard lock(mutex_);
    // Testing stale_ and clearing running_ under one lock leaves no gap: a request either is seen
    // here or finds no runner and starts one.
    if (stale_) {
        return true;
    }
    running_ = false;
    return false;
}

bool CoalescedBuild::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

DownloadProgressRange GetDownloadProgressRange(const FilePieces& file, double offset) {
    const DownloadProgressRange none{offset, offset};
    if (file.Bits == nullptr || file.Bits->Length() < 1 || file.PieceLength <= 0) {
        return none;
    }
    const int count = file.Bits->Length();
    const double fraction = std::isfinite(offset) ? std::clamp(offset, 0.0, 1.0) : 0.0;
    const int64_t position = std::min(static_cast<int64_t>(static_cast<double>(file.Length) * fraction), file.Length);
    // The position's byte in the torrent, the last byte for the file's end.
    const int64_t byte = file.Offset + std::max<int64_t>(0, std::min(position, file.Length - 1));
    // With Offset 250, PieceLength 100 and StartPieceIndex 2, position 150 is byte 400, torrent
    // piece 4 and bit 2 of the file.
    const int64_t piece = byte / file.PieceLength - file.StartPieceIndex;
    const int i = static_cast<int>(std::clamp<int64_t>(piece, 0, count - 1));
    if (!file.Bits->Get(i)) {
        return none;
    }
    const int found = file.Bits->FirstFalse(i, count);
    const int e = found == -1 ? count : found;
    int s = i;
    while (s > 0 && file.Bits->Get(s - 1)) {
        --s;
    }
    return DownloadProgressRange{static_cast<double>(s) / count, static_cast<double>(e) / count};
}

}  // namespace Rivulo::ViewModels::Rules
