// rivulo_views_bench: the piece map of 50 000 runs drawn by BitFieldControl (bar) and
// RingBitFieldControl (ring) into a 1600 × 40 (bar) and 400 × 400 (ring) picture, against the
// yardstick of the same run: one QPainterPath of the same 50 000 rectangles (arcs for the ring)
// filled (stroked) by QPainter. Median of 15 rounds each; aim: ≤ 2× the yardstick. Also the
// conversion of the bound list of maps into runs (what a binding of the view model's list costs).

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVariantList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/Views/Controls/PieceMapItems.h"

namespace {

using Clock = std::chrono::steady_clock;
using Rivulo::Views::Controls::Data::Bitfield;

double MedianMs(const std::function<void()>& round) {
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        const auto start = Clock::now();
        round();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    constexpr int runs = 50000;
    Bitfield field;
    QVariantList list;
    for (int i = 0; i < runs; ++i) {
        const double start = double(2 * i) / (2 * runs), end = double(2 * i + 1) / (2 * runs);
        field.Chunks.push_back({start, end});
        list.append(QVariantMap{{QStringLiteral("start"), start}, {QStringLiteral("end"), end}});
    }

    // The bar.
    QImage bar(1600, 40, QImage::Format_ARGB32_Premultiplied);
    Rivulo::Views::Controls::Qml::BitFieldControl barItem;
    barItem.setSize(QSizeF(bar.width(), bar.height()));
    barItem.SetBitField(QVariant::fromValue(field));
    const double barMs = MedianMs([&] {
        bar.fill(Qt::white);
        QPainter painter(&bar);
        barItem.paint(&painter);
    });
    const double barYardstick = MedianMs([&] {
        bar.fill(Qt::white);
        QPainter painter(&bar);
        QPainterPath path;
        for (const auto& chunk : field.Chunks) {
            path.addRect(QRectF(chunk.Start * bar.width(), 0, (chunk.End - chunk.Start) * bar.width(), bar.height()));
        }
        painter.fillPath(path, QColor(0x1e, 0x90, 0xff));
    });

    // The ring.
    QImage ring(400, 400, QImage::Format_ARGB32_Premultiplied);
    Rivulo::Views::Controls::Qml::RingBitFieldControl ringItem;
    ringItem.setSize(QSizeF(ring.width(), ring.height()));
    ringItem.SetMaxProgressValue(runs * 10.0);  // every run is drawn (0.1 units at least)
    ringItem.SetBitField(QVariant::fromValue(field));
    const double ringMs = MedianMs([&] {
        ring.fill(Qt::white);
        QPainter painter(&ring);
        ringItem.paint(&painter);
    });
    const double ringYardstick = MedianMs([&] {
        ring.fill(Qt::white);
        QPainter painter(&ring);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF box(5, 5, 390, 390);
        for (const auto& chunk : field.Chunks) {
            path.arcMoveTo(box, 90 - chunk.Start * 360);
            path.arcTo(box, 90 - chunk.Start * 360, -(chunk.End - chunk.Start) * 360);
        }
        painter.strokePath(path, QPen(QColor(0x1e, 0x90, 0xff), 5));
    });

    const double convertMs = MedianMs([&] { barItem.SetBitField(list); });

    std::printf("bar  of %d runs: %.2f ms, QPainterPath yardstick %.2f ms, ratio %.2f (aim <= 2)\n", runs, barMs, barYardstick,
                barMs / barYardstick);
    std::printf("ring of %d runs: %.2f ms, QPainterPath yardstick %.2f ms, ratio %.2f (aim <= 2)\n", runs, ringMs,
                ringYardstick, ringMs / ringYardstick);
    std::printf("binding the list of %d maps: %.2f ms\n", runs, convertMs);
    return 0;
}
