/*
 * Turns a Matroska Block or SimpleBlock into track number, timecode, flags and frames, and a
 * BlockGroup into a block with its side data. ReadFrames works in two passes: it gathers and
 * checks all frame sizes in a table on the stack, then allocates and reads the frames. ParseBlock
 * wraps it so that a failure leaves no frames behind. ReadBlockGroup walks the children of a
 * group, hands a Block child to ParseBlock and appends the finished record to the caller's list
 * unless the Block failed.
 */
#include "components/matroska/reader/Block.h"

#include <algorithm>
#include <array>
#include <new>

#include "components/matroska/reader/Element.h"
#include "components/matroska/reader/Ids.h"
#include "components/matroska/reader/StreamReader.h"

namespace MatroskaReader {

namespace {

// The numbers are fixed by the format, as they are compared with bits 1 and 2 of the flags byte:
// flags 0x84 give (0x84 >> 1) & 3 = 2, FixedLacing.
enum Lacing { NoLacing = 0, XiphLacing = 1, FixedLacing = 2, EbmlLacing = 3 };

}  // namespace

HRESULT CBlock::ParseBlock(CElement& element) {
    // The same CBlock is parsed again when a group holds a second Block; the earlier frames must
    // not stay in front of the new ones.
    Frames.clear();
    HRESULT hr = ReadFrames(element);
    if (FAILED(hr)) {
        // ReadFrames can fail in its last loop, with some frames already appended.
        Frames.clear();
    }
    return hr;
}

HRESULT CBlock::ReadFrames(CElement& element) {
    CStreamReader& reader = element.Reader();
    const std::uint64_t end = element.End();
    // The whole block must lie in the stream before anything of it is allocated.
    if (FAILED(element.SeekTo(element.DataPosition)) || !reader.FitsInStream(end)) {
        return E_FAIL;
    }
    if (FAILED(TrackNumber.Read(reader))) {
        return E_FAIL;
    }
    CShort timecode;
    if (FAILED(timecode.Read(reader))) {
        return E_FAIL;
    }
    // In Matroska this value is relative to the timecode of the enclosing Cluster, so it is not
    // yet a time in the file.
    Timecode.Set(timecode.Value);
    if (FAILED(Flags.Read(reader))) {
        return E_FAIL;
    }
    // The reader is bound to the stream, not to the block, so the fields of a very short block may
    // have been read from the bytes behind it.
    if (reader.Position > end) {
        return E_FAIL;
    }

    // At most 256 frames: the sizes stay on the stack.
    std::array<std::uint64_t, 256> sizeTable;
    // A vector-like view of sizeTable. push_back has no bounds check: it relies on the one-byte
    // count, which allows at most 255 stored sizes plus the last frame's, 256 in all.
    struct Sizes {
        std::array<std::uint64_t, 256>& table;
        std::size_t count = 0;
        void push_back(std::uint64_t v) { table[count++] = v; }
        void assign(std::size_t n, std::uint64_t v) {
            std::fill_n(table.begin(), n, v);
            count = n;
        }
        const std::uint64_t* begin() const { return table.data(); }
        const std::uint64_t* end() const { return table.data() + count; }
        std::size_t size() const { return count; }
    } sizes{sizeTable};
    const int lacing = (Flags.Value >> 1) & 3;
    std::uint8_t count = 0;
    // A laced block goes on with one byte that holds the number of frames minus one.
    if (lacing != NoLacing) {
        if (reader.Position >= end || FAILED(reader.Read(&count, 1))) {
            return E_FAIL;
        }
    }
    // Bytes the lace header may still take, and, once it is read, the bytes of the frames.
    auto left = [&]() -> std::uint64_t { return reader.Position <= end ? end - reader.Position : 0; };
    auto beyondBlock = [&]() { return reader.Position > end; };

    // A lace count of 0 means a single frame, which carries no size and takes all the bytes left,
    // just as without lacing.
    if (lacing == NoLacing || count == 0) {
        sizes.push_back(left());
    } else if (lacing == FixedLacing) {
        // The division rounds down and the odd bytes are not read: 1003 bytes left with a count of
        // 3 give four frames of 250 bytes, and 3 bytes remain.
        std::uint64_t frames = std::uint64_t{count} + 1;
        sizes.assign(static_cast<std::size_t>(frames), left() / frames);
    } else {
        std::uint64_t sum = 0;
        if (lacing == XiphLacing) {
            for (int i = 0; i < count; ++i) {
                std::uint64_t size = 0;
                std::uint8_t b = 0;
                // A size is the sum of its bytes up to and including the first one below 255: 255,
                // 255, 10 is 520, and 255, 0 is exactly 255.
                do {
                    if (reader.Position >= end || FAILED(reader.Read(&b, 1))) {
                        return E_FAIL;
                    }
                    size += b;
                } while (b == 255);
                if (size > end - element.DataPosition) {
                    return E_FAIL;
                }
                sum += size;
                sizes.push_back(size);
            }
        } else {
            // The first size is stored whole, each later one as a signed difference from the size
            // before it. With a count of 2, a first size of 800 and a delta of -300 the sizes are
            // 800 and 500; if 2000 bytes are left, the last frame gets 700.
            CLength first;
            if (FAILED(first.Read(reader)) || beyondBlock()) {
                return E_FAIL;
            }
            if (first.Value > end - element.DataPosition) {
                return E_FAIL;
            }
            std::int64_t previous = static_cast<std::int64_t>(first.Value);
            sizes.push_back(first.Value);
            sum = first.Value;
            for (int i = 1; i < count; ++i) {
                CSignedLength delta;
                if (FAILED(delta.Read(reader)) || beyondBlock()) {
                    return E_FAIL;
                }
                std::int64_t size = 0;
                if (__builtin_add_overflow(previous, delta.SignedValue(), &size) || size < 0 ||
                    static_cast<std::uint64_t>(size) > end - element.DataPosition) {
                    return E_FAIL;
                }
                previous = size;
                sum += static_cast<std::uint64_t>(size);
                sizes.push_back(static_cast<std::uint64_t>(size));
            }
        }
        // Every size is bounded by the block, so the sum of at most 255 of them cannot overflow.
        std::uint64_t rest = left();
        // The last frame has no stored size and takes what the others leave. A sum equal to the
        // rest is valid and makes that frame empty.
        if (sum > rest) {
            return E_FAIL;
        }
        sizes.push_back(rest - sum);
    }

    for (std::uint64_t size : sizes) {
        if (size > MaxFrameSize) {
            return E_FAIL;
        }
    }
    try {
        Frames.reserve(sizes.size());
        // The lace header has been read to its end, so the reader stands on the first frame and
        // the frames follow each other without a seek.
        for (std::uint64_t size : sizes) {
            ByteArray& frame = Frames.emplace_back();
            if (FAILED(reader.ReadAppend(frame, size))) {
                return E_FAIL;
            }
        }
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    return S_OK;
}

// Results of the single reads are not passed on, so one bad child does not stop the walk. Without
// a BlockAddID child the ID keeps its default of 1.
HRESULT CBlockMore::Parse(CElement* element) {
    return WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::BlockAddID: BlockAddID.Read(child); break;
            case Id::BlockAdditional: ReadBinary(BlockAdditional, child); break;
            default: break;
        }
        return true;
    });
}

