/*
 * Holds at most one print run and lets the dialog read and change it. A task reaches Open through
 * the manager's PrintUI hook, so AttachTo has to come first. Setters write straight into the
 * running task's options, and those that alter the layout go on to Paginate, which recounts the
 * pages and announces them. A successful print, or a cancel, ends in Close, which drops the run;
 * without a run the getters fall back to defaults.
 */
#include "viewer/print/PrintDialogModel.h"

#include <QDir>
#include <QStandardPaths>

#include "viewer/rules/PrintChoices.h"

namespace Orvel::UI::Viewer::Printing {

namespace P = Rivulo::Platform::Print;
namespace Rules = Orvel::UI::Viewer::Rules;

namespace {

// The position here is the index used by both MediaSizes and MediaSizeIndex, so names and choices
// stay in step when this list changes: index 1 is Letter in both.
const QPageSize::PageSizeId kSizes[] = {QPageSize::A4, QPageSize::Letter, QPageSize::Legal, QPageSize::A5, QPageSize::A3};

}  // namespace

// The starting path is print.pdf in the documents folder, or in the home folder when the platform
// reports no documents folder.
PrintDialogModel::PrintDialogModel(QObject* parent) : QObject(parent) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    pdfPath_ = QDir(documents.isEmpty() ? QDir::homePath() : documents).filePath("print.pdf");
}

// The PrintUI hook captures this object, so it is cleared here; otherwise the manager could call
// into a destroyed model. The manager is held by plain pointer and must outlive the model.
PrintDialogModel::~PrintDialogModel() {
    if (run_) run_->Cancel();
    if (manager_) manager_->PrintUI = nullptr;
}

void PrintDialogModel::attach() { AttachTo(P::PrintManager::GetForCurrentView()); }

void PrintDialogModel::AttachTo(P::PrintManager& manager) {
    manager_ = &manager;
    manager.PrintUI = [this](std::shared_ptr<P::PrintTask> task) { Open(std::move(task)); };
}

// A task that arrives while another is open cancels the older one, since there is room for a
// single run.
void PrintDialogModel::Open(std::shared_ptr<P::PrintTask> task) {
    if (run_) run_->Cancel();
    run_ = std::make_unique<P::PrintRun>(std::move(task));
    // An option change that invalidates the preview comes back through this hook, which is how
    // setOption leads to new pages without calling Paginate itself.
    run_->Task().Source->PreviewInvalidated = [this] { Paginate(); };
    printers_ = P::AvailablePrinters();
    // indexOf gives -1 when the default printer is not in the list, and max turns that into 0, the
    // first entry.
    printerIndex_ = std::max(0, static_cast<int>(printers_.indexOf(P::DefaultPrinter())));
    lastError_.clear();
    marginError_.clear();
    pageRange_.clear();
    // Counts the pages before openChanged goes out, so whoever reacts to the opening already reads
    // the new task's page count.
    Paginate();
    emit openChanged();
    emit printerIndexChanged();
    emit copiesChanged();
    emit lastErrorChanged();
    emit marginErrorChanged();
    emit pageRangeChanged();
}

QString PrintDialogModel::Title() const { return run_ ? run_->Task().Title : QString(); }

void PrintDialogModel::SetPrinterIndex(int index) {
    if (index < 0 || index >= printers_.size() || index == printerIndex_) return;
    printerIndex_ = index;
    emit printerIndexChanged();
}

QStringList PrintDialogModel::MediaSizes() const {
    QStringList names;
    for (auto id : kSizes) names << QPageSize::name(id);
    return names;
}

int PrintDialogModel::MediaSizeIndex() const {
    if (!run_) return 0;
    const auto id = run_->Task().Options.PageMediaSize.id();
    for (int i = 0; i < int(std::size(kSizes)); ++i)
        if (kSizes[i] == id) return i;
    return 0;
}

// Emits nothing itself: pagesChanged, sent by Paginate, is also the notify signal of
// mediaSizeIndex. The orientation works the same way.
void PrintDialogModel::SetMediaSizeIndex(int index) {
    if (!run_ || index < 0 || index >= int(std::size(kSizes)) || index == MediaSizeIndex()) return;
    run_->Task().Options.PageMediaSize = QPageSize(kSizes[index]);
    Paginate();
}

bool PrintDialogModel::Landscape() const { return run_ && run_->Task().Options.Orientation == QPageLayout::Landscape; }

void PrintDialogModel::SetLandscape(bool value) {
    if (!run_ || value == Landscape()) return;
    run_->Task().Options.Orientation = value ? QPageLayout::Landscape : QPageLayout::Portrait;
    Paginate();
}

int PrintDialogModel::Copies() const { return run_ ? run_->Task().Options.CopyCount : 1; }

// Values outside 1 to 999 are ignored and the old count stays. Copies do not alter the layout, so
// there is no new pagination.
void PrintDialogModel::SetCopies(int value) {
    if (!run_ || value < 1 || value > 999 || value == Copies()) return;
    run_->Task().Options.CopyCount = value;
    emit copiesChanged();
}

