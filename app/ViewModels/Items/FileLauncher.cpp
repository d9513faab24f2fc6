/*
 * Opens files and folders through the desktop, each time with a plainer way to fall back on.
 * LaunchAsync turns programs away first, then tries the chooser if asked, and ends at
 * LaunchUriAsync; folder windows fall back to opening the folder in the same manner. The chooser
 * and the desktop are process-wide slots under one mutex, copied out under the lock so that it is
 * never held across an await.
 */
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
std::mutex chooserLock;  // guards the chooser and the desktop
// Returns a reference to the shared slot, so the caller must hold chooserLock while using it.
FileLauncher::OpenWithChooser& Chooser() {
    static FileLauncher::OpenWithChooser chooser;
    return chooser;
}
std::shared_ptr<const Platform::Desktop::DesktopFiles>& DesktopSlot() {
    static std::shared_ptr<const Platform::Desktop::DesktopFiles> desktop;
    return desktop;
}

Platform::Task<void> LaunchUriAsync(std::filesystem::path path) {
    const auto services = ViewModelServices::Current();
    // Without services or a launcher the task completes normally and nothing is opened.
    if (services && services->Launcher) {
        auto launched = services->Launcher->LaunchUriAsync(QUrl::fromLocalFile(QString::fromStdString(path.string())));
        co_await launched;
    }
}

constexpr const char* kProgramTypes[] = {
    "application/x-executable", "application/x-sharedlib",         "application/x-shellscript",
    "application/x-desktop",    "application/x-ms-dos-executable", "application/vnd.appimage",
};

bool IsProgramType(const QMimeType& type) {
    for (const char* name : kProgramTypes) {
        // inherits is also true for the type itself, so one call covers a listed type and its
        // descendants.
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
        // A name can fit several patterns; one program type among them is enough.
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

void FileLauncher::SetDesktop(std::shared_ptr<const Platform::Desktop::DesktopFiles> desktop) {
    std::lock_guard lock(chooserLock);
    DesktopSlot() = std::move(desktop);
}

std::shared_ptr<const Platform::Desktop::DesktopFiles> FileLauncher::Desktop() {
    // The lock spans both reads of the slot, so SetDesktop cannot empty it between the test and
    // the copy.
    std::lock_guard lock(chooserLock);
    // The session bus's handle is made for each use, not kept: none outlives the application.
    return DesktopSlot() ? DesktopSlot() : std::make_shared<const Platform::Desktop::DesktopFiles>();
}

Platform::Task<void> FileLauncher::OpenFolderAsync(std::filesystem::path folder) {
    auto launched = LaunchUriAsync(folder);
    co_await launched;
}

Platform::Task<void> FileLauncher::ShowFolderWindowsAsync(std::vector<Rules::FolderWindow> windows) {
    // Fetched once, so all windows go to the same desktop even if SetDesktop is called during an
    // await.
    const auto desktop = Desktop();
    for (const Rules::FolderWindow& window : windows) {
        bool shown = false;
        if (!window.Select.empty()) {
            auto show = desktop->ShowItemsAsync(window.Select);
            shown = co_await show;
        }
        // True both for an empty selection and for a desktop that answered false.
        if (!shown) {
            auto open = OpenFolderAsync(window.Folder);
            co_await open;
        }
    }
}

Platform::Task<void> FileLauncher::LaunchAsync(std::filesystem::path file, bool openWith) {
    const auto services = ViewModelServices::Current();
    // Tested before openWith is looked at, so the chooser is not offered for a program either.
    // Without a dialog service the refusal is silent, but the file is still not launched.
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
            // The inner block releases the mutex before the await below; a std::mutex must be
            // unlocked by the thread that locked it, and other callers would wait as long as the
            // chooser is open.
            std::lock_guard lock(chooserLock);
            chooser = Chooser();
        }
        if (!chooser) {
            // The lambda owns the desktop, and the chooser is a local of this coroutine, so both
            // last until the answer is in.
            chooser = [desktop = Desktop()](std::filesystem::path path) { return desktop->OpenWithAsync(path); };
        }
        if (chooser) {
            auto chosen = chooser(file);
            // True ends the launch here; false goes on to the default application.
            if (co_await chosen) {
                co_return;
            }
        }
        kLog.Write("no application chooser: {} goes to the default application", file.string());
    }
    auto launched = LaunchUriAsync(file);
    co_await launched;
}

}  // namespace Rivulo::ViewModels
