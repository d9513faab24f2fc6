/*
 * Checks how text is shrunk to fit its box and how a notification is closed. The sizing rule is
 * first tested alone with a fake measuring function, then through TextBlockScaler items in a
 * loaded window, where the font size is polled until it settles. The notification test clicks the
 * real close button and follows the request from the TryClose handlers, which can refuse, to the
 * removal from the panel and the Closed event.
 */
#include <QQuickItem>
#include <QSignalSpy>

#include <vector>

#include "lib/ui/controls/NotificationControl.h"
#include "lib/ui/controls/TemplatedControl.h"
#include "lib/ui/controls/TextBlockScaler.h"
#include "lib/utils/ui/ResourceLoader.h"
#include "tests/support/QuickTestSupport.h"

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

TEST(TextBlockScalerRuleTest, SizesFromTheMaximumUntilOneFits) {
    // Both dimensions must be strictly smaller than the box: the first case fails on width alone,
    // the second on height alone.
    EXPECT_FALSE(IsFit({100, 10}, {100, 50}));  // equal width does not fit
    EXPECT_FALSE(IsFit({50, 50}, {100, 50}));
    EXPECT_TRUE(IsFit({99.5, 49.5}, {100, 50}));

    std::vector<double> tried;
    // Builds a fake text that measures 10x10, which fits the 100x100 box, below the given font
    // size and 1000x1000 from that size on. Each size asked for is recorded in tried, so the tests
    // can count the steps.
    auto measure = [&](double fitsBelow) {
        return [&tried, fitsBelow](double size) {
            tried.push_back(size);
            return size < fitsBelow ? QSizeF(10, 10) : QSizeF(1000, 1000);
        };
    };
    EXPECT_EQ(ScaleFont(48, 10, {100, 100}, measure(100)), 48.0);  // fits at once
    EXPECT_EQ(tried, std::vector<double>{48});
    tried.clear();
    // The search goes down by one: 48, 47, 46 and 45 are too large, since 45 is not below 45, and
    // 44 fits. That makes five measurements.
    EXPECT_EQ(ScaleFont(48, 10, {100, 100}, measure(45)), 44.0);
    EXPECT_EQ(tried.size(), 5u);
    tried.clear();
    EXPECT_EQ(ScaleFont(48, 10, {100, 100}, measure(0)), 11.0);  // nothing fits: the last above the minimum
    // 48 down to 11 is 38 sizes; the minimum, 10, is not measured.
    EXPECT_EQ(tried.size(), 38u);
    tried.clear();
    // With the maximum equal to the minimum there is no size to try, so the result is empty and
    // the measuring function is not called.
    EXPECT_EQ(ScaleFont(10, 10, {100, 100}, measure(100)), std::nullopt);  // untouched
    EXPECT_TRUE(tried.empty());
}

class TextBlockScalerTest : public QuickTest {};

