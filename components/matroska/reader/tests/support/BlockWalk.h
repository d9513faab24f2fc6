#pragma once

// Opens a Matroska file from bytes or a byte stream and walks every Cluster and block the way the
// media source does: cursor on each Cluster, NextBlock from block to block, CBlock for each, and
// DecodeContent (scope 1) on every frame. Shared by the tests, the fuzz target and the benchmark.

#include <cstdint>
#include <map>
#include <memory>
#include <span>

#include "components/matroska/reader/Block.h"
#include "components/matroska/reader/Element.h"
#include "components/matroska/reader/Ids.h"
#include "components/matroska/reader/MatroskaFile.h"
#include "components/matroska/reader/StreamReader.h"
#include "components/matroska/reader/TrackEntry.h"

namespace MatroskaReader::Testing {

struct OpenedFile {
    Ref<CStreamReader> Reader;
    std::unique_ptr<CMatroskaFile> File;
    HRESULT ParseResult = E_FAIL;
};

inline OpenedFile OpenStream(IMFByteStream* stream) {
    OpenedFile opened;
    opened.Reader = Ref<CStreamReader>(new CStreamReader(stream));
    opened.File = std::make_unique<CMatroskaFile>(opened.Reader.Get());
    opened.ParseResult = opened.File->Parse();
    return opened;
}

inline OpenedFile OpenBytes(std::span<const std::uint8_t> bytes) {
    auto stream = Rivulo::Platform::Media::MemoryByteStream::Create(bytes);
    return OpenStream(stream.Get());
}

// What the walk hands on for each frame.
struct FrameVisit {
    const CTrackEntry* Track = nullptr;  // null for a block of an unknown track
    const CBlock* Block = nullptr;
    std::uint64_t ClusterTimestamp = 0;
    std::size_t Index = 0;       // lace index inside the block
    ByteArray* Frame = nullptr;  // after DecodeContent
    std::size_t StoredSize = 0;  // the frame's size in the file
    HRESULT Decode = S_FALSE;    // DecodeContent's result (S_FALSE without a track)
};

struct WalkResult {
    std::uint64_t Clusters = 0;
    std::uint64_t Blocks = 0;
    std::uint64_t FailedBlocks = 0;
    std::uint64_t Frames = 0;
    std::uint64_t FrameBytes = 0;
};

// visit (const FrameVisit&) for every frame; blockFailed (HRESULT) for every block that failed.
template <typename Visit>
WalkResult WalkFrames(CMatroskaFile& file, Visit&& visit) {
    WalkResult result;
    std::map<std::uint64_t, const CTrackEntry*> tracks;
    for (const auto& list : file.Segment.Tracks) {
        for (const auto& track : list) {
            tracks.emplace(track->TrackNumber.Value, track.get());
        }
    }
    std::unique_ptr<CElement> root = CElement::Root(&file);
    std::unique_ptr<CElement> segment = root->FirstChild(Id::Segment, true);
    if (!segment) {
        return result;
    }
    std::unique_ptr<CElement> cluster = segment->FirstChild(Id::Cluster, true);
    if (!cluster) {
        return result;
    }
    do {
        ++result.Clusters;
        CCluster header;
        header.Parse(cluster.get());
        std::unique_ptr<CElement> element = cluster->FirstChild();
        bool onBlock = element && (element->ID.Value == Id::SimpleBlock || element->ID.Value == Id::BlockGroup ||
                                   element->NextBlock());
        while (onBlock) {
            ++result.Blocks;
            RecordList<CBlock> group;
            CBlock simple;
            const CBlock* block = nullptr;
            HRESULT hr;
            if (element->ID.Value == Id::SimpleBlock) {
                hr = simple.ParseBlock(*element);
                block = &simple;
            } else {
                hr = ReadBlockGroup(group, element.get());
                block = group.empty() ? nullptr : group.back().get();
            }
            if (FAILED(hr) || block == nullptr) {
                ++result.FailedBlocks;
            } else {
                auto found = tracks.find(block->TrackNumber.Value);
                const CTrackEntry* track = found != tracks.end() ? found->second : nullptr;
                auto& frames = const_cast<CBlock*>(block)->Frames;
                for (std::size_t i = 0; i < frames.size(); ++i) {
                    FrameVisit v;
                    v.Track = track;
                    v.Block = block;
                    v.ClusterTimestamp = header.Timestamp.Value;
                    v.Index = i;
                    v.Frame = &frames[i];
                    v.StoredSize = frames[i].size();
                    v.Decode = track != nullptr ? track->DecodeContent(frames[i], ScopeFrame) : S_FALSE;
                    ++result.Frames;
                    result.FrameBytes += frames[i].size();
                    visit(static_cast<const FrameVisit&>(v));
                }
            }
            onBlock = element->NextBlock();
        }
    } while (cluster->Next(true));
    return result;
}

}  // namespace MatroskaReader::Testing
