/*
 * Prints one picture on one page, with a choice of photo size and scaling in the print UI. The
 * manager's request builds a task whose option changes invalidate the preview; pagination then
 * computes a page description, and the preview or the final job turns it into a drawn page. The
 * description and the page cache are shared by these steps, so a page made for the preview is
 * reused when printing. Callbacks run inside Guard, which sends exceptions to the error handler.
 */
#include "viewer/print/PicturePrinting.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QTransform>

namespace Orvel::UI::Viewer::Printing {

namespace P = Rivulo::Platform::Print;
using namespace Rules;

namespace {

// With no translation installed, translate returns the key itself, so a label is never blank for
// that reason.
QString Text(const char* key) { return QCoreApplication::translate("Orvel.UI.Viewer.UWP/Resources", key); }

}  // namespace

QImage LoadPrintBitmap(const QByteArray& encoded, bool landscape) {
    QByteArray bytes = encoded;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Orientation metadata is ignored: the turn below is chosen from the width and height of the
    // pixels as stored.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid()) throw PicturePrintError("The picture cannot be read");
    // The size is checked from the header before decoding, at four bytes a pixel: 4000 x 3000
    // needs 48,000,000 bytes. The 64-bit casts matter, as 40000 x 40000 x 4 is 6,400,000,000 and
    // would overflow 32 bits.
    if (std::uint64_t(size.width()) * std::uint64_t(size.height()) * 4 > kMaxPrintPictureBytes)
        throw PicturePrintError("The picture is too large to print");
    QImage image;
    if (!reader.read(&image)) throw PicturePrintError("The picture cannot be read: " + reader.errorString().toStdString());
    image = image.convertToFormat(QImage::Format_ARGB32);
    const PictureTurn turn = TurnForPage(landscape, {double(image.width()), double(image.height())});
    if (turn.Degrees != 0) image = image.transformed(QTransform().rotate(turn.Degrees));
    return image;
}

PicturePrinting::PicturePrinting(P::PrintManager& manager, PictureSource source, ErrorHandler onError)
    : manager_(manager), source_(std::move(source)), onError_(std::move(onError)) {}

PicturePrinting::~PicturePrinting() { UnregisterForPrinting(); }

// Runs a step and hands whatever it throws to the error handler, so that nothing escapes into the
// print manager's callbacks. The caller can't see the failure directly; results are set inside the
// step and keep their initial value, such as false or a null task, when it throws.
template <typename F>
void PicturePrinting::Guard(F&& step) {
    try {
        step();
    } catch (...) {
        if (onError_) onError_(std::current_exception());
    }
}

void PicturePrinting::RegisterForPrinting(const QString& brandName) {
    Guard([&] {
        printDocument_ = std::make_shared<P::PrintDocument>();
        printDocument_->Paginate = [this](const P::PrintTaskOptions& o) { Guard([&] { CreatePrintPreviewPages(o); }); };
        printDocument_->GetPreviewPage = [this](int n) { Guard([&] { GetPrintPreviewPage(n); }); };
        printDocument_->AddPages = [this](const P::PrintTaskOptions& o) { Guard([&] { AddPrintPages(o); }); };
        manager_.PrintTaskRequested = [this] {
            std::shared_ptr<P::PrintTask> task;
            Guard([&] { task = PrintTaskRequested(); });
            return task;
        };
        // These start at the same values a new task shows selected in its two lists, since no
        // change event is needed to reach them.
        photoSize_ = PhotoSize::PhotoSizeFullPage;
        photoScale_ = Scaling::ShrinkToFit;
        brandName_ = brandName;
    });
}

void PicturePrinting::UnregisterForPrinting() {
    if (!printDocument_) return;
    // Handlers go first because a task may still hold the document through its Source, and they
    // capture this object.
    printDocument_->ClearHandlers();
    manager_.PrintTaskRequested = nullptr;
    pageCollection_.clear();
    printDocument_.reset();
    options_ = nullptr;
}

bool PicturePrinting::PrintImage() {
    bool shown = false;
    Guard([&] { shown = manager_.ShowPrintUI(); });
    return shown;
}

std::shared_ptr<P::PrintTask> PicturePrinting::PrintTaskRequested() {
    auto task = std::make_shared<P::PrintTask>(brandName_);
    auto& options = task->Options;
    options.DisplayedOptions = {P::PrintTaskOptions::MediaSize, P::PrintTaskOptions::Copies};
    auto& size = options.CreateItemListOption("photoSize", Text("PhotoSize"));
    // The ids come back as the value in OptionChanged, where ParsePhotoSize and ParseScaling read
    // them, so the ids here and those parsers must agree.
    size.Items = {{"psFullPage", Text("FullPage")}, {"ps4x6", Text("4x6in")}, {"ps5x7", Text("5x7in")}, {"ps8x10", Text("8x10in")}};
    size.Value = "psFullPage";
    options.DisplayedOptions.push_back("photoSize");
    auto& scaling = options.CreateItemListOption("scaling", Text("Scaling"));
    scaling.Items = {{"sShrinkToFit", Text("ShrinkToFit")}, {"sCrop", Text("Crop")}};
    scaling.Value = "sShrinkToFit";
    options.DisplayedOptions.push_back("scaling");
    options.Orientation = QPageLayout::Landscape;
    options.OptionChanged = [this](const QString& id, const QString& value) { Guard([&] { OptionChanged(id, value); }); };
    task->Completed = [this](P::PrintTaskCompletion) { Guard([&] { Completed(); }); };
    task->Source = printDocument_;
    // This pointer is borrowed from inside the task and does not keep it alive, which is why
    // Completed and UnregisterForPrinting set it to null.
    options_ = &task->Options;
    return task;
}

void PicturePrinting::OptionChanged(const QString& id, const QString& value) {
    if (id.isEmpty() || value.isEmpty()) return;
    bool changed = false;
    if (id == "photoSize") {
        // A value the parser doesn't know leaves the previous choice in place, though the preview
        // is still invalidated.
        if (auto s = ParsePhotoSize(value.toStdString())) photoSize_ = *s;
        changed = true;
    } else if (id == "scaling") {
        if (auto s = ParseScaling(value.toStdString())) photoScale_ = *s;
        changed = true;
    }
    if (changed && printDocument_) printDocument_->InvalidatePreview();
}

void PicturePrinting::CreatePrintPreviewPages(const P::PrintTaskOptions& options) {
    // GetPrintPreviewPage compares this count before and after making a page, to drop one that a
    // newer pagination has overtaken.
    ++requestCount_;
    const P::PrintPageDescription page = options.GetPageDescription(0);
    if (options_)
        if (auto* size = options_->Find("photoSize")) size->ErrorText.clear();
    const QRectF im = page.ImageableRect;
    const Pagination p = Paginate({page.PageSize.width(), page.PageSize.height()},
                                  {im.left(), im.top(), im.width(), im.height()}, photoSize_, photoScale_);
    // The same layout again keeps its pages; one that doesn't fit keeps saying so.
    if (currentPageDescription_ && *currentPageDescription_ == p.Description) {
        if (!p.Fits && options_)
            if (auto* size = options_->Find("photoSize")) size->ErrorText = Text("PhotoDoesntFit");
        return;
    }
    pageCollection_.clear();
    printDocument_->SetPreviewPageCount(1);
    if (!p.Fits) {
        if (options_)
            if (auto* size = options_->Find("photoSize")) size->ErrorText = Text("PhotoDoesntFit");
        // A null entry means the layout doesn't fit, while a missing entry means the page has not
        // been made yet. Preview and printing both depend on that difference: the first returns
        // early, the second adds no page.
        pageCollection_[0] = nullptr;
    }
    currentPageDescription_ = p.Description;
}

void PicturePrinting::GetPrintPreviewPage(int pageNumber) {
    if (!currentPageDescription_ || pageNumber != 1) return;
    const std::int64_t request = requestCount_;
    auto it = pageCollection_.find(pageNumber - 1);
    P::PrintPage page;
    if (it == pageCollection_.end()) {
        page = GeneratePage(*currentPageDescription_);
        // A failed page is not cached, so the next preview request tries to load the picture
        // again.
        if (request != requestCount_ || !page) return;
        pageCollection_[pageNumber - 1] = page;
    } else if (!it->second) {
        return;  // doesn't fit: no preview
    } else {
        page = it->second;
    }
    printDocument_->SetPreviewPage(pageNumber, page);
}

void PicturePrinting::AddPrintPages(const P::PrintTaskOptions&) {
    P::PrintPage page;
    if (auto it = pageCollection_.find(0); it != pageCollection_.end()) page = it->second;
    else if (currentPageDescription_) page = GeneratePage(*currentPageDescription_);
    if (page) printDocument_->AddPage(page);
    // Completion is signalled even when there is no page to add, so the job is not left waiting
    // for more.
    printDocument_->AddPagesComplete();
    // Forgetting the description makes the next pagination count as new, even for identical paper
    // and options.
    currentPageDescription_.reset();
}

void PicturePrinting::Completed() {
    pageCollection_.clear();
    photoScale_ = Scaling::ShrinkToFit;
    photoSize_ = PhotoSize::PhotoSizeFullPage;
    currentPageDescription_.reset();
    options_ = nullptr;
}

// Loads the picture afresh and returns a page that draws it, or null after reporting the failure
// itself. The local catch matters: passing the exception on to Guard would skip the rest of
// AddPrintPages, including its completion call.
P::PrintPage PicturePrinting::GeneratePage(const PageDescription& d) {
    ++pagesGenerated_;
    QImage bitmap;
    try {
        bitmap = LoadPrintBitmap(source_(), d.PageSize.Height < d.PageSize.Width);
    } catch (...) {
        if (onError_) onError_(std::current_exception());
        return nullptr;  // no picture, no page
    }
    const QRectF viewable(d.Margin.Width, d.Margin.Height, d.ViewablePageSize.Width, d.ViewablePageSize.Height);
    // The box is the chosen photo size centred in the viewable area: with a left margin of 40, a
    // viewable width of 1000 and a picture width of 600, it starts at 40 + 400 / 2 = 240.
    const QRectF box(viewable.left() + (viewable.width() - d.PictureViewSize.Width) / 2,
                     viewable.top() + (viewable.height() - d.PictureViewSize.Height) / 2, d.PictureViewSize.Width,
                     d.PictureViewSize.Height);
    const RectF at = PlacePicture({box.width(), box.height()}, {double(bitmap.width()), double(bitmap.height())},
                                  d.IsContentCropped ? Scaling::Crop : Scaling::ShrinkToFit);
    // PlacePicture works relative to the box, so its offsets are moved to page coordinates here.
    const QRectF target(box.left() + at.Left, box.top() + at.Top, at.Width, at.Height);
    // The page captures its values, including the implicitly shared image, so it can be drawn
    // after the cache has been cleared.
    return P::MakePage([bitmap, box, target](QPainter& painter) {
        painter.save();
        // Whatever part of the target lies outside the box is cut off here, which is how a cropped
        // picture keeps to the chosen size.
        painter.setClipRect(box, Qt::IntersectClip);
        painter.drawImage(target, bitmap);
        painter.restore();
    });
}

}  // namespace Orvel::UI::Viewer::Printing
