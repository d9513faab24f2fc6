// The promotion of the maker's other apps in the real rivulo window under the test's Xvfb: the
// navigation menu's more-apps entry (a real click) shows the popup with the apps of a loopback
// promotion server (the local option "PromotionServerAddress"), and the page's back request
// (Alt+Left) closes the popup first, leaving the list page where it was.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/tests/AppBinaryFixture.h"
#include "tests/support/ScriptedHttpServer.h"

namespace Rivulo::Testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The compact pane's more-apps glyph at the window's first size (1024 x 768).
constexpr int MoreAppsX = 20;
constexpr int MoreAppsY = 312;
const std::string kLight = "#F2F2F2";

std::string App(const std::string& name, const std::string& pfn, const std::string& rgb) {
    return "<Application Name='" + name + "' AppType='Tool' Publisher='Maker' PFN='" + pfn +
           "' AffiliateLink=''><Description>" + name + " keeps your things in order.</Description><Background r='" +
           rgb.substr(0, 2) + "' g='" + rgb.substr(2, 2) + "' b='" + rgb.substr(4, 2) +
           "'/><Rating value='4' max='5'/><SupportedPlatforms><WinPC/></SupportedPlatforms></Application>";
}

// The popup over the page: the first tile in Tessa's colour, the detail pane's wide tile in the
// selected app's (Orla).
bool Shown(const fs::path& shot) {
    return !shot.empty() && AppBinaryTest::PixelColour(shot, 225, 225) == "#C03020" &&
           AppBinaryTest::PixelColour(shot, 670, 270) == "#2060C0";
}
bool Plain(const fs::path& shot) {
    return !shot.empty() && AppBinaryTest::Colours(shot) >= 3 && AppBinaryTest::PixelColour(shot, 300, 760) == kLight;
}
fs::path ShootUntil(const std::string& name, const std::function<bool(const fs::path&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + AppWait(seconds(10));
    fs::path shot = AppBinaryTest::Shoot(name);
    while (!done(shot) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(150));
        shot = AppBinaryTest::Shoot(name);
    }
    return shot;
}

class AppPromotionTest : public AppBinaryTest {};

TEST_F(AppPromotionTest, TheMoreAppsEntryShowsTheMakersAppsAndBackClosesThePopupFirst) {
    ScriptedHttpServer server(dir->Path(), {});
    const std::string list = "<Apps>" + App("Tessa", "pellmark.tessa", "C03020") + App("Orla", "pellmark.orla", "2060C0") +
                             App("Mino", "pellmark.mino", "20A040") + "<SelectedApplication>Orla</SelectedApplication></Apps>";
    server.SetScript({{"/promotion2/PromoApps.xml",
                       nlohmann::json::array({{{"raw", "<PromoApps default='" + server.Url("/promotion2/list.xml") + "'/>"}}})},
                      {"/promotion2/list.xml", nlohmann::json::array({{{"raw", list}}})}});
    home->StoreLocal("PromotionServerAddress", server.Url(""));
    StoreRoaming("CurrentTheme", "SilverTheme");
    StoreRoaming("Background", 0);

    auto app = StartFirst({}, "frame: engine started with 0 entries");
    // The first start shows what's new over the page; Escape closes it.
    ShootUntil("promotion-whats-new", [](const fs::path& s) { return !s.empty() && AppBinaryTest::Colours(s) >= 3; });
    std::this_thread::sleep_for(milliseconds(450));
    ASSERT_TRUE(Keys("Escape"));
    const fs::path before = ShootUntil("promotion-list-before", Plain);
    ASSERT_TRUE(Plain(before)) << app->Output();
    EXPECT_TRUE(server.Requests("/promotion2/PromoApps.xml").empty());  // nothing before the user asks

    ASSERT_TRUE(Click(MoreAppsX, MoreAppsY));
    const fs::path shown = ShootUntil("promotion-shown", [&](const fs::path& s) {
        return Shown(s) && !server.Requests("/promotion2/list.xml").empty();
    });
    EXPECT_EQ(server.Requests("/promotion2/PromoApps.xml").size(), 1u) << app->Output();
    EXPECT_EQ(server.Requests("/promotion2/list.xml").size(), 1u);
    ASSERT_TRUE(Shown(shown)) << app->Output();
    EXPECT_GE(AppBinaryTest::Colours(shown), 8);

    // The page's back request goes to the popup first: it closes, the list page stays.
    ASSERT_TRUE(Keys("alt+Left"));
    const fs::path after = ShootUntil("promotion-after-back", [](const fs::path& s) { return Plain(s) && !Shown(s); });
    EXPECT_TRUE(Plain(after) && !Shown(after)) << app->Output();
    EXPECT_EQ(AppBinaryTest::PixelColour(after, 670, 270), kLight);
    EXPECT_FALSE(app->WaitExit(milliseconds(0)).has_value());
    ASSERT_TRUE(CloseAndAwaitClosing(*app));
}

}  // namespace
}  // namespace Rivulo::Testing
