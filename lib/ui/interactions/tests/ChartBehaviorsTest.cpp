/*
 * Checks the behaviours that feed points into a chart and the resizers that fit its origin and
 * grid to them. A behaviour gives the chart a collection on Attach, and each Update adds a point
 * at the front and cuts the tail to the pool size. The resizers then read the chart's points and
 * write its grid and origin. Most tests work on a bare BarChart, and the last one wires everything
 * in markup.
 */
#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <vector>

#include "lib/ui/chart/ChartBase.h"
#include "lib/ui/interactions/ChartBehaviors.h"
#include "tests/support/QuickTestSupport.h"

// Lets the markup test import the chart module when its plugin is linked statically.
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ChartPlugin)

using namespace Orvel::UI::UWP::Interactions;
using Orvel::UI::UWP::Controls::BarChart;
using Orvel::UI::UWP::Controls::ChartBase;
using Orvel::UI::UWP::Controls::ChartCollectionChangedEventArgs;
using Orvel::UI::UWP::Controls::ChartPointCollection;

namespace {

// A chart without a collection reads as an empty list, so a failed comparison is reported instead
// of a null being followed.
QList<QPointF> PointsOf(const ChartBase& chart) { return chart.Points() != nullptr ? chart.Points()->Points() : QList<QPointF>{}; }

}  // namespace

TEST(DynamicChartBehavior, KeepsThePoolSizeNewestFirst) {
    BarChart chart;
    DynamicChartBehavior behavior;
    behavior.Attach(&chart);
    ASSERT_NE(chart.Points(), nullptr);
    EXPECT_EQ(chart.Points()->Count(), 0);
    // Twelve points go in with y from 0 to 11. The pool holds 10 by default, so 0 and 1 drop off
    // and 11 leads.
    for (int i = 0; i < 12; ++i) {
        behavior.Update(QPointF(2, i));
    }
    QList<QPointF> points = PointsOf(chart);
    ASSERT_EQ(points.size(), 10);
    EXPECT_EQ(points.front(), QPointF(2, 11));
    EXPECT_EQ(points.back(), QPointF(2, 2));

    // A size of zero or less empties the chart on the next update, even though that update brings
    // a point.
    for (int size : {0, -3}) {
        behavior.SetChartPoolSize(size);
        behavior.Update(QPointF(2, 1));
        EXPECT_EQ(chart.Points()->Count(), 0) << size;
    }
}

TEST(DynamicChartBehavior, RefusesWhatIsNotAChart) {
    QQuickItem item;
    DynamicChartBehavior behavior;
    EXPECT_ANY_THROW(behavior.Attach(&item));
}

TEST(RunChartBehavior, ShiftsOlderPointsByTheStepInANewCollection) {
    // Deferred deletes need the application.
    Orvel::UI::Testing::EnsureApplication();
    BarChart chart;
    int changes = 0;
    // Subscribed before Attach so that the first collection is counted as well.
    chart.ChartCollectionChanged.Add([&](ChartBase&, const ChartCollectionChangedEventArgs&) { ++changes; });
    RunChartBehavior behavior;
    behavior.SetStepTransition(QSizeF(3, 0));
    behavior.Attach(&chart);
    ChartPointCollection* first = chart.Points();
    behavior.Update(QPointF(2, 10));
    behavior.Update(QPointF(2, 20));
    behavior.Update(QPointF(2, 30));
    // The oldest point has moved twice by 3, from 2 to 8, and the newest has not moved.
    EXPECT_EQ(PointsOf(chart), (QList<QPointF>{{2, 30}, {5, 20}, {8, 10}}));
    // Each update puts a new collection on the chart, so a pointer to an earlier one must not be
    // used as the current one.
    EXPECT_NE(chart.Points(), first);
    EXPECT_EQ(changes, 4);  // the first collection and one new collection per point
    // A collection given from outside (markup makes it a child of the chart) stays as it was
    // when the behaviour replaces it.
    QPointer<ChartPointCollection> given = new ChartPointCollection(&chart);
    given->SetPoints({{2, 30}, {5, 20}, {8, 10}});
    chart.SetPoints(given);
    behavior.SetStepTransition(QSizeF(1, -1));
    behavior.SetChartPoolSize(2);
    behavior.Update(QPointF(0, 0));
    // The step (1, -1) turns (2, 30) into (3, 29), and the pool of 2 drops the other two points.
    EXPECT_EQ(PointsOf(chart), (QList<QPointF>{{0, 0}, {3, 29}}));
    // Runs pending deferred deletes now, so a collection wrongly queued for deletion would be gone
    // before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(given.isNull());
    EXPECT_EQ(given->Count(), 3);
    // Its own go with their replacement.
    QPointer<ChartPointCollection> made = chart.Points();
    behavior.Update(QPointF(1, 1));
    // A deferred delete outside any event loop waits for one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return made.isNull(); }, 2000));
}

