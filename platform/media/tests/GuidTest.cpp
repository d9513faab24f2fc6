/*
 * Checks how identifiers and result codes turn into text and back. Guid parsing is tested in both
 * directions and against malformed input, then the name lookups are tested for known values and
 * for the fallback when a value has no name.
 */
#include <gtest/gtest.h>

#include "platform/media/HResult.h"
#include "platform/media/MediaGuids.h"

namespace Rivulo::Platform::Media {
namespace {

TEST(GuidTest, ParsesAndPrintsBracedText) {
    // The constexpr makes the parse happen at compile time; Guid::Parse below covers text handled
    // at run time.
    constexpr Guid subtitle = MakeGuid("{E487EB08-6B26-4BE9-9DD3-993434D313FD}");
    EXPECT_EQ(subtitle.Data1, 0xE487EB08u);
    EXPECT_EQ(subtitle.Data2, 0x6B26);
    EXPECT_EQ(subtitle.Data3, 0x4BE9);
    EXPECT_EQ(subtitle.Data4[0], 0x9D);
    EXPECT_EQ(subtitle.Data4[7], 0xFD);
    EXPECT_EQ(subtitle.ToString(), "{E487EB08-6B26-4BE9-9DD3-993434D313FD}");
    // Braces are optional and lower-case digits are accepted, though printing gives braces and
    // capitals.
    EXPECT_EQ(Guid::Parse("e487eb08-6b26-4be9-9dd3-993434d313fd"), subtitle);
    // Among the rejected forms are one digit too few, a wrong separator and a letter outside the
    // hexadecimal range.
    for (const char* bad : {"", "{E487EB08-6B26-4BE9-9DD3-993434D313F}", "E487EB08x6B26-4BE9-9DD3-993434D313FD",
                            "{G487EB08-6B26-4BE9-9DD3-993434D313FD}"}) {
        EXPECT_FALSE(Guid::Parse(bad).has_value()) << bad;
    }
}

TEST(GuidTest, KnownNamesAndPublishedSubtitleTypes) {
    EXPECT_EQ(MFMediaType_Subtitle.ToString(), "{E487EB08-6B26-4BE9-9DD3-993434D313FD}");
    EXPECT_EQ(MFSubtitleFormat_UTF8.ToString(), "{87C0B230-03A8-4FDF-8010-B27A5848200D}");
    EXPECT_EQ(GuidName(MF_MT_FRAME_SIZE), "MF_MT_FRAME_SIZE");
    EXPECT_EQ(GuidName(MFVideoFormat_H264), "MFVideoFormat_H264");
    EXPECT_EQ(GuidName(MFAudioFormat_Dolby_AC3), "MFAudioFormat_Dolby_AC3");
    Guid unknown = MakeGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(KnownGuidName(unknown), nullptr);
    EXPECT_EQ(GuidName(unknown), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_NE(MFVideoFormat_RGB32, MFVideoFormat_ARGB32);
}

TEST(GuidTest, ResultCodes) {
    EXPECT_TRUE(FAILED(MF_E_SHUTDOWN));
    // S_FALSE is not S_OK but still counts as success, so results should be tested with the
    // macros.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_NE(E_FAIL, MF_E_SHUTDOWN);
    EXPECT_EQ(HResultName(MF_E_SHUTDOWN), "MF_E_SHUTDOWN");
    EXPECT_EQ(HResultName(E_POINTER), "E_POINTER");
    // A code without a name prints as eight hexadecimal digits.
    EXPECT_EQ(HResultName(static_cast<HRESULT>(0x80FF0001u)), "HRESULT 0x80FF0001");
}

}  // namespace
}  // namespace Rivulo::Platform::Media
