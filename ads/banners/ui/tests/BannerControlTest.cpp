/*
 * Drives a real EasyBannerControl in an offscreen window, with faked HTTP answers and a factory
 * that makes plain items. Control() prepares the list, size, view model and handlers but leaves
 * the control without a parent; Load() then parents it to the host item, which starts the
 * download, and Unload() takes it out again. Banners arrive through the event loop, so the tests
 * wait with Shown() or WaitFor() before they look. Removal and stopping are checked at once,
 * without a wait, and so must happen synchronously.
 */
#include <gtest/gtest.h>

#include "ads/banners/ui/tests/BannerUiTestSupport.h"

namespace Orvel::UniversalBanner::Testing {
namespace {

// The type matters only for what the control reports, since ItemBannerFactory makes the same plain
// banner for any type.
std::string OneEntry(const std::string& resource, const std::string& type = "HtmlBanner") {
    return "<Banners><Banner type=\"" + type + "\" share=\"1\" max_refresh_count=\"5\"><AdditionalInfo>" + resource +
           "</AdditionalInfo></Banner></Banners>";
}

class BannerControlTest : public BannerUiTest {
protected:
    // Handlers are added before the control gets its parent, so failures raised while it loads are
    // recorded. One answer is queued, which is enough for a single list download.
    EasyBannerControl* Control(const std::string& list = OneEntry(R"(<Resource width="320" height="50" scale_x="2" scale_y="2"/>)")) {
        http->answers = {FakeHttp::Ok(list)};
        Window();
        auto* control = MakeControl<EasyBannerControl>("EasyBannerControl");
        control->SetBannerFactory(factory);
        control->setSize(QSizeF(700, 100));
        control->SetPolicyUrl("http://127.0.0.1:9/rivulo/Banner/BannersW10_v3.xml");
        control->SetDataContext(&viewModel);
        control->ErrorHandler.Add(reports.OnError());
        control->AnalyticsHandler.Add(reports.OnEvent());
        return control;
    }
    // The manager is tested first because it is null until the control has loaded with a valid
    // view model and while active.
    bool Shown(BannerControlBase* control) {
        return WaitFor([&] { return control->Manager() && control->Manager()->CurrentBanner(); });
    }
    void Load(QQuickItem* control) { control->setParentItem(host_); }
    void Unload(QQuickItem* control) { control->setParentItem(nullptr); }

