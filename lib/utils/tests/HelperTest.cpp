/*
 * Checks how the device family text is turned into a DeviceFamilyType and into the answers of
 * IsMobile, IsXBox and IsDesktop. Tests replace the text through SetDeviceFamilySource, whose
 * setting is shared by the whole process. An empty source brings back the system's own text.
 */
#include <gtest/gtest.h>

#include "lib/utils/uwp/Helper.h"

using Orvel::Utils::UWP::DeviceFamilyType;
using Orvel::Utils::UWP::Helper;

namespace {

class HelperTest : public ::testing::Test {
protected:
    // Without this reset a replaced source would stay in force for the next test, and one that
    // captures locals by reference would outlive them.
    void TearDown() override { Helper::SetDeviceFamilySource({}); }
};

}  // namespace

TEST_F(HelperTest, ThisSystemIsADesktop) {
    EXPECT_EQ(Helper::SystemDeviceFamily(), "Windows.Desktop");
    EXPECT_EQ(Helper::GetDeviceFormFactorType(), DeviceFamilyType::Desktop);
    EXPECT_TRUE(Helper::IsDesktop());
    EXPECT_FALSE(Helper::IsMobile());
    EXPECT_FALSE(Helper::IsXBox());
}

TEST_F(HelperTest, DeviceFamilyTable) {
    // The match is exact: other letter case, a trailing space, an empty text and an absent one all
    // give Unknown.
    const std::vector<std::pair<std::optional<std::string>, DeviceFamilyType>> cases = {
        {std::nullopt, DeviceFamilyType::Unknown},
        {"Windows.Mobile", DeviceFamilyType::Mobile},
        {"Windows.Desktop", DeviceFamilyType::Desktop},
        {"Windows.Xbox", DeviceFamilyType::XBox},
        {"Windows.Universal", DeviceFamilyType::IoT},
        {"Windows.Team", DeviceFamilyType::SurfaceHub},
        {"Windows.Holographic", DeviceFamilyType::Holographic},
        {"windows.mobile", DeviceFamilyType::Unknown},
        {"Windows.Mobile ", DeviceFamilyType::Unknown},
        {"Windows.XBox", DeviceFamilyType::Unknown},
        {"", DeviceFamilyType::Unknown},
    };
    for (const auto& [text, expected] : cases) {
        // The init capture gives the source its own copy of the text; before C++20 a structured
        // binding cannot be captured by its plain name.
        Helper::SetDeviceFamilySource([text = text] { return text; });
        EXPECT_EQ(Helper::GetDeviceFormFactorType(), expected) << text.value_or("(none)");
        EXPECT_EQ(Helper::IsMobile(), expected == DeviceFamilyType::Mobile);
        EXPECT_EQ(Helper::IsXBox(), expected == DeviceFamilyType::XBox);
        EXPECT_EQ(Helper::IsDesktop(), expected == DeviceFamilyType::Desktop);
    }
}

TEST_F(HelperTest, TextIsReadAtEveryCall) {
    int calls = 0;
    Helper::SetDeviceFamilySource([&]() -> std::optional<std::string> {
        return ++calls == 1 ? "Windows.Xbox" : "Windows.Mobile";
    });
    EXPECT_TRUE(Helper::IsXBox());
    EXPECT_TRUE(Helper::IsMobile());
    // One read for each question: nothing is cached, so the second call already sees the new text.
    EXPECT_EQ(calls, 2);
    Helper::SetDeviceFamilySource({});
    EXPECT_TRUE(Helper::IsDesktop());
}

TEST_F(HelperTest, FlagValues) {
    EXPECT_EQ(static_cast<uint32_t>(DeviceFamilyType::All), 127u);
    auto phoneOrXbox = DeviceFamilyType::Mobile | DeviceFamilyType::XBox;
    // Mobile is 4 and XBox is 32, together 36. Taking XBox out of All leaves 127 - 32 = 95.
    EXPECT_EQ(static_cast<uint32_t>(phoneOrXbox), 36u);
    EXPECT_EQ(phoneOrXbox & DeviceFamilyType::XBox, DeviceFamilyType::XBox);
    EXPECT_EQ(phoneOrXbox & DeviceFamilyType::Desktop, DeviceFamilyType::None);
    EXPECT_EQ(static_cast<uint32_t>(DeviceFamilyType::All & ~DeviceFamilyType::XBox), 95u);
}
