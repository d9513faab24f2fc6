/*
 * Drives MediaTransform through its Media Foundation calls with small grey frames and checks the
 * status codes and the resulting pixels. Stream 0 carries the video frames and stream 1 the
 * embedded subtitle payloads. Effect::Run sends one frame in and takes one out, after which
 * Untouched and ChangedRows tell whether and where something was drawn. Both types must be set
 * before the first frame, and a held frame must be taken out or flushed before the next one goes
 * in.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "components/subtitles/MediaTransform.h"
#include "components/subtitles/tests/VobSubWriter.h"
#include "platform/media/Activation.h"
#include "platform/media/Formats.h"
#include "platform/media/MediaGuids.h"

namespace Captivo {
namespace {

using namespace Rivulo::Platform::Media;

constexpr std::uint32_t W = 320;
constexpr std::uint32_t H = 240;

// Without withSize the type lacks the frame size attribute, which is how the test reaches the
// MF_E_ATTRIBUTENOTFOUND case.
Ref<IMFMediaType> VideoType(const Guid& subtype, bool withSize = true) {
    Ref<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(type.Put()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (withSize) {
        MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, W, H);
    }
    return type;
}

// A frame sample filled with one grey value (a 2D buffer; bottomUp gives a negative pitch).
Ref<IMFSample> Frame(std::uint8_t value, bool bottomUp, std::int64_t time, bool withTime = true) {
    Ref<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreate2DMediaBuffer(W, H, MFVideoFormat_ARGB32, bottomUp, buffer.Put()), S_OK);
    std::uint8_t* data = nullptr;
    std::uint32_t max = 0;
    buffer->Lock(&data, &max, nullptr);
    std::memset(data, value, max);
    // Row 0 (the top row) marked, to see that nothing is flipped.
    auto two = QueryInterface<IMF2DBuffer>(buffer);
    std::uint8_t* scan0 = nullptr;
    std::int32_t pitch = 0;
    two->Lock2D(&scan0, &pitch);
    // Lock2D returns the top row whatever the sign of the pitch, so the mark sits in the top left
    // pixel of bottom-up frames too.
    scan0[0] = 0x11;
    two->Unlock2D();
    buffer->Unlock();
    Ref<IMFSample> sample;
    MFCreateSample(sample.Put());
    sample->AddBuffer(buffer.Get());
    // Without this call the sample has no time at all, which is a different case from time 0.
    if (withTime) {
        sample->SetSampleTime(time);
    }
    sample->SetSampleDuration(400'000);
    return sample;
}

// Builds a stream 1 sample. Its time and duration, in 100 ns units, say when the text is shown, as
// the bytes carry no times of their own.
Ref<IMFSample> Payload(std::string_view bytes, std::int64_t time, std::int64_t duration) {
    Ref<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(static_cast<std::uint32_t>(bytes.size()), buffer.Put());
    std::uint8_t* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<std::uint32_t>(bytes.size()));
    Ref<IMFSample> sample;
    MFCreateSample(sample.Put());
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    return sample;
}

// Pixels of a sample's buffer, top row first.
std::vector<std::uint8_t> Rows(IMFSample* sample) {
    Ref<IMFMediaBuffer> buffer;
    sample->GetBufferByIndex(0, buffer.Put());
    auto two = QueryInterface<IMF2DBuffer>(buffer);
    std::uint8_t* scan0 = nullptr;
    std::int32_t pitch = 0;
    two->Lock2D(&scan0, &pitch);
    std::vector<std::uint8_t> rows(W * H * 4);
    for (std::uint32_t y = 0; y < H; ++y) {
        // The cast keeps the product signed. Multiplying the unsigned y by a negative pitch
        // directly would wrap: with a pitch of -1280, row 2 must lie at -2560 from scan0.
        std::memcpy(rows.data() + y * W * 4, scan0 + static_cast<std::ptrdiff_t>(y) * pitch, W * 4);
    }
    two->Unlock2D();
    return rows;
}

struct Effect {
    Ref<MediaTransform> T{new MediaTransform()};
    // ASSERT needs a function that returns void, hence a separate method instead of a constructor.
    // A failure leaves only SetTypes, and the calling test goes on.
    void SetTypes() {
        ASSERT_EQ(T->SetInputType(0, VideoType(MFVideoFormat_ARGB32).Get(), 0), S_OK);
        ASSERT_EQ(T->SetOutputType(0, VideoType(MFVideoFormat_ARGB32).Get(), 0), S_OK);
    }
    // One frame through; the output's rows.
    std::vector<std::uint8_t> Run(std::int64_t time, bool bottomUpIn = false, bool bottomUpOut = false,
                                  bool withTime = true) {
        EXPECT_EQ(T->ProcessInput(0, Frame(0x80, bottomUpIn, time, withTime).Get(), 0), S_OK);
        // The output frame carries the 0x11 mark as well, but this can't hide a flip: a flipped
        // copy puts 0x80 over it in the top row and 0x11 in the bottom row, and Untouched fails.
        Ref<IMFSample> out = Frame(0, bottomUpOut, 0);
        MFT_OUTPUT_DATA_BUFFER buffer{0, out.Get(), 99, nullptr};
        // The start value 7 is deliberately wrong, so the 0 checked below must have been written
        // by ProcessOutput.
        std::uint32_t status = 7;
        EXPECT_EQ(T->ProcessOutput(0, 1, &buffer, &status), S_OK);
        EXPECT_EQ(status, 0u);
        std::int64_t outTime = -1;
        // The output sample was created with time 0, so its time says nothing about an untimed
        // input and is not checked then.
        if (withTime) {
            out->GetSampleTime(&outTime);
            EXPECT_EQ(outTime, time);
        }
        return Rows(out.Get());
    }
};

// Every byte counts here, alpha included: the first must still be the mark and all others the 0x80
// fill.
bool Untouched(const std::vector<std::uint8_t>& rows) {
    if (rows[0] != 0x11) {
        return false;
    }
    return std::all_of(rows.begin() + 1, rows.end(), [](std::uint8_t b) { return b == 0x80; });
}

TEST(MediaTransformTest, TypesAndStreamTable) {
    Effect e;
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(e.T->GetStreamLimits(&a, &b, &c, nullptr), E_POINTER);
    EXPECT_EQ(e.T->GetStreamLimits(&a, &b, &c, &d), S_OK);
    EXPECT_EQ(a + b + c + d, 4u);
    // For a transform, E_NOTIMPL here tells the caller that stream ids simply count up from 0.
    EXPECT_EQ(e.T->GetStreamIDs(0, nullptr, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(e.T->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0), E_NOTIMPL);
    Ref<IMFAttributes> attributes;
    ASSERT_EQ(e.T->GetAttributes(attributes.Put()), S_OK);
    // Starts at 1 so that the 0 has to come from the attribute. The effect thus declares that it
    // does not take Direct3D 11 samples, in line with refusing the device manager above.
    std::uint32_t aware = 1;
    EXPECT_EQ(attributes->GetUINT32(MF_SA_D3D11_AWARE, &aware), S_OK);
    EXPECT_EQ(aware, 0u);

    Ref<IMFMediaType> available;
    EXPECT_EQ(e.T->GetInputAvailableType(0, 1, available.Put()), MF_E_NO_MORE_TYPES);
    // Stream 1 has no media types to negotiate, although ProcessInput accepts samples on it.
    EXPECT_EQ(e.T->GetInputAvailableType(1, 0, available.Put()), MF_E_INVALIDSTREAMNUMBER);
    ASSERT_EQ(e.T->GetInputAvailableType(0, 0, available.Put()), S_OK);
    Guid subtype;
    available->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(subtype, MFVideoFormat_ARGB32);

    // RGB32 has the same pixel size as ARGB32 but no alpha, and is still refused: the subtype must
    // match exactly.
    EXPECT_EQ(e.T->SetInputType(0, VideoType(MFVideoFormat_RGB32).Get(), 0), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(e.T->SetInputType(0, VideoType(MFVideoFormat_NV12).Get(), 0), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(e.T->SetInputType(0, VideoType(MFVideoFormat_ARGB32, false).Get(), 0), MF_E_ATTRIBUTENOTFOUND);
    auto single = VideoType(MFVideoFormat_ARGB32);
    single->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_FieldSingleUpper);
    EXPECT_EQ(e.T->SetInputType(0, single.Get(), 0), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(e.T->SetInputType(0, VideoType(MFVideoFormat_ARGB32).Get(), 4), E_INVALIDARG);
    // A test-only call checks the type without storing it, so the current type is still unset
    // afterwards.
    EXPECT_EQ(e.T->SetInputType(0, VideoType(MFVideoFormat_ARGB32).Get(), MFT_SET_TYPE_TEST_ONLY), S_OK);
    Ref<IMFMediaType> current;
    EXPECT_EQ(e.T->GetInputCurrentType(0, current.Put()), MF_E_TRANSFORM_TYPE_NOT_SET);
    e.SetTypes();
    auto other = VideoType(MFVideoFormat_ARGB32);
    // Once both types are set, an input of 320x242 against 320x240 is refused even though its
    // format is fine.
    MFSetAttributeSize(other.Get(), MF_MT_FRAME_SIZE, W, H + 2);
    EXPECT_EQ(e.T->SetInputType(0, other.Get(), 0), MF_E_INVALIDMEDIATYPE);
    MFT_INPUT_STREAM_INFO info;
    ASSERT_EQ(e.T->GetInputStreamInfo(0, &info), S_OK);
    EXPECT_EQ(info.cbSize, W * H * 4);
}

TEST(MediaTransformTest, OneHeldSampleFlushAndStatuses) {
    Effect e;
    // Stream 1 before any type, with nothing loaded: accepted and dropped.
    EXPECT_EQ(e.T->ProcessInput(1, Payload("x", 0, 10).Get(), 0), S_OK);
    // The frame itself is valid; it is refused because no types are set yet.
    EXPECT_EQ(e.T->ProcessInput(0, Frame(0x80, false, 0).Get(), 0), MF_E_NOTACCEPTING);
    e.SetTypes();
    EXPECT_EQ(e.T->ProcessInput(0, nullptr, 0), E_POINTER);
    EXPECT_EQ(e.T->ProcessInput(2, Frame(0x80, false, 0).Get(), 0), MF_E_INVALIDSTREAMNUMBER);
    ASSERT_EQ(e.T->ProcessInput(0, Frame(0x80, false, 0).Get(), 0), S_OK);
    // The effect holds one frame at a time, so a second is refused until ProcessOutput or a flush
    // has freed the place.
    EXPECT_EQ(e.T->ProcessInput(0, Frame(0x80, false, 0).Get(), 0), MF_E_NOTACCEPTING);
    std::uint32_t flags = 0;
    e.T->GetInputStatus(0, &flags);
    EXPECT_EQ(flags, 0u);
    e.T->GetOutputStatus(&flags);
    EXPECT_EQ(flags, MFT_OUTPUT_STATUS_SAMPLE_READY);
    // Even an identical type is refused while a frame is held.
    EXPECT_EQ(e.T->SetInputType(0, VideoType(MFVideoFormat_ARGB32).Get(), 0),
              MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING);
    // The flush drops the held frame without output but keeps the types: input is accepted again,
    // and ProcessOutput below asks for more input.
    EXPECT_EQ(e.T->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    e.T->GetInputStatus(0, &flags);
    EXPECT_EQ(flags, MFT_INPUT_STATUS_ACCEPT_DATA);
    Ref<IMFSample> out = Frame(0, false, 0);
    MFT_OUTPUT_DATA_BUFFER buffer{0, out.Get(), 0, nullptr};
    std::uint32_t status = 0;
    EXPECT_EQ(e.T->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    // The caller must supply the output sample. No frame is held at this point, so the missing
    // sample is reported ahead of the missing input.
    MFT_OUTPUT_DATA_BUFFER empty{0, nullptr, 0, nullptr};
    EXPECT_EQ(e.T->ProcessOutput(0, 1, &empty, &status), E_INVALIDARG);
    // Without subtitles a frame passes unchanged, bottom-up or not.
    EXPECT_TRUE(Untouched(e.Run(0)));
    EXPECT_TRUE(Untouched(e.Run(0, true, false)));
    EXPECT_TRUE(Untouched(e.Run(0, false, true)));
    // An output buffer too small for the frame fails the frame, and the input is released.
    ASSERT_EQ(e.T->ProcessInput(0, Frame(0x80, false, 0).Get(), 0), S_OK);
    Ref<IMFMediaBuffer> small;
    // A frame needs 320 × 240 × 4 = 307,200 bytes, far more than these 100.
    MFCreateMemoryBuffer(100, small.Put());
    Ref<IMFSample> smallSample;
    MFCreateSample(smallSample.Put());
    smallSample->AddBuffer(small.Get());
    MFT_OUTPUT_DATA_BUFFER tiny{0, smallSample.Get(), 0, nullptr};
    EXPECT_EQ(e.T->ProcessOutput(0, 1, &tiny, &status), MF_E_BUFFERTOOSMALL);
    // Status 0 means that no frame is waiting any more. If the input stayed held after the error,
    // each later frame would get MF_E_NOTACCEPTING.
    e.T->GetOutputStatus(&flags);
    EXPECT_EQ(flags, 0u);
}

// The span refers to the string's own memory without copying it, so the text must outlive the
// span. The callers pass literals, which do.
std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Rows (top first) in which some pixel differs from the grey frame.
std::pair<int, int> ChangedRows(const std::vector<std::uint8_t>& rows) {
    // Both stay -1 when no row differs, so an unchanged frame gives (-1, -1).
    int first = -1, last = -1;
    for (std::uint32_t y = 0; y < H; ++y) {
        // Row 0 starts at byte 1 because byte 0 is the mark set by Frame and would otherwise
        // always count as a change.
        for (std::uint32_t x = (y == 0 ? 1 : 0); x < W * 4; ++x) {
            if (rows[y * W * 4 + x] != 0x80) {
                if (first < 0) {
                    first = static_cast<int>(y);
                }
                last = static_cast<int>(y);
                break;
            }
        }
    }
    return {first, last};
}

TEST(MediaTransformTest, SubtitlesOnFramesAndNegativeStrides) {
    Effect e;
    e.SetTypes();
    EXPECT_TRUE(Untouched(e.Run(0)));
    ASSERT_EQ(e.T->SetSrtSubtitles(Bytes("1\n00:00:01,000 --> 00:00:03,000\nHello\n")), S_OK);
    const auto top = ChangedRows(e.Run(20'000'000));
    // The last changed row is 219, which leaves rows 220 to 239 clear: a margin of 20 rows at the
    // bottom.
    EXPECT_EQ(top.second, static_cast<int>(H) - 21);
    // Bottom-up in and out: the same picture, not flipped.
    EXPECT_EQ(ChangedRows(e.Run(20'000'000, true, true)), top);
    EXPECT_EQ(ChangedRows(e.Run(20'000'000, false, true)), top);
    // A frame without a time passes without subtitles; outside the entry nothing is drawn.
    EXPECT_TRUE(Untouched(e.Run(0, false, false, false)));
    // 4 s lies after the entry's end at 3 s.
    EXPECT_TRUE(Untouched(e.Run(40'000'000)));
    ASSERT_EQ(e.T->RemoveSubtitles(), S_OK);
    EXPECT_TRUE(Untouched(e.Run(20'000'000)));

    // Embedded: an empty file, then samples on stream 1 (an SSA event shows only its text).
    ASSERT_EQ(e.T->SetSrtSubtitles({}), S_OK);
    // The text starts after the eighth comma, and {\an8} puts it at the top centre. The sample
    // lasts from 1 s to 3 s, so the frame at 1.5 s shows it; the first changed row, 20, mirrors
    // the bottom margin above.
    ASSERT_EQ(e.T->ProcessInput(1, Payload("3,0,Default,,0,0,0,,{\\an8}Hi", 10'000'000, 20'000'000).Get(), 0), S_OK);
    const auto ssa = ChangedRows(e.Run(15'000'000));
    EXPECT_EQ(ssa.first, 20);
    Ref<IMFSample> untimed = Payload("x", 0, 1);
    untimed->SetSampleTime(0);
    // This sample has no time set, and without one the effect can't place an entry, so it returns
    // an error instead of assuming 0.
    Ref<IMFSample> noTime;
    MFCreateSample(noTime.Put());
    EXPECT_EQ(e.T->ProcessInput(1, noTime.Get(), 0), MF_E_NO_SAMPLE_TIMESTAMP);
}

TEST(MediaTransformTest, VobSubThroughTheEffect) {
    Testing::Picture p;
    p.Left = 10;
    p.Top = 200;
    p.Width = 30;
    p.Height = 10;
    // 30 × 10 = 300 pixels, all of value 1, give a solid rectangle whose edges are easy to check.
    p.Values.assign(300, 1);
    std::vector<std::uint8_t> sub;
    const auto position = Testing::PackUnit(sub, Testing::EncodeUnit(p));
    const std::string idx = "size: 320x240\n" + Testing::StandardPalette() + "id: en, index: 0\n" +
                            Testing::Timestamp(1000, position);
    Effect e;
    e.SetTypes();
    // Here the whole sub data is passed along, so the unit is found through its position in the
    // index and no stream 1 samples are needed.
    ASSERT_EQ(e.T->SetVobSubSubtitles(idx, sub, "0"), S_OK);
    const auto rows = e.Run(15'000'000);
    EXPECT_EQ(ChangedRows(rows), std::make_pair(200, 209));
    // Column 20 of row 205 lies inside the rectangle, which covers columns 10 to 39 and rows 200
    // to 209. The byte offset is (205 × 320 + 20) × 4 = 262,480.
    const std::uint8_t* pixel = rows.data() + (205 * W + 20) * 4;
    EXPECT_EQ(pixel[0], 0xFF);  // palette 1: white, opaque
    EXPECT_EQ(pixel[2], 0xFF);
}

TEST(MediaTransformTest, PublishedInThePropertySetAndActivatedByName) {
    Ref<IPropertySet> set;
    ASSERT_EQ(CreatePropertySet(set.Put()), S_OK);
    Ref<IUnknown> instance;
    ASSERT_EQ(ActivateInstance(kSubtitlesEffectClass, instance.Put()), S_OK);
    auto extension = QueryInterface<IMediaExtension>(instance);
    ASSERT_TRUE(extension);
    // A null set is accepted, and the same object can still be given a real set afterwards.
    EXPECT_EQ(extension->SetProperties(nullptr), S_OK);
    ASSERT_EQ(extension->SetProperties(set.Get()), S_OK);
    Ref<ICaptivo> captivo;
    ASSERT_EQ(LookupAs<ICaptivo>(set.Get(), "captivo", captivo.Put()), S_OK);
    // The object found under "captivo" is also the transform, so an app can load subtitles into
    // the very effect that the pipeline runs.
    EXPECT_TRUE(QueryInterface<IMFTransform>(captivo));
    // Text without a single valid entry is not an error for the caller. The load also works before
    // any media type is set.
    EXPECT_EQ(captivo->SetSrtSubtitles(Bytes("not subtitles")), S_OK);
}

}  // namespace
}  // namespace Captivo
