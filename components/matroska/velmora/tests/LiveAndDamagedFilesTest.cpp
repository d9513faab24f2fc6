// Files as live captures and damaged copies leave them: elements of unknown size, Clusters whose
// Timestamp or contents are damaged, long runs of garbage, times that overflow 64 bits, and a track
// without a stream beside one that plays. Each file is made here with the EBML writer.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "components/matroska/reader/Ids.h"
#include "components/matroska/reader/tests/support/EbmlWriter.h"
#include "components/matroska/velmora/tests/support/SourceHarness.h"
#include "platform/media/MediaGuids.h"

namespace Velmora {
namespace {

using namespace Testing;
namespace W = MatroskaReader::Testing;
namespace Id = MatroskaReader::Id;

constexpr int kClusters = 10;
constexpr int kPerCluster = 25;  // one frame each 40 ms: a Cluster a second

struct Shape {
    bool unknownSegment = false;
    bool unknownClusters = false;  // every Cluster
    int unknownCluster = -1;       // or only this one
    bool unknownTracks = false;
    bool unknownHead = false;  // an unknown-size SeekHead, Info and Tags before the first Cluster
    std::uint64_t firstTimestamp = 1000000;  // ms: the capture started at 1 000 s
    std::uint64_t scale = 1000000;
    int damagedTimestamp = -1;     // this Cluster's Timestamp has 9 bytes of data
    int damagedAfterBlock = -1;    // an unreadable header after this block of Cluster damagedCluster
    int damagedCluster = -1;
    std::size_t garbageAfterCluster = 0;  // zero bytes after Cluster 2
    std::optional<std::uint64_t> timestampOfCluster1;
};

W::Bytes WithSize(std::uint32_t id, const W::Bytes& data, bool unknown) {
    return unknown ? W::Cat({W::EncodeId(id), W::UnknownSize(), data}) : W::Element(id, data);
}

W::Bytes VideoTrack(std::uint64_t number, const std::string& codec, const W::Bytes& codecPrivate) {
    return W::Master(Id::TrackEntry, {W::UInt(Id::TrackNumber, number), W::UInt(Id::TrackUID, number),
                                      W::UInt(Id::TrackType, 1), W::Str(Id::CodecID, codec),
                                      W::Element(Id::CodecPrivate, codecPrivate),
                                      W::Master(Id::Video, {W::UInt(Id::PixelWidth, 64), W::UInt(Id::PixelHeight, 48)})});
}

W::Bytes Vfw() {
    W::Bytes header(44, 0);
    header[16] = 'D', header[17] = 'I', header[18] = 'V', header[19] = '3';
    return header;
}

W::Bytes MakeFile(const Shape& shape) {
    W::Bytes segment;
    if (shape.unknownHead) {
        // The SeekHead names the Tracks only (its position field has a fixed width).
        W::Append(segment, WithSize(Id::SeekHead,
                                    W::Master(Id::Seek, {W::Element(Id::SeekID, W::EncodeId(Id::Tags)),
                                                         W::UInt(Id::SeekPosition, 0, 8)}),
                                    true));
    }
    W::Append(segment, WithSize(Id::Info, W::UInt(Id::TimestampScale, shape.scale), shape.unknownHead));
    if (shape.unknownHead) {
        W::Append(segment, WithSize(Id::Tags, W::Master(0x7373, {W::Master(0x67C8, {W::Str(0x45A3, "TITLE")})}), true));
    }
    W::Append(segment, WithSize(Id::Tracks, VideoTrack(1, "V_MS/VFW/FOURCC", Vfw()), shape.unknownTracks));
    for (int c = 0; c < kClusters; ++c) {
        std::uint64_t timestamp = shape.firstTimestamp + static_cast<std::uint64_t>(c) * 1000;
        if (c == 1 && shape.timestampOfCluster1) {
            timestamp = *shape.timestampOfCluster1;
        }
        W::Bytes cluster = c == shape.damagedTimestamp ? W::Element(Id::Timestamp, W::Bytes(9, 0))
                                                      : W::UInt(Id::Timestamp, timestamp);
        for (int b = 0; b < kPerCluster; ++b) {
            W::Append(cluster, W::SimpleBlock(1, static_cast<std::int16_t>(b * 40), b == 0 ? 0x80 : 0,
                                              {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(b)}));
            if (c == shape.damagedCluster && b == shape.damagedAfterBlock) {
                W::Append(cluster, {0x00, 0x00, 0x00});  // no ID starts with a zero byte
            }
        }
        W::Append(segment, WithSize(Id::Cluster, cluster, shape.unknownClusters || c == shape.unknownCluster));
        if (c == 2 && shape.garbageAfterCluster != 0) {
            W::Append(segment, W::Bytes(shape.garbageAfterCluster, 0));
        }
    }
    return W::Cat({W::EbmlHeader(), WithSize(Id::Segment, segment, shape.unknownSegment)});
}

struct Played {
    HRESULT Open = E_FAIL;
    std::vector<PulledSample> Samples;
    bool Ended = false;
    std::vector<HRESULT> Errors;  // MEError statuses of the source
};

Played Play(const W::Bytes& bytes, std::optional<std::int64_t> position = std::nullopt) {
    Played played;
    Opened opened = OpenBytes(bytes);
    played.Open = opened.End;
    if (FAILED(opened.End)) {
        return played;
    }
    Ref<IMFPresentationDescriptor> pd;
    opened.Source->CreatePresentationDescriptor(pd.Put());
    Started started = StartAndWait(opened.Source.Get(), pd.Get(), position);
    EXPECT_EQ(started.Status, S_OK);
    if (!started.Streams.empty()) {
        Pulled pulled = Pull(started.Streams.begin()->second.Get());
        played.Samples = std::move(pulled.Samples);
        played.Ended = pulled.Ended;
    }
    Ref<IMFMediaEvent> event;
    while (SUCCEEDED(opened.Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()))) {
        if (TypeOf(event.Get()) == MEError) {
            played.Errors.push_back(StatusOf(event.Get()));
        }
    }
    opened.Source->Shutdown();
    return played;
}

// The (Cluster, block) of each sample, from its payload.
std::vector<std::pair<int, int>> Frames(const Played& played) {
    std::vector<std::pair<int, int>> frames;
    for (const auto& s : played.Samples) {
        frames.emplace_back(s.Bytes.size() == 2 ? s.Bytes[0] : -1, s.Bytes.size() == 2 ? s.Bytes[1] : -1);
    }
    return frames;
}

std::vector<std::pair<int, int>> AllFramesBut(int skippedCluster, int keptOfSkipped = 0) {
    std::vector<std::pair<int, int>> frames;
    for (int c = 0; c < kClusters; ++c) {
        for (int b = 0; b < kPerCluster; ++b) {
            if (c != skippedCluster || b < keptOfSkipped) {
                frames.emplace_back(c, b);
            }
        }
    }
    return frames;
}

TEST(VelmoraLiveFilesTest, UnknownSizesEndAtTheFirstElementThatCannotBeAChild) {
    Played known = Play(MakeFile({}));
    ASSERT_EQ(known.Open, S_OK);
    ASSERT_EQ(known.Samples.size(), static_cast<std::size_t>(kClusters * kPerCluster));
    EXPECT_TRUE(known.Ended);
    // Times are measured from the first Cluster: 1 000 s in is time 0.
    EXPECT_EQ(known.Samples.front().Time, 0);
    EXPECT_EQ(known.Samples.back().Time, (9 * 1000 + 24 * 40) * 10000);

    struct Case {
        const char* name;
        Shape shape;
    };
    Shape live;
    live.unknownSegment = true;
    live.unknownClusters = true;
    Shape middle;
    middle.unknownCluster = 4;
    Shape tracks;
    tracks.unknownTracks = true;
    Shape head;
    head.unknownHead = true;
    Shape all = live;
    all.unknownTracks = true;
    all.unknownHead = true;
    for (const Case& c : {Case{"live capture", live}, Case{"one Cluster in the middle", middle},
                          Case{"Tracks before the first Cluster", tracks},
                          Case{"SeekHead, Info and Tags before the first Cluster", head}, Case{"everything", all}}) {
        SCOPED_TRACE(c.name);
        Played played = Play(MakeFile(c.shape));
        ASSERT_EQ(played.Open, S_OK);
        ASSERT_EQ(played.Samples.size(), known.Samples.size());
        for (std::size_t i = 0; i < known.Samples.size(); ++i) {
            ASSERT_EQ(played.Samples[i].Time, known.Samples[i].Time) << i;
            ASSERT_EQ(played.Samples[i].Bytes, known.Samples[i].Bytes) << i;
            ASSERT_EQ(played.Samples[i].Key, known.Samples[i].Key) << i;
        }
        EXPECT_TRUE(played.Ended);
        EXPECT_TRUE(played.Errors.empty());
    }
}

// A variable-size integer at i (the marker bit removed); 0 bytes when none starts there.
std::uint64_t ReadVint(const W::Bytes& b, std::size_t& i, bool keepMarker) {
    if (i >= b.size() || b[i] == 0) {
        i = b.size();
        return 0;
    }
    int length = 1;
    while ((b[i] & (0x80 >> (length - 1))) == 0) {
        ++length;
    }
    std::uint64_t value = keepMarker ? b[i] : b[i] & (0xFF >> length);
    for (int k = 1; k < length && i + k < b.size(); ++k) {
        value = (value << 8) | b[i + k];
    }
    i += length;
    return value;
}

// The file with every Cluster's size written as unknown (what a capture that cannot seek back writes).
W::Bytes WithUnknownClusterSizes(const W::Bytes& file) {
    W::Bytes out;
    std::size_t i = 0;
    while (i < file.size()) {
        const std::size_t start = i;
        const std::uint64_t id = ReadVint(file, i, true);
        const std::size_t sizeAt = i;
        const std::uint64_t size = ReadVint(file, i, false);
        const bool unknown = i - sizeAt == 8 && size == 0xFFFFFFFFFFFFFF;
        if (id == Id::Segment) {
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(start), file.begin() + static_cast<std::ptrdiff_t>(i));
            continue;  // into the Segment
        }
        const std::size_t end = unknown ? file.size() : std::min<std::size_t>(file.size(), i + size);
        if (id == Id::Cluster) {
            W::Append(out, W::Cat({W::EncodeId(Id::Cluster), W::UnknownSize()}));
        } else {
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(start), file.begin() + static_cast<std::ptrdiff_t>(i));
        }
        out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(i), file.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    return out;
}

