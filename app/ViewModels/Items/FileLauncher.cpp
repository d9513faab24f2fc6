#include "app/ViewModels/Items/FileLauncher.h"

#include <QMimeDatabase>
#include <QUrl>

#include <mutex>

#include "app/ViewModels/ViewModelBase.h"
#include "app/ViewModels/ViewModelServices.h"
#include "lib/utils/ui/UITools.h"
#include "platform/core/Log.h"

namespace Rivulo::ViewModels {

namespace {

const Platform::Logger kLog("viewmodels");
std::mutex chooserLock;
FileLauncher::OpenWithChooser& Chooser() {
    static FileLauncher::OpenWithChooser chooser;
    return chooser;
}

constexpr const char* kProgramTypes[] = {
    "application/x-executable", "application/x-sharedlib",         "application/x-shellscript",
    "application/x-desktop",    "application/x-ms-dos-executable", "application/vnd.appimage",
};

bool IsProgramType(const QMimeType& type) {
    for (const char* name : kProgramTypes) {
        if (type.inherits(QString::fromLatin1(name))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool FileLauncher::IsProgram(const std::filesystem::path& file) {
    const QMimeDatabase mimes;
    const QString path = QString::fromStdString(file.string());
    if (IsProgramType(mimes.mimeTypeForFile(path, QMimeDatabase::MatchDefault))) {
        return true;
    }
    // A name that says program counts even where the content says otherwise (setup.exe as text).
    for (const QMimeType& type : mimes.mimeTypesForFileName(path)) {
        if (IsProgramType(type)) {
            return true;
        }
    }
    return false;
}

void FileLauncher::SetOpenWithChooser(OpenWithChooser chooser) {
    std::lock_guard lock(chooserLock);
    Chooser() = std::move(chooser);
}

Platform::Task<void> FileLauncher::LaunchAsync(std::filesystem::path file, bool openWith) {
    const auto services = ViewModelServices::Current();
    if (IsProgram(file)) {
        if (services && services->Dialogs) {
            Orvel::UI::MessageDialogRequest request;
            request.Content = ViewModelBase::GetString("CannotRunApp");
            request.CancelCommandIndex = 0;
            // Named tasks: GCC 12 mishandles a class temporary in the operand of co_await.
            auto shown = services->Dialogs->ShowAsync(std::move(request));
            co_await shown;
        }
        co_return;
    }
    if (openWith) {
        OpenWithChooser chooser;
        {
            std::lock_guard lock(chooserLock);
            chooser = Chooser();
        }
        if (chooser) {
            auto chosen = chooser(file);
            if (co_await chosen) {
                co_return;
            }
        }
        kLog.Write("no application chooser: {} goes to the default application", file.string());
    }
    if (services && services->Launcher) {
        auto launched = services->Launcher->LaunchUriAsync(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        co_await launched;
    }
}

}  // namespace Rivulo::ViewModels
