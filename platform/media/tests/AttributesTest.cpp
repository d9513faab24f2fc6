/*
 * Tests the attribute store and the media type built on it. Typed values are written and read
 * under one key, then item order, copying, comparison, packed 32-bit pairs and the media type
 * queries are checked. Each test creates its own stores, and table cases give the expected result
 * beside the input, so a new case needs just a new row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/media/Attributes.h"

namespace Rivulo::Platform::Media {
namespace {

// One key serves all the typed cases, which works because each case gets a fresh store.
constexpr Guid kKey = MakeGuid("{11111111-0000-0000-0000-000000000001}");

// An empty object whose address alone matters, for the check that an interface pointer comes back
// unchanged.
class Probe final : public IUnknown {};

// Uses EXPECT because gtest's ASSERT macros return void and do not compile in a function that
// returns a value; on failure the caller gets a null Ref.
Ref<IMFMediaType> NewType() {
    Ref<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(type.Put()), S_OK);
    return type;
}

TEST(AttributesTest, EachTypedSetterHasItsGetterAndRefusesTheOthers) {
    auto probe = MakeRef<Probe>();
    const std::vector<std::uint8_t> blob{1, 2, 3};
    // set stores a value under kKey, readsBack checks it with the matching getter, and vt is the
    // type tag the store must report.
    struct Case {
        const char* name;
        std::uint16_t vt;
        std::function<HRESULT(IMFAttributes*)> set;
        std::function<bool(IMFAttributes*)> readsBack;
    };
    const Case cases[] = {
        {"uint32", VT_UI4, [](IMFAttributes* a) { return a->SetUINT32(kKey, 7); },
         [](IMFAttributes* a) {
             std::uint32_t v = 0;
             return a->GetUINT32(kKey, &v) == S_OK && v == 7;
         }},
        {"uint64", VT_UI8, [](IMFAttributes* a) { return a->SetUINT64(kKey, 1ull << 40); },
         [](IMFAttributes* a) {
             std::uint64_t v = 0;
             return a->GetUINT64(kKey, &v) == S_OK && v == 1ull << 40;
         }},
        {"double", VT_R8, [](IMFAttributes* a) { return a->SetDouble(kKey, 2.5); },
         [](IMFAttributes* a) {
             double v = 0;
             return a->GetDouble(kKey, &v) == S_OK && v == 2.5;
         }},
        {"guid", VT_CLSID, [](IMFAttributes* a) { return a->SetGUID(kKey, MFVideoFormat_H264); },
         [](IMFAttributes* a) {
             Guid v;
             return a->GetGUID(kKey, &v) == S_OK && v == MFVideoFormat_H264;
         }},
        {"string", VT_LPWSTR, [](IMFAttributes* a) { return a->SetString(kKey, "été"); },
         [](IMFAttributes* a) {
             std::string v;
             std::uint32_t length = 0;
             // The length counts UTF-8 bytes, not characters: each é takes two and t takes one, so
             // 2 + 1 + 2 = 5.
             return a->GetString(kKey, &v) == S_OK && v == "été" && a->GetStringLength(kKey, &length) == S_OK &&
                    length == 5;
         }},
        {"blob", VT_BLOB_UI1, [&](IMFAttributes* a) { return a->SetBlob(kKey, blob.data(), 3); },
         [&](IMFAttributes* a) {
             std::vector<std::uint8_t> v;
             std::uint8_t small[2];
             std::uint8_t exact[3];
             std::uint32_t size = 0;
             // A 2-byte array is too small for the 3-byte blob and is refused; a 3-byte array is
             // just enough. The && chain stops at the first failed check.
             return a->GetAllocatedBlob(kKey, &v) == S_OK && v == blob &&
                    a->GetBlob(kKey, small, 2, &size) == MF_E_BUFFERTOOSMALL &&
                    a->GetBlob(kKey, exact, 3, &size) == S_OK && size == 3 && exact[2] == 3 &&
                    a->GetBlobSize(kKey, &size) == S_OK && size == 3;
         }},
        {"unknown", VT_UNKNOWN, [&](IMFAttributes* a) { return a->SetUnknown(kKey, probe.Get()); },
         [&](IMFAttributes* a) {
             Ref<IUnknown> v;
             // Put receives a reference that v drops on return, so the probe's count ends where it
             // was before the read.
             return a->GetUnknown(kKey, v.Put()) == S_OK && v.Get() == probe.Get();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IMFAttributes> attributes;
        ASSERT_EQ(MFCreateAttributes(attributes.Put()), S_OK);
        std::uint32_t u32 = 0;
        // A missing key has its own error, distinct from the wrong-type error checked at the end
        // of the loop.
        EXPECT_EQ(attributes->GetUINT32(kKey, &u32), MF_E_ATTRIBUTENOTFOUND);
        ASSERT_EQ(c.set(attributes.Get()), S_OK);
        EXPECT_TRUE(c.readsBack(attributes.Get()));
        std::uint16_t vt = 0;
        ASSERT_EQ(attributes->GetItemType(kKey, &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
        // A getter of another type refuses the item.
        std::uint64_t u64 = 0;
        std::string text;
        // GetUINT64 is the wrong getter for every case but the uint64 one, which takes GetString
        // instead. No conversion happens, even from a 32-bit to a 64-bit integer.
        HRESULT wrong = c.vt == VT_UI8 ? attributes->GetString(kKey, &text) : attributes->GetUINT64(kKey, &u64);
        EXPECT_EQ(wrong, MF_E_INVALIDTYPE);
    }
}

TEST(AttributesTest, IndexOrderReplacementDeletionAndCopy) {
    auto type = NewType();
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetUINT32(MF_MT_INTERLACE_MODE, 7);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    type->SetUINT32(MF_MT_INTERLACE_MODE, 2);  // keeps its place
    std::uint32_t count = 0;
    ASSERT_EQ(type->GetCount(&count), S_OK);
    ASSERT_EQ(count, 3u);
    Guid key;
    PropVariant value;
    // Index 1 still holds the interlace mode with the newer value 2: setting an existing key
    // replaces the value in place, so the count stays 3 and the subtype stays at index 2.
    ASSERT_EQ(type->GetItemByIndex(1, &key, &value), S_OK);
    EXPECT_EQ(key, MF_MT_INTERLACE_MODE);
    EXPECT_EQ(value.UInt32(), 2u);
    // Valid indexes run from 0 to count - 1, so 3 is the first one refused.
    EXPECT_EQ(type->GetItemByIndex(3, &key, &value), E_INVALIDARG);

    auto copy = NewType();
    // This item is not in the source. Equality after the copy shows that CopyAllItems empties the
    // target first instead of merging.
    copy->SetUINT32(MF_MT_SAMPLE_SIZE, 1);
    ASSERT_EQ(type->CopyAllItems(copy.Get()), S_OK);
    std::uint32_t flags = 0;
    EXPECT_EQ(type->IsEqual(copy.Get(), &flags), S_OK);
    EXPECT_EQ(flags, 0xFu);

    // Deletion closes the gap: the subtype moves from index 2 to index 1.
    ASSERT_EQ(type->DeleteItem(MF_MT_INTERLACE_MODE), S_OK);
    type->GetCount(&count);
    EXPECT_EQ(count, 2u);
    // The value pointer may be null when just the key is wanted.
    ASSERT_EQ(type->GetItemByIndex(1, &key, nullptr), S_OK);
    EXPECT_EQ(key, MF_MT_SUBTYPE);
}

TEST(AttributesTest, IsEqualTellsWhichPartsDiffer) {
    auto make = [](const Guid& subtype, std::uint32_t width, std::vector<std::uint8_t> userData) {
        auto type = NewType();
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, subtype);
        MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, 240);
        // Empty user data leaves the attribute unset instead of storing an empty blob.
        if (!userData.empty()) {
            type->SetBlob(MF_MT_USER_DATA, userData.data(), static_cast<std::uint32_t>(userData.size()));
        }
        return type;
    };
    auto base = make(MFVideoFormat_H264, 320, {});
    struct Case {
        Ref<IMFMediaType> other;
        std::uint32_t flags;
    };
    // The bits stand for major type 0x1, subtype 0x2, format data 0x4 and user data 0x8. Another
    // width clears 0x4, giving 0xB; another subtype clears 0x2 and 0x4, giving 0x9; added user
    // data clears just 0x8, giving 0x7.
    const Case cases[] = {
        {make(MFVideoFormat_H264, 320, {}), 0xF},
        {make(MFVideoFormat_H264, 640, {}), 0xB},
        {make(MFVideoFormat_MP4V, 320, {}), 0x9},
        {make(MFVideoFormat_H264, 320, {9}), 0x7},
    };
    for (const auto& c : cases) {
        std::uint32_t flags = 0;
        HRESULT hr = base->IsEqual(c.other.Get(), &flags);
        EXPECT_EQ(flags, c.flags);
        // S_FALSE is a success code, so a caller testing merely for failure would take a partial
        // match for a full one.
        EXPECT_EQ(hr, c.flags == 0xF ? S_OK : S_FALSE);
    }
    std::uint32_t flags = 0;
    EXPECT_EQ(base->IsEqual(nullptr, &flags), E_POINTER);
}

TEST(AttributesTest, PackedPairsAndCompare) {
    auto type = NewType();
    ASSERT_EQ(MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 1920, 1080), S_OK);
    ASSERT_EQ(MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 10000000, 400000), S_OK);
    std::uint64_t packed = 0;
    type->GetUINT64(MF_MT_FRAME_SIZE, &packed);
    // The first value of a pair goes in the high 32 bits and the second in the low 32, so width
    // and height share one UINT64 item.
    EXPECT_EQ(packed, (1920ull << 32) | 1080);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ASSERT_EQ(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);
    EXPECT_EQ(width, 1920u);
    EXPECT_EQ(height, 1080u);
    std::uint32_t num = 0;
    std::uint32_t den = 0;
    ASSERT_EQ(MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &num, &den), S_OK);
    // The ratio comes back as stored: 10000000/400000 is not reduced to 25/1.
    EXPECT_EQ(num, 10000000u);
    EXPECT_EQ(den, 400000u);
    EXPECT_EQ(MFGetAttributeSize(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, &num, &den), MF_E_ATTRIBUTENOTFOUND);
    // The helper returns its last argument when the item is missing.
    EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_INTERLACE_MODE, 5), 5u);

    // This store holds the frame size alone, while type also has a frame rate. Matching our items
    // or the smaller set therefore succeeds; matching all items or theirs fails on the frame rate.
    auto smaller = NewType();
    MFSetAttributeSize(smaller.Get(), MF_MT_FRAME_SIZE, 1920, 1080);
    bool equal = false;
    ASSERT_EQ(smaller->Compare(type.Get(), MF_ATTRIBUTES_MATCH_OUR_ITEMS, &equal), S_OK);
    EXPECT_TRUE(equal);
    smaller->Compare(type.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &equal);
    EXPECT_FALSE(equal);
    smaller->Compare(type.Get(), MF_ATTRIBUTES_MATCH_SMALLER, &equal);
    EXPECT_TRUE(equal);
    smaller->Compare(type.Get(), MF_ATTRIBUTES_MATCH_THEIR_ITEMS, &equal);
    EXPECT_FALSE(equal);
}

TEST(AttributesTest, MajorTypeAndCompression) {
    auto type = NewType();
    Guid major;
    EXPECT_EQ(type->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    ASSERT_EQ(type->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Audio);
    bool compressed = false;
    type->IsCompressedFormat(&compressed);
    // A type without the all-samples-independent attribute counts as compressed; setting it to 1
    // turns the answer around.
    EXPECT_TRUE(compressed);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    type->IsCompressedFormat(&compressed);
    EXPECT_FALSE(compressed);
    EXPECT_EQ(MFCreateMediaType(nullptr), E_POINTER);
}

}  // namespace
}  // namespace Rivulo::Platform::Media
