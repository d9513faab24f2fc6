/*
 * Loads a QML window holding one of each web banner control and checks that every one is found as
 * its C++ type and that properties set in QML arrive there.
 */
#include <gtest/gtest.h>

#include <QtQml/QQmlExtensionPlugin>

#include "ads/webads/ui/FullScreenBannerHost.h"
#include "ads/webads/ui/LifeStreetBanners.h"
#include "ads/webads/ui/VazErozaveAdBanner.h"
#include "tests/support/QuickTestSupport.h"

// The plugin is linked statically, and without this reference the QML import of
// Jorn.UI.UWP.Controls would not find its types.
Q_IMPORT_QML_PLUGIN(Jorn_UI_UWP_ControlsPlugin)

namespace {

using namespace Jorn::UI::UWP::Controls;

class QmlTypesTest : public Orvel::UI::Testing::QuickTest {};

// The controls under their QML names; without a web view factory they load nothing and fail nothing.
TEST_F(QmlTypesTest, TheControlsHaveDistinctQmlNames) {
    // Later lookups need the loaded window, so a QML error has to end the test here.
    ASSERT_NE(Load(R"(
import QtQuick
import Jorn.UI.UWP.Controls
Window {
    width: 400; height: 300
    HtmlBanner { objectName: "html"; width: 320; height: 50; source: "http://127.0.0.1:1/a.html" }
    LifeStreetBanner { objectName: "lifeStreet"; width: 728; height: 90; appID: "a"; adKey: "k"; slotName: "s" }
    VastBanner { objectName: "vast"; vastBannerSourceSize: Qt.size(640, 360) }
    VazErozaveAdBanner { objectName: "vaz"; makerDomain: "maker.example" }
    FullScreenBannerHost { objectName: "host" }
}
)"), nullptr);
    auto* html = Find<HtmlBanner::HtmlBanner>("html");
    auto* lifeStreet = Find<LifeStreetMedia::Banner>("lifeStreet");
    auto* vaz = Find<VazErozaveAd::Banner>("vaz");
    ASSERT_TRUE(html && lifeStreet && Find<LifeStreetMedia::VastBanner>("vast") && vaz);
    ASSERT_NE(Find<HtmlBanner::FullScreenBannerHost>("host"), nullptr);
    EXPECT_TRUE(html->IsReady());
    // No view was made, so there is no container, yet the control counts as ready.
    EXPECT_EQ(html->BannerContainer(), nullptr);
    EXPECT_EQ(lifeStreet->AppID(), "a");
    EXPECT_EQ(lifeStreet->SuccessStateName(), "Done");
    EXPECT_EQ(vaz->MakerDomain(), "maker.example");
}

}  // namespace
