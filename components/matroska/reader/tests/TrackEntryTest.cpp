/*
 * Builds small Matroska files in memory, opens them and checks what the reader makes of their
 * TrackEntry elements: default and derived values, the undoing of content encodings, and the
 * choice of the primary track. Encoding and Compression produce the bytes of one encoding,
 * FileWithTracks wraps track entries into a complete file, OpenBytes parses it, and OnlyTrack
 * picks the track to look at. DecodeContent works in place, so the tests hand it a copy and check
 * both its result and the buffer afterwards. The tests share no state, and an OpenedFile has to
 * outlive the track reference taken from it.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "components/matroska/reader/Ids.h"
#include "components/matroska/reader/TrackEntry.h"
#include "components/matroska/reader/tests/support/BlockWalk.h"
#include "components/matroska/reader/tests/support/EbmlWriter.h"

namespace MatroskaReader {
namespace {

using namespace MatroskaReader::Testing;

// A file with the given TrackEntry children lists and clusters.
Bytes FileWithTracks(std::initializer_list<Bytes> entries, const Bytes& clusters = {}) {
    // Each item holds the children of one entry without its header, and is wrapped here. The order
    // of the list becomes the order of the tracks in the file.
    Bytes tracks;
    for (const Bytes& e : entries) {
        Append(tracks, Element(Id::TrackEntry, e));
    }
    // A TimestampScale of 1000000 nanoseconds makes one tick a millisecond. Empty clusters add no
    // bytes, so the same helper serves tests that look at the track alone.
    return Cat({EbmlHeader(), Master(Id::Segment, {Master(Id::Info, {UInt(Id::TimestampScale, 1000000)}),
                                                   Element(Id::Tracks, tracks), clusters})});
}

// Returns a reference into the opened file, so the caller keeps that file in a variable. at()
// throws if no track was read, which fails the test instead of reading out of bounds.
const CTrackEntry& OnlyTrack(const OpenedFile& opened) {
    return *opened.File->Segment.Tracks.at(0).at(0);
}

// compressBound gives the largest size the output can need. compress then replaces size with the
// length it really wrote, and the buffer is cut to that so no stray bytes follow the stream.
Bytes Zlib(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(size);
    return out;
}

// The scope is a set of bits: 1 covers frames, 2 the codec private data, and 3 both. Type 0 is a
// compression and 1 an encryption, and detail is the matching child element or empty.
Bytes Encoding(std::uint64_t order, std::uint64_t scope, std::uint64_t type, const Bytes& detail) {
    return Master(Id::ContentEncoding, {UInt(Id::ContentEncodingOrder, order), UInt(Id::ContentEncodingScope, scope),
                                        UInt(Id::ContentEncodingType, type), detail});
}

// The algorithms used below are 0 for zlib, 1 for bzlib, 2 for lzo1x and 3 for header stripping.
// For header stripping the settings are the bytes to put back in front of the data.
Bytes Compression(std::uint64_t algo, const Bytes& settings = {}) {
    Bytes children = UInt(Id::ContentCompAlgo, algo);
    if (!settings.empty()) {
        Append(children, Element(Id::ContentCompSettings, settings));
    }
    return Element(Id::ContentCompression, children);
}

TEST(TrackEntry, DefaultsAndDerivedValues) {
    auto opened = OpenBytes(FileWithTracks({Cat({UInt(Id::TrackNumber, 1), UInt(Id::TrackType, 1),
                                                 Str(Id::CodecID, "V_MPEG4/ISO/AVC"),
                                                 Master(Id::Video, {UInt(Id::PixelWidth, 1280), UInt(Id::PixelHeight, 720),
                                                                    UInt(Id::PixelCropTop, 0xFFFFFFFFFFFFFFFF, 8)}),
                                                 Master(Id::Audio, {})})}));
    ASSERT_EQ(opened.ParseResult, S_OK);
    const CTrackEntry& t = OnlyTrack(opened);
    EXPECT_EQ(t.Language, "eng");
    EXPECT_TRUE(t.FlagDefault.Present);
    EXPECT_EQ(t.FlagDefault.Value, 1u);
    EXPECT_EQ(t.CodecIDString(), "V_MPEG4/ISO/AVC");
    // The file has no display size, so it is taken from the pixel size and counts as present.
    EXPECT_EQ(t.Video.DisplayWidth.Value, 1280u);
    EXPECT_TRUE(t.Video.DisplayWidth.Present);
    EXPECT_EQ(t.Video.DisplayHeight.Value, 720u);
    EXPECT_TRUE(t.Video.PixelCropTop.Present);
    // The crop was written as eight bytes of 0xFF. It has to come out as 0 and still be marked
    // present, not as an enormous crop.
    EXPECT_EQ(t.Video.PixelCropTop.Value, 0u);
    EXPECT_EQ(t.Audio.SamplingFrequency.Value, 8000.0);
    // The 8000 above is a default, since the Audio element is empty, and no output frequency is
    // derived from it. The next test shows the other case, where a written 44100 is carried over.
    EXPECT_FALSE(t.Audio.OutputSamplingFrequency.Present);
    EXPECT_EQ(t.TrackTimestampScale.Value, 1.0);
}

TEST(TrackEntry, DisplaySizeAndOutputFrequency) {
    // The first two cases differ in the order of the elements alone. A written display width must
    // win in both, even when the pixel width is read after it; the third case falls back to the
    // pixel width.
    struct Case {
        Bytes video;
        std::uint64_t width;
    } cases[] = {
        {Master(Id::Video, {UInt(Id::DisplayWidth, 1920), UInt(Id::PixelWidth, 1280)}), 1920},
        {Master(Id::Video, {UInt(Id::PixelWidth, 1280), UInt(Id::DisplayWidth, 1920)}), 1920},
        {Master(Id::Video, {UInt(Id::PixelWidth, 640)}), 640},
    };
    for (const Case& c : cases) {
        auto opened = OpenBytes(FileWithTracks({Cat({UInt(Id::TrackNumber, 1), c.video})}));
        EXPECT_EQ(OnlyTrack(opened).Video.DisplayWidth.Value, c.width);
    }
    auto opened = OpenBytes(FileWithTracks({Master(Id::Audio, {Float64(Id::SamplingFrequency, 44100)})}));
    const CTrackEntry& t = OnlyTrack(opened);
    EXPECT_EQ(t.Audio.SamplingFrequency.Value, 44100.0);
    EXPECT_TRUE(t.Audio.OutputSamplingFrequency.Present);
    EXPECT_EQ(t.Audio.OutputSamplingFrequency.Value, 44100.0);
}

TEST(TrackEntry, DecodeContentTable) {
    const Bytes frame = {0x65, 0x88};
    const Bytes big(5000, 0x42);
    Bytes stripped = {0x00, 0x00, 0x01};
    const Bytes packed = Zlib(big);
    // Six bytes keep the two-byte zlib header but lose the end of the stream, so inflating starts
    // well and then runs out of input.
    const Bytes cut(packed.begin(), packed.begin() + 6);
    // The scope is the one passed to DecodeContent, not the one stored in the file. On a result
    // other than S_OK the expected output equals the input, because a failed or skipped decode
    // must leave the buffer as it was, even if another encoding in the chain could have been
    // undone.
    struct Case {
        const char* name;
        Bytes encodings;
        std::uint64_t scope;
        Bytes input;
        HRESULT result;
        Bytes output;
    } cases[] = {
        {"header stripping", Encoding(0, 1, 0, Compression(3, stripped)), ScopeFrame, frame, S_OK,
         {0x00, 0x00, 0x01, 0x65, 0x88}},
        {"header stripping, other scope", Encoding(0, 1, 0, Compression(3, stripped)), ScopeCodecPrivate, frame,
         S_FALSE, frame},
        {"header stripping of codec private", Encoding(0, 2, 0, Compression(3, {0xAA})), ScopeCodecPrivate, frame,
         S_OK, {0xAA, 0x65, 0x88}},
        {"zlib", Encoding(0, 1, 0, Compression(0)), ScopeFrame, packed, S_OK, big},
        {"zlib that does not inflate", Encoding(0, 1, 0, Compression(0)), ScopeFrame, frame, E_FAIL, frame},
        {"zlib cut short", Encoding(0, 1, 0, Compression(0)), ScopeFrame, cut, E_FAIL, cut},
        {"bzlib", Encoding(0, 1, 0, Compression(1)), ScopeFrame, frame, E_NOTIMPL, frame},
        {"lzo1x", Encoding(0, 1, 0, Compression(2)), ScopeFrame, frame, E_NOTIMPL, frame},
        {"encryption", Encoding(0, 1, 1, Master(Id::ContentEncryption, {UInt(Id::ContentEncAlgo, 5)})),
         ScopeFrame, frame, E_NOTIMPL, frame},
        {"unknown type is not in scope", Encoding(0, 1, 7, {}), ScopeFrame, frame, S_FALSE, frame},
        // Both encodings undone, the highest order first: inflate, then put the stripped bytes back.
        {"chain: zlib (order 1) over header stripping (order 0)",
         Cat({Encoding(0, 1, 0, Compression(3, stripped)), Encoding(1, 1, 0, Compression(0))}), ScopeFrame,
         Zlib(frame), S_OK, {0x00, 0x00, 0x01, 0x65, 0x88}},
        {"chain written in the other order",
         Cat({Encoding(1, 1, 0, Compression(0)), Encoding(0, 1, 0, Compression(3, stripped))}), ScopeFrame,
         Zlib(frame), S_OK, {0x00, 0x00, 0x01, 0x65, 0x88}},
        {"chain with an encryption leaves the frame", Cat({Encoding(0, 1, 0, Compression(3, stripped)),
                                                           Encoding(1, 1, 1, {})}),
         ScopeFrame, frame, E_NOTIMPL, frame},
    };
    for (const Case& c : cases) {
        auto opened = OpenBytes(FileWithTracks({Cat({UInt(Id::TrackNumber, 1), Element(Id::ContentEncodings, c.encodings)})}));
        ASSERT_EQ(opened.ParseResult, S_OK) << c.name;
        ByteArray buffer = c.input;
        // S_OK means the encodings in scope were undone, S_FALSE that none was in scope, E_NOTIMPL
        // that one is of a kind the reader does not decode, and E_FAIL that the data did not
        // inflate.
        EXPECT_EQ(OnlyTrack(opened).DecodeContent(buffer, c.scope), c.result) << c.name;
        EXPECT_EQ(buffer, c.output) << c.name;
    }
    auto none = OpenBytes(FileWithTracks({UInt(Id::TrackNumber, 1)}));
    ByteArray buffer = frame;
    // A track without ContentEncodings gives the same S_FALSE as one whose encodings are out of
    // scope, so callers can treat both as nothing to do.
    EXPECT_EQ(OnlyTrack(none).DecodeContent(buffer, ScopeFrame), S_FALSE);
}

TEST(TrackEntry, ZlibOutputIsCappedPerScope) {
    // 17 MiB of zeros: over the codec private cap, under the frame cap.
    Bytes zeros((17u << 20), 0);
    // The zeros shrink to a small stream, so it is the inflated size of 17825792 bytes that meets
    // the cap and not the size of the input.
    Bytes packed = Zlib(zeros);
    // A single encoding with scope 3 serves both calls, so the different outcomes below come from
    // the scope argument alone.
    auto opened = OpenBytes(FileWithTracks({Cat({UInt(Id::TrackNumber, 1),
                                                 Element(Id::ContentEncodings, Encoding(0, 3, 0, Compression(0)))})}));
    const CTrackEntry& t = OnlyTrack(opened);
    ByteArray codecPrivate = packed;
    EXPECT_EQ(t.DecodeContent(codecPrivate, ScopeCodecPrivate), E_FAIL);
    EXPECT_EQ(codecPrivate, packed);
    ByteArray frame = packed;
    EXPECT_EQ(t.DecodeContent(frame, ScopeFrame), S_OK);
    EXPECT_EQ(frame.size(), zeros.size());
}

TEST(TrackEntry, HeaderStrippingThroughTheBlockWalk) {
    // Frames of a header-stripped track come out whole after DecodeContent, lace by lace.
    Bytes entry = Cat({UInt(Id::TrackNumber, 1), UInt(Id::TrackType, 2), Str(Id::CodecID, "A_MPEG/L3"),
                       Element(Id::CodecPrivate, {0x11}),
                       Element(Id::ContentEncodings, Encoding(0, 3, 0, Compression(3, {0xFF, 0xFB})))});
    // The second block has flags 0x86: 0x80 marks a key frame and 0x06 selects EBML lacing. Its
    // payload starts with 1, the number of frames minus one, then 0x81, a size of 1 for the first
    // frame. That gives {7}, and the remaining {8, 9} is the second frame.
    Bytes cluster = Master(Id::Cluster, {UInt(Id::Timestamp, 0), SimpleBlock(1, 0, 0x80, {1, 2}),
                                         SimpleBlock(1, 10, 0x86, {1, 0x81, 7, 8, 9})});
    auto opened = OpenBytes(FileWithTracks({entry}, cluster));
    ASSERT_EQ(opened.ParseResult, S_OK);
    std::vector<ByteArray> frames;
    WalkFrames(*opened.File, [&](const FrameVisit& v) {
        EXPECT_EQ(v.Decode, S_OK);
        frames.push_back(*v.Frame);
    });
    // The stripped bytes come back in front of each lace, not once per block, so the two blocks
    // give three frames that each begin with 0xFF 0xFB.
    EXPECT_EQ(frames, (std::vector<ByteArray>{{0xFF, 0xFB, 1, 2}, {0xFF, 0xFB, 7}, {0xFF, 0xFB, 8, 9}}));
    // Taken as a copy because the model keeps the stored bytes; the walk decodes frames, while
    // codec private data needs its own call with its own scope.
    ByteArray codecPrivate = OnlyTrack(opened).CodecPrivate;
    EXPECT_EQ(OnlyTrack(opened).DecodeContent(codecPrivate, ScopeCodecPrivate), S_OK);
    EXPECT_EQ(codecPrivate, (ByteArray{0xFF, 0xFB, 0x11}));
}

// A video track wins over audio wherever it stands in the list, audio is next, and with neither
// the answer is 1 even though the file has no track of that number. A track numbered 0 is not
// accepted.
TEST(TrackEntry, PrimaryTrackNumber) {
    struct Case {
        const char* name;
        std::vector<Bytes> entries;
        std::uint64_t primary;
    } cases[] = {
        {"audio before video", {Cat({UInt(Id::TrackNumber, 2), UInt(Id::TrackType, 2)}),
                                Cat({UInt(Id::TrackNumber, 1), UInt(Id::TrackType, 1)})}, 1},
        {"only subtitles", {Cat({UInt(Id::TrackNumber, 3), UInt(Id::TrackType, 0x11)})}, 1},
        {"audio only", {Cat({UInt(Id::TrackNumber, 4), UInt(Id::TrackType, 2)})}, 4},
        {"video numbered 0 is passed over", {Cat({UInt(Id::TrackNumber, 0), UInt(Id::TrackType, 1)}),
                                             Cat({UInt(Id::TrackNumber, 5), UInt(Id::TrackType, 1)})}, 5},
    };
    for (const Case& c : cases) {
        Bytes tracks;
        for (const Bytes& e : c.entries) {
            Append(tracks, Element(Id::TrackEntry, e));
        }
        // The file is built by hand without Info or clusters, as the choice depends on the track
        // entries alone.
        auto opened = OpenBytes(Cat({EbmlHeader(), Master(Id::Segment, {Element(Id::Tracks, tracks)})}));
        EXPECT_EQ(opened.File->GetPrimaryTrackNumber(), c.primary) << c.name;
    }
}

}  // namespace
}  // namespace MatroskaReader
