/*
 * Loads the bar, the ring, the speed chart, the pivot and the radio button from inline QML into a
 * real window and checks them from C++. The drawing tests set runs as fractions of the whole, then
 * compare the computed geometry and the pixels of a grabbed image. The chart test fires the
 * timer's signal by hand and counts the bars, and the last test walks the item tree and sends a
 * key. Each test loads its own window, and the objectName values tie the QML items to the lookups,
 * so both must change together.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "app/Views/Controls/PieceMapItems.h"
#include "lib/ui/chart/ChartBase.h"
#include "lib/ui/chart/ChartPointCollection.h"
#include "lib/ui/interactions/ChartBehaviors.h"
#include "lib/utils/bindable/RelayCommand.h"
#include "tests/support/QuickTestSupport.h"

// A statically linked QML module is dropped by the linker unless its plugin is named here, and the
// imports in the QML below would then fail.
Q_IMPORT_QML_PLUGIN(Rivulo_Views_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ChartPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_InteractionsPlugin)
Q_IMPORT_QML_PLUGIN(Rivulo_ShellPlugin)

namespace {

using Rivulo::Views::Controls::Qml::BitFieldControl;
using Rivulo::Views::Controls::Qml::RingBitFieldControl;

class ControlsTest : public Orvel::UI::Testing::QuickTest {
protected:
    // grabToImage renders on a later frame, so the wait runs the event loop for up to 5 seconds
    // until the image is there. A refused grab returns a null image, whose width of 0 fails the
    // callers' width assertion. With the environment variable set, the image is also saved under
    // the item's objectName, so a second grab of the same item replaces the first.
    QImage Grab(QQuickItem* item) {
        auto result = item->grabToImage();
        EXPECT_TRUE(result);
        if (!result) {
            return {};
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !result->image().isNull(); }, 5000));
        QImage image = result->image().convertToFormat(QImage::Format_ARGB32);
        if (const char* dir = std::getenv("RIVULO_SHOT_DIR")) {
            image.save(QString::fromUtf8(dir) + "/" + item->objectName() + ".png");
        }
        return image;
    }
    // Builds the list of start and end maps that SetBitField takes; both are fractions of the
    // whole, from 0 to 1.
    static QVariantList Chunks(std::initializer_list<std::pair<double, double>> runs) {
        QVariantList list;
        for (const auto& [start, end] : runs) {
            list.append(QVariantMap{{"start", start}, {"end", end}});
        }
        return list;
    }
};

TEST_F(ControlsTest, TheBarDrawsItsRunsInsideTheBorder) {
    ASSERT_NE(Load(R"(import QtQuick
import Rivulo.Views.Controls
Window {
    width: 200; height: 40; visible: true; color: "white"
    BitFieldControl {
        objectName: "Bar"; width: 100; height: 10
        borderThickness: 2; borderColor: "black"; background: "white"; fill: "red"
    }
})"),
              nullptr);
    auto* bar = Find<BitFieldControl>("Bar");
    ASSERT_NE(bar, nullptr);
    bar->SetBitField(Chunks({{0.25, 0.5}}));
    ASSERT_EQ(bar->Geometry().size(), 1u);
    // The border of 2 on each side leaves 96 by 6 of the 100 by 10 bar. The run goes from 0.25 ×
    // 96 = 24 to 0.5 × 96 = 48, so the third number is the right edge and not a width.
    EXPECT_EQ(bar->Geometry()[0], (Rivulo::Views::Controls::BarRect{24, 0, 48, 6}));
    QImage image = Grab(bar);
    ASSERT_EQ(image.width(), 100);
    EXPECT_EQ(image.pixelColor(0, 5), QColor("black"));          // border
    // The geometry starts inside the border, hence the 2 added to each x. Offsets 47 and 49 lie on
    // either side of the run's end at 48.
    EXPECT_EQ(image.pixelColor(2 + 10, 5), QColor("white"));     // no piece
    EXPECT_EQ(image.pixelColor(2 + 30, 5), QColor("red"));       // the run
    EXPECT_EQ(image.pixelColor(2 + 47, 3), QColor("red"));
    EXPECT_EQ(image.pixelColor(2 + 49, 5), QColor("white"));

    bar->SetBitField(QVariantList{});  // an empty list clears it
    image = Grab(bar);
    EXPECT_EQ(image.pixelColor(2 + 30, 5), QColor("white"));
    bar->setWidth(0);  // nothing to draw, and no failure
    EXPECT_TRUE(bar->Geometry().empty());
}

TEST_F(ControlsTest, TheRingDrawsEachRunAsAnArc) {
    ASSERT_NE(Load(R"(import QtQuick
import Rivulo.Views.Controls
Window {
    width: 120; height: 120; visible: true; color: "white"
    RingBitFieldControl { objectName: "Ring"; width: 100; height: 100; thicknessValue: 10; fill: "blue" }
})"),
              nullptr);
    auto* ring = Find<RingBitFieldControl>("Ring");
    ASSERT_NE(ring, nullptr);
    ring->SetBitField(Chunks({{0, 0.25}}));  // the top right quarter
    QImage image = Grab(ring);
    ASSERT_EQ(image.width(), 100);
    EXPECT_EQ(image.pixelColor(94, 44).blue(), 255);  // just above three o'clock: the end of the quarter
    // This point is about 49.5 from the centre of the 100 wide item, close to the ring's outer
    // edge, so a little less than full blue is accepted.
    EXPECT_GT(image.pixelColor(85, 15).blue(), 200);  // inside the quarter
    // The grab holds the item without the window behind it, so an undrawn place is transparent
    // rather than white.
    EXPECT_EQ(image.pixelColor(15, 85).alpha(), 0);   // the opposite quarter: nothing
    EXPECT_EQ(image.pixelColor(50, 50).alpha(), 0);   // the middle

    ring->SetBitField(Chunks({{0.5, 0.5005}}));  // 0.05 units: not drawn on the ring
    EXPECT_TRUE(ring->Geometry().empty());
    // A run over the whole ring starts and ends at the same point, so the top, right, bottom and
    // left are all looked at to show that the full circle was drawn.
    ring->SetBitField(Chunks({{0, 1}}));
    ASSERT_EQ(ring->Geometry().size(), 1u);
    EXPECT_TRUE(ring->Geometry()[0].IsLargeArc);
    image = Grab(ring);
    for (QPoint at : {QPoint(50, 5), QPoint(95, 50), QPoint(50, 95), QPoint(5, 50)}) {
        EXPECT_EQ(image.pixelColor(at).blue(), 255) << at.x() << "," << at.y();
    }
}

TEST_F(ControlsTest, TheSpeedChartAddsABarEachTickOnlyWhileShown) {
    // The interval of one hour keeps the timer from firing during the test, so each bar counted
    // comes from showing the chart or from a signal sent by hand.
    ASSERT_NE(Load(R"(import QtQuick
import Rivulo.Views.Controls
Window {
    width: 400; height: 200; visible: true
    SpeedChartControl { objectName: "Chart"; width: 300; height: 160; currentDownloadSpeed: 2048; interval: 3600000 }
})"),
              nullptr);
    auto* chart = Find<QQuickItem>("Chart");
    auto* download = Find<Orvel::UI::UWP::Controls::ChartBase>("DownloadChartElement");
    auto* run = Find<Orvel::UI::UWP::Interactions::RunChartBehavior>("DownloadRunChartBehavior");
    auto* timer = Find<QObject>("SpeedChartTimer");
    ASSERT_TRUE(chart && download && run && timer);
    EXPECT_TRUE(timer->property("running").toBool());
    EXPECT_EQ(run->ChartPoolSize(), 150);  // 300 wide, a step of 2
    ASSERT_NE(download->Points(), nullptr);
    EXPECT_EQ(download->Points()->Points().size(), 1);  // shown: one bar at once
    EXPECT_EQ(chart->property("downloadSpeed").toString().isEmpty(), false);

    // Invoking the signal runs its handlers as if the interval had passed: one bar from being
    // shown and two from the signals make 3. The newest comes first, so the zero is at index 0 and
    // 2048 at index 1.
    QMetaObject::invokeMethod(timer, "triggered");
    chart->setProperty("currentDownloadSpeed", 0);
    QMetaObject::invokeMethod(timer, "triggered");  // a zero bar too
    ASSERT_EQ(download->Points()->Points().size(), 3);
    EXPECT_EQ(download->Points()->Points()[0].y(), 0);
    EXPECT_EQ(download->Points()->Points()[1].y(), 2048);

    chart->setVisible(false);  // covered
    EXPECT_FALSE(timer->property("running").toBool());
    chart->setVisible(true);
    EXPECT_TRUE(timer->property("running").toBool());
    EXPECT_EQ(download->Points()->Points().size(), 4);  // shown again: one update at once

    // The new width may take a moment to reach the behavior, so the pool size is waited for.
    chart->setWidth(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return run->ChartPoolSize() == 0; }, 2000)) << download->width();
}

TEST_F(ControlsTest, ThePivotStretchesItsHeadersAndTheRadioButtonLeavesArrows) {
    ASSERT_NE(Load(R"(import QtQuick
import QtQuick.Controls
import Rivulo.Views.Controls
Window {
    width: 800; height: 400; visible: true
    property string passed
    CustomPivot {
        objectName: "Pivot"; width: 300; height: 200
        headers: ["Info", "Files"]
        Item {}
        Item {}
    }
    Item {
        y: 220; width: 300; height: 100
        Keys.onPressed: (event) => { passed += event.key + ";" }
        ButtonGroup { id: group }
        CustomRadioButton { objectName: "First"; text: "Files"; checked: true; ButtonGroup.group: group; focus: true }
        CustomRadioButton { objectName: "Second"; y: 40; text: "Peers"; ButtonGroup.group: group }
    }
})"),
              nullptr);
    auto* pivot = Find<QQuickItem>("Pivot");
    // Widening the pivot after the load shows that the headers follow a later resize and not just
    // the first layout.
    pivot->setWidth(480);
    QTest::qWait(0);
    int headers = 0;
    // The headers share one objectName, so the walk visits the whole item tree with its own stack
    // instead of looking up a single item. The count afterwards matters: with no header found, the
    // width check would never run.
    std::vector<QQuickItem*> pending{pivot};
    while (!pending.empty()) {
        QQuickItem* item = pending.back();
        pending.pop_back();
        if (item->objectName() == "PivotHeaderItem") {
            ++headers;
            EXPECT_EQ(item->width(), 480);
        }
        for (QQuickItem* child : item->childItems()) {
            pending.push_back(child);
        }
    }
    EXPECT_EQ(headers, 2);

    auto* first = Find<QQuickItem>("First");
    auto* second = Find<QQuickItem>("Second");
    // The focused button must leave the arrow key unhandled, so that it reaches the parent's Keys
    // handler, which adds it to `passed`, and the check must stay where it was.
    first->forceActiveFocus();
    QTest::keyClick(first->window(), Qt::Key_Down);
    EXPECT_TRUE(first->property("checked").toBool());
    EXPECT_FALSE(second->property("checked").toBool());
    EXPECT_EQ(first->window()->property("passed").toString(), QString::number(Qt::Key_Down) + ";");
}

}  // namespace
