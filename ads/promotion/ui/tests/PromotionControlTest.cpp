/*
 * Exercises promotion items, their tile colours and the popup control, partly on bare view models
 * and partly on the control in the fixture's window. Items are parsed from XML by a
 * PromotionDetailViewModel, and their commands reach the fixture's recording launcher. Results
 * arrive through the event loop, so a test calls Pump after an action and before it looks. One
 * test goes through a manager and answers its HTTP requests in order, while the last one clicks
 * tiles with a real mouse event.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStyleHints>

#include "ads/banners/BannerList.h"
#include "ads/promotion/ui/tests/PromotionTestSupport.h"

namespace {

using namespace AppPromotion::UWP;
using AppPromotion::UWP::Testing::AppXml;
using AppPromotion::UWP::Testing::PromotionTest;
using Orvel::UniversalBanner::Base::LoadXmlDocument;

class PromotionControlTest : public PromotionTest {
protected:
    // The parsed document is local to this call, so the item returned has to stand on its own
    // without the XML.
    std::shared_ptr<IPromotionItem> Item(PromotionDetailViewModel& vm, const std::string& xml) {
        auto document = LoadXmlDocument(xml);
        return vm.CreationPromotionItem(document->document_element());
    }
};

TEST_F(PromotionControlTest, ItemsOpenTheStoreOrAWebLinkOnlyAndSelectionMovesTheFlag) {
    PromotionDetailViewModel vm;
    // Scale and URL format are set before the item is made. The name fills {0} and the scale {1},
    // so "Some App" at 150 gives Some%20App/SmallLogo.scale-150.png, with the space
    // percent-encoded.
    vm.DisplayScale = 150;
    vm.SetApplicationSmallLogoUrlFormat("http://127.0.0.1:9/promotion2/images/{0}/SmallLogo.scale-{1}.png");
    auto one = Item(vm, AppXml("Some App", "maker.one"));
    ASSERT_NE(one, nullptr);
    auto* item = dynamic_cast<AppDetailItem*>(one.get());
    EXPECT_EQ(item->SmallLogoImageUri().toString(QUrl::FullyEncoded), "http://127.0.0.1:9/promotion2/images/Some%20App/SmallLogo.scale-150.png");
    EXPECT_EQ(item->AppTitle(), "Our applications");
    std::vector<QString> viewed;
    one->ViewedInStore.Add([&](auto&, const ApplicationItemEventArgs& e) { viewed.push_back(e.AppName); });
    // AppXml leaves AffiliateLink empty, so the command falls back to the store page built from
    // the PFN.
    item->ViewInStoreCommand()->Execute();
    Pump();
    EXPECT_EQ(launcher_->launched, (std::vector<std::string>{"ms-windows-store:PDP?PFN=maker.one"}));
    EXPECT_EQ(viewed, (std::vector<QString>{"Some App"}));

    // A link that is not a web address is dropped entirely. Although a PFN is present there is no
    // fallback to the store page and no ViewedInStore, so both counts stay at 1.
    auto bad = Item(vm, "<Application Name='Bad' AppType='t' Publisher='p' PFN='x' AffiliateLink='javascript:alert(1)'>"
                        "<Description/><Background r='1' g='2' b='3'/><Rating value='1' max='5'/></Application>");
    bad->ViewedInStore.Add([&](auto&, const ApplicationItemEventArgs& e) { viewed.push_back(e.AppName); });
    dynamic_cast<AppDetailItem*>(bad.get())->ViewInStoreCommand()->Execute();
    Pump();
    EXPECT_EQ(launcher_->launched.size(), 1u);
    EXPECT_EQ(viewed.size(), 1u);

    vm.SetApplications({one, bad});
    std::vector<std::string> order;
    auto* badItem = dynamic_cast<AppDetailItem*>(bad.get());
    // Both handlers are connected before the first selection and write to one list, which pins the
    // order: the old item is switched off before the new one is switched on.
    QObject::connect(item, &AppDetailItem::isSelectedChanged, [&] { order.push_back(item->IsSelected() ? "one on" : "one off"); });
    QObject::connect(badItem, &AppDetailItem::isSelectedChanged, [&] { order.push_back(badItem->IsSelected() ? "bad on" : "bad off"); });
    vm.SetSelectedItem(one.get());
    vm.SetSelectedItem(bad.get());
    EXPECT_EQ(order, (std::vector<std::string>{"one on", "one off", "bad on"}));
}

TEST_F(PromotionControlTest, TileColoursFollowTheModeAndTheTheme) {
    // The narrow flag is static and outlives a test, so it is set here before use and put back to
    // false afterwards.
    NavigateItemBrushHelper::SetIsNarrow(false);
    const QColor normal(Qt::black), selected(Qt::white);
    // In wide mode a selected tile takes the selected colour, but an invalid QColor means none was
    // given and the normal colour stays. In narrow mode the normal colour is used even for a
    // selected tile.
    EXPECT_EQ(NavigateItemBrushHelper::ForegroundBrush(normal, selected, true), selected);
    EXPECT_EQ(NavigateItemBrushHelper::ForegroundBrush(normal, selected, false), normal);
    EXPECT_EQ(NavigateItemBrushHelper::ForegroundBrush(normal, QColor(), true), normal);
    NavigateItemBrushHelper::SetIsNarrow(true);
    EXPECT_EQ(NavigateItemBrushHelper::ForegroundBrush(normal, selected, true), normal);
    NavigateItemBrushHelper::SetIsNarrow(false);
    EXPECT_EQ(BoolToTypography::Convert(true), QFont::SmallCaps);
}

TEST_F(PromotionControlTest, TheThemeOfAShownPopupAndBackWithoutAutoClose) {
    auto manager = MakeManager(held_);
    PromotionDetailTheme theme;
    theme.SelectionColor = QColor(200, 0, 0);
    theme.SelectBackgroundColor = QColor();  // none: the selection colour
    ShowPromotionOptions options;
    options.UserInitiated = true;
    options.AutoClose = false;
    options.ViewData = QVariant::fromValue(theme);
    auto task = manager->ShowPromotionControlAsync(options);
    Pump();
    // Request 0 is the index and request 1 the list it names. The list is requested only once the
    // index answer has been processed, so without the Pump in between Answer(1) would find no
    // request and at() would throw.
    held_->Answer(0, "<PromoApps default='http://127.0.0.1:9/list.xml'/>");
    Pump();
    held_->Answer(1, "<Apps>" + AppXml("One", "maker.one") + AppXml("Two", "maker.two") + "</Apps>");
    Pump();
    ASSERT_TRUE(task.IsCompleted());
    PromotionDetailControl* control = OpenControl();
    ASSERT_NE(control, nullptr);
    auto* helper = control->findChild<ItemHelper*>("ItemHelper");
    ASSERT_NE(helper, nullptr);
    // The theme left the background unset, so the helper holds the selection colour 200, 0, 0
    // instead.
    EXPECT_EQ(helper->SelectBackgroundColor, QColor(200, 0, 0));

    // Without autoClose the back request in the list is not taken and the popup stays.
    Orvel::UI::UWP::Controls::BackRequestedEventArgs back;
    manager->OnBackRequested(nullptr, back);
    EXPECT_FALSE(back.Handled);
    EXPECT_TRUE(control->IsOpen());
    // The refused back request left the popup open, so it is closed by hand. Pump then runs the
    // deferred deletion while the manager still exists.
    control->Close();
    Pump();
}

TEST_F(PromotionControlTest, ATapSelectsOnlyWhenSomeoneListens) {
    PromotionDetailViewModel vm;
    auto doc = LoadXmlDocument("<Apps>" + AppXml("One", "maker.one") + AppXml("Two", "maker.two") + "</Apps>");
    std::vector<std::shared_ptr<IPromotionItem>> items;
    for (const auto& e : Orvel::UniversalBanner::Base::Descendants(doc->document_element(), "Application")) {
        items.push_back(vm.CreationPromotionItem(e));
    }
    vm.SetApplications(items);
    // No manager is involved here, so the test owns the control and deletes it at the end, before
    // the view model it points to goes out of scope.
    PromotionDetailControl* control = CreatePromotionDetailControl();
    ASSERT_NE(control, nullptr);
    control->SetViewModel(&vm);
    control->Show(true, true);
    QQuickItem* tile = nullptr;
    // Tile numbers start at 0, so navigate:1 is "Two". The tiles appear some time after Show,
    // hence the wait of up to 3 seconds for one that exists and is visible.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (tile = FindItem(control, "navigate:1")) != nullptr && tile->isVisible(); }, 3000));
    const QPoint at = tile->mapToScene(QPointF(20, 20)).toPoint();
    QTest::mouseClick(window_, Qt::LeftButton, {}, at);
    Pump();
    // Nobody has subscribed to ApplicationSelected yet, so the click leaves the selection empty.
    EXPECT_EQ(vm.SelectedItem(), nullptr);
    // Waiting longer than the double-click interval keeps the next click from being joined to this
    // one.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    std::vector<QString> selected;
    control->ApplicationSelected.Add([&](auto&, const ApplicationItemEventArgs& e) { selected.push_back(e.AppName); });
    QTest::mouseClick(window_, Qt::LeftButton, {}, FindItem(control, "navigate:0")->mapToScene(QPointF(20, 20)).toPoint());
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);  // two taps, not a double click
    QQuickItem* two = FindItem(control, "navigate:1");
    QTest::mouseClick(window_, Qt::LeftButton, {}, two->mapToScene(QPointF(20, 20)).toPoint());
    Pump();
    ASSERT_NE(vm.SelectedItem(), nullptr);
    EXPECT_EQ(vm.SelectedItem()->Name(), "Two");
    EXPECT_EQ(selected.back(), "Two");
    EXPECT_TRUE(dynamic_cast<AppDetailItem*>(vm.SelectedItem())->IsSelected());
    control->Close();
    Pump();
    delete control;
}

}  // namespace