TEST_F(TextBlockScalerTest, AWrappingTextShrinksToFitAndANonWrappingOneStays) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        Window {
            width: 400; height: 300
            Column {
                TextBlockScaler {
                    objectName: "scaler"
                    width: 200; height: 60
                    Text { objectName: "text"; wrapMode: Text.Wrap; text: "Short" }
                }
                TextBlockScaler {
                    objectName: "nested"
                    width: 200; height: 60
                    Item {
                        Text { objectName: "plain"; text: "Never scaled"; font.pixelSize: 30 }
                        Text { objectName: "marked"; TextBlockScaler.isScalable: true; wrapMode: Text.Wrap;
                               lineHeightMode: Text.FixedHeight; text: "A long text that needs several lines to be shown" }
                    }
                }
                TextBlockScaler {
                    objectName: "direct"
                    width: 200; height: 60
                    Text { objectName: "nowrap"; text: "No wrap"; font.pixelSize: 30 }
                }
            }
        })"),
              nullptr);
    auto* text = Find<QQuickItem>("text");
    // Reads the font through the item's property, so the test needs no text item class.
    auto pixelSize = [](QQuickItem* item) { return item->property("font").value<QFont>().pixelSize(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return pixelSize(text) == 48; }, 2000));  // "Short" fits at 48

    text->setProperty("text", "A text much too long to stand in two lines at forty-eight pixels");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pixelSize(text) < 48; }, 2000));
    // Same strict rule as in IsFit: the text must be lower than the 60 units of its box.
    EXPECT_LT(text->property("contentHeight").toDouble(), 60);
    const int shrunk = pixelSize(text);
    // A change of the box alone must start a new search, and that search has to be able to enlarge
    // the text as well as shrink it.
    Find<QQuickItem>("scaler")->setHeight(200);  // room again
    ASSERT_TRUE(QTest::qWaitFor([&] { return pixelSize(text) > shrunk; }, 2000));

    auto* marked = Find<QQuickItem>("marked");
    // The scaler looks below its direct child and takes the text marked isScalable, passing over
    // the unmarked one that stands before it.
    EXPECT_EQ(Find<TextBlockScaler>("nested")->TextBlock(), marked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pixelSize(marked) < 48; }, 2000));
    // With a fixed line height the scaler has to set the line height along with the font, two
    // above the pixel size: a font of 20 gives 22.
    EXPECT_EQ(marked->property("lineHeight").toDouble(), pixelSize(marked) + 2);
    EXPECT_EQ(pixelSize(Find<QQuickItem>("plain")), 30);
    // A direct text child that does not wrap is not picked up, so its own size of 30 stays.
    EXPECT_EQ(Find<TextBlockScaler>("direct")->TextBlock(), nullptr);
    EXPECT_EQ(pixelSize(Find<QQuickItem>("nowrap")), 30);
}

class NotificationControlTest : public QuickTest {};

TEST_F(NotificationControlTest, TheCloseButtonAsksAndLeavesThePanel) {
    Orvel::UI::Testing::TableTranslator texts({{"Orvel.UI.UWP/Resources", "CloseButtonToolTip", "Close it"}});
    Orvel::UI::ResourceLoader::AddTranslator(&texts);
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        Window {
            width: 400; height: 300
            Column {
                objectName: "panel"
                NotificationControl { objectName: "kept"; Text { text: "Download finished" } }
                NotificationControl { objectName: "plain"; showCloseButton: false; Text { text: "No cross" } }
            }
        })"),
              nullptr);
    // The texts are needed only while the control is built: the tooltip checked below still reads
    // "Close it" afterwards. The translator is a local registered by address, so it has to be
    // removed before it goes out of scope.
    Orvel::UI::ResourceLoader::RemoveTranslator(&texts);
    auto* kept = Find<NotificationControl>("kept");
    ASSERT_NE(kept, nullptr);
    auto* button = FindTemplatePart<QQuickItem>(kept, "CloseButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("toolTipText").toString(), "Close it");
    EXPECT_FALSE(FindTemplatePart<QQuickItem>(Find<NotificationControl>("plain"), "CloseButton")->isVisible());

    bool allow = false;
    int closed = 0;
    // The handler reads allow by reference, so the same subscription refuses the first click and
    // accepts the second. Close is the handler's answer and can be written although the arguments
    // arrive as const.
    kept->TryClose.Add([&](NotificationControl&, const TryCloseEventArgs& e) { e.Close = allow; });
    kept->Closed.Add([&](NotificationControl&, const NotificationClosedEventArgs&) { ++closed; });
    // Clicks the middle of the button in scene coordinates, worked out anew for each click.
    auto click = [&] {
        QTest::mouseClick(window_, Qt::LeftButton, {}, button->mapToScene({button->width() / 2, button->height() / 2}).toPoint());
    };
    click();
    EXPECT_EQ(kept->parentItem(), Find<QQuickItem>("panel"));  // a handler said no
    EXPECT_EQ(closed, 0);
    allow = true;
    click();
    // Closing takes the control out of its visual parent but does not destroy it, which is why
    // kept can still be used below.
    EXPECT_EQ(kept->parentItem(), nullptr);
    EXPECT_EQ(closed, 1);
    kept->onCloseButtonClick();  // no parent any more: nothing
    EXPECT_EQ(closed, 1);
}
