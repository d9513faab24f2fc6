// Parses a Matroska file from memory, then walks every Cluster and block through DecodeContent, as the
// media source does. Nothing in the input may crash the reader, read out of bounds or allocate past
// its caps.

#include <cstddef>
#include <cstdint>
#include <span>

#include "components/matroska/reader/tests/support/BlockWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace MatroskaReader;
    Testing::OpenedFile opened = Testing::OpenBytes(std::span<const std::uint8_t>(data, size));
    if (FAILED(opened.ParseResult)) {
        return 0;
    }
    for (const auto& list : opened.File->Segment.Tracks) {
        for (const auto& track : list) {
            ByteArray codecPrivate = track->CodecPrivate;
            track->DecodeContent(codecPrivate, ScopeCodecPrivate);
        }
    }
    opened.File->GetPrimaryTrackNumber();
    Testing::WalkFrames(*opened.File, [](const Testing::FrameVisit&) {});
    return 0;
}
