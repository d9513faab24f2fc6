/*
 * Turns hand-built block bytes into parsed blocks and compares track number, signed timecode,
 * flags and frames with the expected values, for blocks on their own and inside a BlockGroup. The
 * path is the same throughout: bytes go into a memory stream, a reader and a file are opened over
 * it, and the first top-level element is parsed. A block that cannot be split the way its header
 * says must return E_FAIL and leave no frames behind.
 */
#include <gtest/gtest.h>

#include "components/matroska/reader/Block.h"
#include "components/matroska/reader/Ids.h"
#include "components/matroska/reader/tests/support/BlockWalk.h"
#include "components/matroska/reader/tests/support/EbmlWriter.h"

namespace MatroskaReader {
namespace {

using namespace MatroskaReader::Testing;

// The block is handed back after the stream, reader and file that fed it are gone, so its frames
// have to own their bytes.
struct Parsed {
    HRESULT result;
    CBlock block;
};

// Parses the first top-level element of bytes as a block.
Parsed ParseFirst(const Bytes& bytes) {
    auto stream = Rivulo::Platform::Media::MemoryByteStream::Create(bytes);
    Ref<CStreamReader> reader(new CStreamReader(stream.Get()));
    CMatroskaFile file(reader.Get());
    auto root = CElement::Root(&file);
    auto element = root->FirstChild();
    // Starts as a failure, so bytes without a readable element header, such as a lone ID byte,
    // count as E_FAIL like a failed ParseBlock.
    Parsed p{E_FAIL, {}};
    if (element) {
        p.result = p.block.ParseBlock(*element);
    }
    return p;
}

// The data bytes count up from 0 and wrap after 255, so a frame's contents show the offset it was
// taken from.
Bytes Payload(std::initializer_list<std::uint8_t> header, std::size_t dataBytes) {
    Bytes out(header);
    for (std::size_t i = 0; i < dataBytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(i));
    }
    return out;
}

// Flag bits 0x06 choose the lacing, and with lacing on, the first payload byte is the frame count
// minus one. For Xiph and EBML the last frame takes what is left. Xiph adds bytes up to the first
// one below 255: 255 + 10 = 265, then 20, then 335 - 285 = 50. EBML stores the first size plainly
// and later ones as signed differences: 0x81 is 1, 0xC0 is 64 - 63 = +1 and gives 2, and 10 - 3
// leaves 7.
TEST(Block, LacingTable) {
    struct Case {
        const char* name;
        std::uint8_t flags;
        Bytes payload;
        HRESULT result;
        // Empty for failing cases. For example 0x82, 0x80 means 2 and then 2 - 63 = -61, while
        // 0x85, 0xBF means 5 + 5 = 10 bytes out of 8.
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"no lacing", 0x80, Payload({}, 100), S_OK, {100}},
        {"xiph", 0x02, Payload({2, 255, 10, 20}, 335), S_OK, {265, 20, 50}},
        {"xiph, count 0", 0x02, Payload({0}, 9), S_OK, {9}},
        {"fixed, remainder dropped", 0x04, Payload({3}, 401), S_OK, {100, 100, 100, 100}},
        {"ebml, delta +1", 0x06, Payload({2, 0x81, 0xC0}, 10), S_OK, {1, 2, 7}},
        {"ebml, one-byte delta 0xFF is +64", 0x06, Payload({2, 0x81, 0xFF}, 70), S_OK, {1, 65, 4}},
        {"ebml, first size 0xFF is 127", 0x06, Payload({1, 0xFF}, 130), S_OK, {127, 3}},
        {"ebml, count 0", 0x06, Payload({0}, 5), S_OK, {5}},
        {"ebml, zero-size frames", 0x06, Payload({2, 0x80, 0xBF}, 3), S_OK, {0, 0, 3}},
        // Mended: sizes that do not fit fail the whole block and leave no frames.
        {"xiph sizes beyond the block", 0x02, Payload({2, 255, 255, 10}, 20), E_FAIL, {}},
        {"xiph header cut by the block's end", 0x02, Payload({3, 255, 255}, 0), E_FAIL, {}},
        {"ebml first size beyond the block", 0x06, Payload({1, 0x40, 0xFF}, 10), E_FAIL, {}},
        {"ebml delta makes a negative size", 0x06, Payload({2, 0x82, 0x80}, 10), E_FAIL, {}},
        {"ebml sum beyond the block", 0x06, Payload({2, 0x85, 0xBF}, 8), E_FAIL, {}},
        {"ebml huge delta", 0x06, Payload({2, 0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 4), E_FAIL, {}},
        {"lace count byte missing", 0x02, Payload({}, 0), E_FAIL, {}},
    };
    for (const Case& c : cases) {
        Parsed p = ParseFirst(SimpleBlock(1, 0, c.flags, c.payload));
        EXPECT_EQ(p.result, c.result) << c.name;
        // Collected after a failure too, so the E_FAIL cases also prove that no frame split off
        // before the error stays in the block.
        std::vector<std::size_t> sizes;
        for (const ByteArray& frame : p.block.Frames) {
            sizes.push_back(frame.size());
        }
        EXPECT_EQ(sizes, c.sizes) << c.name;
    }
}

TEST(Block, FramesHoldTheirBytesInLaceOrder) {
    // Sizes 1, 2 and 7 start at offsets 0, 1 and 3, which are also the first byte values of the
    // three frames.
    Parsed p = ParseFirst(SimpleBlock(1, 0, 0x06, Payload({2, 0x81, 0xC0}, 10)));
    ASSERT_EQ(p.result, S_OK);
    ASSERT_EQ(p.block.Frames.size(), 3u);
    EXPECT_EQ(p.block.Frames[0], (ByteArray{0}));
    EXPECT_EQ(p.block.Frames[1], (ByteArray{1, 2}));
    EXPECT_EQ(p.block.Frames[2], (ByteArray{3, 4, 5, 6, 7, 8, 9}));
}

TEST(Block, FixedLacingWithCount255GivesFrames256) {
    // The count byte is at its maximum, and one more than it, 256, no longer fits in a byte. 512 /
    // 256 leaves 2 bytes per frame.
    Parsed p = ParseFirst(SimpleBlock(1, 0, 0x04, Payload({255}, 512)));
    ASSERT_EQ(p.result, S_OK);
    EXPECT_EQ(p.block.Frames.size(), 256u);
    EXPECT_EQ(p.block.Frames.back().size(), 2u);
}

TEST(Block, HeaderFields) {
    // Track byte 0x81, timecode 0xFF 0xFE, flags 0x80, 100 data bytes; a track number of 0xFF is 127.
    Bytes data = {0x81, 0xFF, 0xFE, 0x80};
    Bytes more = Payload({}, 100);
    data.insert(data.end(), more.begin(), more.end());
    Parsed p = ParseFirst(Element(Id::SimpleBlock, data));
    ASSERT_EQ(p.result, S_OK);
    EXPECT_EQ(p.block.TrackNumber.Value, 1u);
    EXPECT_EQ(p.block.Timecode.Value, -2);
    EXPECT_EQ(p.block.Flags.Value, 0x80);
    ASSERT_EQ(p.block.Frames.size(), 1u);
    EXPECT_EQ(p.block.Frames[0].size(), 100u);

    Parsed t = ParseFirst(Element(Id::SimpleBlock, {0xFF, 0x00, 0x01, 0x00, 7}));
    ASSERT_EQ(t.result, S_OK);
    EXPECT_EQ(t.block.TrackNumber.Value, 127u);
    EXPECT_EQ(t.block.Timecode.Value, 1);
}

TEST(Block, CutOffByTheEndOfTheStreamFailsWithoutFrames) {
    // When whole, this holds frames of 10 and 20 bytes. The cuts fall in the headers, the lace
    // sizes and the data, and even the last one, a single byte short, must not deliver the
    // complete first frame.
    Bytes whole = SimpleBlock(1, 0, 0x02, Payload({1, 10}, 30));
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        Parsed p = ParseFirst(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_EQ(p.result, E_FAIL) << cut;
        EXPECT_TRUE(p.block.Frames.empty()) << cut;
    }
}

TEST(Block, FramesPastTheCapFailTheBlock) {
    // 64 MiB + 1 in one unlaced frame: refused before allocation, although the stream holds it.
    Bytes payload(MaxFrameSize + 1, 0);
    Parsed p = ParseFirst(SimpleBlock(1, 0, 0x00, payload));
    EXPECT_EQ(p.result, E_FAIL);
    EXPECT_TRUE(p.block.Frames.empty());
}

TEST(BlockGroup, ChildrenAndFailures) {
    // Size 7 is four header bytes (track 2, timecode 5, no lacing) plus three data bytes.
    Bytes block = Cat({EncodeId(Id::Block), EncodeSize(7), Bytes{0x82, 0x00, 0x05, 0x00, 1, 2, 3}});
    Bytes group = Master(Id::BlockGroup,
                         {block, UInt(Id::BlockDuration, 40), UInt(Id::ReferencePriority, 3),
                          Element(Id::ReferenceBlock, {0xFE}), Element(Id::ReferenceBlock, {0xFD}),
                          Element(Id::CodecState, {9, 9}),
                          Master(Id::BlockAdditions, {Master(Id::BlockMore, {Element(Id::BlockAdditional, {4, 5})}),
                                                      Master(Id::BlockMore, {UInt(Id::BlockAddID, 7)})})});
    // The list belongs to the caller, so the records outlive the file that is opened and closed in
    // here.
    auto opened = [](const Bytes& bytes, RecordList<CBlock>& list) {
        auto stream = Rivulo::Platform::Media::MemoryByteStream::Create(bytes);
        Ref<CStreamReader> reader(new CStreamReader(stream.Get()));
        CMatroskaFile file(reader.Get());
        auto root = CElement::Root(&file);
        auto element = root->FirstChild();
        return ReadBlockGroup(list, element.get());
    };
    RecordList<CBlock> list;
    ASSERT_EQ(opened(group, list), S_OK);
    ASSERT_EQ(list.size(), 1u);
    const CBlock& b = *list[0];
    EXPECT_EQ(b.TrackNumber.Value, 2u);
    EXPECT_EQ(b.Timecode.Value, 5);
    ASSERT_EQ(b.Frames.size(), 1u);
    EXPECT_EQ(b.Frames[0], (ByteArray{1, 2, 3}));
    EXPECT_EQ(b.BlockDuration.Value, 40u);
    EXPECT_EQ(b.ReferencePriority.Value, 3u);
    EXPECT_EQ(b.ReferenceBlock.Value, -3);  // the later one
    EXPECT_EQ(b.CodecState, (ByteArray{9, 9}));
    ASSERT_EQ(b.BlockAdditions.size(), 2u);
    // The first BlockMore carries no BlockAddID, and the value then defaults to 1.
    EXPECT_EQ(b.BlockAdditions[0]->BlockAddID.Value, 1);
    EXPECT_EQ(b.BlockAdditions[0]->BlockAdditional, (ByteArray{4, 5}));
    EXPECT_EQ(b.BlockAdditions[1]->BlockAddID.Value, 7);

    // Without a Block: a record without frames.
    RecordList<CBlock> empty;
    EXPECT_EQ(opened(Master(Id::BlockGroup, {UInt(Id::BlockDuration, 1)}), empty), S_OK);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0]->Frames.empty());

    // A Block whose lace does not fit fails the group, and nothing is appended.
    Bytes badBlock = Cat({EncodeId(Id::Block), EncodeSize(7), Bytes{0x81, 0x00, 0x00, 0x02, 1, 200, 0}});
    // Flags 0x02 with count byte 1 announce two Xiph frames, the first of 200 bytes, but a single
    // data byte is left.
    RecordList<CBlock> bad;
    EXPECT_EQ(opened(Master(Id::BlockGroup, {badBlock}), bad), E_FAIL);
    EXPECT_TRUE(bad.empty());
}

}  // namespace
}  // namespace MatroskaReader
