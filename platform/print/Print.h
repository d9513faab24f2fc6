#pragma once

// The print contract the viewer prints through. A `PrintDocument` answers three events: Paginate
// (count the pages for the task's options), GetPreviewPage (hand page n, from 1, to the preview) and
// AddPages (hand every page to be printed, then AddPagesComplete). A `PrintManager` asks its handler
// for a `PrintTask` when the print UI opens; the task carries a title, its options (MediaSize,
// Copies, orientation, item-list options shown to the user) and a Completed event.
//
// A page is a drawing in device-independent pixels (96 per inch) over the whole paper; the preview
// and the printer each scale it to their own resolution (PaintPage). The page description of the
// options gives the paper and its imageable area (the paper less the layout's margins), in the same
// pixels.
//
// Threads: UI thread only. Handlers are single slots: setting one replaces the last, Clear removes it.

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Rivulo::Platform::Print {

inline constexpr double kDipPerInch = 96.0;

// Draws on a painter whose unit is one device-independent pixel, origin at the paper's corner.
using PageDrawing = std::function<void(QPainter&)>;
using PrintPage = std::shared_ptr<const PageDrawing>;
PrintPage MakePage(PageDrawing drawing);

// Paints `page` of `paperDip` into `target` (device pixels of the painter's device), scaled.
void PaintPage(const PrintPage& page, QSizeF paperDip, QPainter& painter, QRectF target);

struct PrintPageDescription {
    QSizeF PageSize;        // the paper, DIP
    QRectF ImageableRect;   // the printable part, DIP
};

struct PrintOptionItem {
    QString Id, DisplayName;
};
struct PrintItemListOption {
    QString Id, DisplayName;
    std::vector<PrintOptionItem> Items;
    QString Value;      // the chosen item's id (the first at creation)
    QString ErrorText;  // shown by the option; empty: none
};

class PrintTaskOptions {
public:
    // The standard options' ids, as they are named among the displayed ones.
    static inline const QString MediaSize = QStringLiteral("MediaSize");
    static inline const QString Copies = QStringLiteral("Copies");

    QPageSize PageMediaSize{QPageSize::A4};
    int CopyCount = 1;
    QPageLayout::Orientation Orientation = QPageLayout::Portrait;
    QMarginsF MarginsMillimetres{6.35, 6.35, 6.35, 6.35};  // a printer's usual unprintable band
    // The pages to print, from 1, in order; empty: every page. Pages the document does not have
    // are left out.
    std::vector<int> PageNumbers;

    std::vector<QString> DisplayedOptions;
    PrintItemListOption& CreateItemListOption(const QString& id, const QString& displayName);
    PrintItemListOption* Find(const QString& id);
    const std::vector<PrintItemListOption>& ItemListOptions() const { return itemLists_; }

    // The user's choice: the option takes the value and OptionChanged is raised with its id (an
    // unknown option or item is refused and nothing is raised).
    bool SetValue(const QString& id, const QString& value);
    std::function<void(const QString& id, const QString& value)> OptionChanged;

    QPageLayout Layout() const;
    PrintPageDescription GetPageDescription(int jobPageNumber) const;

private:
    std::vector<PrintItemListOption> itemLists_;
};

enum class PrintTaskCompletion { Abandoned, Canceled, Failed, Submitted };

class PrintDocument;

class PrintTask {
public:
    explicit PrintTask(QString title) : Title(std::move(title)) {}
    QString Title;
    PrintTaskOptions Options;
    std::shared_ptr<PrintDocument> Source;
    std::function<void(PrintTaskCompletion)> Completed;
};

class PrintDocument {
public:
    std::function<void(const PrintTaskOptions&)> Paginate;
    std::function<void(int pageNumber)> GetPreviewPage;
    std::function<void(const PrintTaskOptions&)> AddPages;

    void SetPreviewPageCount(int count) { previewPageCount_ = count; }
    int PreviewPageCount() const { return previewPageCount_; }
    void SetPreviewPage(int pageNumber, PrintPage page);
    // The page the last GetPreviewPage set for `pageNumber`; none when it set nothing.
    PrintPage PreviewPage(int pageNumber) const;

    void AddPage(PrintPage page) { printPages_.push_back(std::move(page)); }
    void AddPagesComplete() { pagesComplete_ = true; }
    const std::vector<PrintPage>& PrintPages() const { return printPages_; }
    bool ArePagesComplete() const { return pagesComplete_; }

    // Asks the preview to paginate again (raised to whoever shows it).
    void InvalidatePreview();
    std::function<void()> PreviewInvalidated;

    // A new run starts with no pages.
    void ResetPages();
    void ClearHandlers();

private:
    int previewPageCount_ = 0;
    std::vector<std::pair<int, PrintPage>> previewPages_;
    std::vector<PrintPage> printPages_;
    bool pagesComplete_ = false;
};

class PrintManager {
public:
    // The handler makes the task: typically new PrintTask(title), options set, Source set.
    std::function<std::shared_ptr<PrintTask>()> PrintTaskRequested;
    // Opens the print UI for the task the handler makes; the UI is set by whoever shows it (the
    // print dialog). False when nobody asked for a task or no UI is there.
    bool ShowPrintUI();
    std::function<void(std::shared_ptr<PrintTask>)> PrintUI;

    // The one manager of the application's window.
    static PrintManager& GetForCurrentView();
};

}  // namespace Rivulo::Platform::Print
