#pragma once

// What PrintDialog.qml shows and drives: the print run of the task the print manager hands to its
// UI. It lists the printers (the system's through CUPS, then "Save as PDF"; the default one is
// chosen first), the paper sizes, the orientation, the copies and the task's own item-list options
// (with their error texts), the margins and the pages to print, keeps the page count and a preview revision that moves whenever the pages may have changed, and prints.
// Changing the paper, the orientation or the margins paginates again; an item-list choice does so through the
// document's InvalidatePreview. Closing without printing completes the task as cancelled.
//
// Threads: UI thread only.

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

#include <memory>

#include "platform/print/PrintRun.h"

namespace Orvel::UI::Viewer::Printing {

class PrintDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isOpen READ IsOpen NOTIFY openChanged)
    Q_PROPERTY(QString title READ Title NOTIFY openChanged)
    Q_PROPERTY(QStringList printers READ Printers NOTIFY openChanged)
    Q_PROPERTY(int printerIndex READ PrinterIndex WRITE SetPrinterIndex NOTIFY printerIndexChanged)
    Q_PROPERTY(QStringList mediaSizes READ MediaSizes CONSTANT)
    Q_PROPERTY(int mediaSizeIndex READ MediaSizeIndex WRITE SetMediaSizeIndex NOTIFY pagesChanged)
    Q_PROPERTY(bool landscape READ Landscape WRITE SetLandscape NOTIFY pagesChanged)
    Q_PROPERTY(int copies READ Copies WRITE SetCopies NOTIFY copiesChanged)
    Q_PROPERTY(QVariantList options READ Options NOTIFY pagesChanged)
    Q_PROPERTY(int pageCount READ PageCount NOTIFY pagesChanged)
    Q_PROPERTY(int revision READ Revision NOTIFY pagesChanged)
    Q_PROPERTY(QString pdfPath READ PdfPath WRITE SetPdfPath NOTIFY pdfPathChanged)
    Q_PROPERTY(QString lastError READ LastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QVariantMap margins READ Margins NOTIFY pagesChanged)
    Q_PROPERTY(QString marginError READ MarginError NOTIFY marginErrorChanged)
    Q_PROPERTY(QString pageRange READ PageRangeText WRITE SetPageRange NOTIFY pageRangeChanged)
    Q_PROPERTY(QString pageRangeError READ PageRangeError NOTIFY pageRangeChanged)
    Q_PROPERTY(int printPageCount READ PrintPageCount NOTIFY pageRangeChanged)

public:
    explicit PrintDialogModel(QObject* parent = nullptr);
    ~PrintDialogModel() override;

    // Becomes the print UI of `manager` (the application's one by default) while it lives.
    Q_INVOKABLE void attach();
    void AttachTo(Rivulo::Platform::Print::PrintManager& manager);
    void Open(std::shared_ptr<Rivulo::Platform::Print::PrintTask> task);

    bool IsOpen() const { return run_ != nullptr; }
    QString Title() const;
    QStringList Printers() const { return printers_; }
    int PrinterIndex() const { return printerIndex_; }
    void SetPrinterIndex(int index);
    QStringList MediaSizes() const;
    int MediaSizeIndex() const;
    void SetMediaSizeIndex(int index);
    bool Landscape() const;
    void SetLandscape(bool value);
    int Copies() const;
    void SetCopies(int value);
    QVariantList Options() const;
    int PageCount() const { return pageCount_; }
    int Revision() const { return revision_; }
    QString PdfPath() const { return pdfPath_; }
    void SetPdfPath(const QString& path);
    QString LastError() const { return lastError_; }

    // The paper's margins in millimetres ({left, top, right, bottom}). New ones paginate again; ones
    // the paper cannot take are refused (false, marginError says why) and the old ones stay.
    QVariantMap Margins() const;
    Q_INVOKABLE bool setMargins(double left, double top, double right, double bottom);
    QString MarginError() const { return marginError_; }
    // The pages to print as typed ("1-3, 5"; empty: all), checked against the page count; the
    // count they make, 0 while the text is wrong (pageRangeError says how).
    QString PageRangeText() const { return pageRange_; }
    void SetPageRange(const QString& text);
    QString PageRangeError() const;
    int PrintPageCount() const;

    Q_INVOKABLE void setOption(const QString& id, const QString& value);
    // Prints to the chosen printer and closes; false (and lastError) when nothing was printed.
    Q_INVOKABLE bool print();
    Q_INVOKABLE void cancel();

    // The preview's drawing of page n (from 1), and its paper in DIP.
    Rivulo::Platform::Print::PrintPage PreviewPage(int pageNumber);
    QSizeF PaperSize() const;

signals:
    void openChanged();
    void printerIndexChanged();
    void pagesChanged();
    void copiesChanged();
    void pdfPathChanged();
    void lastErrorChanged();
    void marginErrorChanged();
    void pageRangeChanged();

private:
    void Paginate();
    void Close();

    Rivulo::Platform::Print::PrintManager* manager_ = nullptr;
    std::unique_ptr<Rivulo::Platform::Print::PrintRun> run_;
    QStringList printers_;
    int printerIndex_ = 0;
    int pageCount_ = 0;
    int revision_ = 0;
    QString pdfPath_;
    QString lastError_;
    QString marginError_;
    QString pageRange_;
};

}  // namespace Orvel::UI::Viewer::Printing
