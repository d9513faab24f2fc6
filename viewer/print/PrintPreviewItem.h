#pragma once

// One page of the print dialog's preview: the page's drawing painted at the item's own size and
// the screen's pixel ratio, on white paper with a thin edge. Nothing is drawn without a page (a
// picture that doesn't fit, or a page past the last).

#include <QPointer>
#include <QQuickPaintedItem>

#include "viewer/print/PrintDialogModel.h"

namespace Orvel::UI::Viewer::Printing {

class PrintPreviewItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Orvel::UI::Viewer::Printing::PrintDialogModel* model READ Model WRITE SetModel NOTIFY modelChanged)
    Q_PROPERTY(int pageNumber READ PageNumber WRITE SetPageNumber NOTIFY pageNumberChanged)
    Q_PROPERTY(bool hasPage READ HasPage NOTIFY hasPageChanged)
    // The paper's height over its width, for the layout.
    Q_PROPERTY(double aspect READ Aspect NOTIFY hasPageChanged)

public:
    explicit PrintPreviewItem(QQuickItem* parent = nullptr);
    PrintDialogModel* Model() const { return model_; }
    void SetModel(PrintDialogModel* model);
    int PageNumber() const { return pageNumber_; }
    void SetPageNumber(int n);
    bool HasPage() const { return hasPage_; }
    double Aspect() const;
    void paint(QPainter* painter) override;

signals:
    void modelChanged();
    void pageNumberChanged();
    void hasPageChanged();

private:
    void Refresh();
    QPointer<PrintDialogModel> model_;
    QMetaObject::Connection pagesConnection_;
    int pageNumber_ = 1;
    bool hasPage_ = false;
};

}  // namespace Orvel::UI::Viewer::Printing
