/*
 * Holds one share package, filled by the page's view model, and copies its text or files to the
 * clipboard. fill() replaces the package and announces it; copyFiles() later asks the package's
 * provider for the files through a coroutine that returns to the UI thread and ends in one of two
 * callbacks. The request is held weakly throughout, so one destroyed in the meantime gets neither
 * callback. The copying flag allows one file copy at a time.
 */
#include "app/Views/Controls/ShareRequest.h"

#include <QClipboard>
#include <QGuiApplication>

#include <stdexcept>

#include "app/ViewModels/Items/FileItem.h"
#include "app/ViewModels/Items/TorrentItem.h"
#include "app/ViewModels/MainViewModel.h"
#include "app/ViewModels/TorrentInfoViewModel.h"
#include "app/shell/common/Tools.h"
#include "platform/core/Executor.h"
#include "platform/core/MainThread.h"

namespace Rivulo::Views {

namespace {

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

// Asks the package for its files and comes back to the UI thread with them (or the failure).
Platform::Task<void> CopyFilesAsync(QPointer<ShareRequest> request,
                                    Platform::AppModel::DataPackage::StorageItemsProvider provider,
                                    std::function<void(const std::vector<std::filesystem::path>&)> done,
                                    std::function<void(std::exception_ptr)> failed) {
    const std::shared_ptr<Platform::IExecutor> ui = Platform::MainThreadDispatcher();
    std::vector<std::filesystem::path> files;
    std::exception_ptr failure;
    try {
        Platform::Task<std::vector<std::filesystem::path>> items = provider();
        files = co_await items;
    } catch (...) {
        // The failure is stored rather than handled here, because co_await is not allowed inside a
        // catch block and the switch to the UI thread must come first.
        failure = std::current_exception();
    }
    // The provider may finish on another thread. The switch precedes the check of the request,
    // since a QPointer test is reliable only on the thread where the object is destroyed.
    if (ui) {
        co_await Platform::ResumeOn(*ui);
    }
    // Both callbacks dereference their own pointer to the request unchecked and depend on this
    // test.
    if (!request) {
        co_return;
    }
    if (failure) {
        failed(failure);
    } else {
        done(files);
    }
}

}  // namespace

QString ShareRequest::Title() const { return FromStd(request_.Data.Title); }
// An absent text and an empty one look the same to QML: both give an empty string.
QString ShareRequest::Text() const { return request_.Data.Text ? FromStd(*request_.Data.Text) : QString(); }
QString ShareRequest::ApplicationLink() const {
    return request_.Data.ApplicationLink ? FromStd(*request_.Data.ApplicationLink) : QString();
}
bool ShareRequest::HasStorageItems() const { return request_.Data.HasStorageItems(); }
QStringList ShareRequest::FileTypes() const {
    QStringList types;
    for (const std::string& type : request_.Data.FileTypes) {
        types.push_back(FromStd(type));
    }
    return types;
}
QString ShareRequest::Failure() const { return request_.Failure() ? FromStd(*request_.Failure()) : QString(); }

bool ShareRequest::fill(QObject* viewModel, const QList<QObject*>& items) {
    // Starts from an empty request, so title, files or failure of an earlier share cannot remain.
    request_ = Platform::AppModel::DataRequest{};
    // The cast gives null for an object of another type; later failures then reach the sheet
    // through copyFailed alone.
    viewModel_ = qobject_cast<ViewModels::ViewModelBase*>(viewModel);
    bool filled = false;
    if (auto* list = qobject_cast<ViewModels::MainViewModel*>(viewModel)) {
        std::vector<ViewModels::TorrentItem*> torrents;
        for (QObject* item : items) {
            if (auto* torrent = qobject_cast<ViewModels::TorrentItem*>(item)) {
                torrents.push_back(torrent);
            }
        }
        list->OnDataRequested(request_, torrents);
        filled = true;
    } else if (auto* info = qobject_cast<ViewModels::TorrentInfoViewModel*>(viewModel)) {
        std::vector<ViewModels::TorrentInfoViewModel::FilePtr> files;
        for (QObject* item : items) {
            if (auto* file = qobject_cast<ViewModels::FileItem*>(item)) {
                // The view model takes shared owners, while QML hands over raw pointers. An item
                // that no shared_ptr owns locks to null and is left out.
                if (auto held = file->weak_from_this().lock()) {
                    files.push_back(std::move(held));
                }
            }
        }
        info->OnDataRequested(request_, files);
        filled = true;
    }
    // Emitted even when nothing was filled, because the old content has been cleared by then.
    emit changed();
    return filled;
}

void ShareRequest::copyText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

void ShareRequest::copyFiles() {
    if (copying_ || !request_.Data.HasStorageItems()) {
        return;
    }
    SetCopying(true);
    // The package stays with this request; its provider is asked through a copy of the package.
    auto package = std::make_shared<Platform::AppModel::DataPackage>(request_.Data);
    // The provider owns the package copy and the coroutine owns the provider, so the files can
    // still be fetched after fill() has replaced request_.
    Platform::AppModel::DataPackage::StorageItemsProvider provider = [package] { return package->GetStorageItemsAsync(); };
    QPointer<ShareRequest> self = this;
    std::function<void(const std::vector<std::filesystem::path>&)> done = [self](const auto& files) {
        self->FilesArrived(files);
    };
    std::function<void(std::exception_ptr)> failed = [self](std::exception_ptr error) {
        // Cleared before the failure is reported, so a handler of copyFailed may start another
        // copy at once.
        self->SetCopying(false);
        if (self->viewModel_) {
            self->viewModel_->OnError(error, false, "OnDeferredFilesRequested");
        }
        emit self->copyFailed(QStringLiteral("OnDeferredFilesRequested"));
    };
    Platform::FireAndForget(CopyFilesAsync(self, std::move(provider), std::move(done), std::move(failed)),
                            [](std::exception_ptr) {});
}

void ShareRequest::FilesArrived(const std::vector<std::filesystem::path>& files) {
    SetCopying(false);
    // An empty result leaves the clipboard as it was, yet filesCopied(0) is still sent so that the
    // sheet learns the copy has ended.
    if (!files.empty()) {
        Common::Universal::Tools::SetContentToClipboard(files);
    }
    emit filesCopied(static_cast<int>(files.size()));
}

void ShareRequest::reportFailure(const QString& message, const QString& operation) {
    if (viewModel_) {
        // OnError takes an exception pointer, so the plain message is wrapped in a runtime_error.
        viewModel_->OnError(std::make_exception_ptr(std::runtime_error(message.toStdString())), false,
                            operation.toStdString());
    }
    emit copyFailed(message);
}

void ShareRequest::SetCopying(bool value) {
    if (copying_ == value) {
        return;
    }
    copying_ = value;
    emit isCopyingChanged();
}

}  // namespace Rivulo::Views
