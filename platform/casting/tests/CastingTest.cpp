/*
 * Checks that the desktop offers no casting source, then drives a picker over a fake source to see
 * its filter, device list and answers pass through.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/casting/Casting.h"

using namespace Rivulo::Platform::Casting;

namespace {

// Records what the picker asks for and shows, in place of any user interface.
class ListSource final : public ICastingDeviceSource {
public:
    std::vector<CastingDevice> Devices(bool supportsVideo) override {
        askedForVideo = supportsVideo;
        return {{"tv", "Living room"}};
    }
    std::unique_ptr<ICastingConnection> CreateCastingConnection(const CastingDevice&) override { return nullptr; }
    void ShowPicker(const std::vector<CastingDevice>& devices) override { shown = devices; }
    bool askedForVideo = false;
    std::vector<CastingDevice> shown;
};

TEST(Casting, TheDesktopHasNoSourceAndAPickerReportsTheAnswer) {
    EXPECT_EQ(SystemCastingSource(), nullptr);
    EXPECT_FALSE(IsCastingSupported(SystemCastingSource().get()));

    auto source = std::make_shared<ListSource>();
    EXPECT_TRUE(IsCastingSupported(source.get()));
    CastingDevicePicker picker(source);
    // The filter's default is false, so askedForVideo can become true only if Show passes this
    // value on.
    picker.Filter.SupportsVideo = true;
    std::vector<std::string> chosen;
    int dismissed = 0;
    picker.SetCastingDeviceSelected([&](const CastingDevice& d) { chosen.push_back(d.Id); });
    picker.SetCastingDevicePickerDismissed([&] { ++dismissed; });
    picker.Show();
    EXPECT_TRUE(source->askedForVideo);
    ASSERT_EQ(source->shown.size(), 1u);
    // ShowPicker merely stores the list, so the test gives the user's answer itself.
    picker.Select(source->shown[0]);
    picker.Dismiss();
    EXPECT_EQ(chosen, std::vector<std::string>{"tv"});
    EXPECT_EQ(dismissed, 1);
}

}  // namespace
