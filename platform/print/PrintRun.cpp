/*
 * Drives a document's handlers and turns the pages they supply into preview images or printer
 * output. Paginate clears the pages, and previews are then fetched on demand and kept in the
 * document. Print picks the output device and PrintTo gathers and paints the pages. Each ending
 * goes through Complete, which reports the first outcome to the task and ignores later ones.
 */
#include "platform/print/PrintRun.h"

#include <QPrinter>
#include <QPrinterInfo>

#include <cmath>

namespace Rivulo::Platform::Print {

QStringList AvailablePrinters() {
    QStringList names = QPrinterInfo::availablePrinterNames();
    // A system printer of this very name is removed, since Print takes the name to mean a PDF
    // file; the entry then appears once, at the end.
    names.removeAll(kSaveAsPdf);
    names.append(kSaveAsPdf);
    return names;
}

QString DefaultPrinter() { return QPrinterInfo::defaultPrinterName(); }

PrintRun::PrintRun(std::shared_ptr<PrintTask> task) : task_(std::move(task)) {}

int PrintRun::Paginate() {
    auto& doc = *task_->Source;
    // Previews drawn under the former options must go before the handler runs, or PreviewPage
    // would keep returning them.
    doc.ResetPages();
    if (doc.Paginate) doc.Paginate(task_->Options);
    return doc.PreviewPageCount();
}

PrintPage PrintRun::PreviewPage(int pageNumber) {
    auto& doc = *task_->Source;
    if (pageNumber < 1) return nullptr;
    // The handler runs only when no page is stored. It may set nothing, so the document is asked
    // again below instead of assuming a page.
    if (!doc.PreviewPage(pageNumber) && doc.GetPreviewPage) doc.GetPreviewPage(pageNumber);
    return doc.PreviewPage(pageNumber);
}

QImage PrintRun::RenderPreview(int pageNumber, int widthPx) {
    auto page = PreviewPage(pageNumber);
    if (!page || widthPx <= 0) return {};
    const QSizeF paper = task_->Options.GetPageDescription(pageNumber - 1).PageSize;
    // Letter paper is 816 × 1056 DIP, so a width of 850 gives 850 × 1056 / 816 = 1100 pixels.
    const int heightPx = static_cast<int>(std::lround(widthPx * paper.height() / paper.width()));
    QImage image(widthPx, heightPx, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and a drawing need not paint its own background.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    PaintPage(page, paper, painter, QRectF(0, 0, widthPx, heightPx));
    return image;
}

bool PrintRun::Print(const QString& printerName, const QString& pdfPath, QString* error) {
    if (printerName == kSaveAsPdf) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdfPath);
        return PrintTo(printer, error);
    }
    const QPrinterInfo info = QPrinterInfo::printerInfo(printerName);
    if (info.isNull()) {
        if (error) *error = QStringLiteral("No printer named \"%1\"").arg(printerName);
        Complete(PrintTaskCompletion::Failed);
        return false;
    }
    QPrinter printer(info, QPrinter::HighResolution);
    return PrintTo(printer, error);
}

bool PrintRun::PrintTo(QPrinter& printer, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        Complete(PrintTaskCompletion::Failed);
        return false;
    };
    auto& doc = *task_->Source;
    auto& options = task_->Options;
    doc.ResetPages();  // a second try must not print the first one's pages again
    if (doc.AddPages) doc.AddPages(options);
    std::vector<PrintPage> pages;
    const auto& all = doc.PrintPages();
    if (options.PageNumbers.empty()) {
        for (auto& page : all)
            if (page) pages.push_back(page);
    } else {
        // Numbers count from 1 while the vector counts from 0. The order and any repeats of the
        // choice are kept: {2, 4, 7} of four pages gives pages 2 and 4.
        for (int n : options.PageNumbers)
            if (n >= 1 && n <= static_cast<int>(all.size()) && all[static_cast<std::size_t>(n - 1)]) pages.push_back(all[static_cast<std::size_t>(n - 1)]);
    }
    // Checked before the painter opens the device, so an empty run leaves no PDF file behind.
    if (pages.empty()) return fail(QStringLiteral("Nothing to print"));

    printer.setDocName(task_->Title);
    if (!printer.setPageLayout(options.Layout())) return fail(QStringLiteral("The printer refuses the page layout"));
    printer.setFullPage(true);  // after the layout, which would set its own mode: the pages draw their margins
    // Copies are painted here: a PDF has no copy count of its own.
    printer.setCopyCount(1);
    QPainter painter;
    if (!painter.begin(&printer)) return fail(QStringLiteral("The printer cannot be opened"));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF paper = options.GetPageDescription(0).PageSize;
    const QRectF target = printer.paperRect(QPrinter::DevicePixel);
    const int copies = std::max(1, options.CopyCount);
    bool first = true;
    // Copies come out as whole sets: two pages in two copies print as 1, 2, 1, 2. A copy count
    // below 1 prints one set.
    for (int c = 0; c < copies; ++c) {
        for (auto& page : pages) {
            // Beginning the painter already opened the first sheet, so a new one is needed before
            // each page except the first.
            if (!first && !printer.newPage()) {
                painter.end();
                return fail(QStringLiteral("The printer stopped"));
            }
            first = false;
            PaintPage(page, paper, painter, QRectF(0, 0, target.width(), target.height()));
        }
    }
    // Ending the painter finishes the output and can still fail, so success is reported only
    // afterwards.
    if (!painter.end()) return fail(QStringLiteral("The printer stopped"));
    Complete(PrintTaskCompletion::Submitted);
    return true;
}

void PrintRun::Complete(PrintTaskCompletion how) {
    if (completed_) return;
    // Set before the callback, so a handler that calls Cancel does not raise Completed a second
    // time.
    completed_ = true;
    if (task_->Completed) task_->Completed(how);
}

}  // namespace Rivulo::Platform::Print
