/*
 * Drives a Matroska media source end to end through its Media Foundation style interfaces. Test
 * bytes come from fixture files, from small files built in memory, or from files muxed by
 * mkvmerge; they are opened through the handler, a presentation descriptor is taken from the
 * source, Start yields the streams, and samples are pulled and compared. Expected values come from
 * ffmpeg's recorded packet lists, from ffprobe, or from the bytes the test itself wrote. Source
 * and streams have separate event queues, so a test must read events in the order it asserts them.
 * Subtitle tests also share a property set that carries the controller and the effect.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "components/matroska/reader/Ids.h"
#include "components/matroska/reader/tests/support/EbmlWriter.h"
#include "components/matroska/reader/tests/support/Fixtures.h"
#include "components/matroska/velmora/SubtitlesController.h"
#include "components/matroska/velmora/tests/support/SourceHarness.h"
#include "platform/media/Transform.h"
#include "tests/support/Waits.h"

namespace Velmora {
namespace {

using namespace Testing;
namespace W = MatroskaReader::Testing;
namespace Id = MatroskaReader::Id;

// Uses EXPECT because a gtest ASSERT cannot return from a function with a result. If the fixture
// folder is empty the failure is recorded and the bare name is still returned, so the caller goes
// on and fails at its own read.
std::string Fixture(const std::string& name) {
    std::string error;
    auto folder = MatroskaReader::Testing::FixtureFolder(&error);
    EXPECT_FALSE(folder.empty()) << error;
    return (folder / name).string();
}

// Returns what the command writes to standard output. A pipe that cannot be opened gives an empty
// string and the exit status is dropped, so a caller notices a failing tool only through the text
// it gets back.
std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    std::size_t n;
    // fread may return fewer bytes than the buffer holds, so exactly n are appended; output that
    // contains zero bytes is kept whole.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

// Reads the whole fixture into memory first, so the source never works on the file on disk. The
// configuration set is needed only by callers that look for the controller or supply an effect.
Opened OpenFixture(const std::string& name, IPropertySet* configuration = nullptr) {
    return OpenBytes(ReadFile(Fixture(name)), configuration);
}

// Drops the HRESULT, so call it only after the open has been asserted to succeed.
Ref<IMFPresentationDescriptor> Descriptor(IMFMediaSource* source) {
    Ref<IMFPresentationDescriptor> pd;
    source->CreatePresentationDescriptor(pd.Put());
    return pd;
}

// The index is the position in the descriptor, counted from 0, and not the stream identifier; pass
// id to get the identifier of that position. Both pointer outputs are optional and skipped when
// null.
Ref<IMFMediaType> TypeOfStream(IMFPresentationDescriptor* pd, std::uint32_t index, bool* selected = nullptr,
                               std::uint32_t* id = nullptr) {
    bool s = false;
    Ref<IMFStreamDescriptor> sd;
    pd->GetStreamDescriptorByIndex(index, &s, sd.Put());
    if (selected != nullptr) {
        *selected = s;
    }
    if (id != nullptr) {
        sd->GetStreamIdentifier(id);
    }
    Ref<IMFMediaTypeHandler> handler;
    sd->GetMediaTypeHandler(handler.Put());
    Ref<IMFMediaType> type;
    handler->GetCurrentMediaType(type.Put());
    return type;
}

// Every sample of every stream a default Start selects equals ffmpeg's packets of that stream: the
// times always, the bytes for every codec but AVC (whose frames come in start-code form).
TEST(VelmoraSourceTest, RealFilesDeliverFfmpegsPackets) {
    struct Case {
        const char* file;
        int ffmpegStreams;  // audio/video streams, in track order
    };
    const Case cases[] = {
        {"h264_aac.mkv", 2}, {"mpeg4_mp3.mkv", 2}, {"mkvmerge_zlib.mkv", 2}, {"mkvmerge_lacing.mkv", 2},
        {"mkvmerge_nolacing.mkv", 2}, {"mkvmerge_nocues.mkv", 2}, {"div3.mkv", 2}, {"ac3.mkv", 1},
        {"eac3.mkv", 1}, {"dts.mkv", 1}, {"mp2.mkv", 1}, {"pcm_s16le.mkv", 1}, {"pcm_s16be.mkv", 1},
        {"pcm_f32le.mkv", 1}, {"cues_first.mkv", 2}, {"pipe.mkv", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Opened opened = OpenFixture(c.file);
        ASSERT_EQ(opened.End, S_OK);
        auto pd = Descriptor(opened.Source.Get());
        std::uint32_t count = 0;
        pd->GetStreamDescriptorCount(&count);
        // Checked before anything is pulled, since the loop below uses a running index both for
        // the descriptor and for ffmpeg's stream number.
        ASSERT_EQ(count, static_cast<std::uint32_t>(c.ffmpegStreams));
        Started started = StartAndWait(opened.Source.Get(), pd.Get(), std::nullopt);
        ASSERT_EQ(started.Status, S_OK);
        ASSERT_EQ(started.Streams.size(), count);
        // The expected packets lie beside the fixture under the full file name plus a suffix:
        // ac3.mkv is checked against ac3.mkv.framemd5.
        auto packets = ReadFrameMd5(Fixture(std::string(c.file) + ".framemd5"));
        int index = 0;
        // Streams are keyed by identifier while the packet list numbers them from 0, so index is
        // counted alongside. This relies on the streams being iterated in track order.
        for (auto& [id, stream] : started.Streams) {
            // Without a count, Pull goes on to the end of the stream. One stream is drained
            // completely before the next is asked for anything, so samples of the other stream
            // must remain obtainable in the meantime.
            Pulled pulled = Pull(stream.Get());
            EXPECT_TRUE(pulled.Ended);
            // The subtype decides how the samples are compared. H.264 frames are rewritten from
            // length-prefixed to start-code form, so their hashes differ from ffmpeg's and only
            // their times and number are checked.
            Guid subtype;
            TypeOfStream(pd.Get(), index)->GetGUID(MF_MT_SUBTYPE, &subtype);
            bool avc = subtype == MFVideoFormat_H264;
            std::vector<PacketLine> expected;
            for (const auto& p : packets) {
                if (p.Stream == index) {
                    expected.push_back(p);
                }
            }
            // Must stop the test on a mismatch, because the loop below indexes both lists with the
            // same i.
            ASSERT_EQ(pulled.Samples.size(), expected.size()) << "stream " << id;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                // ffmpeg's times are whole milliseconds, and it rounds each laced frame's duration.
                ASSERT_LT(std::abs(pulled.Samples[i].Time - expected[i].Time), 80000)
                    << "stream " << id << " sample " << i;
                if (!avc) {
                    ASSERT_EQ(pulled.Samples[i].Md5, expected[i].Md5) << "stream " << id << " sample " << i;
                }
            }
            // The first sample of the file carries the discontinuity; AVC's first also the parameter sets.
            EXPECT_TRUE(pulled.Samples.front().Discontinuity);
            EXPECT_EQ(pulled.Samples.front().Buffers, avc ? 2u : 1u);
            EXPECT_TRUE(pulled.Samples.front().Key);
            ++index;
        }
        // Read only after every stream has been drained, because the presentation ends once its
        // last stream has ended. StartAndWait has already taken the start events, so this must be
        // the next one in the source's queue.
        EXPECT_EQ(TypeOf(NextEvent(opened.Source.Get()).Get()), MEEndOfPresentation);
        // A request after the end is answered, with the end.
        EXPECT_EQ(started.Streams.begin()->second->RequestSample(nullptr), MF_E_END_OF_STREAM);
        EXPECT_EQ(opened.Source->Shutdown(), S_OK);
    }
}

TEST(VelmoraSourceTest, MediaTypesOfRealFiles) {
    struct Case {
        const char* file;
        std::uint32_t index;
        Guid subtype;
    };
    const Case cases[] = {
        {"h264_aac.mkv", 0, MFVideoFormat_H264},        {"h264_aac.mkv", 1, MFAudioFormat_AAC},
        {"mpeg4_mp3.mkv", 0, MFVideoFormat_MP4V},       {"mpeg4_mp3.mkv", 1, MFAudioFormat_MP3},
        {"div3.mkv", 0, MFVideoFormat_MP43},            {"ac3.mkv", 0, MFAudioFormat_Dolby_AC3},
        {"eac3.mkv", 0, MFAudioFormat_Dolby_DDPlus},    {"dts.mkv", 0, MFAudioFormat_DTS},
        {"mp2.mkv", 0, MFAudioFormat_MPEG},             {"pcm_s16le.mkv", 0, MFAudioFormat_PCM},
        {"pcm_s16be.mkv", 0, MFAudioFormat_PCM_BE},     {"pcm_f32le.mkv", 0, MFAudioFormat_Float},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.index));
        Opened opened = OpenFixture(c.file);
        ASSERT_EQ(opened.End, S_OK);
        auto type = TypeOfStream(Descriptor(opened.Source.Get()).Get(), c.index);
        Guid subtype;
        ASSERT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
        EXPECT_EQ(subtype, c.subtype);
        if (c.subtype == MFVideoFormat_H264) {
            // The default of 0 makes a missing attribute fail the comparison as well as a wrong
            // one.
            EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_MPEG2_FLAGS, 0), 4u);
            std::vector<std::uint8_t> header;
            ASSERT_EQ(type->GetAllocatedBlob(MF_MT_MPEG_SEQUENCE_HEADER, &header), S_OK);
            // Guards the four-byte slice below. The sequence header must open with a start code,
            // which shows that the parameter sets were converted from the avcC record and not
            // copied as they stood.
            ASSERT_GE(header.size(), 8u);
            EXPECT_EQ((std::vector<std::uint8_t>(header.begin(), header.begin() + 4)),
                      (std::vector<std::uint8_t>{0, 0, 0, 1}));
        }
        if (c.subtype == MFAudioFormat_AAC) {
            // The 12 bytes of the HE-AAC fields, then the AudioSpecificConfig.
            std::vector<std::uint8_t> user;
            ASSERT_EQ(type->GetAllocatedBlob(MF_MT_USER_DATA, &user), S_OK);
            // An AudioSpecificConfig takes at least two bytes, hence 14 as the smallest size. Byte
            // 2 lies in the field after the two-byte payload type at the front of the HE-AAC part.
            EXPECT_GE(user.size(), 12u + 2u);
            EXPECT_EQ(user[2], 0xFE);
        }
        opened.Source->Shutdown();
    }
}

// A synthetic file with one track of the given CodecID and CodecPrivate, and one Cluster of blocks.
W::Bytes SyntheticFile(const std::string& codec, const W::Bytes& codecPrivate, std::uint64_t type,
                       std::vector<W::Bytes> blocks, bool withCluster = true) {
    // The 0x63A2 element carries codecPrivate even when that is empty, and the 0xE0 master is
    // written whatever the track type is. Elements are built from the inside out, because each one
    // wraps a finished payload.
    W::Bytes track = W::Master(Id::TrackEntry, {W::UInt(Id::TrackNumber, 1), W::UInt(0x73C5, 1),
                                               W::UInt(Id::TrackType, type), W::Str(Id::CodecID, codec),
                                               W::Element(0x63A2, codecPrivate),
                                               W::Master(0xE0, {W::UInt(0xB0, 64), W::UInt(0xBA, 48)})});
    // A scale of 1000000 ns makes one timestamp unit 1 ms. A block written with time 40 is
    // therefore due at 400000 in the 100-ns units of the samples.
    W::Bytes segment = W::Cat({W::Master(Id::Info, {W::UInt(Id::TimestampScale, 1000000)}),
                               W::Master(Id::Tracks, {track})});
    // With withCluster false the Segment holds only Info and Tracks, and blocks is ignored.
    if (withCluster) {
        // The Cluster starts at 0, so the relative time in each block is also its absolute time.
        W::Bytes cluster = W::UInt(Id::Timestamp, 0);
        for (auto& b : blocks) {
            W::Append(cluster, b);
        }
        W::Append(segment, W::Element(Id::Cluster, cluster));
    }
    return W::Cat({W::EbmlHeader(), W::Element(Id::Segment, segment)});
}

// Builds an avcC record with one 4-byte SPS and one 2-byte PPS. The two low bits of lengthByte
// plus one give the size of the NAL length fields: 0xFF means 4 bytes and 0xFD means 2. Truncated
// to 10 bytes, the record keeps its 8 bytes up to and including the SPS size, then only 2 of the 4
// announced SPS bytes.
W::Bytes Avcc(std::uint8_t lengthByte, bool truncated) {
    W::Bytes avcc = {1, 0x42, 0, 0x1E, lengthByte, 0xE1, 0, 4, 0x67, 0x42, 0, 0x1E, 1, 0, 2, 0x68, 0xCE};
    if (truncated) {
        avcc.resize(10);  // the SPS announces more than is there
    }
    return avcc;
}

TEST(VelmoraSourceTest, RejectsWhatCannotPlay) {
    // Non-seekable and unreadable byte streams fail at once.
    {
        auto stream = MemoryByteStream::Create(ReadFile(Fixture("h264_aac.mkv")));
        // Each half sets exactly one of the two capabilities, so each error has a single cause.
        // The same stream object serves twice because the first open is already refused in Begin.
        stream->SetCapabilities(MFBYTESTREAM_IS_READABLE);
        EXPECT_EQ(OpenStream(stream.Get()).Begin, MF_E_BYTESTREAM_NOT_SEEKABLE);
        stream->SetCapabilities(MFBYTESTREAM_IS_SEEKABLE);
        EXPECT_EQ(OpenStream(stream.Get()).Begin, E_FAIL);
    }
    std::string text = "1\n00:00:01,000 --> 00:00:02,000\nnot a video\n";
    auto full = ReadFile(Fixture("h264_aac.mkv"));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Each synthetic entry has one obstacle. The 0xFD record declares two-byte NAL lengths and its
    // block is written to match, so the length size is the reason for refusal; 39 bytes is one
    // short of the 40-byte BITMAPINFOHEADER. The VP9 and Opus file is well formed but has no track
    // that can be played.
    std::vector<Case> cases = {
        {"text file", std::vector<std::uint8_t>(text.begin(), text.end())},
        {"VP9 and Opus only", ReadFile(Fixture("vp9_opus.webm"))},
        {"no Cluster", SyntheticFile("V_MPEG4/ISO/AVC", Avcc(0xFF, false), 1, {}, false)},
        {"truncated avcC", SyntheticFile("V_MPEG4/ISO/AVC", Avcc(0xFF, true), 1, {W::SimpleBlock(1, 0, 0x80, {0, 0, 0, 1, 0x65})})},
        {"two-byte NAL lengths", SyntheticFile("V_MPEG4/ISO/AVC", Avcc(0xFD, false), 1, {W::SimpleBlock(1, 0, 0x80, {0, 1, 0x65})})},
        {"short BITMAPINFOHEADER", SyntheticFile("V_MS/VFW/FOURCC", W::Bytes(39, 0), 1, {W::SimpleBlock(1, 0, 0x80, {1})})},
        {"unknown codec", SyntheticFile("V_THEORA", {}, 1, {W::SimpleBlock(1, 0, 0x80, {1})})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IPropertySet> set;
        // The set outlives the failed open. It is the only way left to reach the controller, since
        // no source is handed out.
        CreatePropertySet(set.Put());
        Opened opened = OpenBytes(c.bytes, set.Get());
        // Bad content is reported by End and not by Begin, unlike the missing capabilities above,
        // which can be told without reading.
        EXPECT_EQ(opened.Begin, S_OK);
        EXPECT_TRUE(FAILED(opened.End));
        // The text file may fail with any error code; the others must give exactly E_FAIL.
        if (std::string(c.name) != "text file") {
            EXPECT_EQ(opened.End, E_FAIL);
        }
        EXPECT_FALSE(opened.Source);
        // The source shut itself down: its controller answers as for no file.
        auto controller = QueryInterface<ISubtitlesController>(
            [&] { Ref<IUnknown> v; set->Lookup("subtitles_controller", v.Put()); return v; }());
        ASSERT_TRUE(controller);
        // Starts at a value the controller would not report, so the 0 checked below must have been
        // written by the call.
        std::int32_t n = 7;
        EXPECT_EQ(controller->GetStreamsCount(&n), S_OK);
        EXPECT_EQ(n, 0);
        std::string name;
        // After shutdown the count still succeeds, with 0, whereas a query for one stream reports
        // the shutdown itself.
        EXPECT_EQ(controller->GetStreamNameByID(0, &name), MF_E_SHUTDOWN);
    }
}

// The file's bytes; a read that touches [BrokenFrom, BrokenTo) fails with E_IO.
class BreakingByteStream final : public PositionedByteStream {
public:
    explicit BreakingByteStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    HRESULT GetCapabilities(std::uint32_t* capabilities) override {
        *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
        return S_OK;
    }
    // The full length is reported although part of it cannot be read, so the break shows up only
    // when a read reaches it.
    HRESULT GetLength(std::uint64_t* length) override {
        *length = bytes_.size();
        return S_OK;
    }
    // While both limits are UINT64_MAX, no read within the file counts as broken; a test sets them
    // to place the break.
    std::uint64_t BrokenFrom = UINT64_MAX;
    std::uint64_t BrokenTo = UINT64_MAX;

private:
    HRESULT ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) override {
        // Both ranges are half-open. With a break from 290000 to 300000, a read of 1000 bytes at
        // 289000 ends exactly at the break and succeeds, one of 1001 bytes fails, and a read at
        // 300000 succeeds again. A read that merely touches the range fails as a whole and
        // delivers no part.
        if (offset < BrokenTo && offset + count > BrokenFrom) {
            return E_IO;
        }
        // A read across the end is shortened, and one at or past the end succeeds with 0 bytes, so
        // the end of the file never looks like the E_IO of the break.
        std::uint64_t n = offset >= bytes_.size() ? 0 : std::min<std::uint64_t>(count, bytes_.size() - offset);
        std::copy_n(bytes_.data() + offset, n, buffer);
        *read = static_cast<std::uint32_t>(n);
        return S_OK;
    }
    const std::vector<std::uint8_t> bytes_;
};

// A byte stream that breaks mid-file: one MEError with its status, then every active stream ends and
// the presentation with them; nothing from past the break is delivered.
TEST(VelmoraSourceTest, BrokenByteStreamGivesOneErrorThenEveryStreamEnds) {
    // Past the reader's first 256 KiB, before the Cues at the end: the open succeeds, the reading breaks.
    auto bytes = ReadFile(Fixture("pcm_f32le.mkv"));
    // Keeps the broken range well inside the file, so a replaced, smaller fixture fails here and
    // not in a confusing place later.
    ASSERT_GT(bytes.size(), 320000u);
    Ref<BreakingByteStream> stream(new BreakingByteStream(std::move(bytes)));
    // The limits are set before the open because they have no lock and the source does its reading
    // on a thread of its own.
    stream->BrokenFrom = 290000;
    stream->BrokenTo = 300000;
    Opened opened = OpenStream(stream.Get());
    ASSERT_EQ(opened.End, S_OK);
    auto pd = Descriptor(opened.Source.Get());
    Started started = StartAndWait(opened.Source.Get(), pd.Get(), std::nullopt);
    ASSERT_EQ(started.Status, S_OK);
    ASSERT_EQ(started.Streams.size(), 1u);
    for (auto& [id, s] : started.Streams) {
        SCOPED_TRACE(id);
        Pulled pulled = Pull(s.Get());
        EXPECT_TRUE(pulled.Ended);
        EXPECT_FALSE(pulled.Samples.empty());
        ASSERT_FALSE(pulled.Samples.empty());
        // The bound is 1.8 s in 100-ns units. A last sample beyond it would mean that reading had
        // carried on after the broken range.
        EXPECT_LT(pulled.Samples.back().Time, 18000000) << "stops at the break, in a 2-second file";
        EXPECT_EQ(s->RequestSample(nullptr), MF_E_END_OF_STREAM);
    }
    // Collects every error, so that the comparison at the end checks the number as well as the
    // status: a second MEError would fail it.
    std::vector<HRESULT> errors;
    bool presentationEnded = false;
    Ref<IMFMediaEvent> event;
    // The source queues the presentation's end once its last stream has ended, on its own thread:
    // it may follow the stream's end by a moment.
    EXPECT_TRUE(Rivulo::Testing::Eventually([&] {
        // Each poll empties the queue without blocking; GetEvent fails once nothing is waiting,
        // and the lambda then reports whether the end has been seen. The errors and the flag live
        // outside the lambda because the events may be spread over several polls.
        while (SUCCEEDED(opened.Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()))) {
            MediaEventType type = TypeOf(event.Get());
            if (type == MEError) {
                errors.push_back(StatusOf(event.Get()));
                EXPECT_FALSE(presentationEnded) << "the error comes first";
            }
            presentationEnded = presentationEnded || type == MEEndOfPresentation;
        }
        return presentationEnded;
    }));
    EXPECT_EQ(errors, std::vector<HRESULT>{E_IO});
    opened.Source->Shutdown();
}

// Each creation keeps its own source and result: two in flight on one handler both complete, and the
// set ends with the controller of the later one.
TEST(VelmoraSourceTest, TwoCreationsInFlightBothComplete) {
    Ref<IPropertySet> set;
    CreatePropertySet(set.Put());
    auto handler = MakeHandler(set.Get());
    auto first = MemoryByteStream::Create(ReadFile(Fixture("h264_aac.mkv")));
    auto second = MemoryByteStream::Create(ReadFile(Fixture("ac3.mkv")));
    Ref<Completion> a(new Completion());
    Ref<Completion> b(new Completion());
    // Both creations are begun before either is waited for, so they overlap on the one handler.
    ASSERT_EQ(handler->BeginCreateObject(first.Get(), "", MF_RESOLUTION_MEDIASOURCE, nullptr, nullptr, a.Get(), nullptr),
              S_OK);
    ASSERT_EQ(handler->BeginCreateObject(second.Get(), "", MF_RESOLUTION_MEDIASOURCE, nullptr, nullptr, b.Get(), nullptr),
              S_OK);
    std::uint32_t streams[2] = {};
    int i = 0;
    for (Completion* done : {a.Get(), b.Get()}) {
        MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
        Ref<IUnknown> object;
        // The async result tells the handler which creation is meant. Passing the result of a must
        // give the first file's source and that of b the second's, whichever finished first.
        ASSERT_EQ(handler->EndCreateObject(done->Wait().Get(), &type, object.Put()), S_OK);
        EXPECT_EQ(type, MF_OBJECT_MEDIASOURCE);
        auto source = QueryInterface<IMFMediaSource>(object);
        ASSERT_TRUE(source);
        Descriptor(source.Get())->GetStreamDescriptorCount(&streams[i++]);
        source->Shutdown();
    }
    // The two files were picked for their different stream counts, 2 and 1, so swapped or shared
    // results would show here.
    EXPECT_EQ(streams[0], 2u);
    EXPECT_EQ(streams[1], 1u);
    // Flags without a media source are refused.
    Ref<Completion> c(new Completion());
    // Refused by Begin itself, so there is no completion to wait for. The byte stream from the
    // first creation can be passed again, as no open follows.
    EXPECT_EQ(handler->BeginCreateObject(first.Get(), "", MF_RESOLUTION_BYTESTREAM, nullptr, nullptr, c.Get(), nullptr),
              E_INVALIDARG);
}

TEST(VelmoraSourceTest, VfwTrackWithoutDefaultDurationHasNoFrameRate) {
    // The 44 bytes are a 40-byte BITMAPINFOHEADER, with the codec's four characters at offset 16,
    // and 4 bytes of extra data from offset 40.
    W::Bytes header(44, 0);
    header[16] = 'D', header[17] = 'I', header[18] = 'V', header[19] = '3';
    header[40] = 0xAB;  // what follows the header is the decoder's configuration
    // SyntheticFile writes no default duration and there is only one block, so the file gives no
    // basis for a frame rate.
    Opened opened = OpenBytes(SyntheticFile("V_MS/VFW/FOURCC", header, 1, {W::SimpleBlock(1, 0, 0x80, {1})}));
    ASSERT_EQ(opened.End, S_OK);
    auto type = TypeOfStream(Descriptor(opened.Source.Get()).Get(), 0);
    Guid subtype;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(subtype, MFVideoFormat_MP43);
    std::uint64_t rate = 0;
    // The attribute must be absent; a stored rate of 0 would return S_OK and fail here.
    EXPECT_NE(type->GetUINT64(MF_MT_FRAME_RATE, &rate), S_OK);
    std::vector<std::uint8_t> extra;
    ASSERT_EQ(type->GetAllocatedBlob(MF_MT_MPEG_SEQUENCE_HEADER, &extra), S_OK);
    // All four bytes after the header are passed on, trailing zeros included.
    EXPECT_EQ(extra, (std::vector<std::uint8_t>{0xAB, 0, 0, 0}));
    opened.Source->Shutdown();
}

TEST(VelmoraSourceTest, NalLengthRunningPastItsFrameDropsTheFrame) {
    // A four-byte big-endian length of 2, then the two bytes of the NAL unit.
    W::Bytes good = {0, 0, 0, 2, 0x65, 0x88};
    W::Bytes bad = {0, 0, 0, 9, 0x41, 0x9A};  // announces 9 bytes, 2 follow
    W::Bytes shortField = {0, 0};             // not even a length field
    // The two damaged frames, at 40 and 80 ms, lie between two good ones, so the test also shows
    // that the stream goes on after a dropped frame.
    auto file = SyntheticFile("V_MPEG4/ISO/AVC", Avcc(0xFF, false), 1,
                              {W::SimpleBlock(1, 0, 0x80, good), W::SimpleBlock(1, 40, 0, bad),
                               W::SimpleBlock(1, 80, 0, shortField), W::SimpleBlock(1, 120, 0, good)});
    Opened opened = OpenBytes(file);
    ASSERT_EQ(opened.End, S_OK);
    auto pd = Descriptor(opened.Source.Get());
    Started started = StartAndWait(opened.Source.Get(), pd.Get(), std::nullopt);
    ASSERT_EQ(started.Status, S_OK);
    Pulled pulled = Pull(started.Streams.begin()->second.Get());
    // Only the blocks at 0 and 120 ms remain. Their times are unchanged, 120 ms being 1200000, so
    // a dropped frame does not shift those that follow.
    ASSERT_EQ(pulled.Samples.size(), 2u);
    EXPECT_EQ(pulled.Samples[0].Time, 0);
    EXPECT_EQ(pulled.Samples[1].Time, 1200000);
    // The length 00 00 00 02 has become the start code 00 00 00 01. Nothing precedes it, because
    // the parameter sets go only with the first sample here.
    EXPECT_EQ(pulled.Samples[1].Bytes, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x65, 0x88}));
    EXPECT_EQ(pulled.Samples[0].Buffers, 2u);  // the parameter sets, then the frame
    opened.Source->Shutdown();
}

TEST(VelmoraSourceTest, StatesBeforeTheOpenAndInvalidPause) {
    Ref<Velmora> source;
    // Creates a source without opening anything on it, to check what each call answers in that
    // state.
    ASSERT_EQ(Velmora::CreateInstance(nullptr, source.Put()), S_OK);
    EXPECT_EQ(source->Pause(), MF_E_NOT_INITIALIZED);
    EXPECT_EQ(source->Stop(), MF_E_NOT_INITIALIZED);
    Ref<IMFPresentationDescriptor> none;
    EXPECT_EQ(source->CreatePresentationDescriptor(none.Put()), MF_E_NOT_INITIALIZED);
    EXPECT_EQ(source->Shutdown(), S_OK);
    // Only the first Shutdown succeeds; the second reports the state the first one left.
    EXPECT_EQ(source->Shutdown(), MF_E_SHUTDOWN);
    // Both start at values other than the expected answer. The rate is still reported as 1.0 after
    // the shutdown above.
    bool thin = true;
    float rate = 0;
    EXPECT_EQ(source->GetRate(&thin, &rate), S_OK);
    EXPECT_EQ(rate, 1.0f);

    // Pause while Stopped: refused through the event, and the state stays Stopped, so a Start with a
    // position is a start, not a seek.
    Opened opened = OpenFixture("h264_aac.mkv");
    ASSERT_EQ(opened.End, S_OK);
    // The call itself succeeds, because the refusal is delivered later through the event's status.
    ASSERT_EQ(opened.Source->Pause(), S_OK);
    Ref<IMFMediaEvent> paused = NextEvent(opened.Source.Get());
    EXPECT_EQ(TypeOf(paused.Get()), MESourcePaused);
    EXPECT_EQ(StatusOf(paused.Get()), MF_E_INVALID_STATE_TRANSITION);
    EXPECT_EQ(TypeOf(NextEvent(opened.Source.Get()).Get()), MEError);
    auto pd = Descriptor(opened.Source.Get());
    Started started = StartAndWait(opened.Source.Get(), pd.Get(), 0);
    EXPECT_EQ(started.Status, S_OK);
    // The exact list matters: a source that had left the Stopped state would announce known
    // streams again and report a seek in place of MENewStream and MESourceStarted.
    EXPECT_EQ(started.Events, (std::vector<MediaEventType>{MENewStream, MENewStream, MESourceStarted}));
    for (auto& [id, stream] : started.Streams) {
        EXPECT_EQ(TypeOf(NextEvent(stream.Get()).Get()), MEStreamStarted);
    }
    // Unsupported formats and rates.
    PropVariant real = PropVariant::FromDouble(1.0);
    EXPECT_EQ(opened.Source->Start(pd.Get(), nullptr, &real), MF_E_UNSUPPORTED_TIME_FORMAT);
    auto rates = QueryInterface<IMFRateControl>(opened.Source);
    ASSERT_TRUE(rates);
    // The rate and thinning are refused with separate codes, so each call gets only one of them
    // wrong.
    EXPECT_EQ(rates->SetRate(false, 0.5f), MF_E_UNSUPPORTED_RATE);
    EXPECT_EQ(rates->SetRate(true, 1.0f), MF_E_THINNING_UNSUPPORTED);
    Ref<IUnknown> service;
    EXPECT_EQ(QueryInterface<IMFGetService>(opened.Source)->GetService(MF_PD_DURATION, service.Put()),
              MF_E_UNSUPPORTED_SERVICE);
    opened.Source->Shutdown();
}

// First is the time of the first packet in file order, whether or not it is a key frame, and
// serves as the expected landing point when no Cues can be used. Times holds key frames only, in
// ascending order.
struct KeyFrames {
    std::vector<std::int64_t> Times;  // 100-ns, of the key frames of the video stream
    std::int64_t First = 0;
};

// Each output line has a time in seconds and the packet's flags, such as 1.234000,K__, which gives
// 12340000 and counts as a key frame. If ffprobe yields nothing, Times stays empty and the
// caller's size check fails.
KeyFrames ProbeKeyFrames(const std::string& path) {
    KeyFrames k;
    std::string out = Run("ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 '" +
                          path + "'");
    std::istringstream lines(out);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        auto comma = line.find(',');
        if (comma == std::string::npos) {
            continue;
        }
        // Rounded and not cut off, because a decimal such as 1.234 has no exact binary form and
        // truncation could lose one unit.
        auto t = static_cast<std::int64_t>(std::llround(std::stod(line.substr(0, comma)) * 1e7));
        if (first) {
            k.First = t;
            first = false;
        }
        if (line.find('K', comma) != std::string::npos) {
            k.Times.push_back(t);
        }
    }
    // Packets come in file order, which need not be time order. The seek test needs them
    // ascending, for back() and for its search.
    std::sort(k.Times.begin(), k.Times.end());
    return k;
}

TEST(VelmoraSourceTest, SeekLandsOnTheLastKeyFrameAtOrBeforeTheTarget) {
    for (const char* file : {"mkvmerge_flags.mkv", "h264_aac.mkv", "pipe.mkv"}) {
        SCOPED_TRACE(file);
        KeyFrames keys = ProbeKeyFrames(Fixture(file));
        ASSERT_GE(keys.Times.size(), 1u);
        // pipe.mkv is the case without Cues: every target there is expected to lead back to the
        // start of the file.
        bool cues = std::string(file) != "pipe.mkv";
        Opened opened = OpenFixture(file);
        ASSERT_EQ(opened.End, S_OK);
        auto pd = Descriptor(opened.Source.Get());
        Started started = StartAndWait(opened.Source.Get(), pd.Get(), std::nullopt);
        ASSERT_EQ(started.Status, S_OK);
        // The video stream is the one whose track comes first in these files.
        IMFMediaStream* video = started.Streams.begin()->second.Get();
        // Takes the start event off the stream's queue, so that the first event after a seek can
        // be checked to be MEStreamSeeked.
        EXPECT_EQ(TypeOf(NextEvent(video).Get()), MEStreamStarted);
        // Moves playback on from the start, so a seek to 0 really has to go back and the next
        // sample would be a different one if nothing happened.
        Pull(video, 3);
        std::int64_t last = keys.Times.back();
        // In order: one second before the start, the start, exactly on the last key frame, 0.4 s
        // after it, 1.5 s, and 60 s. The exact hit shows that the limit is inclusive, and the last
        // target lies far behind the final key frame.
        const std::int64_t targets[] = {-10000000, 0, last, last + 4000000, 15000000, 600000000};
        for (std::int64_t target : targets) {
            SCOPED_TRACE(target);
            Started seeked = StartAndWait(opened.Source.Get(), pd.Get(), target);
            ASSERT_EQ(seeked.Status, S_OK);
            std::int64_t expected = keys.First;
            if (cues && target > 0) {
                // Each key frame not later than the target overwrites the one before, so the
                // latest remains. With key frames at 0 and 10000000, a target of 15000000 gives
                // 10000000. If none qualifies, the first packet's time stands.
                for (std::int64_t k : keys.Times) {
                    if (k <= target) {
                        expected = k;
                    }
                }
            }
            Pulled pulled = Pull(video, 4);
            ASSERT_FALSE(pulled.Events.empty());
            EXPECT_EQ(pulled.Events.front(), MEStreamSeeked);
            ASSERT_FALSE(pulled.Samples.empty());
            EXPECT_EQ(pulled.Samples[0].Time, expected);
            EXPECT_TRUE(pulled.Samples[0].Key);
            EXPECT_TRUE(pulled.Samples[0].Discontinuity);
            for (const auto& s : pulled.Samples) {
                EXPECT_GE(s.Time, expected) << "nothing earlier follows";
            }
        }
        opened.Source->Shutdown();
    }
}

TEST(VelmoraSourceTest, StopThenStartPlaysEveryTrackFromTheStart) {
    Opened opened = OpenFixture("h264_aac.mkv");
    ASSERT_EQ(opened.End, S_OK);
    auto pd = Descriptor(opened.Source.Get());
    Started started = StartAndWait(opened.Source.Get(), pd.Get(), std::nullopt);
    ASSERT_EQ(started.Status, S_OK);
    std::map<std::uint32_t, std::int64_t> first;
    for (auto& [id, stream] : started.Streams) {
        // Pulls ten samples so that each stream has moved on before the stop; at(0) throws, and so
        // fails the test, if a stream delivered none.
        first[id] = Pull(stream.Get(), 10).Samples.at(0).Time;
    }
    ASSERT_EQ(opened.Source->Stop(), S_OK);
    // Discards whatever else is waiting in the source's queue until the stop is confirmed.
    // Starting again only after that keeps the two runs apart.
    for (;;) {
        auto event = NextEvent(opened.Source.Get());
        if (TypeOf(event.Get()) == MESourceStopped) {
            EXPECT_EQ(StatusOf(event.Get()), S_OK);
            break;
        }
    }
    Started again = StartAndWait(opened.Source.Get(), pd.Get(), std::nullopt);
    ASSERT_EQ(again.Status, S_OK);
    for (auto& [id, stream] : again.Streams) {
        Pulled pulled = Pull(stream.Get(), 2);
        ASSERT_FALSE(pulled.Samples.empty()) << id;
        EXPECT_EQ(pulled.Samples[0].Time, first[id]) << id;
        // The stop event was left unread in the stream's queue, so this Pull collects it together
        // with the new samples. The stream must have been told of the stop exactly once.
        EXPECT_EQ(std::count(pulled.Events.begin(), pulled.Events.end(), MEStreamStopped), 1) << id;
    }
    opened.Source->Shutdown();
}

// Records what reaches input stream 1.
class SubtitleSink final : public IMFTransform {
public:
    std::vector<PulledSample> Received;
    std::vector<std::uint32_t> Streams;
    // Guards both vectors: the source fills them from its own thread while the test reads them
    // from another. A test must hold it for as long as it looks at them.
    std::mutex Mutex;
    HRESULT ProcessInput(std::uint32_t stream, IMFSample* sample, std::uint32_t) override {
        std::lock_guard guard(Mutex);
        // Records the input for whatever stream number is passed, so a delivery to the wrong input
        // shows up. Both vectors grow in step, and entries at the same position belong to the same
        // call.
        Streams.push_back(stream);
        Received.push_back(Describe(sample, false));  // no hashing on the source's thread
        return S_OK;
    }
// Completes a declaration with an override that returns E_NOTIMPL. The interface demands all these
// methods, but the tests need only ProcessInput.
#define NOT_USED(...) override { return E_NOTIMPL; }
    HRESULT GetStreamLimits(std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*) NOT_USED()
    HRESULT GetStreamCount(std::uint32_t*, std::uint32_t*) NOT_USED()
    HRESULT GetStreamIDs(std::uint32_t, std::uint32_t*, std::uint32_t, std::uint32_t*) NOT_USED()
    HRESULT GetInputStreamInfo(std::uint32_t, MFT_INPUT_STREAM_INFO*) NOT_USED()
    HRESULT GetOutputStreamInfo(std::uint32_t, MFT_OUTPUT_STREAM_INFO*) NOT_USED()
    HRESULT GetAttributes(IMFAttributes**) NOT_USED()
    HRESULT GetInputStreamAttributes(std::uint32_t, IMFAttributes**) NOT_USED()
    HRESULT GetOutputStreamAttributes(std::uint32_t, IMFAttributes**) NOT_USED()
    HRESULT DeleteInputStream(std::uint32_t) NOT_USED()
    HRESULT AddInputStreams(std::uint32_t, std::uint32_t*) NOT_USED()
    HRESULT GetInputAvailableType(std::uint32_t, std::uint32_t, IMFMediaType**) NOT_USED()
    HRESULT GetOutputAvailableType(std::uint32_t, std::uint32_t, IMFMediaType**) NOT_USED()
    HRESULT SetInputType(std::uint32_t, IMFMediaType*, std::uint32_t) NOT_USED()
    HRESULT SetOutputType(std::uint32_t, IMFMediaType*, std::uint32_t) NOT_USED()
    HRESULT GetInputCurrentType(std::uint32_t, IMFMediaType**) NOT_USED()
    HRESULT GetOutputCurrentType(std::uint32_t, IMFMediaType**) NOT_USED()
    HRESULT GetInputStatus(std::uint32_t, std::uint32_t*) NOT_USED()
    HRESULT GetOutputStatus(std::uint32_t*) NOT_USED()
    HRESULT SetOutputBounds(std::int64_t, std::int64_t) NOT_USED()
    HRESULT ProcessEvent(std::uint32_t, IMFMediaEvent*) NOT_USED()
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE, std::uintptr_t) NOT_USED()
    HRESULT ProcessOutput(std::uint32_t, std::uint32_t, MFT_OUTPUT_DATA_BUFFER*, std::uint32_t*) NOT_USED()
#undef NOT_USED
};

TEST(VelmoraSourceTest, ChosenSubtitleTrackReachesTheEffectNeverItsStream) {
    std::string error;
    auto folder = MatroskaReader::Testing::FixtureFolder(&error);
    ASSERT_FALSE(folder.empty()) << error;
    auto out = std::filesystem::path(testing::TempDir()) / "velmora_subs.mkv";
    // mkvmerge applies options to the input file named after them. The first subtitle file thus
    // becomes the German track called Deutsch, and the second has its default flag turned off,
    // which leaves the first as the default the controller reports.
    std::string command = "mkvmerge -q -o '" + out.string() + "' '" + (folder / "mpeg4_mp3.mkv").string() +
                          "' --language 0:ger --track-name '0:Deutsch' '" + (folder / "subs.srt").string() +
                          "' --default-track-flag 0:0 '" + (folder / "subs.srt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    Ref<IPropertySet> set;
    CreatePropertySet(set.Put());
    Ref<SubtitleSink> effect(new SubtitleSink());
    // The effect is put into the set before the open begins; the source delivers the chosen
    // subtitles to it from there.
    set->Insert("captivo", static_cast<IMFTransform*>(effect.Get()), nullptr);
    auto handler = MakeHandler(set.Get());
    auto bytes = MemoryByteStream::Create(ReadFile(out.string()));
    Ref<Completion> done(new Completion());
    ASSERT_EQ(handler->BeginCreateObject(bytes.Get(), "", MF_RESOLUTION_MEDIASOURCE, nullptr, nullptr, done.Get(),
                                         nullptr), S_OK);
    // The controller is there at once; it counts no stream until the open is done.
    Ref<ISubtitlesController> controller;
    ASSERT_EQ(LookupAs<ISubtitlesController>(set.Get(), "subtitles_controller", controller.Put()), S_OK);
    std::int32_t count = -1;
    EXPECT_EQ(controller->GetStreamsCount(&count), S_OK);
    // The open is running on another thread, so it may or may not be finished at this point. No
    // value in between is acceptable.
    EXPECT_TRUE(count == 0 || count == 2);
    auto result = done->Wait();
    MF_OBJECT_TYPE type;
    Ref<IUnknown> object;
    ASSERT_EQ(handler->EndCreateObject(result.Get(), &type, object.Put()), S_OK);
    auto source = QueryInterface<IMFMediaSource>(object);

    ASSERT_EQ(controller->GetStreamsCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    std::string text;
    EXPECT_EQ(controller->GetStreamTypeByID(0, &text), S_OK);
    EXPECT_EQ(text, "srt");
    EXPECT_EQ(controller->GetStreamNameByID(0, &text), S_OK);
    EXPECT_EQ(text, "Deutsch");
    EXPECT_EQ(controller->GetStreamLanguageByID(0, &text), S_OK);
    EXPECT_EQ(text, "ger");
    // The controller numbers the subtitle streams from 0 on their own, so 5 is unknown although
    // the file has four tracks. A query and a selection answer an unknown number with different
    // codes.
    EXPECT_EQ(controller->GetStreamNameByID(5, &text), E_FAIL);
    EXPECT_EQ(controller->SelectStream(5), E_INVALIDARG);
    std::int32_t id = 0;
    controller->GetSelectedStreamID(&id);
    // -1 means that nothing is selected: having a default stream does not select it.
    EXPECT_EQ(id, -1);
    controller->GetDefaultStreamID(&id);
    EXPECT_EQ(id, 0);
    // Chosen before Start, so that the first subtitle, due after only 0.1 s, already goes to the
    // effect.
    ASSERT_EQ(controller->SelectStream(0), S_OK);
    controller->GetSelectedStreamID(&id);
    EXPECT_EQ(id, 0);

    auto pd = Descriptor(source.Get());
    // Subtitle streams start deselected; select them all to see that the chosen one never gets a sample.
    std::uint32_t n = 0;
    pd->GetStreamDescriptorCount(&n);
    for (std::uint32_t i = 0; i < n; ++i) {
        pd->SelectStream(i);
    }
    Started started = StartAndWait(source.Get(), pd.Get(), std::nullopt);
    ASSERT_EQ(started.Status, S_OK);
    // Keyed by track number here, counted from 1 over the whole file, unlike the controller's
    // numbers: its stream 0 is track 3.
    std::map<std::uint32_t, Pulled> pulled;
    for (auto& [sid, stream] : started.Streams) {
        pulled[sid] = Pull(stream.Get());
    }
    // Tracks 1, 2: video and audio; 3: the chosen subtitles; 4: the other.
    EXPECT_TRUE(pulled[3].Samples.empty());
    // The chosen stream delivers no sample but must still end, or a consumer waiting on it would
    // never finish.
    EXPECT_TRUE(pulled[3].Ended);
    ASSERT_EQ(pulled[4].Samples.size(), 2u);
    {
        std::lock_guard guard(effect->Mutex);
        ASSERT_EQ(effect->Received.size(), 2u);
        // Both subtitles arrived at input 1, the number the effect has for subtitles.
        EXPECT_EQ(effect->Streams, (std::vector<std::uint32_t>{1, 1}));
        // In 100-ns units the first text starts at 0.1 s and lasts 0.8 s; the second starts at 1
        // s.
        EXPECT_EQ(effect->Received[0].Time, 1000000);
        EXPECT_EQ(effect->Received[0].Duration, 8000000);
        EXPECT_EQ(std::string(effect->Received[0].Bytes.begin(), effect->Received[0].Bytes.end()), "First line");
        EXPECT_EQ(effect->Received[1].Time, 10000000);
    }
    // Shut down: the controller answers as for no file, and the set no longer keeps the file model.
    source->Shutdown();
    EXPECT_EQ(controller->GetStreamsCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    controller->GetSelectedStreamID(&id);
    EXPECT_EQ(id, -1);
    // The same call succeeded before the shutdown, so the refusal comes from the state and not
    // from the number.
    EXPECT_EQ(controller->SelectStream(0), MF_E_SHUTDOWN);
    std::filesystem::remove(out);
}

// A VobSub pair: a 2x2 bitmap shown at each of the given times, one 2048-byte program-stream pack each.
void WriteVobSub(const std::filesystem::path& stem, const std::vector<int>& milliseconds, const std::string& idxHeader) {
    std::vector<std::uint8_t> sub;
    std::string idx = idxHeader + "id: en, index: 0\n";
    for (int ms : milliseconds) {
        char line[96];
        // The position is the size of the data so far, which is where the pack built below will
        // begin. For times 500 and 1200 the second line reads 00:00:01:200 with file position
        // 000000800, one pack of 2048 bytes in.
        std::snprintf(line, sizeof line, "timestamp: %02d:%02d:%02d:%03d, filepos: %09zX\n", ms / 3600000,
                      ms / 60000 % 60, ms / 1000 % 60, ms % 1000, sub.size());
        idx += line;
        // The subpicture: size, control offset, two one-line fields (2 pixels of colour 1), then a
        // display sequence (start, palette, alpha, area, field offsets) and a stop 100 ticks later.
        const std::vector<std::uint8_t> spu = {0x00, 0x24, 0x00, 0x06, 0x90, 0x90,
                                               0x00, 0x00, 0x00, 0x1E, 0x01, 0x03, 0x32, 0x10, 0x04, 0xFF, 0xF0,
                                               0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x06, 0x00, 0x04, 0x00,
                                               0x05, 0xFF, 0x00, 0x64, 0x00, 0x1E, 0x02, 0xFF};
        // Program-stream times run at 90 kHz, which is 90 ticks per millisecond: 500 ms gives
        // 45000.
        std::uint64_t pts = static_cast<std::uint64_t>(ms) * 90;
        std::vector<std::uint8_t> pack = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3,
                                          0xF8};
        // Counts what follows the length field: 3 header bytes, 5 bytes of time stamp, 1 byte
        // naming the substream, and the subpicture. With its 36 bytes this is 45. The 33-bit time
        // is spread over the five bytes with a marker bit closing the first, third and fifth;
        // 45000 becomes 21 00 03 5F 91.
        std::size_t pesLength = 3 + 5 + 1 + spu.size();
        std::vector<std::uint8_t> pes = {0x00, 0x00, 0x01, 0xBD, static_cast<std::uint8_t>(pesLength >> 8),
                                         static_cast<std::uint8_t>(pesLength), 0x81, 0x80, 0x05,
                                         static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)),
                                         static_cast<std::uint8_t>(pts >> 22),
                                         static_cast<std::uint8_t>(0x01 | ((pts >> 14) & 0xFE)),
                                         static_cast<std::uint8_t>(pts >> 7),
                                         static_cast<std::uint8_t>(0x01 | ((pts << 1) & 0xFE)), 0x20};
        pack.insert(pack.end(), pes.begin(), pes.end());
        pack.insert(pack.end(), spu.begin(), spu.end());
        // Fills the pack with a padding packet whose own header takes 6 bytes. The pack header,
        // packet header and subpicture are 14, 15 and 36 bytes, so 2048 - 65 - 6 leaves 1977.
        std::size_t padding = 2048 - pack.size() - 6;
        const std::uint8_t head[] = {0x00, 0x00, 0x01, 0xBE, static_cast<std::uint8_t>(padding >> 8),
                                     static_cast<std::uint8_t>(padding)};
        pack.insert(pack.end(), std::begin(head), std::end(head));
        // Writes the padding body and brings the pack to exactly 2048 bytes, on which the file
        // positions in the index depend.
        pack.resize(2048, 0xFF);
        sub.insert(sub.end(), pack.begin(), pack.end());
    }
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete on disk when mkvmerge is run on them.
    std::ofstream(stem.string() + ".idx") << idx;
    std::ofstream(stem.string() + ".sub", std::ios::binary).write(reinterpret_cast<const char*>(sub.data()),
                                                                  static_cast<std::streamsize>(sub.size()));
}

// VobSub muxed by mkvmerge (zlib by default): type "vobsub", the description buffer holds the .idx's size
// and palette lines, and the chosen track's frames reach the effect decoded, at the .idx's times.
TEST(VelmoraSourceTest, VobSubTrackCarriesItsIndexAndDecodedFrames) {
    std::string error;
    auto folder = MatroskaReader::Testing::FixtureFolder(&error);
    ASSERT_FALSE(folder.empty()) << error;
    auto temp = std::filesystem::path(testing::TempDir());
    // Kept as separate strings because the same lines, line ends included, are looked for later in
    // the controller's description buffer.
    const std::string size = "size: 720x480\n";
    const std::string palette =
        "palette: 000000, ffffff, 808080, ff0000, 00ff00, 0000ff, ffff00, ff00ff, 00ffff, 101010, 202020, "
        "303030, 404040, 505050, 606060, 707070\n";
    WriteVobSub(temp / "velmora_vobsub", {500, 1200}, "# VobSub index file, v7 (do not modify this line!)\n" +
                                                           size + palette);
    auto out = temp / "velmora_vobsub.mkv";
    std::string command = "mkvmerge -q -o '" + out.string() + "' '" + (folder / "mpeg4_mp3.mkv").string() + "' '" +
                          (temp / "velmora_vobsub.idx").string() + "'";
    // On POSIX the exit code is in the upper byte of the status, hence the shift; 0 and 1 are both
    // accepted.
    ASSERT_LE(std::system(command.c_str()) >> 8, 1);  // 1: warnings only
    // The qualified name is required: inside a test body a plain Run would find gtest's own
    // private member function Test::Run first.
    std::string info = ::Velmora::Run("mkvinfo '" + out.string() + "'");
    // These checks establish what mkvmerge produced before the source is judged by it. Without
    // compression the frames would reach the effect intact even if nothing were decoded.
    EXPECT_NE(info.find("S_VOBSUB"), std::string::npos);
    EXPECT_NE(info.find("Content compression"), std::string::npos) << "zlib, as mkvmerge does by default";
    EXPECT_EQ(info.find("header removal"), std::string::npos);

    Ref<IPropertySet> set;
    CreatePropertySet(set.Put());
    Ref<SubtitleSink> effect(new SubtitleSink());
    set->Insert("captivo", static_cast<IMFTransform*>(effect.Get()), nullptr);
    Opened opened = OpenBytes(ReadFile(out.string()), set.Get());
    ASSERT_EQ(opened.End, S_OK);
    Ref<ISubtitlesController> controller;
    ASSERT_EQ(LookupAs<ISubtitlesController>(set.Get(), "subtitles_controller", controller.Put()), S_OK);
    std::int32_t count = 0;
    controller->GetStreamsCount(&count);
    // The audio and video tracks are not counted, so the VobSub track is the controller's stream
    // 0.
    ASSERT_EQ(count, 1);
    std::string type;
    EXPECT_EQ(controller->GetStreamTypeByID(0, &type), S_OK);
    EXPECT_EQ(type, "vobsub");
    std::vector<std::uint8_t> buffer;
    ASSERT_EQ(controller->GetStreamDescriptionBufferByID(0, &buffer), S_OK);
    std::string text(buffer.begin(), buffer.end());
    EXPECT_NE(text.find(size), std::string::npos) << text;
    EXPECT_NE(text.find(palette), std::string::npos) << text;

    ASSERT_EQ(controller->SelectStream(0), S_OK);
    auto pd = Descriptor(opened.Source.Get());
    Started started = StartAndWait(opened.Source.Get(), pd.Get(), std::nullopt);
    ASSERT_EQ(started.Status, S_OK);
    // The pulled samples are thrown away; draining the streams is what makes the source read on to
    // the end and hand all subtitles to the effect.
    for (auto& [sid, stream] : started.Streams) {
        Pull(stream.Get());
    }
    opened.Source->Shutdown();
    // Taken after the shutdown, so the test does not hold up a delivery from the source's thread
    // while it checks the results.
    std::lock_guard guard(effect->Mutex);
    ASSERT_EQ(effect->Received.size(), 2u);
    // The index times of 500 and 1200 ms, in 100-ns units.
    EXPECT_EQ(effect->Received[0].Time, 5000000);
    EXPECT_EQ(effect->Received[1].Time, 12000000);
    for (const auto& r : effect->Received) {
        ASSERT_GE(r.Bytes.size(), 2u);
        // A subpicture starts with its own size as two big-endian bytes, here 00 24 for 36. Data
        // still compressed, cut short or with packet headers left on would not match it.
        EXPECT_EQ(r.Bytes.size(), static_cast<std::size_t>(r.Bytes[0] << 8 | r.Bytes[1])) << "the whole subpicture";
        // Byte 4 is the first after the size and the control offset, so it is where the picture
        // data written by WriteVobSub begins.
        EXPECT_EQ(r.Bytes[4], 0x90);
    }
    for (const char* extension : {".idx", ".sub", ".mkv"}) {
        std::filesystem::remove(temp / (std::string("velmora_vobsub") + extension));
    }
}

}  // namespace
}  // namespace Velmora
