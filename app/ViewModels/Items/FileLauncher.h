#pragma once

// Opening a torrent's files on the desktop. A program (a MIME type, from the name and the content,
// that is or inherits an executable, shared library, shell script, desktop entry, DOS/Windows
// executable or AppImage) is never started: LaunchAsync shows "CannotRunApp" instead. Other files
// go to the default application through the services' launcher; with openWith the desktop
// portal's chooser is asked first, and without a portal the default application takes the file.
// Folder windows: one per folder, with its files selected (FileManager1.ShowItems); where no file
// manager answers, or nothing is to be selected, the folder itself is opened.
//
// Threads: UI thread; the tasks resume there. Failures of the launch reach the caller.

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/ViewModels/rules/FileRules.h"
#include "platform/core/Task.h"
#include "platform/desktop/DesktopFiles.h"

namespace Rivulo::ViewModels {

class FileLauncher {
public:
    // True for a program (see above); a missing file is judged by its name alone.
    static bool IsProgram(const std::filesystem::path& file);

    static Platform::Task<void> LaunchAsync(std::filesystem::path file, bool openWith);

    // Asks the desktop to offer its application chooser for the file; false when nothing could
    // (no portal on the bus). Replaceable for tests and for desktops without a portal.
    using OpenWithChooser = std::function<Platform::Task<bool>(std::filesystem::path)>;
    static void SetOpenWithChooser(OpenWithChooser chooser);

    // The desktop to talk to; none: the session bus.
    static void SetDesktop(std::shared_ptr<const Platform::Desktop::DesktopFiles> desktop);
    static std::shared_ptr<const Platform::Desktop::DesktopFiles> Desktop();

    // Each window in turn, in order.
    static Platform::Task<void> ShowFolderWindowsAsync(std::vector<Rules::FolderWindow> windows);
    // The folder itself in the file manager (through the services' launcher).
    static Platform::Task<void> OpenFolderAsync(std::filesystem::path folder);
};

}  // namespace Rivulo::ViewModels