TEST(ChartResizer, SetsOriginAndGridFromThePoints) {
    BarChart chart;
    ChartPointCollection points;
    points.SetPoints({{0, 0}, {10, 5}});
    chart.SetPoints(&points);
    ChartResizer resizer;
    resizer.SetMarginList({1, 2, 3, 4});
    EXPECT_EQ(resizer.Margin(), QMarginsF(1, 2, 3, 4));
    resizer.Execute(&chart, {});
    // The points span 10 by 5. Left and right margins add 1 + 3, top and bottom add 2 + 4, giving
    // 14 by 11.
    EXPECT_EQ(chart.ChartGrid(), QSizeF(14, 11));
    EXPECT_EQ(chart.Origin(), QPointF(1, 2));

    // The fit maps the range onto the whole control: the low corner at (0, 0).
    chart.setSize(QSizeF(140, 110));
    // 140 over 14 and 110 over 11 both come to 10 pixels per unit.
    EXPECT_EQ(chart.Origin() * 10, QPointF(10, 20));
    // The collection is a local destroyed before the chart, so the chart has to let go of it
    // first.
    chart.SetPoints(nullptr);
}

TEST(ChartResizer, AChartWithoutPointsOrNotAChartKeepsEverything) {
    BarChart chart;
    chart.SetOrigin(QPointF(3, 4));
    chart.SetChartGrid(QSizeF(5, 6));
    ChartResizer resizer;
    // Mark points only widen the range of real points and give no range by themselves.
    resizer.SetMarkPoints({{0, 0}, {100, 100}});
    resizer.Execute(&chart, {});  // no collection
    ChartPointCollection empty;
    chart.SetPoints(&empty);
    resizer.Execute(&chart, {});  // an empty one
    QObject other;
    resizer.Execute(&other, {});
    resizer.Execute(nullptr, {});
    EXPECT_EQ(chart.Origin(), QPointF(3, 4));
    EXPECT_EQ(chart.ChartGrid(), QSizeF(5, 6));
    chart.SetPoints(nullptr);
}

TEST(RunChartResizer, FollowsOnlyTheVerticalRange) {
    BarChart chart;
    chart.setSize(QSizeF(300, 50));
    chart.SetOrigin(QPointF(7, 0));
    ChartPointCollection points;
    points.SetPoints({{2, 100}, {5, 400}});
    chart.SetPoints(&points);
    RunChartResizer resizer;
    resizer.Execute(&chart, {});
    // The width equals the control's 300, while the height is the range 400 - 100.
    EXPECT_EQ(chart.ChartGrid(), QSizeF(300, 300));
    // The x of 7 is kept, and y moves the lowest point, 100, to zero.
    EXPECT_EQ(chart.Origin(), QPointF(7, -100));
    chart.SetPoints(nullptr);
}

class ChartBehaviorsMarkupTest : public Orvel::UI::Testing::QuickTest {};

TEST_F(ChartBehaviorsMarkupTest, ABehaviourAndAResizerInMarkupDriveTheChart) {
    ASSERT_NE(Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Chart
        import Orvel.UI.UWP.Interactions
        Window {
            width: 300; height: 60
            BarChart {
                id: chart
                objectName: "chart"
                anchors.fill: parent
                Interaction.behaviors: [ RunChartBehavior { objectName: "run"; chartPoolSize: 3; stepTransition: Qt.size(2, 0) } ]
                RunChartResizer { id: resizer; objectName: "resizer"; markPoints: [Qt.point(0, 0)] }
                onWidthChanged: resizer.execute(chart)
            }
        })"),
              nullptr);
    auto* chart = Find<ChartBase>("chart");
    auto* run = Find<RunChartBehavior>("run");
    auto* resizer = Find<RunChartResizer>("resizer");
    ASSERT_TRUE(chart && run && resizer);
    for (int speed : {100, 200, 300, 400}) {
        run->update(QPointF(2, speed));
    }
    // The pool of 3 drops the first speed, 100, and the step of 2 spreads the rest.
    EXPECT_EQ(PointsOf(*chart), (QList<QPointF>{{2, 400}, {4, 300}, {6, 200}}));
    // The points arrived after loading, so an earlier run from the width handler could not have
    // seen them.
    resizer->execute(chart);
    // The mark point at 0 stretches the vertical range from 200..400 to 0..400.
    EXPECT_EQ(chart->ChartGrid(), QSizeF(300, 400));
    EXPECT_EQ(chart->Origin(), QPointF(0, 0));
}
