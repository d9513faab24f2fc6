#pragma once

// Printing the document of the editor: its text laid out again on the viewable area of the task's
// paper (the page less its margins), one page drawn per laid-out page, the text kept as text (the
// printed PDF can be searched). The copy is taken when the print is asked for, so edits made while
// the print UI is open do not reach it. No extra options; Completed drops the pages.
//
// Threads: UI thread only. Failures of the request go to the error handler.

#include <QPointer>
#include <QString>
#include <QTextDocument>

#include <exception>
#include <functional>
#include <memory>

#include "platform/print/Print.h"

namespace Orvel::UI::Viewer::Printing {

class DocumentPrinting {
public:
    using ErrorHandler = std::function<void(std::exception_ptr)>;

    DocumentPrinting(Rivulo::Platform::Print::PrintManager& manager, ErrorHandler onError);
    ~DocumentPrinting();
    DocumentPrinting(const DocumentPrinting&) = delete;
    DocumentPrinting& operator=(const DocumentPrinting&) = delete;

    // After a successful load: `editor` is the document shown (not owned).
    void RegisterForPrintingDocument(QTextDocument* editor, const QString& brandName);
    void UnregisterPrintingDocument();
    // The view model's print request: takes the pages, then opens the print UI. False when it could not.
    bool Print();

    int PageCount() const;

private:
    void Paginate(const Rivulo::Platform::Print::PrintTaskOptions& options);
    Rivulo::Platform::Print::PrintPage Page(int index) const;

    Rivulo::Platform::Print::PrintManager& manager_;
    ErrorHandler onError_;
    QPointer<QTextDocument> editor_;
    QString brandName_;
    std::shared_ptr<Rivulo::Platform::Print::PrintDocument> printDocument_;
    std::shared_ptr<QTextDocument> pages_;  // the copy being printed
    QRectF viewable_;                       // on the paper, DIP
};

}  // namespace Orvel::UI::Viewer::Printing