HRESULT ReadBlockGroup(RecordList<CBlock>& blocks, CElement* element) {
    std::unique_ptr<CBlock> block;
    try {
        block = std::make_unique<CBlock>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Kept apart from the walk's own result, because the visitor goes on after a bad Block. It
    // stays S_OK when the group has no Block child, and such a group is appended without frames.
    HRESULT blockResult = S_OK;
    HRESULT hr = WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::Block: blockResult = block->ParseBlock(child); break;
            case Id::BlockDuration: block->BlockDuration.Read(child); break;
            case Id::ReferencePriority: block->ReferencePriority.Read(child); break;
            case Id::ReferenceBlock: block->ReferenceBlock.Read(child); break;
            case Id::ReferenceVirtual: block->ReferenceVirtual.Read(child); break;
            case Id::CodecState: ReadBinary(block->CodecState, child); break;
            case Id::BlockAdditions:
                WalkChildren(&child, [&](CElement& more) {
                    if (more.ID.Value == Id::BlockMore) {
                        try {
                            auto record = std::make_unique<CBlockMore>();
                            record->Parse(&more);
                            block->BlockAdditions.push_back(std::move(record));
                        } catch (const std::bad_alloc&) {
                            // The BlockMore is dropped.
                        }
                    }
                    return true;
                });
                break;
            default: break;
        }
        return true;
    });
    if (FAILED(blockResult)) {
        return blockResult;
    }
    try {
        // If the list cannot grow, push_back leaves block untouched, and the record is freed on
        // return.
        blocks.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return hr;
}

}  // namespace MatroskaReader
