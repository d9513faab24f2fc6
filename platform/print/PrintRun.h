#pragma once

// One run of a print task, as the print dialog drives it: paginate for the options, fetch preview
// pages, and print: AddPages, then every page the options choose (all unless PageNumbers says)
// painted into a QPrinter at its resolution (the number of copies each), then the task's Completed. The printers offered are the system's (CUPS,
// through QPrinterInfo) and "Save as PDF", which writes a PDF file. No page, or a printer that
// cannot be opened, fails the run (Completed with Failed) and the error says why.
//
// Threads: UI thread only.

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>

#include "platform/print/Print.h"

class QPrinter;

namespace Rivulo::Platform::Print {

inline const QString kSaveAsPdf = QStringLiteral("Save as PDF");

// The system's printers, then "Save as PDF".
QStringList AvailablePrinters();
// The system's default printer; empty when there is none.
QString DefaultPrinter();

class PrintRun {
public:
    explicit PrintRun(std::shared_ptr<PrintTask> task);
    PrintTask& Task() { return *task_; }

    // Raises Paginate; the page count the document set.
    int Paginate();
    // Raises GetPreviewPage(n); the page it set, or none.
    PrintPage PreviewPage(int pageNumber);
    // The page drawn at `widthPx` wide (white paper); a null image when there is no page.
    QImage RenderPreview(int pageNumber, int widthPx);

    // Prints to `printer` (a name of AvailablePrinters); `pdfPath` is the file for "Save as PDF".
    // Raises AddPages and Completed. False with `error` set when nothing was printed.
    bool Print(const QString& printer, const QString& pdfPath, QString* error = nullptr);
    // The same into a printer the caller set up (tests, or a dialog of its own).
    bool PrintTo(QPrinter& printer, QString* error = nullptr);
    // Closed without printing: Completed with Canceled (once; nothing after a print).
    void Cancel() { Complete(PrintTaskCompletion::Canceled); }

private:
    void Complete(PrintTaskCompletion how);
    std::shared_ptr<PrintTask> task_;
    bool completed_ = false;
};

}  // namespace Rivulo::Platform::Print