// ffmpeg's live capture: a Segment of unknown size, no Cues, the first timestamp 1 000 s; and the same
// capture with every Cluster of unknown size too. Both read every frame at ffmpeg's times.
TEST(VelmoraLiveFilesTest, FfmpegLiveCaptures) {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const auto folder = std::filesystem::temp_directory_path() / ("velmora-live-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string live = (folder / "live.mkv").string();
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=160x120:r=25 -t 10 -c:v mpeg4 "
                                "-g 25 -output_ts_offset 1000 -live 1 -f matroska - > '" + live + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const W::Bytes captured = ReadFile(live);
    std::filesystem::remove_all(folder);
    ASSERT_GT(captured.size(), 1000u);
    const W::Bytes unknownClusters = WithUnknownClusterSizes(captured);
    ASSERT_GT(unknownClusters.size(), captured.size());  // 8-byte sizes

    Played asCaptured = Play(captured);
    ASSERT_EQ(asCaptured.Open, S_OK);
    ASSERT_EQ(asCaptured.Samples.size(), 250u);
    EXPECT_EQ(asCaptured.Samples.front().Time, 0);
    for (std::size_t i = 0; i < asCaptured.Samples.size(); ++i) {
        ASSERT_EQ(asCaptured.Samples[i].Time, static_cast<std::int64_t>(i) * 400000) << i;
    }
    Played rewritten = Play(unknownClusters);
    ASSERT_EQ(rewritten.Open, S_OK);
    ASSERT_EQ(rewritten.Samples.size(), asCaptured.Samples.size());
    for (std::size_t i = 0; i < rewritten.Samples.size(); ++i) {
        ASSERT_EQ(rewritten.Samples[i].Time, asCaptured.Samples[i].Time) << i;
        ASSERT_EQ(rewritten.Samples[i].Md5, asCaptured.Samples[i].Md5) << i;
    }
    EXPECT_TRUE(rewritten.Ended);
}

TEST(VelmoraLiveFilesTest, DamagedClustersAreSkippedAndTheReadingGoesOn) {
    struct Case {
        const char* name;
        Shape shape;
        std::vector<std::pair<int, int>> frames;
    };
    Shape timestamp;
    timestamp.damagedTimestamp = 3;
    Shape liveTimestamp = timestamp;
    liveTimestamp.unknownClusters = true;
    liveTimestamp.unknownSegment = true;
    Shape contents;
    contents.damagedCluster = 5;
    contents.damagedAfterBlock = 9;
    Shape liveContents = contents;
    liveContents.unknownClusters = true;
    liveContents.unknownSegment = true;
    const Case cases[] = {
        {"damaged Timestamp", timestamp, AllFramesBut(3)},
        {"damaged Timestamp, unknown sizes", liveTimestamp, AllFramesBut(3)},
        {"damaged contents", contents, AllFramesBut(5, 10)},
        {"damaged contents, unknown sizes", liveContents, AllFramesBut(5, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Played played = Play(MakeFile(c.shape));
        ASSERT_EQ(played.Open, S_OK);
        EXPECT_EQ(Frames(played), c.frames);
        EXPECT_TRUE(played.Ended);
        EXPECT_TRUE(played.Errors.empty());
    }
}

TEST(VelmoraLiveFilesTest, GarbageLongerThanAResyncEndsTheStreamWithAnError) {
    Shape shape;
    shape.garbageAfterCluster = 20u << 20;
    Played played = Play(MakeFile(shape));
    ASSERT_EQ(played.Open, S_OK);
    EXPECT_EQ(played.Samples.size(), static_cast<std::size_t>(3 * kPerCluster));
    EXPECT_TRUE(played.Ended);
    EXPECT_EQ(played.Errors, std::vector<HRESULT>{MF_E_UNSUPPORTED_FORMAT});

    // A run the scan gets past is skipped without an error.
    shape.garbageAfterCluster = 1u << 20;
    played = Play(MakeFile(shape));
    EXPECT_EQ(played.Samples.size(), static_cast<std::size_t>(kClusters * kPerCluster));
    EXPECT_TRUE(played.Errors.empty());
}

TEST(VelmoraLiveFilesTest, TimesThatOverflowAreErrorsNotWraps) {
    // A Cluster near 2^63 ticks mid-file: its blocks are undecodable, the rest plays.
    Shape late;
    late.firstTimestamp = 0;
    late.timestampOfCluster1 = (std::uint64_t{1} << 63) - 10;
    Played played = Play(MakeFile(late));
    ASSERT_EQ(played.Open, S_OK);
    EXPECT_EQ(Frames(played), AllFramesBut(1));
    for (const auto& s : played.Samples) {
        EXPECT_GE(s.Time, 0);
        EXPECT_LT(s.Time, 10 * 10000000);
    }

    // At open: a first Cluster whose time overflows, and scales that give no time base.
    struct Case {
        const char* name;
        std::uint64_t firstTimestamp;
        std::uint64_t scale;
    };
    for (const Case& c : {Case{"first Timestamp 2^63 - 10", (std::uint64_t{1} << 63) - 10, 1000000},
                          Case{"scale 0", 1000000, 0}, Case{"scale 2^64 - 1", 1000000, ~std::uint64_t{0}}}) {
        SCOPED_TRACE(c.name);
        Shape shape;
        shape.firstTimestamp = c.firstTimestamp;
        shape.scale = c.scale;
        EXPECT_EQ(Play(MakeFile(shape)).Open, MF_E_UNSUPPORTED_FORMAT);
    }
}

// A video track that gets no stream beside an AAC track with cue points of its own: the seek lands
// on the audio's key frame at or before the target, not on the video's.
TEST(VelmoraLiveFilesTest, TracksWithoutAStreamDoNotDriveSeeking) {
    W::Bytes audio = W::Master(Id::TrackEntry, {W::UInt(Id::TrackNumber, 2), W::UInt(Id::TrackUID, 2),
                                                W::UInt(Id::TrackType, 2), W::Str(Id::CodecID, "A_AAC"),
                                                W::Element(Id::CodecPrivate, {0x12, 0x10}),
                                                W::Master(Id::Audio, {W::Float64(Id::SamplingFrequency, 44100),
                                                                      W::UInt(Id::Channels, 2)})});
    W::Bytes head = W::Cat({W::Master(Id::Info, {W::UInt(Id::TimestampScale, 1000000)}),
                            W::Master(Id::Tracks, {VideoTrack(1, "V_THEORA", {}), audio})});
    // The SeekHead names the Cues after the Clusters; its position field has a fixed width.
    auto seekHead = [](std::uint64_t cuesAt) {
        return W::Master(Id::SeekHead, {W::Master(Id::Seek, {W::Element(Id::SeekID, W::EncodeId(Id::Cues)),
                                                             W::UInt(Id::SeekPosition, cuesAt, 8)})});
    };
    W::Bytes segment = W::Cat({seekHead(0), head});
    W::Bytes cues;
    for (int c = 0; c < 6; ++c) {
        const std::uint64_t at = segment.size();
        W::Bytes cluster = W::UInt(Id::Timestamp, static_cast<std::uint64_t>(c) * 1000);
        for (int b = 0; b < 10; ++b) {
            // Video key frames only every other second; every audio block is a key frame.
            W::Append(cluster, W::SimpleBlock(1, static_cast<std::int16_t>(b * 100), b == 0 && c % 2 == 0 ? 0x80 : 0, {1}));
            W::Append(cluster, W::SimpleBlock(2, static_cast<std::int16_t>(b * 100), 0x80,
                                              {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(b)}));
        }
        W::Append(segment, W::Element(Id::Cluster, cluster));
        for (std::uint64_t track : {std::uint64_t{1}, std::uint64_t{2}}) {
            if (track == 1 && c % 2 != 0) {
                continue;
            }
            W::Append(cues, W::Master(Id::CuePoint, {W::UInt(Id::CueTime, static_cast<std::uint64_t>(c) * 1000),
                                                     W::Master(Id::CueTrackPositions, {W::UInt(Id::CueTrack, track),
                                                                                       W::UInt(Id::CueClusterPosition, at)})}));
        }
    }
    const std::uint64_t cuesAt = segment.size();
    W::Bytes fixed = seekHead(cuesAt);
    std::copy(fixed.begin(), fixed.end(), segment.begin());
    W::Append(segment, W::Element(Id::Cues, cues));
    W::Bytes file = W::Cat({W::EbmlHeader(), W::Element(Id::Segment, segment)});

    for (std::int64_t target : {std::int64_t{35000000}, std::int64_t{12345678}}) {
        SCOPED_TRACE(target);
        Opened opened = OpenBytes(file);
        ASSERT_EQ(opened.End, S_OK);
        Ref<IMFPresentationDescriptor> pd;
        opened.Source->CreatePresentationDescriptor(pd.Put());
        std::uint32_t count = 0;
        pd->GetStreamDescriptorCount(&count);
        ASSERT_EQ(count, 1u);  // the video track has no stream
        Started started = StartAndWait(opened.Source.Get(), pd.Get(), target);
        ASSERT_EQ(started.Status, S_OK);
        Pulled pulled = Pull(started.Streams.begin()->second.Get(), 1);
        ASSERT_EQ(pulled.Samples.size(), 1u);
        // Audio blocks lie 100 ms apart: the one at or before the target.
        EXPECT_EQ(pulled.Samples[0].Time, target / 1000000 * 1000000);
        opened.Source->Shutdown();
    }
}

}  // namespace
}  // namespace Velmora
