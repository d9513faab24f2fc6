#pragma once

// Blocks and lacing: the frames of a SimpleBlock or of the Block in a BlockGroup.
//
// What hostile data cannot do: every lace size (Xiph, fixed, EBML; EBML sizes as signed 64-bit,
// overflow-checked), their sum and the last frame's remainder are checked against the bytes left in
// the block, and each frame against MaxFrameSize, before any frame is allocated. A block that does not
// fit fails with E_FAIL and leaves no frames.

#include <cstdint>

#include "components/matroska/reader/Common.h"
#include "components/matroska/reader/Values.h"

namespace MatroskaReader {

class CElement;

// Block flags.
inline constexpr std::uint8_t BlockFlagKeyFrame = 0x80;
inline constexpr std::uint8_t BlockFlagInvisible = 0x08;
inline constexpr std::uint8_t BlockFlagLacing = 0x06;
inline constexpr std::uint8_t BlockFlagDiscardable = 0x01;

class CBlockMore {
public:
    HRESULT Parse(CElement* element);

    CInt BlockAddID{1};
    ByteArray BlockAdditional;
};

class CBlock {
public:
    // A Block or SimpleBlock element: track number, timecode, flags and frames.
    HRESULT ParseBlock(CElement& element);

    CLength TrackNumber;
    CInt Timecode;
    CByte Flags;
    std::vector<ByteArray> Frames;
    CUInt BlockDuration;
    CUInt ReferencePriority;
    CInt ReferenceBlock;
    CInt ReferenceVirtual;
    ByteArray CodecState;
    RecordList<CBlockMore> BlockAdditions;

private:
    HRESULT ReadFrames(CElement& element);
};

// Walks a BlockGroup into a new CBlock and appends it; the Block's failure when it could not be read
// (the group is then dropped).
HRESULT ReadBlockGroup(RecordList<CBlock>& blocks, CElement* element);

}  // namespace MatroskaReader
