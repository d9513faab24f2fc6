/*
 * Loads small charts from QML into a 300 × 60 window and checks the pixels that appear. Painting
 * happens later than the change that asks for it, so the tests watch the canvas's paint count
 * before they grab the window. Most charts use a grid equal to the window's size, which makes one
 * logical unit one pixel and lets expected positions be read straight from the markup.
 */
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <vector>

#include "lib/ui/chart/ChartBase.h"
#include "tests/support/QuickTestSupport.h"

// A statically linked QML plugin has to be imported by name, or the import in the test's markup
// would not find its types.
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ChartPlugin)

using namespace Orvel::UI::UWP::Controls;
using Orvel::UI::Testing::QuickTest;

namespace {
// Under RIVULO_SHOT_DIR the window is kept as a picture (and, on X11, the whole screen).
void KeepShot(const QImage& image, const QString& name) {
    if (const QByteArray dir = qgetenv("RIVULO_SHOT_DIR"); !dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        image.save(QString::fromLocal8Bit(dir) + "/" + name + "-grab.png");
        // import is ImageMagick's capture tool for X11. Its exit code is ignored, so a machine
        // without it loses the picture but not the test.
        if (QGuiApplication::platformName() == "xcb") {
            QProcess::execute("import", {"-window", "root", QString::fromLocal8Bit(dir) + "/" + name + "-screen.png"});
        }
    }
}
}  // namespace

namespace {

class BarChartTest : public QuickTest {
protected:
    void LoadChart(const char* chart) {
        QByteArray qml = R"(
            import QtQuick
            import Orvel.UI.UWP.Chart
            Window {
                width: 300; height: 60
                color: "white"
                CHART
            })";
        // The match is case-sensitive, so the "Chart" in the import line above stays as it is.
        qml.replace("CHART", chart);
        ASSERT_NE(Load(qml), nullptr);
        chart_ = Find<ChartBase>("chart");
        ASSERT_NE(chart_, nullptr);
        ASSERT_NE(chart_->Canvas(), nullptr);
        // Added once loading is over, so the event raised for the points set in the markup is not
        // counted and changes_ starts from 0.
        chart_->ChartCollectionChanged.Add([this](ChartBase&, const ChartCollectionChangedEventArgs&) { ++changes_; });
    }
    // The window's pixels after the canvas has painted again.
    QImage Grab() {
        // Read before the update is asked for, so a higher count proves a paint that came after
        // this call.
        int before = chart_->Canvas()->PaintCount();
        chart_->Canvas()->update();
        EXPECT_TRUE(QTest::qWaitFor([&] { return chart_->Canvas()->PaintCount() > before; }, 2000));
        return window_->grabWindow();
    }
    static bool Dark(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 128; }
    static QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y); }

    ChartBase* chart_ = nullptr;
    int changes_ = 0;
};

}  // namespace

TEST_F(BarChartTest, ABarIsBarThicknessPixelsWideFromTheOriginToThePoint) {
    LoadChart(R"(BarChart {
        objectName: "chart"; anchors.fill: parent
        chartGrid: Qt.size(300, 60); origin: Qt.point(0, 10); barThickness: 3
        points: ChartPointCollection { points: [Qt.point(40, -6)] } })");
    QImage image = Grab();
    // The bar runs from y 10 up to y 4, 3 pixels wide about x 40.
    int dark = 0;
    // Row 7 lies between the bar's ends at 4 and 10. Counting dark pixels over columns 35 to 45
    // gives the width without depending on which exact columns the painter fills.
    for (int x = 35; x < 46; ++x) {
        if (Dark(image, x, 7)) {
            ++dark;
        }
    }
    EXPECT_EQ(dark, 3);
    EXPECT_TRUE(Dark(image, 40, 5));
    EXPECT_TRUE(Dark(image, 40, 9));
    EXPECT_FALSE(Dark(image, 40, 2));
    EXPECT_FALSE(Dark(image, 40, 12));
}

