// Seeking through cues: the reading moves to the first Cluster, then, for a positive target, to the
// last key frame of the primary track at or before it in the Cluster a cue point names, and delivers
// that block at once. Without a usable cue the reading restarts at the first Cluster. Runs under the
// operation lock.

#include "components/matroska/velmora/Velmora.h"

#include "components/matroska/velmora/SourceReading.h"

namespace Velmora {

void Velmora::Rewind() {
    blockCursor_.reset();
    if (!file_ || !segmentCursor_) {
        return;
    }
    clusterCursor_ = segmentCursor_->FirstChild(Id::Cluster, true);
    if (clusterCursor_ && !EnterCluster()) {
        clusterCursor_.reset();
    }
}

std::uint64_t Velmora::SeekTrack() {
    std::lock_guard guard(mainLock_);
    for (std::uint64_t type : {std::uint64_t{1}, std::uint64_t{2}}) {
        for (const auto& s : streams_) {
            if (s->Track.Type == type) {
                return s->Track.Number;
            }
        }
    }
    return file_->GetPrimaryTrackNumber();
}

void Velmora::SeekToTime(std::int64_t target) {
    Rewind();
    if (!clusterCursor_ || target <= 0) {
        return;  // from the first block of the first Cluster; nothing is delivered
    }
    const std::uint64_t scale = file_->Segment.Info.TimestampScale.Value;
    std::int64_t T = 0;
    if (__builtin_add_overflow(file_->FirstClusterTime, target, &T)) {
        T = INT64_MAX;  // past every block
    }
    const std::int64_t walkEnd = T > INT64_MAX - 5000000 ? INT64_MAX : T + 5000000;
    const std::uint64_t seekTrack = SeekTrack();
    std::uint64_t lastTried = ~std::uint64_t{0};
    for (const auto& cues : file_->Segment.Cues) {
        for (auto it = cues.rbegin(); it != cues.rend(); ++it) {
            const auto& cue = **it;
            std::int64_t cueTime = 0;
            if (cue.CueTime.Value > static_cast<std::uint64_t>(INT64_MAX) ||
                !Ticks(static_cast<std::int64_t>(cue.CueTime.Value), scale, &cueTime) || T < cueTime) {
                continue;
            }
            for (const auto& position : cue.CueTrackPositions) {
                if (position->CueTrack.Value != seekTrack || position->CueClusterPosition.Value == lastTried) {
                    continue;
                }
                lastTried = position->CueClusterPosition.Value;
                auto cluster = std::make_unique<CElement>(file_.get(), segmentCursor_.get());
                std::uint64_t at = 0;
                if (__builtin_add_overflow(segmentCursor_->DataPosition, position->CueClusterPosition.Value, &at) ||
                    FAILED(cluster->SeekTo(at)) || FAILED(cluster->ReadHeader()) || cluster->ID.Value != Id::Cluster) {
                    continue;
                }
                MatroskaReader::CCluster record;
                if (FAILED(record.Parse(cluster.get())) || !record.Timestamp.Present) {
                    continue;
                }
                std::uint64_t candidate = 0;
                bool found = false;
                std::unique_ptr<CElement> block = cluster->FirstChild();
                bool on = block && (IsBlock(*block) || block->NextBlock());
                while (on) {
                    RecordList<CBlock> group;
                    CBlock simple;
                    CBlock* parsed = nullptr;
                    bool key = false;
                    if (block->ID.Value == Id::SimpleBlock) {
                        if (SUCCEEDED(simple.ParseBlock(*block))) {
                            parsed = &simple;
                            key = (simple.Flags.Value & MatroskaReader::BlockFlagKeyFrame) != 0;
                        }
                    } else if (SUCCEEDED(MatroskaReader::ReadBlockGroup(group, block.get())) && !group.empty()) {
                        parsed = group.back().get();
                        key = !parsed->ReferenceBlock.Present;
                    }
                    std::int64_t time = 0;
                    if (parsed != nullptr && BlockTicks(record.Timestamp.Value, parsed->Timecode.Value, scale, &time)) {
                        bool ours = parsed->TrackNumber.Value == seekTrack;
                        if ((ours && time > T) || time > walkEnd) {
                            break;
                        }
                        if (ours && key) {
                            candidate = block->HeaderPosition;
                            found = true;
                        }
                    }
                    on = block->NextBlock();
                }
                if (found) {
                    auto cursor = std::make_unique<CElement>(file_.get(), cluster.get());
                    if (FAILED(cursor->SeekTo(candidate)) || FAILED(cursor->ReadHeader())) {
                        continue;
                    }
                    clusterCursor_ = std::move(cluster);
                    cluster_ = record;
                    cursor->Parent = clusterCursor_.get();
                    blockCursor_ = std::move(cursor);
                    ProcessBlock(cluster_.Timestamp.Value);
                    return;
                }
            }
        }
    }
    // No cue led to a key frame: the reading stays at the first Cluster.
}

}  // namespace Velmora