QVariantList PrintDialogModel::Options() const {
    QVariantList list;
    if (!run_) return list;
    auto& options = run_->Task().Options;
    for (const QString& id : options.DisplayedOptions) {
        const auto* option = const_cast<P::PrintTaskOptions&>(options).Find(id);
        if (!option) continue;  // the standard ones have controls of their own
        QVariantList items;
        // Stays 0 when no item carries the option's value; with the value equal to the third
        // item's id it becomes 2.
        int current = 0;
        for (int i = 0; i < int(option->Items.size()); ++i) {
            items << QVariantMap{{"id", option->Items[i].Id}, {"name", option->Items[i].DisplayName}};
            if (option->Items[i].Id == option->Value) current = i;
        }
        list << QVariantMap{{"id", option->Id}, {"name", option->DisplayName}, {"items", items},
                            {"currentIndex", current}, {"errorText", option->ErrorText}};
    }
    return list;
}

void PrintDialogModel::SetPdfPath(const QString& path) {
    if (path == pdfPath_) return;
    pdfPath_ = path;
    emit pdfPathChanged();
}

QVariantMap PrintDialogModel::Margins() const {
    const QMarginsF m = run_ ? run_->Task().Options.MarginsMillimetres : P::PrintTaskOptions().MarginsMillimetres;
    return {{"left", m.left()}, {"top", m.top()}, {"right", m.right()}, {"bottom", m.bottom()}};
}

// The margins stored are the ones CheckMargins hands back, not the arguments. Going by the error
// text, an inch (25.4 mm) must remain: on landscape A4, 297 mm across, side margins of 150 and 130
// would leave only 17.
bool PrintDialogModel::setMargins(double left, double top, double right, double bottom) {
    if (!run_) return false;
    auto& options = run_->Task().Options;
    // Across and down as the page is turned.
    const QSizeF paper = options.Layout().fullRect(QPageLayout::Millimeter).size();
    const auto checked = Rules::CheckMargins({left, top, right, bottom}, paper.width(), paper.height());
    const QString error = checked ? QString() : tr("These margins leave less than an inch to print on");
    // Signals only when the text changes; accepted margins give an empty text, which clears an
    // earlier complaint.
    if (error != marginError_) {
        marginError_ = error;
        emit marginErrorChanged();
    }
    if (!checked) {
        emit pagesChanged();  // the fields show the margins that stay
        return false;
    }
    const QMarginsF margins(checked->Left, checked->Top, checked->Right, checked->Bottom);
    // Unchanged margins count as accepted but skip the pagination.
    if (margins == options.MarginsMillimetres) return true;
    options.MarginsMillimetres = margins;
    Paginate();
    return true;
}

// Keeps the text even when it is wrong, so half-typed input is not lost. The error is worked out
// on reading, and print refuses a bad range.
void PrintDialogModel::SetPageRange(const QString& text) {
    if (text == pageRange_) return;
    pageRange_ = text;
    emit pageRangeChanged();
}

// Parsed afresh on each read against the current page count, so no stored error can go stale. With
// 4 pages an out-of-range entry reads "There are pages 1 to 4".
QString PrintDialogModel::PageRangeError() const {
    switch (Rules::ParsePageRange(pageRange_.toStdString(), pageCount_).Error) {
    case Rules::PageRangeError::None: return {};
    case Rules::PageRangeError::Syntax: return tr("Pages are numbers and ranges such as 1-3, 5");
    case Rules::PageRangeError::OutOfRange: return tr("There are pages 1 to %1").arg(pageCount_);
    case Rules::PageRangeError::Reversed: return tr("A range goes from the lower page to the higher one");
    }
    return {};
}

int PrintDialogModel::PrintPageCount() const {
    return static_cast<int>(Rules::ParsePageRange(pageRange_.toStdString(), pageCount_).Pages.size());
}

void PrintDialogModel::setOption(const QString& id, const QString& value) {
    if (run_) run_->Task().Options.SetValue(id, value);
}

// A bad range stops before the task is touched. A failed print leaves the run open, so the user
// can choose another printer or path and try again.
bool PrintDialogModel::print() {
    if (!run_) return false;
    const auto range = Rules::ParsePageRange(pageRange_.toStdString(), pageCount_);
    if (range.Error != Rules::PageRangeError::None) {
        lastError_ = PageRangeError();
        emit lastErrorChanged();
        return false;
    }
    // A blank range prints every page the document adds.
    run_->Task().Options.PageNumbers = pageRange_.trimmed().isEmpty() ? std::vector<int>{} : range.Pages;
    QString error;
    const bool printed = run_->Print(printers_.value(printerIndex_), pdfPath_, &error);
    // Taken on success as well, so a message from an earlier attempt does not linger.
    lastError_ = error;
    emit lastErrorChanged();
    if (printed) Close();
    return printed;
}

void PrintDialogModel::cancel() {
    if (!run_) return;
    run_->Cancel();
    Close();
}

P::PrintPage PrintDialogModel::PreviewPage(int pageNumber) { return run_ ? run_->PreviewPage(pageNumber) : nullptr; }

QSizeF PrintDialogModel::PaperSize() const {
    return run_ ? run_->Task().Options.GetPageDescription(0).PageSize : QSizeF();
}

void PrintDialogModel::Paginate() {
    // An invalidation that arrives after Close finds no run and ends here.
    if (!run_) return;
    pageCount_ = run_->Paginate();
    // Moves even when the page count is the same, because the drawing may still differ. It goes up
    // before the signals so that listeners read the new value.
    ++revision_;
    emit pagesChanged();
    emit pageRangeChanged();  // checked against the new count
}

// The run goes first, so listeners to openChanged already see the dialog closed and no pages.
void PrintDialogModel::Close() {
    run_.reset();
    pageCount_ = 0;
    emit openChanged();
    emit pagesChanged();
}

}  // namespace Orvel::UI::Viewer::Printing
