/*
 * Checks the objects that describe media before any data flows: stream and presentation
 * descriptors, the string-keyed property set, and media types built from wave headers. The
 * descriptor test builds a two-stream presentation and separates what a clone copies from what it
 * shares. The wave format test feeds headers through one conversion and reads the resulting
 * attributes back.
 */
#include <gtest/gtest.h>

#include "platform/media/Descriptors.h"
#include "platform/media/Formats.h"
#include "platform/media/PropertySet.h"

namespace Rivulo::Platform::Media {
namespace {

// Returns a new object on each call, so a later support check against a stream's own type has to
// match by content, not by pointer.
Ref<IMFMediaType> VideoType() {
    Ref<IMFMediaType> type;
    MFCreateMediaType(type.Put());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    return type;
}

TEST(DescriptorsTest, StreamsSelectionAndClone) {
    Ref<IMFMediaType> types[] = {VideoType()};
    IMFMediaType* raw[] = {types[0].Get()};
    Ref<IMFStreamDescriptor> streams[2];
    ASSERT_EQ(MFCreateStreamDescriptor(1, 1, raw, streams[0].Put()), S_OK);
    ASSERT_EQ(MFCreateStreamDescriptor(2, 1, raw, streams[1].Put()), S_OK);
    // The count of zero and the null out pointer are both unusable here; the pointer is what gets
    // reported.
    EXPECT_EQ(MFCreateStreamDescriptor(3, 0, raw, nullptr), E_POINTER);
    IMFStreamDescriptor* list[] = {streams[0].Get(), streams[1].Get()};
    Ref<IMFPresentationDescriptor> pd;
    ASSERT_EQ(MFCreatePresentationDescriptor(2, list, pd.Put()), S_OK);
    // Durations count 100-ns units, so 40,000,000 is four seconds.
    pd->SetUINT64(MF_PD_DURATION, 40'000'000);
    // Selection goes by position in the list, not by stream identifier: 1 means the stream whose
    // identifier is 2, and 2 is already out of range.
    ASSERT_EQ(pd->SelectStream(1), S_OK);
    EXPECT_EQ(pd->SelectStream(2), E_INVALIDARG);

    Ref<IMFPresentationDescriptor> clone;
    ASSERT_EQ(pd->Clone(clone.Put()), S_OK);
    // Changing the original after cloning shows that the clone keeps its own selection. The stream
    // descriptors themselves are shared, as the pointer comparison below confirms.
    pd->DeselectStream(1);
    bool selected = false;
    Ref<IMFStreamDescriptor> sd;
    ASSERT_EQ(clone->GetStreamDescriptorByIndex(1, &selected, sd.Put()), S_OK);
    EXPECT_TRUE(selected);
    EXPECT_EQ(sd.Get(), streams[1].Get());
    EXPECT_EQ(MFGetAttributeUINT64(clone.Get(), MF_PD_DURATION, 0), 40'000'000u);

    std::uint32_t id = 0;
    sd->GetStreamIdentifier(&id);
    EXPECT_EQ(id, 2u);
    Ref<IMFMediaTypeHandler> handler;
    ASSERT_EQ(sd->GetMediaTypeHandler(handler.Put()), S_OK);
    Guid major;
    ASSERT_EQ(handler->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Video);
    EXPECT_EQ(handler->IsMediaTypeSupported(VideoType().Get(), nullptr), S_OK);
    Ref<IMFMediaType> other;
    // The handler was given a single type, so index 1 is one past the end.
    EXPECT_EQ(handler->GetMediaTypeByIndex(1, other.Put()), MF_E_NO_MORE_TYPES);
}

TEST(DescriptorsTest, PropertySetMapsStringsToObjects) {
    class Value final : public IUnknown {};
    Ref<IPropertySet> set;
    ASSERT_EQ(CreatePropertySet(set.Put()), S_OK);
    auto first = MakeRef<Value>();
    auto second = MakeRef<Value>();
    // Starts as true so that the false expected below must have been written by Insert.
    bool replaced = true;
    ASSERT_EQ(set->Insert("captivo", first.Get(), &replaced), S_OK);
    EXPECT_FALSE(replaced);
    ASSERT_EQ(set->Insert("captivo", second.Get(), &replaced), S_OK);
    EXPECT_TRUE(replaced);
    Ref<IUnknown> found;
    ASSERT_EQ(set->Lookup("captivo", found.Put()), S_OK);
    EXPECT_EQ(found.Get(), second.Get());
    EXPECT_EQ(set->Lookup("subtitles_controller", found.Put()), E_BOUNDS);
    bool has = false;
    set->HasKey("captivo", &has);
    EXPECT_TRUE(has);
    EXPECT_EQ(set->Remove("captivo"), S_OK);
    EXPECT_EQ(set->Remove("captivo"), E_BOUNDS);
    // Starts at a wrong value so that the zero must come from GetSize.
    std::uint32_t size = 9;
    set->GetSize(&size);
    EXPECT_EQ(size, 0u);
}

TEST(DescriptorsTest, WaveFormatBecomesAudioAttributes) {
    struct Case {
        std::uint16_t tag;
        const Guid* subtype;
    };
    // The last row has a tag with no known subtype: conversion still succeeds, but the subtype
    // attribute is left unset.
    const Case cases[] = {{WAVE_FORMAT_MPEGLAYER3, &MFAudioFormat_MP3},
                          {WAVE_FORMAT_MPEG, &MFAudioFormat_MPEG},
                          {WAVE_FORMAT_PCM, &MFAudioFormat_PCM},
                          {0, nullptr}};
    for (const auto& c : cases) {
        Ref<IMFMediaType> type;
        MFCreateMediaType(type.Put());
        WaveFormat format;
        format.wFormatTag = c.tag;
        format.nChannels = 2;
        format.nSamplesPerSec = 48000;
        // The fields agree with each other: 2 channels of 16 bits make 4 bytes a block, and 48000
        // blocks a second make 192000 bytes.
        format.nBlockAlign = 4;
        format.nAvgBytesPerSec = 192000;
        format.wBitsPerSample = 16;
        ASSERT_EQ(MFInitMediaTypeFromWaveFormatEx(type.Get(), format), S_OK);
        Guid subtype;
        HRESULT hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
        if (c.subtype != nullptr) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(subtype, *c.subtype);
        } else {
            EXPECT_EQ(hr, MF_E_ATTRIBUTENOTFOUND);
        }
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0), 48000u);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_NUM_CHANNELS, 0), 2u);
    }
    Ref<IMFMediaType> aac;
    MFCreateMediaType(aac.Put());
    WaveFormat heaac;
    heaac.wFormatTag = WAVE_FORMAT_MPEG_HEAAC;
    // The 0xFE at offset 2 is what comes back as the profile level, and all 12 bytes are kept as
    // user data. Cut to 2 bytes, the block no longer reaches that field and the header is refused.
    heaac.extra = {0, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(MFInitMediaTypeFromWaveFormatEx(aac.Get(), heaac), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(aac.Get(), MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0), 0xFEu);
    std::uint32_t size = 0;
    aac->GetBlobSize(MF_MT_USER_DATA, &size);
    EXPECT_EQ(size, 12u);
    heaac.extra.resize(2);
    EXPECT_EQ(MFInitMediaTypeFromWaveFormatEx(aac.Get(), heaac), E_INVALIDARG);
}

}  // namespace
}  // namespace Rivulo::Platform::Media
