// The rubber band of a real CustomGridView (offscreen): 10 000 items in 5 columns, one pointer move
// from the first row to the last, delivered to the window as a real mouse event (the view's
// filter computes the ranges, puts them into the view's selection and the realised delegates
// follow). The press is made at the top, then the view is scrolled to the end untimed, so the move
// lands on the last row. Yardstick: one QItemSelectionModel::select (ClearAndSelect) of the same
// items, already built as a QItemSelection, over the same model, in the same run. Aim <= 3x. Two
// bands: the whole width (one range) and columns 1 to 3 (one range per row). The yardstick's
// selection holds a range per row in both; a second figure times building it as well.

#include <QAbstractItemModel>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/support/Timing.h"
#include "lib/ui/controls/ListViewBase.h"

Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_InteractionsPlugin)
Q_IMPORT_QML_PLUGIN(Orvel_UIPlugin)

using namespace Orvel::UI::UWP::Controls;
using RivuloBench::Clock;
using RivuloBench::Millis;

namespace {

constexpr int kItems = 10000, kColumns = 5;
constexpr int kRuns = 31;
constexpr double kCellWidth = 100, kCellHeight = 50;

template <typename F>
double Median(F&& f) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        times.push_back(f());
    }
    std::nth_element(times.begin(), times.begin() + kRuns / 2, times.end());
    return times[kRuns / 2];
}

void Send(QQuickWindow* window, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, at, window->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &event);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Orvel.UI.UWP.Controls
        Window {
            width: 500; height: 800
            CustomGridView {
                objectName: "grid"
                anchors.fill: parent
                cellWidth: 100; cellHeight: 50
                columnsCount: 5
                ListViewBase.selectionMode: ListViewBase.Multiple
                model: ListModel {
                    Component.onCompleted: { for (let i = 0; i < 10000; ++i) append({ name: "item " + i }) }
                }
                delegate: Rectangle {
                    id: cell
                    width: 96; height: 46
                    SelectorItem.index: index
                    color: cell.SelectorItem.isSelected ? "lightsteelblue" : GridView.view.alternateBackground(index)
                    Text { anchors.centerIn: parent; text: name }
                }
            }
        })", QUrl(QStringLiteral("file:///bench.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (window == nullptr) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 2;
    }
    window->show();
    QCoreApplication::processEvents();
    auto* grid = window->findChild<QQuickItem*>(QStringLiteral("grid"));
    ListViewBase* base = grid != nullptr ? ListViewBase::From(grid) : nullptr;
    auto* model = grid != nullptr ? qobject_cast<QAbstractItemModel*>(grid->property("model").value<QObject*>()) : nullptr;
    if (base == nullptr || model == nullptr || base->Count() != kItems) {
        std::fprintf(stderr, "the grid did not come up\n");
        return 2;
    }
    QItemSelectionModel yardstickSelection(model);
    const double contentHeight = kItems / kColumns * kCellHeight;
    const double endY = contentHeight - window->height();

    struct Band {
        const char* name;
        double left, right;  // in the view
        int firstColumn, lastColumn;
    };
    const Band bands[] = {{"whole rows", 10, 490, 0, 4}, {"columns 1-3", 110, 390, 1, 3}};
    bool within = true;
    for (const Band& band : bands) {
        QItemSelection same;
        for (int row = 0; row < kItems / kColumns; ++row) {
            same.select(model->index(row * kColumns + band.firstColumn, 0), model->index(row * kColumns + band.lastColumn, 0));
        }
        int selected = 0;
        const double move = Median([&] {
            base->DeselectAll();
            grid->setProperty("contentY", 0);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            Send(window, QEvent::MouseButtonPress, QPointF(band.left, 10), Qt::LeftButton);
            grid->setProperty("contentY", endY);
            QCoreApplication::processEvents();
            // The delegates scrolled away go as they would in the app's event loop.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const auto start = Clock::now();
            Send(window, QEvent::MouseMove, QPointF(band.right, window->height() - 25), Qt::LeftButton);
            const double ms = Millis(Clock::now() - start);
            selected = static_cast<int>(base->SelectionModel()->selectedIndexes().size());
            Send(window, QEvent::MouseButtonRelease, QPointF(band.right, window->height() - 25), Qt::NoButton);
            return ms;
        });
        const double yardstick = Median([&] {
            yardstickSelection.clearSelection();
            const auto start = Clock::now();
            yardstickSelection.select(same, QItemSelectionModel::ClearAndSelect);
            return Millis(Clock::now() - start);
        });
        const int expected = static_cast<int>(yardstickSelection.selectedIndexes().size());
        // The same select with its selection built in the timing (the move builds its own).
        const double built = Median([&] {
            yardstickSelection.clearSelection();
            const auto start = Clock::now();
            QItemSelection fresh;
            for (int row = 0; row < kItems / kColumns; ++row) {
                fresh.append(QItemSelectionRange(model->index(row * kColumns + band.firstColumn, 0),
                                                 model->index(row * kColumns + band.lastColumn, 0)));
            }
            yardstickSelection.select(fresh, QItemSelectionModel::ClearAndSelect);
            return Millis(Clock::now() - start);
        });
        const double ratio = move / yardstick;
        within = within && ratio <= 3 && selected == expected;
        std::printf("%-12s  %5d selected (yardstick %5d)  move %.3f ms  select %.3f ms  ratio %.2f (aim <= 3)"
                    "  [built and selected %.3f ms, ratio %.2f]\n",
                    band.name, selected, expected, move, yardstick, ratio, built, move / built);
    }
    return within ? 0 : 1;
}
