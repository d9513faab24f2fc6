/*
 * Builds and clears the surroundings of each promotion test and connects a manager to the real
 * control and view model. SetUp installs the recorders process-wide and loads the window, and
 * TearDown undoes this in an order that keeps the settings folder until the window is gone.
 */
#include "ads/promotion/ui/tests/PromotionTestSupport.h"

#include <QtQml/QQmlExtensionPlugin>

#include <cstdlib>

// Static QML plugins have to be named like this, or the linker may drop them and the engine cannot
// import the modules.
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(AppPromotion_UWPPlugin)

namespace AppPromotion::UWP::Testing {

namespace {
// Returns the settable address as the index URL, so each test can choose its own.
class TestManager final : public AppsPromotionManagerBase {
public:
    using AppsPromotionManagerBase::AppsPromotionManagerBase;

protected:
    QString GetPromoApplicationsXmlUrl() override { return PromoApplicationsXmlUrl(); }
};
}  // namespace

void PromotionTest::SetUp() {
    QuickTest::SetUp();
    home_ = std::make_unique<Rivulo::Testing::TempDir>("promotion-test");
    setenv("RIVULO_HOME", home_->Path().c_str(), 1);
    launcher_ = std::make_shared<RecordingLauncher>();
    presenter_ = std::make_shared<RecordingPresenter>();
    held_ = std::make_shared<HeldHttp>();
    Orvel::UI::UITools::SetUriLauncher(launcher_);
    Orvel::UI::UITools::SetMessageDialogPresenter(presenter_);
    Load("import QtQuick\nimport QtQuick.Window\nWindow { width: 900; height: 640; visible: true; Item { objectName: \"Root\"; anchors.fill: parent } }");
}

void PromotionTest::TearDown() {
    Orvel::UI::UITools::SetUriLauncher(nullptr);
    Orvel::UI::UITools::SetMessageDialogPresenter(nullptr);
    QuickTest::TearDown();
    unsetenv("RIVULO_HOME");
    home_.reset();
}

std::unique_ptr<AppsPromotionManagerBase> PromotionTest::MakeManager(
    std::shared_ptr<Orvel::UniversalBanner::UWP::IHttpGet> http, const QString& indexUrl) {
    auto manager = std::make_unique<TestManager>([]() -> IPromotionView* { return CreatePromotionDetailControl(); },
                                                 [] { return std::make_unique<PromotionDetailViewModel>(); },
                                                 std::move(http));
    manager->SetPromoApplicationsXmlUrl(indexUrl);
    return manager;
}

PromotionDetailControl* PromotionTest::OpenControl() {
    // Tests may ask without a window. Otherwise the search covers the whole item tree, and a null
    // after Close and Pump shows that the control was really deleted.
    if (window_ == nullptr) {
        return nullptr;
    }
    return window_->contentItem()->findChild<PromotionDetailControl*>();
}

}  // namespace AppPromotion::UWP::Testing
