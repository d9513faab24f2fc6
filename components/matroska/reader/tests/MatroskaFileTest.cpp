/*
 * Opens whole files built in memory and checks which parts of the model get filled and with what.
 * Small builders make one element each, and a helper joins them into a Segment behind a SeekHead
 * with computed positions, so a test can place an element before or after the first Cluster and
 * choose whether the index lists it. The damaged inputs separate two outcomes: a wrong EBML header
 * fails the parse, while bad positions, huge sizes and extreme nesting still give S_OK with what
 * could be read.
 */
#include <gtest/gtest.h>

#include "components/matroska/reader/Ids.h"
#include "components/matroska/reader/MatroskaFile.h"
#include "components/matroska/reader/tests/support/BlockWalk.h"
#include "components/matroska/reader/tests/support/EbmlWriter.h"

namespace MatroskaReader {
namespace {

using namespace MatroskaReader::Testing;

Bytes SeekEntry(std::uint32_t id, std::uint64_t position) {
    // Fixed widths of 4 and 8 bytes keep an entry's size the same for every position, which the
    // two-pass layouts below depend on.
    return Master(Id::Seek, {UInt(Id::SeekID, id, 4), UInt(Id::SeekPosition, position, 8)});
}

// A Segment whose first child is a SeekHead listing the given IDs at their positions among children
// (the first child of each ID); extra entries are appended as given.
Bytes SegmentWithIndex(const std::vector<std::uint32_t>& indexed, const std::vector<Bytes>& children,
                       const std::vector<std::pair<std::uint32_t, std::uint64_t>>& extra = {}) {
    auto head = [&](const std::vector<std::uint64_t>& positions) {
        Bytes entries;
        for (std::size_t i = 0; i < indexed.size(); ++i) {
            Append(entries, SeekEntry(indexed[i], positions[i]));
        }
        for (const auto& [id, pos] : extra) {
            Append(entries, SeekEntry(id, pos));
        }
        return Element(Id::SeekHead, entries);
    };
    // The positions depend on the SeekHead's own size, so it is first built with zeros just to be
    // measured, then again with the real values.
    std::size_t headSize = head(std::vector<std::uint64_t>(indexed.size(), 0)).size();
    std::vector<std::uint64_t> positions;
    for (std::uint32_t id : indexed) {
        // Positions are relative to the Segment's data, where the SeekHead comes first. With
        // children Info, Tracks and Cues, the entry for Cues gets headSize plus the sizes of Info
        // and Tracks.
        std::uint64_t pos = headSize;
        for (const Bytes& child : children) {
            // Compares a child's first four bytes with the ID, so indexed can hold four-byte IDs
            // only. An ID that no child has ends up with the position just past the last child.
            if (child.size() >= 4 && ((std::uint32_t{child[0]} << 24) | (std::uint32_t{child[1]} << 16) |
                                      (std::uint32_t{child[2]} << 8) | child[3]) == id) {
                break;
            }
            pos += child.size();
        }
        positions.push_back(pos);
    }
    Bytes data = head(positions);
    for (const Bytes& child : children) {
        Append(data, child);
    }
    // The size always takes 8 bytes, so the Segment's header is 12 bytes long whatever it holds.
    return Cat({EncodeId(Id::Segment), EncodeSize(data.size(), 8), data});
}

Bytes InfoElement() { return Master(Id::Info, {Str(Id::MuxingApp, "test")}); }
Bytes TracksElement(std::uint64_t number = 1) {
    return Master(Id::Tracks, {Master(Id::TrackEntry, {UInt(Id::TrackNumber, number), UInt(Id::TrackType, 1)})});
}
Bytes CuesElement() {
    // 77 is a marker to be read back from the model; no Cluster needs to be there.
    return Master(Id::Cues, {Master(Id::CuePoint, {UInt(Id::CueTime, 0),
                                                   Master(Id::CueTrackPositions, {UInt(Id::CueTrack, 1),
                                                                                  UInt(Id::CueClusterPosition, 77)})})});
}
Bytes ChaptersElement() {
    return Master(Id::Chapters, {Master(Id::EditionEntry, {Master(Id::ChapterAtom, {UInt(Id::ChapterUID, 9),
                                                                                    UInt(Id::ChapterTimeStart, 0)})})});
}
Bytes AttachmentsElement() {
    return Master(Id::Attachments, {Master(Id::AttachedFile, {Str(Id::FileName, "a.txt"), Str(Id::FileMimeType, "text/plain"),
                                                              Element(Id::FileData, {1, 2, 3}), UInt(Id::FileUID, 5)})});
}
Bytes ClusterElement(std::uint64_t timestamp) {
    // One block with one single-byte frame, so a walk over the frames counts one per Cluster.
    return Master(Id::Cluster, {UInt(Id::Timestamp, timestamp), SimpleBlock(1, 0, 0x80, {1})});
}

// The inputs are an empty stream, a magic cut after two bytes, one with a wrong last byte, and
// plain zeros.
TEST(MatroskaFile, BadMagicFailsBeforeAnyOtherRead) {
    for (const Bytes& bytes : {Bytes{}, Bytes{0x1A, 0x45}, Bytes{0x1A, 0x45, 0xDF, 0xA4, 0x80}, Bytes(100, 0)}) {
        auto opened = OpenBytes(bytes);
        EXPECT_EQ(opened.ParseResult, E_FAIL);
        // Even with 100 bytes available, the reader must not have moved beyond the four magic
        // bytes.
        EXPECT_LE(opened.Reader->Position, 4u);
    }
}

// The limit on the read version depends on the DocType: "matroska" passes with 2 and fails with 3,
// while "webm" passes with 4. Trailing zeros are ignored, but case and length must match.
TEST(MatroskaFile, DocTypeCheck) {
    struct Case {
        Bytes header;
        HRESULT result;
    } cases[] = {
        {EbmlHeader("matroska", 2), S_OK},
        {EbmlHeader("matroska", 3), E_FAIL},
        {EbmlHeader("webm", 4), S_OK},
        {EbmlHeader(std::string("matroska\0\0", 10), 1), S_OK},
        {EbmlHeader("Matroska", 1), E_FAIL},
        {EbmlHeader("matroskax", 1), E_FAIL},
        {Master(Id::EBML, {Str(Id::DocType, "matroska")}), S_OK},  // no read version: 0
        {Master(Id::EBML, {UInt(Id::EBMLVersion, 1)}), E_FAIL},    // no DocType
    };
    for (const Case& c : cases) {
        // The same valid Segment follows each header, so the result depends on the header alone.
        auto opened = OpenBytes(Cat({c.header, SegmentWithIndex({}, {InfoElement(), TracksElement()})}));
        EXPECT_EQ(opened.ParseResult, c.result) << opened.File->EBMLHeader.DocType;
    }
}

TEST(MatroskaFile, HeaderWithoutSegmentGivesAnEmptyModel) {
    auto opened = OpenBytes(EbmlHeader());
    // A stream that ends after its header is not an error.
    EXPECT_EQ(opened.ParseResult, S_OK);
    EXPECT_TRUE(opened.File->Segment.Tracks.empty());
    EXPECT_EQ(opened.File->FirstClusterTime, 0);
    EXPECT_EQ(opened.File->EBMLHeader.DocTypeVersion.Value, 4u);
}

TEST(MatroskaFile, WhatIsReadThroughTheSeekHead) {
    struct Case {
        const char* name;
        Bytes segment;
        // Numbers of elements read, not of the entries inside them: two Cues elements count as 2
        // even with one CuePoint each.
        std::size_t tracks, cues, chapters, attachments;
    } cases[] = {
        {"cues, chapters and attachments after the clusters",
         SegmentWithIndex({Id::Cues, Id::Chapters, Id::Attachments},
                          {InfoElement(), TracksElement(), ClusterElement(0), CuesElement(), ChaptersElement(),
                           AttachmentsElement()}),
         1, 1, 1, 1},
        {"all four before the first cluster: chapters and attachments are not read",
         SegmentWithIndex({Id::Chapters, Id::Attachments},
                          {InfoElement(), TracksElement(), CuesElement(), ClusterElement(0), ChaptersElement(),
                           AttachmentsElement()}),
         1, 1, 0, 0},
        {"tracks after the first cluster are not read",
         SegmentWithIndex({Id::Tracks, Id::Cues}, {InfoElement(), ClusterElement(0), TracksElement(), CuesElement()}), 0,
         1, 0, 0},
        {"two Cues elements after the clusters",
         SegmentWithIndex({Id::Cues}, {InfoElement(), TracksElement(), ClusterElement(0), CuesElement(), CuesElement()}),
         1, 2, 0, 0},
    };
    // The first case needs the index to get behind the Cluster. In the second, Info, Tracks and
    // Cues were all met before the Cluster, so the indexed Chapters and Attachments stay unread.
    // In the fourth, the index lists just the first Cues, yet the one directly behind it is read
    // as well.
    for (const Case& c : cases) {
        auto opened = OpenBytes(Cat({EbmlHeader(), c.segment}));
        ASSERT_EQ(opened.ParseResult, S_OK) << c.name;
        const CSegment& s = opened.File->Segment;
        EXPECT_EQ(s.Tracks.size(), c.tracks) << c.name;
        EXPECT_EQ(s.Cues.size(), c.cues) << c.name;
        EXPECT_EQ(s.Chapters.size(), c.chapters) << c.name;
        EXPECT_EQ(s.Attachments.size(), c.attachments) << c.name;
    }
    auto opened = OpenBytes(Cat({EbmlHeader(), cases[0].segment}));
    const CSegment& s = opened.File->Segment;
    // The first index picks the Cues element, the second the CuePoint within it; Chapters and
    // Attachments are nested the same way.
    EXPECT_EQ(s.Cues[0][0]->CueTrackPositions[0]->CueClusterPosition.Value, 77u);
    EXPECT_EQ(s.Chapters[0][0]->ChapterAtoms[0]->ChapterUID.Value, 9u);
    const CAttachedFile& a = *s.Attachments[0][0];
    EXPECT_EQ(a.FileName, "a.txt");
    EXPECT_EQ(a.FileMimeType, "text/plain");
    EXPECT_EQ(a.FileDataSize, 3u);
    EXPECT_EQ(a.FileUID.Value, 5u);
}

TEST(MatroskaFile, FirstClusterTime) {
    struct Case {
        Bytes info;
        std::uint64_t timestamp;
        // In units of 100 ns, that is timestamp * scale / 100. Without a TimestampScale the scale
        // is 1,000,000 ns, so 5 gives 5 * 1,000,000 / 100 = 50000; with scale 100, 7 gives 7.
        std::int64_t time;
    } cases[] = {
        {Master(Id::Info, {}), 5, 50000},
        {Master(Id::Info, {UInt(Id::TimestampScale, 100)}), 7, 7},
        {Master(Id::Info, {UInt(Id::TimestampScale, 0xFFFFFFFFFFFFFFFF, 8)}), 0xFFFF, 0},  // would overflow: stays 0
    };
    for (const Case& c : cases) {
        auto opened = OpenBytes(Cat({EbmlHeader(), SegmentWithIndex({}, {c.info, TracksElement(), ClusterElement(c.timestamp)})}));
        // The product that overflows is no reason to fail the file; it just leaves the time at 0.
        ASSERT_EQ(opened.ParseResult, S_OK);
        EXPECT_EQ(opened.File->FirstClusterTime, c.time);
    }
}

// With a SegmentUID the first Segment stands alone and the second one is ignored. Without it, the
// second Segment's Tracks are appended to the same model as another element.
TEST(MatroskaFile, SecondSegmentIsReadOnlyWithoutASegmentUID) {
    Bytes withUid = Master(Id::Segment, {Master(Id::Info, {Element(Id::SegmentUID, {1, 2})}), TracksElement(1)});
    Bytes withoutUid = Master(Id::Segment, {InfoElement(), TracksElement(1)});
    Bytes second = Master(Id::Segment, {TracksElement(2)});
    auto a = OpenBytes(Cat({EbmlHeader(), withUid, second}));
    EXPECT_EQ(a.File->Segment.Tracks.size(), 1u);
    auto b = OpenBytes(Cat({EbmlHeader(), withoutUid, second}));
    ASSERT_EQ(b.File->Segment.Tracks.size(), 2u);
    EXPECT_EQ(b.File->Segment.Tracks[1][0]->TrackNumber.Value, 2u);
}

// Chapter atoms nested depth levels deep, written outside in (linear in depth): each atom holds its
// ChapterUID (the level) and the next atom.
Bytes NestedAtoms(int depth) {
    const std::size_t uidSize = UInt(Id::ChapterUID, 0, 4).size();
    // One ID byte and a size written with 8 bytes, so each level adds the same number of bytes
    // however much it encloses.
    const std::size_t headerSize = 1 + 8;
    Bytes out;
    out.reserve(static_cast<std::size_t>(depth) * (uidSize + headerSize));
    for (int level = 1; level <= depth; ++level) {
        // What an atom encloses is its own UID plus a full header and UID for each deeper level.
        // At depth 2, level 1 holds uidSize + 1 * (uidSize + 9) bytes and level 2 just uidSize.
        std::size_t inner = uidSize + static_cast<std::size_t>(depth - level) * (uidSize + headerSize);
        Append(out, EncodeId(Id::ChapterAtom));
        Append(out, EncodeSize(inner, 8));
        Append(out, UInt(Id::ChapterUID, static_cast<std::uint64_t>(level), 4));
    }
    return out;
}

TEST(MatroskaFile, ChapterAtomsAreReadToDepth32) {
    // One below the limit, the limit, one above it, and a depth at which one nested call per level
    // could exhaust the stack.
    for (int depth : {31, 32, 33, 100000}) {
        Bytes chapters = Master(Id::Chapters, {Master(Id::EditionEntry, {NestedAtoms(depth)})});
        auto opened = OpenBytes(Cat({EbmlHeader(), SegmentWithIndex({Id::Chapters}, {InfoElement(), TracksElement(),
                                                                                       ClusterElement(0), chapters})}));
        // Nesting that is too deep does not fail the file; the atoms below the limit are left out.
        ASSERT_EQ(opened.ParseResult, S_OK) << depth;
        ASSERT_EQ(opened.File->Segment.Chapters.size(), 1u);
        // The walk starts at the edition, which is not counted, so levels is the number of atoms
        // below it.
        const CChapterAtom* atom = opened.File->Segment.Chapters[0][0].get();
        int levels = 0;
        std::uint64_t lastUid = 0;
        while (!atom->ChapterAtoms.empty()) {
            atom = atom->ChapterAtoms[0].get();
            ++levels;
            lastUid = atom->ChapterUID.Value;
        }
        EXPECT_EQ(levels, std::min(depth, MaxChapterDepth)) << depth;
        // The UID equals the level, so it shows which atoms were kept: depth 33 must end at UID
        // 32, the outermost 32 levels.
        EXPECT_EQ(lastUid, static_cast<std::uint64_t>(std::min(depth, MaxChapterDepth))) << depth;
    }
}

TEST(MatroskaFile, SeekHeadsPointingAtThemselvesForwardOrPastTheEnd) {
    // The second SeekHead lies after the cluster and lists itself and an entry past the end.
    Bytes cluster = ClusterElement(3);
    Bytes info = InfoElement();
    Bytes tracks = TracksElement();
    // Has the same two fixed-width entries as the real first SeekHead, so it yields the size
    // needed to place the second one.
    Bytes firstHeadProbe = Element(Id::SeekHead, Cat({SeekEntry(Id::SeekHead, 0), SeekEntry(Id::SeekHead, 0)}));
    std::uint64_t secondPos = firstHeadProbe.size() + info.size() + tracks.size() + cluster.size();
    Bytes firstHead = Element(Id::SeekHead, Cat({SeekEntry(Id::SeekHead, 0), SeekEntry(Id::SeekHead, secondPos)}));
    // The last entry is 16 short of 2^64. Adding the start of the Segment's data to it would wrap
    // round to a small, plausible position, so the sum must be checked for overflow.
    Bytes secondHead = Element(Id::SeekHead, Cat({SeekEntry(Id::SeekHead, secondPos), SeekEntry(Id::Cues, 1u << 30),
                                                  SeekEntry(Id::SeekHead, 0xFFFFFFFFFFFFFFF0)}));
    Bytes data = Cat({firstHead, info, tracks, cluster, secondHead});
    auto opened = OpenBytes(Cat({EbmlHeader(), EncodeId(Id::Segment), EncodeSize(data.size(), 8), data}));
    ASSERT_EQ(opened.ParseResult, S_OK);
    // Both heads list themselves, yet each is read once; following such entries again would never
    // end.
    EXPECT_EQ(opened.File->Segment.SeekHeads.size(), 2u);
    EXPECT_TRUE(opened.File->Segment.Cues.empty());
    EXPECT_EQ(opened.File->FirstClusterTime, 30000);
}

TEST(MatroskaFile, HugeAndUnknownSizesEndCleanly) {
    // An element of size 2^56 - 2 inside the Segment, and an unknown-size Segment holding a Cluster.
    Bytes huge = Cat({EncodeId(Id::Tags), EncodeSize((std::uint64_t{1} << 56) - 2, 8), Bytes(20, 0)});
    // The huge element follows the Segment here, so it is met at the top level after the Tracks
    // have been read.
    auto a = OpenBytes(Cat({EbmlHeader(), Master(Id::Segment, {InfoElement(), TracksElement()}), huge}));
    EXPECT_EQ(a.ParseResult, S_OK);
    EXPECT_EQ(a.File->Segment.Tracks.size(), 1u);
    // The Segment now reaches to the end of the stream, which makes the huge element its child.
    auto b = OpenBytes(Cat({EbmlHeader(), EncodeId(Id::Segment), UnknownSize(), InfoElement(), TracksElement(), huge}));
    EXPECT_EQ(b.ParseResult, S_OK);
    EXPECT_EQ(b.File->Segment.Tracks.size(), 1u);
    auto c = OpenBytes(Cat({EbmlHeader(), EncodeId(Id::Segment), UnknownSize(), InfoElement(), TracksElement(),
                            ClusterElement(2), ClusterElement(4)}));
    EXPECT_EQ(c.ParseResult, S_OK);
    // The time comes from the first of the two Clusters: 2 * 1,000,000 / 100 = 20000.
    EXPECT_EQ(c.File->FirstClusterTime, 20000);
    // The callback does nothing, because the counts in the result are what matters: both Clusters
    // must be found although the Segment gives no size.
    WalkResult walk = WalkFrames(*c.File, [](const FrameVisit&) {});
    EXPECT_EQ(walk.Clusters, 2u);
    EXPECT_EQ(walk.Frames, 2u);
}

}  // namespace
}  // namespace MatroskaReader
