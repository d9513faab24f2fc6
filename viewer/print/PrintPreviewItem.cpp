/*
 * Shows one page of the dialog model's run. A new model, a new page number or the model's
 * pagesChanged leads to Refresh, which updates hasPage and schedules a repaint; paint then asks
 * the model for the page again instead of keeping a copy.
 */
#include "viewer/print/PrintPreviewItem.h"

#include <QPainter>

namespace Orvel::UI::Viewer::Printing {

PrintPreviewItem::PrintPreviewItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void PrintPreviewItem::SetModel(PrintDialogModel* model) {
    if (model == model_) return;
    // Without this the former model would go on refreshing the item.
    disconnect(pagesConnection_);
    model_ = model;
    if (model_) pagesConnection_ = connect(model_, &PrintDialogModel::pagesChanged, this, &PrintPreviewItem::Refresh);
    emit modelChanged();
    Refresh();
}

void PrintPreviewItem::SetPageNumber(int n) {
    if (n == pageNumber_) return;
    pageNumber_ = n;
    emit pageNumberChanged();
    Refresh();
}

double PrintPreviewItem::Aspect() const {
    const QSizeF paper = model_ ? model_->PaperSize() : QSizeF();
    // With no paper known, the ratio is that of upright A4: 297 / 210 is about 1.414.
    return paper.isEmpty() ? 1.414 : paper.height() / paper.width();
}

void PrintPreviewItem::Refresh() {
    const bool has = model_ && model_->PreviewPage(pageNumber_) != nullptr;
    hasPage_ = has;
    emit hasPageChanged();  // the paper may have turned too
    update();
}

void PrintPreviewItem::paint(QPainter* painter) {
    const QRectF area(0, 0, width(), height());
    painter->fillRect(area, Qt::white);
    painter->setPen(QColor(0x80, 0x80, 0x80));
    // The half-pixel inset keeps the one-pixel edge inside the item.
    painter->drawRect(area.adjusted(0.5, 0.5, -0.5, -0.5));
    if (!model_) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    Rivulo::Platform::Print::PaintPage(model_->PreviewPage(pageNumber_), model_->PaperSize(), *painter, area);
}

}  // namespace Orvel::UI::Viewer::Printing
