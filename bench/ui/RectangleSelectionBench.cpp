// A rubber band over 10 000 items in 5 columns, one pointer move from the first row to the last:
// the ranges computed and put into the view's QItemSelectionModel (ClearAndSelect of the selected
// ranges; everything else is deselected). Yardstick: one QItemSelectionModel::select of the same
// items, already built as a QItemSelection, in the same run. Aim <= 3x. Two bands: the whole width
// (one range) and columns 1 to 3 (one range per row).

#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QStringListModel>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/support/Timing.h"
#include "lib/ui/controls/RectangleSelection.h"

using namespace Orvel::UI::UWP::Controls;
using RivuloBench::Clock;
using RivuloBench::Millis;

namespace {

constexpr int kItems = 10000, kColumns = 5, kRuns = 31;

QItemSelection ToSelection(const QAbstractItemModel& model, const std::vector<IndexRange>& ranges) {
    QItemSelection selection;
    for (const IndexRange& r : ranges) {
        selection.select(model.index(r.First, 0), model.index(r.First + r.Count - 1, 0));
    }
    return selection;
}

template <typename F>
double Median(F&& f) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        auto start = Clock::now();
        f();
        times.push_back(Millis(Clock::now() - start));
    }
    std::nth_element(times.begin(), times.begin() + kRuns / 2, times.end());
    return times[kRuns / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QStringList names;
    for (int i = 0; i < kItems; ++i) {
        names << QString::number(i);
    }
    QStringListModel model(names);
    QItemSelectionModel selection(&model);
    GridGeometry grid;
    grid.ItemCount = kItems;
    grid.ColumnsCount = kColumns;
    grid.ViewWidth = 500;
    grid.ItemSize = QSizeF(96, 46);
    grid.ItemMargin = QMarginsF(2, 2, 2, 2);
    const double lastRowY = (kItems / kColumns - 1) * 50.0 + 25;

    struct Band {
        const char* name;
        QRectF rect;
    };
    const Band bands[] = {{"whole rows", QRectF(10, 10, 480, lastRowY - 10)}, {"columns 1-3", QRectF(110, 10, 280, lastRowY - 10)}};
    bool within = true;
    for (const Band& band : bands) {
        RangeSelection ranges = ComputeRectangleSelection(band.rect, grid);
        QItemSelection same = ToSelection(model, ranges.Select);
        double move = Median([&] {
            selection.clearSelection();
            RangeSelection r = ComputeRectangleSelection(band.rect, grid);
            selection.select(ToSelection(model, r.Select), QItemSelectionModel::ClearAndSelect);
        });
        double yardstick = Median([&] {
            selection.clearSelection();
            selection.select(same, QItemSelectionModel::ClearAndSelect);
        });
        int selected = static_cast<int>(selection.selectedIndexes().size());
        double ratio = move / yardstick;
        within = within && ratio <= 3;
        std::printf("%-12s  %5d selected in %4zu ranges  move %.1f us  select %.1f us  ratio %.2f (aim <= 3)\n", band.name, selected,
                    ranges.Select.size(), move * 1000, yardstick * 1000, ratio);
    }
    return within ? 0 : 1;
}