    std::shared_ptr<ItemBannerFactory> factory = std::make_shared<ItemBannerFactory>();
    FakeAdsViewModel viewModel;
};

TEST_F(BannerControlTest, AScaledBannerIsHeldAtItsSizeAndDrawnScaled) {
    auto* control = Control();
    Load(control);
    ASSERT_TRUE(Shown(control));
    QQuickItem* holder = control->Part("BannerHolder");
    QQuickItem* grid = control->Part("BannerGrid");
    QQuickItem* close = control->CloseGridElement();
    ASSERT_TRUE(holder && grid && close);
    EXPECT_EQ(holder->size(), QSizeF(320, 50));
    // The holder keeps its own 320x50 and only its drawing is scaled: its far corner (320, 50)
    // lands at (640, 100) in the grid, which fits the control's 700x100.
    EXPECT_EQ(holder->mapToItem(grid, QPointF(320, 50)), QPointF(640, 100));
    EXPECT_EQ(grid->size(), QSizeF(640, 100));
    EXPECT_EQ(control->ScaleX(), 2.0);
    EXPECT_TRUE(close->isVisible());
    EXPECT_EQ(holder->childItems().size(), 1);
    EXPECT_EQ(reports.Events, (std::vector<std::pair<std::string, std::string>>{{"TryLoad", "HtmlBanner"}}));

    control->setEnabled(false);  // banner removed, manager stopped
    EXPECT_FALSE(control->Manager()->CurrentBanner());
    EXPECT_FALSE(control->Manager()->IsRunning);
    // With the banner gone the scale is back to 1, so the same corner now maps to itself.
    EXPECT_EQ(holder->mapToItem(grid, QPointF(320, 50)), QPointF(320, 50));
    EXPECT_EQ(control->ScaleX(), 1.0);
    EXPECT_FALSE(close->isVisible());
    EXPECT_TRUE(holder->childItems().isEmpty());
}

TEST_F(BannerControlTest, FocusFollowsIsAllowFocus) {
    auto* control = Control();
    control->SetIsAllowFocus(false);
    Load(control);
    ASSERT_TRUE(Shown(control));
    QQuickItem* closeButton = control->Part("CloseButton");
    ASSERT_TRUE(closeButton);
    EXPECT_FALSE(closeButton->activeFocusOnTab());
    // The banner's item is the holder's single child, so the flag has to reach the hosted item as
    // well as the close button.
    QQuickItem* banner = control->Part("BannerHolder")->childItems().at(0);
    EXPECT_FALSE(banner->activeFocusOnTab());
    control->SetIsAllowFocus(true);
    EXPECT_TRUE(closeButton->activeFocusOnTab());
    EXPECT_TRUE(banner->activeFocusOnTab());
}

TEST_F(BannerControlTest, ClicksReachTheHostOnlyWhenTheBannerDoesNotOpenLinks) {
    auto* control = Control();
    std::vector<std::string> clicked;
    control->BannerClicked.Add([&](BannerControlBase&, const BannerClickedArgs& e) { clicked.push_back(e.Link.value_or("")); });
    Load(control);
    ASSERT_TRUE(Shown(control));
    // The factory keeps weak pointers, so lock() is what holds the banner alive here while its
    // click makes the manager replace it.
    auto banner = factory->made.back().lock();
    EXPECT_TRUE(banner->IsAutoOpenEnable());
    banner->Click(BannerClickedArgs("http://127.0.0.1/a", BannerClickedArgs::Target::Web));
    EXPECT_TRUE(clicked.empty());
    // A click rotates; the next banner takes the flag as it is then.
    ASSERT_TRUE(WaitFor([&] { return factory->made.size() == 2 && control->Manager()->CurrentBanner(); }));
    control->SetIsAutoLinkOpenEnabled(false);
    // This second banner was made while opening was still on, so its click to /b is not passed to
    // the host either. Of the three clicks only /c, from the banner made after the change, ends up
    // in the list.
    factory->made.back().lock()->Click(BannerClickedArgs("http://127.0.0.1/b", BannerClickedArgs::Target::Web));
    ASSERT_TRUE(WaitFor([&] { return factory->made.size() == 3 && control->Manager()->CurrentBanner(); }));
    auto third = factory->made.back().lock();
    EXPECT_FALSE(third->IsAutoOpenEnable());
    third->Click(BannerClickedArgs("http://127.0.0.1/c", BannerClickedArgs::Target::Store));
    EXPECT_EQ(clicked, (std::vector<std::string>{"http://127.0.0.1/c"}));
}

// A handler added after the manager exists misses the manager's errors, even one raised later,
// while it still hears what the control itself reports.
TEST_F(BannerControlTest, LateHandlersHearOnlyTheControlsOwnFailures) {
    auto* control = Control("<Banners><Banner>");  // not XML
    Reports late;
    Load(control);
    ASSERT_TRUE(WaitFor([&] { return !reports.Errors.empty(); }));
    control->ErrorHandler.Add(late.OnError());
    control->Manager()->Load("http://127.0.0.1:9/other.xml", true);
    ASSERT_TRUE(WaitFor([&] { return reports.Errors.size() >= 2; }));
    EXPECT_TRUE(late.Errors.empty());
    // A data context that is no view model fails the control's own loaded step.
    Unload(control);
    QObject plain;
    control->SetDataContext(&plain);
    Load(control);
    EXPECT_EQ(late.Errors, (std::vector<std::string>{"The banner control's data context is no IAdsViewModel"}));
}

// The data context is checked during the load itself, so the error is there without waiting, and
// neither a manager nor a request is made.
TEST_F(BannerControlTest, WithoutAViewModelThereIsOneErrorAndNoBanner) {
    auto* control = Control();
    control->SetDataContext(nullptr);
    Load(control);
    EXPECT_EQ(reports.Errors, (std::vector<std::string>{"The banner control's data context is no IAdsViewModel"}));
    EXPECT_EQ(control->Manager(), nullptr);
    EXPECT_TRUE(http->calls.empty());
}

TEST_F(BannerControlTest, Lifecycle) {
    // Loaded while inactive: no manager, and switching on does nothing until loaded again.
    auto* control = Control();
    control->SetActive(false);
    Load(control);
    EXPECT_EQ(control->Manager(), nullptr);
    control->SetActive(true);
    // The manager is created in the load step alone; a change of the active flag acts on an
    // existing manager and does not make up for a load that came while inactive.
    viewModel.RaiseActiveChanged();
    EXPECT_EQ(control->Manager(), nullptr);
    Unload(control);
    Load(control);
    ASSERT_TRUE(Shown(control));
    EXPECT_EQ(http->calls.size(), 1u);

    // Switched off: banner removed, manager stopped; on again: list load from the fresh copy.
    control->SetActive(false);
    viewModel.RaiseActiveChanged();
    EXPECT_FALSE(control->Manager()->CurrentBanner());
    EXPECT_FALSE(control->Manager()->IsRunning);
    control->SetActive(true);
    viewModel.RaiseActiveChanged();
    ASSERT_TRUE(Shown(control));
    // Still one call: switching on again reads the list from the stored copy instead of
    // downloading it a second time.
    EXPECT_EQ(http->calls.size(), 1u);

    // Disabled: removed and stopped; enabled: loads again.
    control->setEnabled(false);
    EXPECT_FALSE(control->Manager()->CurrentBanner());
    control->setEnabled(true);
    ASSERT_TRUE(Shown(control));

    // Unloaded: paused; the same manager serves the next load.
    BannerManager* manager = control->Manager();
    Unload(control);
    EXPECT_FALSE(manager->IsRunning);
    EXPECT_FALSE(manager->CurrentBanner());
    viewModel.RaiseActiveChanged();  // no longer heard
    EXPECT_FALSE(manager->IsRunning);
    Load(control);
    ASSERT_TRUE(Shown(control));
    EXPECT_EQ(control->Manager(), manager);
    EXPECT_TRUE(reports.Errors.empty());
}

TEST_F(BannerControlTest, SizeChangesReachTheManagerOncePerPolish) {
    auto* control = Control(OneEntry(R"(<Resource width="320" height="50"/>)"));
    control->setSize(QSizeF(100, 40));  // too small: nothing fits
    Load(control);
    // Waiting for the list to finish makes the missing banner a result of the 100x40 size and not
    // of a download still under way.
    ASSERT_TRUE(WaitFor([&] { return control->Manager() && !control->Manager()->IsListLoading(); }));
    EXPECT_FALSE(control->Manager()->CurrentBanner());
    control->setSize(QSizeF(200, 40));
    // Both sizes are set before the event loop runs, so the manager gets just the last one,
    // 500x80, and one banner is made for it.
    control->setSize(QSizeF(500, 80));
    ASSERT_TRUE(Shown(control));
    EXPECT_EQ(control->Manager()->BannerSize(), (Size{500, 80}));
    EXPECT_EQ(factory->made.size(), 1u);
}

TEST_F(BannerControlTest, DestroyingTheControlMidDownloadIsQuiet) {
    auto* control = Control();
    http->answers.clear();  // every request is held
    Load(control);
    ASSERT_TRUE(WaitFor([&] { return http->calls.size() == 1; }));
    // The control is taken off the fixture's list first, because TearDown deletes whatever is
    // still on it and would delete this one twice.
    owned_.erase(std::find(owned_.begin(), owned_.end(), control));
    delete control;
    EXPECT_TRUE(http->calls[0]->Token.IsCancellationRequested());
    // Work posted by the cancelled download runs here, after the control is gone; it must neither
    // touch the control nor report an error.
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports.Errors.empty());
}

}  // namespace
}  // namespace Orvel::UniversalBanner::Testing
