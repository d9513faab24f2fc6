/*
 * Serves the print manager from a private clone of the registered text document. Print takes the
 * clone and opens the UI; the callbacks set at registration then paginate it, preview single pages
 * and add the whole run to the job. Paginate stores the viewable rectangle that PageCount and Page
 * read, so it has to come before any page is asked for. Before the first pagination the count is 0
 * and no page is produced.
 */
#include "viewer/print/DocumentPrinting.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <stdexcept>

namespace Orvel::UI::Viewer::Printing {

namespace P = Rivulo::Platform::Print;

DocumentPrinting::DocumentPrinting(P::PrintManager& manager, ErrorHandler onError)
    : manager_(manager), onError_(std::move(onError)) {}

DocumentPrinting::~DocumentPrinting() { UnregisterPrintingDocument(); }

void DocumentPrinting::RegisterForPrintingDocument(QTextDocument* editor, const QString& brandName) {
    editor_ = editor;
    brandName_ = brandName;
    printDocument_ = std::make_shared<P::PrintDocument>();
    printDocument_->Paginate = [this](const P::PrintTaskOptions& o) { Paginate(o); };
    printDocument_->GetPreviewPage = [this](int n) {
        // Preview numbers start at 1 and Page takes an index from 0, so preview page 3 is Page(2);
        // a number out of range is ignored.
        if (n >= 1 && n <= PageCount()) printDocument_->SetPreviewPage(n, Page(n - 1));
    };
    printDocument_->AddPages = [this](const P::PrintTaskOptions&) {
        for (int i = 0; i < PageCount(); ++i) printDocument_->AddPage(Page(i));
        printDocument_->AddPagesComplete();
    };
    manager_.PrintTaskRequested = [this] {
        auto task = std::make_shared<P::PrintTask>(brandName_);
        task->Options.DisplayedOptions = {P::PrintTaskOptions::MediaSize, P::PrintTaskOptions::Copies};
        task->Completed = [this](P::PrintTaskCompletion) { pages_.reset(); };
        task->Source = printDocument_;
        return task;
    };
}

void DocumentPrinting::UnregisterPrintingDocument() {
    if (!printDocument_) return;
    // A task shares the print document through its Source, so dropping our pointer alone could
    // leave callbacks that still capture this object.
    printDocument_->ClearHandlers();
    manager_.PrintTaskRequested = nullptr;
    printDocument_.reset();
    pages_.reset();
}

bool DocumentPrinting::Print() {
    try {
        if (!editor_ || !printDocument_) throw std::runtime_error("No document to print");
        // Pagination changes the page size of the clone, which leaves the editor's own layout
        // undisturbed.
        pages_.reset(editor_->clone());
        return manager_.ShowPrintUI();
    } catch (...) {
        if (onError_) onError_(std::current_exception());
        return false;
    }
}

int DocumentPrinting::PageCount() const { return pages_ && !viewable_.isEmpty() ? pages_->pageCount() : 0; }

void DocumentPrinting::Paginate(const P::PrintTaskOptions& options) {
    const P::PrintPageDescription page = options.GetPageDescription(0);
    viewable_ = page.ImageableRect;
    if (pages_) pages_->setPageSize(viewable_.size());
    printDocument_->SetPreviewPageCount(PageCount());
}

P::PrintPage DocumentPrinting::Page(int index) const {
    // Each page holds the copy alive: a page can outlive the run that made it.
    auto pages = pages_;
    const QRectF viewable = viewable_;
    return P::MakePage([pages, viewable, index](QPainter& painter) {
        const double top = index * viewable.height();
        painter.save();
        // With a viewable top of 40 and height of 1000, index 2 gives top 2000 and a shift of
        // -1960, so layout y 2000 lands at 40 on the paper.
        painter.translate(viewable.left(), viewable.top() - top);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, top, viewable.width(), viewable.height());
        painter.setClipRect(context.clip, Qt::IntersectClip);
        context.palette.setColor(QPalette::Text, Qt::black);
        pages->documentLayout()->draw(&painter, context);
        painter.restore();
    });
}

}  // namespace Orvel::UI::Viewer::Printing
