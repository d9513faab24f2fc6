/*
 * Turns the view model's two print events into runs of the picture or the document printer. A
 * picture is first read in a coroutine, and the print UI opens only once its bytes are back; a
 * document is printed at once. Both printers use the same manager, so each path unregisters the
 * other before registering its own. Errors from either printer and from the read end in Report.
 */
#include "viewer/print/ViewerPrinting.h"

#include <QCoreApplication>

#include <stdexcept>

#include "platform/core/Executor.h"
#include "viewer/helper/ItemContract.h"
#include "viewer/helper/ViewerControlViewModelBase.h"

namespace Orvel::UI::Viewer::Printing {

namespace P = Rivulo::Platform::Print;
namespace Contract = Orvel::UI::Controls::ViewerControl;
using Rivulo::Platform::IExecutor;
using Rivulo::Platform::ResumeOn;

namespace {

// The picture file whole, refused past the decode limit before reading.
Contract::Task<QByteArray> ReadPicture(Contract::RandomAccessStreamPtr stream) {
    if (!stream) throw PicturePrintError("The picture has no content");
    const std::uint64_t size = stream->Size();
    // Checked before the reserve below, so an oversized file costs no memory; exactly 256 MiB
    // still passes.
    if (size > kMaxPrintPictureBytes) throw PicturePrintError("The picture is too large to print");
    stream->Seek(0);
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(size));
    while (static_cast<std::uint64_t>(bytes.size()) < size) {
        // Asks for at most 1 MiB at a time: 2.5 MiB takes requests of 1, 1 and 0.5 when each is
        // filled.
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - bytes.size(), 1 << 20));
        auto part = co_await stream->ReadAsync(want, {});
        // An empty part means the stream ended short of its stated size. Leaving the loop returns
        // what was read instead of asking forever.
        if (part.empty()) break;
        bytes.append(reinterpret_cast<const char*>(part.data()), static_cast<qsizetype>(part.size()));
    }
    co_return bytes;
}

// Parameters are taken by value because the coroutine outlives the call that starts it.
Contract::Task<void> ReadThen(std::shared_ptr<Contract::IImageItem> image, std::shared_ptr<bool> alive,
                              std::function<void(QByteArray)> then) {
    // Must be noted before the first co_await, after which the code may be running on another
    // thread.
    IExecutor* home = Rivulo::Platform::CurrentExecutor();
    auto stream = co_await image->GetStreamAsync();
    QByteArray bytes = co_await ReadPicture(stream);
    if (home) co_await ResumeOn(*home);
    // Looked at only after the return to the starting executor, where the owner lives, so the
    // owner cannot be destroyed between this test and the call.
    if (*alive) then(std::move(bytes));
}

}  // namespace

// The picture source reads picture_ when it is called, so the bytes must be stored there before
// printing starts.
ViewerPrinting::ViewerPrinting(QObject* parent)
    : QObject(parent),
      pictures_(P::PrintManager::GetForCurrentView(), [this] { return picture_; },
                [this](std::exception_ptr e) { Report(e); }),
      documents_(P::PrintManager::GetForCurrentView(), [this](std::exception_ptr e) { Report(e); }) {}

ViewerPrinting::~ViewerPrinting() {
    *alive_ = false;
    // The event handlers capture this object and must not stay behind in the view model.
    Unsubscribe();
}

QObject* ViewerPrinting::ViewModelObject() const { return viewModelObject_; }

void ViewerPrinting::SetViewModelObject(QObject* object) {
    if (object == viewModelObject_) return;
    Unsubscribe();
    viewModelObject_ = object;
    // An object of another type gives null here: it is kept as the property's value, but nothing
    // is subscribed.
    viewModel_ = qobject_cast<ViewModel*>(object);
    if (viewModel_) {
        imageToken_ = viewModel_->PrintImageHandler.Add([this](ViewModel&, const int&) { PrintPicture(); });
        docToken_ = viewModel_->PrintHandler.Add([this](ViewModel&, const int&) { PrintDocument(); });
    }
    emit viewModelChanged();
}

void ViewerPrinting::SetDocument(QQuickTextDocument* document) {
    if (document == document_) return;
    document_ = document;
    emit documentChanged();
}

void ViewerPrinting::Unsubscribe() {
    // The guarded pointer turns null when the view model is destroyed, and its events are then
    // left alone.
    if (!viewModel_ || !viewModelObject_) return;
    viewModel_->PrintImageHandler.Remove(imageToken_);
    viewModel_->PrintHandler.Remove(docToken_);
    viewModel_ = nullptr;
}

void ViewerPrinting::PrintPicture() {
    if (!viewModel_) return;
    const auto& selected = viewModel_->SelectedItem();
    auto image = selected ? std::dynamic_pointer_cast<Contract::IImageItem>(selected->Item()) : nullptr;
    // No selection, or an item that is not an image, ends the request without an error.
    if (!image) return;
    const QString brand = QString::fromStdString(viewModel_->BrandName);
    Rivulo::Platform::FireAndForget(ReadThen(image, alive_,
                                             [this, brand](QByteArray bytes) {
                                                 // The order matters: bytes first, then the
                                                 // document's registration goes, then the picture's
                                                 // comes in, and only then does the UI open.
                                                 picture_ = std::move(bytes);
                                                 documents_.UnregisterPrintingDocument();
                                                 pictures_.RegisterForPrinting(brand);
                                                 pictures_.PrintImage();
                                             }),
                                    [this, alive = alive_](std::exception_ptr e) {
                                        // The flag is captured as a shared copy, so it can still
                                        // be read after this object is gone.
                                        if (*alive) Report(e);
                                    });
}

void ViewerPrinting::PrintDocument() {
    if (!viewModel_ || !document_) return;
    pictures_.UnregisterForPrinting();
    documents_.RegisterForPrintingDocument(document_->textDocument(), QString::fromStdString(viewModel_->BrandName));
    documents_.Print();
}

// Needs a non-null error, since rethrowing is how the message is obtained. The view model receives
// the original exception, not just its text.
void ViewerPrinting::Report(std::exception_ptr error) {
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Printing failed");
    }
    emit errorOccurred(message);
    if (viewModel_) viewModel_->OnError(error);
}

}  // namespace Orvel::UI::Viewer::Printing
