/*
 * Scales page drawings to a device and keeps the state that a print task works on. The options
 * derive paper and margins from one layout, so preview and printer measure the same sheet. A
 * document holds preview pages under their numbers and print pages in the order they were added,
 * until a reset empties both lists.
 */
#include "platform/print/Print.h"

#include <algorithm>

namespace Rivulo::Platform::Print {

PrintPage MakePage(PageDrawing drawing) { return std::make_shared<const PageDrawing>(std::move(drawing)); }

void PaintPage(const PrintPage& page, QSizeF paperDip, QPainter& painter, QRectF target) {
    // An empty function counts as no page, and an empty paper would divide by zero in the scale
    // below.
    if (!page || !*page || paperDip.isEmpty() || target.isEmpty()) return;
    painter.save();
    painter.setClipRect(target);
    // Translating before scaling keeps the target's offset in device pixels; the other way round
    // the offset would be scaled too.
    painter.translate(target.topLeft());
    painter.scale(target.width() / paperDip.width(), target.height() / paperDip.height());
    (*page)(painter);
    painter.restore();
}

// An option with the same id is dropped first, so ids stay unique and the new one goes last. The
// reference points into the vector: creating another option can invalidate it.
PrintItemListOption& PrintTaskOptions::CreateItemListOption(const QString& id, const QString& displayName) {
    itemLists_.erase(std::remove_if(itemLists_.begin(), itemLists_.end(), [&](auto& o) { return o.Id == id; }),
                     itemLists_.end());
    itemLists_.push_back({id, displayName, {}, {}, {}});
    return itemLists_.back();
}

PrintItemListOption* PrintTaskOptions::Find(const QString& id) {
    auto it = std::find_if(itemLists_.begin(), itemLists_.end(), [&](auto& o) { return o.Id == id; });
    return it == itemLists_.end() ? nullptr : &*it;
}

bool PrintTaskOptions::SetValue(const QString& id, const QString& value) {
    auto* option = Find(id);
    if (!option) return false;
    if (std::none_of(option->Items.begin(), option->Items.end(), [&](auto& i) { return i.Id == value; })) return false;
    option->Value = value;
    // Raised after the value is stored, so a handler that reads the options sees the new choice.
    if (OptionChanged) OptionChanged(id, value);
    return true;
}

QPageLayout PrintTaskOptions::Layout() const {
    return QPageLayout(PageMediaSize, Orientation, MarginsMillimetres, QPageLayout::Millimeter);
}

PrintPageDescription PrintTaskOptions::GetPageDescription(int) const {
    const QPageLayout layout = Layout();
    // An 11 inch side is 792 points, and 792 × 96 / 72 gives 1056 DIP.
    const double perPoint = kDipPerInch / 72.0;
    const QRectF paper = layout.fullRect(QPageLayout::Point);
    const QRectF paint = layout.paintRect(QPageLayout::Point);
    return {QSizeF(paper.width() * perPoint, paper.height() * perPoint),
            QRectF(paint.left() * perPoint, paint.top() * perPoint, paint.width() * perPoint, paint.height() * perPoint)};
}

void PrintDocument::SetPreviewPage(int pageNumber, PrintPage page) {
    for (auto& [n, p] : previewPages_) {
        if (n == pageNumber) {
            p = std::move(page);
            return;
        }
    }
    previewPages_.emplace_back(pageNumber, std::move(page));
}

PrintPage PrintDocument::PreviewPage(int pageNumber) const {
    for (auto& [n, p] : previewPages_)
        if (n == pageNumber) return p;
    return nullptr;
}

void PrintDocument::InvalidatePreview() {
    // Emptied before the event, so a listener that fetches pages at once gets no stale drawing.
    previewPages_.clear();
    if (PreviewInvalidated) PreviewInvalidated();
}

void PrintDocument::ResetPages() {
    previewPages_.clear();
    printPages_.clear();
    pagesComplete_ = false;
}

void PrintDocument::ClearHandlers() {
    Paginate = nullptr;
    GetPreviewPage = nullptr;
    AddPages = nullptr;
}

bool PrintManager::ShowPrintUI() {
    if (!PrintTaskRequested || !PrintUI) return false;
    auto task = PrintTaskRequested();
    // A task without a document is refused here, because PrintRun dereferences Source.
    if (!task || !task->Source) return false;
    PrintUI(std::move(task));
    return true;
}

PrintManager& PrintManager::GetForCurrentView() {
    static PrintManager manager;
    return manager;
}

}  // namespace Rivulo::Platform::Print