TEST_F(BarChartTest, AddingAPointRedrawsAndRaisesChartCollectionChanged) {
    LoadChart(R"(BarChart {
        objectName: "chart"; anchors.fill: parent
        chartGrid: Qt.size(300, 60); origin: Qt.point(0, 60); barThickness: 2
        points: ChartPointCollection { points: [Qt.point(10, -30)] } })");
    QImage first = Grab();
    KeepShot(first, "bar-chart");
    // The bar runs from the origin at y 60 up to 60 - 30 = 30, so y 45 is its middle.
    EXPECT_TRUE(Dark(first, 10, 45));
    EXPECT_FALSE(Dark(first, 100, 45));
    int before = chart_->Canvas()->PaintCount();
    chart_->Points()->append(QPointF(100, -30));
    // The event is raised during append itself, whereas the repaint has to be waited for.
    EXPECT_EQ(changes_, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart_->Canvas()->PaintCount() > before; }, 2000));  // asked, not forced
    EXPECT_TRUE(Dark(window_->grabWindow(), 100, 45));

    // A new collection moves the subscription: the old one no longer counts.
    ChartPointCollection* old = chart_->Points();
    ChartPointCollection next;
    chart_->SetPoints(&next);
    // Assigning another collection raises the event once, even though that collection is empty.
    EXPECT_EQ(changes_, 2);
    old->append(QPointF(1, 1));
    EXPECT_EQ(changes_, 2);
    next.append(QPointF(1, 1));
    EXPECT_EQ(changes_, 3);
    // next lives on the stack and is about to be destroyed, so the chart lets go of it first.
    chart_->SetPoints(nullptr);
}

// The origin is left at its default of (0, 0), so the points at x -5 and 305 map outside the
// window's width and are skipped; the dot at (50, 30) is the one examined.
TEST_F(BarChartTest, DotsAreBlackWithoutACreatorAndTakeTheCreatorsColour) {
    LoadChart(R"(ChartBase {
        objectName: "chart"; anchors.fill: parent
        chartGrid: Qt.size(300, 60)
        points: ChartPointCollection { points: [Qt.point(50, 30), Qt.point(-5, 30), Qt.point(305, 30)] } })");
    QImage black = Grab();
    EXPECT_EQ(qRed(At(black, 50, 30)), 0);
    EXPECT_EQ(qGreen(At(black, 50, 30)), 0);
    EXPECT_EQ(qBlue(At(black, 50, 30)), 0);
    // Returns red when it is given a canvas and green otherwise, so a red dot also proves that the
    // canvas was passed in.
    QJSValue creator = engine_->evaluate(QStringLiteral("(function(canvas) { return canvas ? \"#ff0000\" : \"#00ff00\"; })"));
    chart_->SetChartBrushCreator(creator);
    QImage red = Grab();
    EXPECT_GT(qRed(At(red, 50, 30)), 200);
    EXPECT_LT(qGreen(At(red, 50, 30)), 50);
    EXPECT_EQ(chart_->ChartBrush().color(), QColor(Qt::red));
}

TEST_F(BarChartTest, AnUndrawableGridDrawsNothing) {
    LoadChart(R"(BarChart {
        objectName: "chart"; anchors.fill: parent
        chartGrid: Qt.size(0, 60); barThickness: 4
        points: ChartPointCollection { points: [Qt.point(0, 30), Qt.point(10, 30)] } })");
    QImage image = Grab();
    // A step of 3 pixels is smaller than the bar thickness of 4, so a bar drawn by mistake could
    // not fall between the samples.
    for (int x = 0; x < 300; x += 3) {
        for (int y = 0; y < 60; y += 3) {
            ASSERT_FALSE(Dark(image, x, y)) << x << "," << y;
        }
    }
    chart_->SetChartGrid(QSizeF(300, 60));
    // With a valid grid the same points appear, which shows that the grid alone kept them away.
    // The first bar is centred on the window's left edge and partly cut off, so either of the
    // first two columns may be the dark one.
    EXPECT_TRUE(Dark(Grab(), 0, 15) || Dark(window_->grabWindow(), 1, 15));
}
