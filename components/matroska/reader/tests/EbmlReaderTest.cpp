/*
 * Exercises the layers below the file parser from the bottom up: buffered reads and seeks, element
 * headers, typed values, and walking or searching child elements. The layers share one reader and
 * its position, so a test that reads the same data twice has to seek back to the element's
 * DataPosition in between. Much of the input is cut short, oversized or malformed, and the tests
 * pin down both the error code and what is left in the target and in the reader's position
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "components/matroska/reader/Element.h"
#include "components/matroska/reader/Ids.h"
#include "components/matroska/reader/MatroskaFile.h"
#include "components/matroska/reader/StreamReader.h"
#include "components/matroska/reader/Values.h"
#include "components/matroska/reader/tests/support/EbmlWriter.h"

namespace MatroskaReader {
namespace {

using namespace MatroskaReader::Testing;
namespace Media = Rivulo::Platform::Media;

// A memory stream that counts the calls that reach it.
class CountingStream final : public Media::IMFByteStream {
public:
    explicit CountingStream(Bytes bytes) : inner_(Media::MemoryByteStream::Create(std::move(bytes))) {}
    HRESULT GetCapabilities(std::uint32_t* c) override { return inner_->GetCapabilities(c); }
    HRESULT GetLength(std::uint64_t* l) override { return inner_->GetLength(l); }
    HRESULT GetCurrentPosition(std::uint64_t* p) override { return inner_->GetCurrentPosition(p); }
    // Passed on without being counted; the counters cover Read and Seek.
    HRESULT SetCurrentPosition(std::uint64_t p) override { return inner_->SetCurrentPosition(p); }
    HRESULT IsEndOfStream(bool* e) override { return inner_->IsEndOfStream(e); }
    // Counted before forwarding, so a call that fails or returns no bytes is included.
    HRESULT Read(std::uint8_t* b, std::uint32_t n, std::uint32_t* r) override {
        ++reads;
        return inner_->Read(b, n, r);
    }
    HRESULT Seek(Media::MFBYTESTREAM_SEEK_ORIGIN o, std::int64_t off, std::uint32_t f, std::uint64_t* c) override {
        ++seeks;
        return inner_->Seek(o, off, f, c);
    }
    HRESULT Close() override { return inner_->Close(); }

    int reads = 0;
    int seeks = 0;

private:
    Ref<Media::MemoryByteStream> inner_;
};

// A reader and a file object over bytes, with a cursor helper.
struct Fixture {
    // The order matters: the reader is built on the stream, the file on the reader and the root
    // element on the file.
    explicit Fixture(Bytes bytes) {
        stream = Media::MemoryByteStream::Create(std::move(bytes));
        reader = Ref<CStreamReader>(new CStreamReader(stream.Get()));
        file = std::make_unique<CMatroskaFile>(reader.Get());
        root = CElement::Root(file.get());
    }
    // The first top-level element, header read.
    std::unique_ptr<CElement> First() { return root->FirstChild(); }

    // Members are destroyed in reverse order, root first and stream last, so none of them outlives
    // the object it was built on. Keep this order when adding members.
    Ref<Media::MemoryByteStream> stream;
    Ref<CStreamReader> reader;
    std::unique_ptr<CMatroskaFile> file;
    std::unique_ptr<CElement> root;
};

TEST(StreamReader, ReadsThroughTheWindowAndFailsShortAtTheEnd) {
    Fixture f({1, 2, 3, 4});
    std::uint8_t out[10] = {};
    std::uint64_t got = 0;
    // A short read is a failure, yet the 4 bytes that exist are still delivered, counted in got
    // and added to Position.
    EXPECT_EQ(f.reader->Read(out, 10, &got), E_FAIL);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(f.reader->Position, 4u);
    // Asking for nothing succeeds even at the end of the stream.
    EXPECT_EQ(f.reader->Read(out, 0, &got), S_OK);
    EXPECT_EQ(f.reader->Read(nullptr, 1, &got), E_FAIL);
}

TEST(StreamReader, SeekInsideTheWindowDoesNotReachTheStream) {
    Bytes bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Multiplying by 7 modulo 256 repeats only after 256 bytes, so 16 bytes taken from a
        // nearby wrong offset would not match.
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    auto stream = Ref<CountingStream>(new CountingStream(bytes));
    auto reader = Ref<CStreamReader>(new CStreamReader(stream.Get()));
    std::uint8_t first[16];
    ASSERT_EQ(reader->Read(first, 16), S_OK);
    ASSERT_EQ(reader->Read(first, 16), S_OK);
    // Taken after 32 bytes have been consumed, so filling the window is not counted against the
    // seek under test.
    int reads = stream->reads;
    int seeks = stream->seeks;
    // Offset 3 lies within the bytes already read. Both the seek and the 16 bytes after it must
    // come from the window, which leaves the counters unchanged and Position at 3 + 16 = 19.
    ASSERT_EQ(reader->Seek(3), S_OK);
    std::uint8_t again[16];
    ASSERT_EQ(reader->Read(again, 16), S_OK);
    EXPECT_EQ(0, std::memcmp(again, bytes.data() + 3, 16));
    EXPECT_EQ(stream->reads, reads);
    EXPECT_EQ(stream->seeks, seeks);
    EXPECT_EQ(reader->Position, 19u);
}

TEST(StreamReader, SeekPastTheEndFailsAndKeepsThePosition) {
    Fixture f(Bytes(100, 0xAB));
    std::uint8_t b[10];
    ASSERT_EQ(f.reader->Read(b, 10), S_OK);
    EXPECT_EQ(f.reader->Seek(101), E_FAIL);
    // As a signed 64-bit offset this value would be -1, so it must be refused as too large and not
    // taken for a step back.
    EXPECT_EQ(f.reader->Seek(std::numeric_limits<std::uint64_t>::max()), E_FAIL);
    EXPECT_EQ(f.reader->Position, 10u);
    // The end itself, offset 100 of 100 bytes, is a valid position; it is the read from there that
    // fails.
    EXPECT_EQ(f.reader->Seek(100), S_OK);
    EXPECT_EQ(f.reader->Position, 100u);
    EXPECT_EQ(f.reader->Read(b, 1), E_FAIL);
}

// The leading zero bits of the first byte give the ID's length, and the marker bit stays part of
// the ID: 0x42 starts a two-byte ID, so 0x42 0x86 is 0x4286. 0x0F has four leading zeros and would
// need five bytes, one more than an ID may have. The 0x80 that follows the ID is a size of 0.
TEST(ElementHeader, ReadsIdsOfEveryLength) {
    struct Case {
        Bytes bytes;
        HRESULT result;
        std::uint32_t id;
    } cases[] = {
        {{0xEC, 0x80}, S_OK, 0xEC},
        {{0x1A, 0x45, 0xDF, 0xA3, 0x80}, S_OK, 0x1A45DFA3},
        {{0x2A, 0xD7, 0xB1, 0x80}, S_OK, 0x2AD7B1},
        {{0x42, 0x86, 0x80}, S_OK, 0x4286},
        {{0x0F, 0x80}, E_FAIL, 0},
        {{0x1A, 0x45}, E_FAIL, 0},
    };
    for (const Case& c : cases) {
        Fixture f(c.bytes);
        // Built directly instead of through FirstChild, so that the result code of ReadHeader can
        // be seen.
        CElement e(f.file.get(), f.root.get());
        EXPECT_EQ(e.ReadHeader(), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(e.ID.Value, c.id);
            EXPECT_EQ(e.Size.Value, 0u);
        }
    }
}

TEST(ElementHeader, UnknownSizeReachesTheEndOfTheStream) {
    // All-ones sizes of one and eight bytes.
    for (const Bytes& size : {UnknownSize(1), UnknownSize(8)}) {
        Bytes bytes = Cat({EncodeId(Id::Segment), size, UInt(Id::Void, 0), UInt(Id::Void, 0)});
        Fixture f(bytes);
        auto segment = f.First();
        ASSERT_TRUE(segment);
        // With no size of its own, the Segment ends where the stream does, and its walk stops
        // after the second Void.
        EXPECT_EQ(segment->End(), bytes.size());
        auto child = segment->FirstChild();
        ASSERT_TRUE(child);
        EXPECT_TRUE(child->Next());
        EXPECT_FALSE(child->Next());
    }
    // The largest known eight-byte size, 2^56 - 2, is a size, not the rest of the stream.
    Bytes big = Cat({EncodeId(Id::Void), EncodeSize((std::uint64_t{1} << 56) - 2, 8)});
    Fixture f(big);
    auto e = f.First();
    ASSERT_TRUE(e);
    // The header is accepted although the data is not there. The missing data shows when Next has
    // to move to the element's end.
    EXPECT_EQ(e->Size.Value, (std::uint64_t{1} << 56) - 2);
    EXPECT_FALSE(e->Next());
}

TEST(Values, ReadIntegersFloatsAndLengths) {
    struct Case {
        const char* what;
        Bytes data;
        HRESULT result;
        double value;
    };
    // Runs one value class on the data and reports through double, so that one table can hold all
    // three kinds. A kind other than "uint" or "int" is read as a float.
    auto readAs = [](const char* kind, const Bytes& data, HRESULT* hr, double* value, bool* present) {
        Bytes bytes = Element(0x4286, data);
        Fixture f(bytes);
        // Reading the header leaves the reader at the first data byte, so the value can be read
        // without a seek.
        auto e = f.First();
        if (std::strcmp(kind, "uint") == 0) {
            CUInt v;
            *hr = v.Read(*e);
            *value = static_cast<double>(v.Value);
            *present = v.Present;
        } else if (std::strcmp(kind, "int") == 0) {
            CInt v;
            *hr = v.Read(*e);
            *value = static_cast<double>(v.Value);
            *present = v.Present;
        } else {
            CFloat v;
            *hr = v.Read(*e);
            *value = v.Value;
            *present = v.Present;
        }
    };
    // Integers are big-endian and take 0 to 8 bytes, with no bytes meaning 0: 0x01 0x00 is 256,
    // and 0x80 0x00 is sign-extended to -32768. Floats need exactly 4 or 8 bytes here, so an empty
    // one fails.
    Case cases[] = {
        {"uint", {}, S_OK, 0},
        {"uint", {0x01, 0x00}, S_OK, 256},
        {"uint", Bytes(9, 1), E_FAIL, 0},
        {"int", {0xFF}, S_OK, -1},
        {"int", {0x80, 0x00}, S_OK, -32768},
        {"int", {0x7F, 0xFF}, S_OK, 32767},
        {"int", Bytes(9, 0), E_FAIL, 0},
        {"float", {}, E_FAIL, 0},
        {"float", {0x3F, 0x80, 0x00, 0x00}, S_OK, 1.0},
        {"float", {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}, S_OK, 3.141592653589793},
        {"float", {0, 0, 0}, E_FAIL, 0},
    };
    for (const Case& c : cases) {
        HRESULT hr;
        double value;
        bool present;
        readAs(c.what, c.data, &hr, &value, &present);
        EXPECT_EQ(hr, c.result) << c.what << " of " << c.data.size();
        // Present follows success, not the value: the empty uint is present with value 0, and a
        // failed read leaves it false.
        EXPECT_EQ(present, c.result == S_OK) << c.what << " of " << c.data.size();
        EXPECT_EQ(value, c.value) << c.what << " of " << c.data.size();
    }
}

// An n-byte length holds 7n value bits, and the signed form subtracts 2^(7n-1) - 1. For one byte
// that is 63, so 0x80 gives 0 - 63 = -63 and 0xFF gives 127 - 63 = 64. For two bytes it is 8191,
// so 0x5F 0xFF gives 8191 - 8191 = 0.
TEST(Values, LengthsArePlainNumbersAndSignedLengthsSubtractHalfTheRange) {
    struct Case {
        Bytes bytes;
        bool isSigned;
        std::int64_t value;
    } cases[] = {
        {{0x81}, false, 1},
        {{0xFF}, false, 127},  // all ones: a plain 127, never "unknown"
        {{0x40, 0x02}, false, 2},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, 0xFFFFFFFFFFFFFF},
        {{0x80}, true, -63},
        {{0xBF}, true, 0},
        {{0xC0}, true, 1},
        {{0xFF}, true, 64},
        {{0x5F, 0xFF}, true, 0},
        {{0x40, 0x00}, true, -8191},
    };
    for (const Case& c : cases) {
        Fixture f(c.bytes);
        CLength plain;
        CSignedLength sign;
        // Both kinds are used through the base type, so the subtraction must take effect for a
        // caller that knows just CLength.
        CLength& length = c.isSigned ? sign : plain;
        ASSERT_EQ(length.Read(*f.reader), S_OK);
        EXPECT_EQ(length.SignedValue(), c.value);
    }
    // A first byte of 0x00 has no marker bit within the eight-byte limit, so the length cannot be
    // read.
    Fixture zero({0x00, 0x01});
    CLength length;
    EXPECT_EQ(length.Read(*zero.reader), E_FAIL);
    EXPECT_FALSE(length.Present);
}

// The ASCII reader keeps every byte, zeros included, and widens those from 0x80 up to two UTF-8
// bytes, so 0xE9 becomes 0xC3 0xA9. The UTF-8 reader drops the zero padding and turns text with
// any invalid sequence into an empty string, even where a valid part comes first, as in 'x', 0xE2,
// 0x82. Neither treats bad text as an error.
TEST(Values, StringsAndBinaries) {
    struct Case {
        const char* name;
        Bytes data;
        std::string ascii;
        std::string utf8;
    } cases[] = {
        {"zero padding", {'a', 'b', 'c', 0, 0}, std::string("abc\0\0", 5), "abc"},
        {"latin-1 bytes", {'A', 0xE9}, "A\xC3\xA9", ""},
        {"valid utf-8", {0xC3, 0xA9, 't', 0xC3, 0xA9}, "\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9", "\xC3\xA9t\xC3\xA9"},
        {"overlong form", {0xC0, 0xAF}, "\xC3\x80\xC2\xAF", ""},
        {"surrogate", {0xED, 0xA0, 0x80}, "\xC3\xAD\xC2\xA0\xC2\x80", ""},
        {"cut sequence", {'x', 0xE2, 0x82}, "x\xC3\xA2\xC2\x82", ""},
        {"empty", {}, "", ""},
    };
    for (const Case& c : cases) {
        Fixture f(Element(0x4282, c.data));
        auto e = f.First();
        // The old contents show that a read replaces the string; an empty result has to come from
        // clearing it.
        std::string ascii = "old";
        ASSERT_EQ(f.reader->Seek(e->DataPosition), S_OK);
        EXPECT_EQ(ReadASCIIString(ascii, *e), S_OK) << c.name;
        EXPECT_EQ(ascii, c.ascii) << c.name;
        std::string utf8 = "old";
        // The previous read consumed the data, so the reader goes back before the next one.
        ASSERT_EQ(f.reader->Seek(e->DataPosition), S_OK);
        EXPECT_EQ(ReadUTF8String(utf8, *e), S_OK) << c.name;
        EXPECT_EQ(utf8, c.utf8) << c.name;
        ByteArray binary = {9};
        ASSERT_EQ(f.reader->Seek(e->DataPosition), S_OK);
        EXPECT_EQ(ReadBinary(binary, *e), S_OK) << c.name;
        EXPECT_EQ(binary, c.data) << c.name;
    }
}

TEST(Values, SizesBeyondTheParentTheStreamOrTheCapFailBeforeAllocating) {
    // A binary child that claims more than its parent holds, one that claims more than the stream,
    // and one past the 16 MiB cap (the parent and stream hold it).
    Bytes tooBigForParent = Master(Id::Info, {Cat({EncodeId(Id::SegmentUID), EncodeSize(1000), Bytes(4, 1)})});
    Bytes tooBigForStream = Cat({EncodeId(Id::SegmentUID), EncodeSize(1000), Bytes(4, 1)});
    Bytes pastCap = Cat({EncodeId(Id::SegmentUID), EncodeSize(MaxValueSize + 1), Bytes(MaxValueSize + 1, 0)});
    for (const Bytes* bytes : {&tooBigForParent, &tooBigForStream, &pastCap}) {
        Fixture f(*bytes);
        auto e = f.First();
        ASSERT_TRUE(e);
        // In the first input the oversized element is the child of Info; in the other two it is
        // the top-level element itself.
        std::unique_ptr<CElement> child = e->ID.Value == Id::Info ? e->FirstChild() : nullptr;
        CElement& target = child ? *child : *e;
        ASSERT_EQ(f.reader->Seek(target.DataPosition), S_OK);
        ByteArray binary = {7};
        EXPECT_EQ(ReadBinary(binary, target), E_FAIL);
        // The targets differ after a refusal: a binary keeps its old bytes, a string is emptied
        // and a number keeps its old value.
        EXPECT_EQ(binary, ByteArray{7});
        std::string text = "kept?";
        EXPECT_EQ(ReadUTF8String(text, target), E_FAIL);
        EXPECT_EQ(text, "");
        CUInt value{5};
        EXPECT_EQ(value.Read(target), E_FAIL);
        EXPECT_EQ(value.Value, 5u);
    }
}

TEST(Element, WalksChildrenAndStopsOnAFailedSeek) {
    Bytes bytes = Master(Id::Info, {UInt(Id::TimestampScale, 1000), UInt(Id::Void, 0, 3), Str(Id::Title, "t")});
    Fixture f(bytes);
    auto info = f.First();
    ASSERT_TRUE(info);
    std::vector<std::uint32_t> ids;
    EXPECT_EQ(WalkChildren(info.get(), [&](CElement& c) {
                  ids.push_back(c.ID.Value);
                  // Returning true keeps the walk going. Void elements are handed to the callback
                  // like any other child.
                  return true;
              }),
              S_OK);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{Id::TimestampScale, Id::Void, Id::Title}));
    EXPECT_EQ(WalkChildren(nullptr, [](CElement&) { return true; }), E_POINTER);

    // A child whose end lies past the stream: Next stops instead of reading on at the old position.
    Bytes cut = Cat({EncodeId(Id::Segment), UnknownSize(), EncodeId(Id::Void), EncodeSize(50), Bytes(10, 0x1F)});
    // The Void claims 50 bytes and has 10. Its 0x1F filling could pass for a four-byte ID and a
    // four-byte size, so reading on after the failed seek would yield an element that does not
    // exist.
    Fixture g(cut);
    auto segment = g.First();
    auto child = segment->FirstChild();
    ASSERT_TRUE(child);
    std::uint64_t before = g.reader->Position;
    EXPECT_FALSE(child->Next());
    EXPECT_EQ(g.reader->Position, before);
    // FirstChild of an element whose data lies past the end gives null.
    CElement far(g.file.get(), g.root.get());
    far.DataPosition = 1000;
    // A size above zero makes the element look as if it had children, leaving the position as the
    // reason for null.
    far.Size.Set(10);
    EXPECT_EQ(far.FirstChild(), nullptr);
}

TEST(Element, ResyncSkipsGarbageBetweenClustersOnlyInsideASegment) {
    Bytes cluster1 = Master(Id::Cluster, {UInt(Id::Timestamp, 1)});
    Bytes cluster2 = Master(Id::Cluster, {UInt(Id::Timestamp, 2)});
    // The garbage ends in 0x1F 0x43, the first two bytes of a Cluster ID, directly before the real
    // one. The search must drop that partial match and still see the ID that starts right after
    // it.
    Bytes garbage = {0x00, 0x13, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x43};
    Bytes inSegment = Master(Id::Segment, {cluster1, garbage, cluster2});
    Fixture f(inSegment);
    auto segment = f.First();
    auto cluster = segment->FirstChild();
    ASSERT_TRUE(cluster);
    EXPECT_EQ(cluster->ID.Value, Id::Cluster);
    ASSERT_TRUE(cluster->Next());
    EXPECT_EQ(cluster->ID.Value, Id::Cluster);
    CCluster second;
    EXPECT_EQ(second.Parse(cluster.get()), S_OK);
    // Timestamp 2 proves that the walk landed on the second Cluster and did not find the first one
    // again.
    EXPECT_EQ(second.Timestamp.Value, 2u);

    // The same garbage inside a Cluster ends that Cluster's walk.
    Bytes inCluster = Master(Id::Cluster, {UInt(Id::Timestamp, 1), garbage, UInt(Id::Timestamp, 2)});
    Fixture g(inCluster);
    auto c = g.First();
    int children = 0;
    WalkChildren(c.get(), [&](CElement&) {
        ++children;
        return true;
    });
    // The Timestamp before the garbage is counted, the one after it is not reached.
    EXPECT_EQ(children, 1);
}

TEST(Element, FindUsesTheSeekHeadAndStopsOnEntriesPastTheEnd) {
    // A Segment whose SeekHead points at a Cues element after a Cluster, and one entry past the end.
    Bytes cues = Master(Id::Cues, {Master(Id::CuePoint, {UInt(Id::CueTime, 0)})});
    Bytes cluster = Master(Id::Cluster, {UInt(Id::Timestamp, 0)});
    // Every value is written with 4 bytes, so the SeekHead has the same size whatever the
    // positions are. That lets headSize be measured with zeros before the real positions are
    // known.
    auto seekHead = [](std::uint64_t cuesPos, std::uint64_t chaptersPos) {
        return Master(Id::SeekHead, {Master(Id::Seek, {UInt(Id::SeekID, Id::Cues, 4), UInt(Id::SeekPosition, cuesPos, 4)}),
                                     Master(Id::Seek, {UInt(Id::SeekID, Id::Chapters, 4),
                                                       UInt(Id::SeekPosition, chaptersPos, 4)})});
    };
    std::size_t headSize = seekHead(0, 0).size();
    // Positions count from the start of the Segment's data, so Cues lies at the SeekHead's size
    // plus the Cluster's size.
    Bytes segmentData = Cat({seekHead(headSize + cluster.size(), 0x7FFFFFF), cluster, cues});
    Bytes bytes = Cat({EncodeId(Id::Segment), EncodeSize(segmentData.size(), 8), segmentData});
    Fixture f(bytes);
    auto segment = f.First();
    RecordList<CSeek> seeks;
    auto head = segment->FirstChild();
    ASSERT_EQ(ReadSeekHead(seeks, head.get()), S_OK);
    // Put on the file object by hand, because this test does not run the file's own parse.
    f.file->Segment.SeekHeads.push_back(std::move(seeks));

    auto found = segment->FirstChild(Id::Cues, false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ID.Value, Id::Cues);
    // The 12 is the Segment's header, 4 ID bytes and 8 size bytes, which turns the relative
    // position into one from the start of the stream.
    EXPECT_EQ(found->HeaderPosition, 12 + headSize + cluster.size());
    // Null for two reasons: Chapters has an entry that points past the end, and Tags has no entry
    // at all.
    EXPECT_EQ(segment->FirstChild(Id::Chapters, false), nullptr);
    EXPECT_EQ(segment->FirstChild(Id::Tags, false), nullptr);
}

}  // namespace
}  // namespace MatroskaReader
