/*
 * Tests image buffers, plain memory buffers and the samples that carry them. The image tests work
 * out where rows lie when the pitch is negative, and the others check lengths, lock pairing and
 * the joining of a sample's buffers. Pixel access goes between a lock and its unlock, and an
 * unlock without a lock is an error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/media/Buffers.h"
#include "platform/media/MediaGuids.h"
#include "platform/media/Sample.h"

namespace Rivulo::Platform::Media {
namespace {

TEST(BuffersTest, BottomUpImageLocksWithNegativePitchAtTheLastRow) {
    Ref<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreate2DMediaBuffer(3, 4, MFVideoFormat_ARGB32, true, buffer.Put()), S_OK);
    auto image = QueryInterface<IMF2DBuffer2>(buffer);
    ASSERT_TRUE(image);

    std::uint8_t* start = nullptr;
    std::uint32_t max = 0;
    std::uint32_t current = 0;
    ASSERT_EQ(buffer->Lock(&start, &max, &current), S_OK);
    // ARGB32 takes 4 bytes a pixel, so a row is 3 * 4 = 12 bytes and four rows make 48.
    EXPECT_EQ(max, 48u);
    EXPECT_EQ(current, 48u);
    ASSERT_EQ(buffer->Unlock(), S_OK);

    std::uint8_t* scanline0 = nullptr;
    std::int32_t pitch = 0;
    std::uint8_t* bufferStart = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(image->Lock2DSize(MF2DBuffer_LockFlags_Write, &scanline0, &pitch, &bufferStart, &length), S_OK);
    EXPECT_EQ(pitch, -12);
    EXPECT_EQ(bufferStart, start);
    EXPECT_EQ(length, 48u);
    // The top row starts three rows into memory, 3 * 12 = 36, and each step of -12 goes one row
    // back towards start.
    EXPECT_EQ(scanline0, start + 36);
    // Row y lies at scanline0 + y * pitch: the top row is the last in memory.
    for (int y = 0; y < 4; ++y) {
        std::memset(scanline0 + y * pitch, 10 + y, 12);
    }
    // Row 3 was filled with 10 + 3 = 13 and lands at the start; row 0, filled with 10, ends at
    // byte 47.
    EXPECT_EQ(start[0], 13);
    EXPECT_EQ(start[47], 10);
    std::uint8_t* again = nullptr;
    std::int32_t againPitch = 0;
    ASSERT_EQ(image->GetScanline0AndPitch(&again, &againPitch), S_OK);
    EXPECT_EQ(again, scanline0);
    ASSERT_EQ(image->Unlock2D(), S_OK);
    // The scanline pointer is available just while the buffer is locked.
    EXPECT_EQ(image->GetScanline0AndPitch(&again, &againPitch), E_UNEXPECTED);
    EXPECT_EQ(image->Unlock2D(), E_UNEXPECTED);
    bool contiguous = true;
    image->IsContiguousFormat(&contiguous);
    EXPECT_FALSE(contiguous);
}

TEST(BuffersTest, CopyImageHandlesBothPitchSignsAndWrappedMemory) {
    // A 2 × 3 image of 8-byte rows, top-down, copied into a bottom-up wrapped buffer.
    std::vector<std::uint8_t> src(3 * 8);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> memory(3 * 10, 0xEE);  // rows of 10 with 2 bytes of padding
    // Row 0 begins at byte 20; with a pitch of -10, row 1 begins at 10 and row 2 at 0.
    std::uint8_t* top = memory.data() + 2 * 10;
    Ref<IMFMediaBuffer> wrapped;
    ASSERT_EQ(MFCreateWrapped2DBuffer(top, -10, 3, nullptr, wrapped.Put()), S_OK);
    auto image = QueryInterface<IMF2DBuffer>(wrapped);
    std::uint8_t* scanline0 = nullptr;
    std::int32_t pitch = 0;
    ASSERT_EQ(image->Lock2D(&scanline0, &pitch), S_OK);
    EXPECT_EQ(scanline0, top);
    // The pitches differ in sign and size, so the copy has to go row by row: 8 bytes in each of 3
    // rows, each side advancing by its own pitch.
    ASSERT_EQ(MFCopyImage(scanline0, pitch, src.data(), 8, 8, 3), S_OK);
    image->Unlock2D();
    EXPECT_EQ(memory[20], 0);    // row 0 at the end
    EXPECT_EQ(memory[0], 16);    // row 2 at the start
    EXPECT_EQ(memory[8], 0xEE);  // padding untouched
    // A zero pitch would put all the rows at one address, so it is refused.
    EXPECT_EQ(MFCreateWrapped2DBuffer(top, 0, 3, nullptr, wrapped.Put()), E_INVALIDARG);
    EXPECT_EQ(MFCreate2DMediaBuffer(2, 2, MFVideoFormat_NV12, false, wrapped.Put()), MF_E_INVALIDMEDIATYPE);
}

TEST(BuffersTest, MemoryBufferLengths) {
    Ref<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(16, buffer.Put()), S_OK);
    std::uint32_t length = 99;
    buffer->GetCurrentLength(&length);
    // A new buffer has capacity but no valid bytes until SetCurrentLength says so; the length may
    // equal the capacity of 16 but not exceed it.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer->SetCurrentLength(17), E_INVALIDARG);
    EXPECT_EQ(buffer->SetCurrentLength(16), S_OK);
    EXPECT_EQ(buffer->Unlock(), E_UNEXPECTED);
}

TEST(BuffersTest, SampleTimesAndBuffers) {
    Ref<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.Put()), S_OK);
    std::int64_t time = 0;
    EXPECT_EQ(sample->GetSampleTime(&time), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(sample->GetSampleDuration(&time), MF_E_NO_SAMPLE_DURATION);
    // Times are signed, and a negative one is kept as given.
    sample->SetSampleTime(-400000);
    sample->SetSampleDuration(400000);
    ASSERT_EQ(sample->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, -400000);

    Ref<IMFMediaBuffer> a;
    Ref<IMFMediaBuffer> b;
    MFCreateMemoryBuffer(4, a.Put());
    MFCreateMemoryBuffer(4, b.Put());
    // Each pair copies its Ref, so the loop works on the same buffers as a and b, not on copies of
    // their bytes.
    for (auto& [buffer, fill] : {std::pair{a, 1}, std::pair{b, 2}}) {
        std::uint8_t* p = nullptr;
        buffer->Lock(&p, nullptr, nullptr);
        std::memset(p, fill, 3);
        buffer->Unlock();
        // Three of the four bytes are marked valid, which separates length from capacity: the
        // total is 3 + 3 = 6, not 8.
        buffer->SetCurrentLength(3);
        sample->AddBuffer(buffer.Get());
    }
    std::uint32_t total = 0;
    sample->GetTotalLength(&total);
    EXPECT_EQ(total, 6u);
    Ref<IMFMediaBuffer> joined;
    ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.Put()), S_OK);
    std::uint8_t* p = nullptr;
    std::uint32_t length = 0;
    joined->Lock(&p, nullptr, &length);
    ASSERT_EQ(length, 6u);
    // Byte 2 is the last from a and byte 3 the first from b, so order is kept and the unused
    // fourth byte of a is left out.
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p[3], 2);
    joined->Unlock();
    std::uint32_t count = 0;
    sample->GetBufferCount(&count);
    // Joining also changes the sample: the single joined buffer replaces the two, so index 1 is
    // out of range below.
    EXPECT_EQ(count, 1u);
    Ref<IMFMediaBuffer> none;
    EXPECT_EQ(sample->GetBufferByIndex(1, none.Put()), E_INVALIDARG);

    // Samples are attribute stores too.
    ASSERT_EQ(sample->SetUINT32(MFSampleExtension_CleanPoint, 1), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(sample.Get(), MFSampleExtension_CleanPoint, 0), 1u);
}

}  // namespace
}  // namespace Rivulo::Platform::Media
