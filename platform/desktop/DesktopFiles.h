#pragma once

// The desktop's handling of local files, over the session bus:
//  - ShowItemsAsync: org.freedesktop.FileManager1.ShowItems, one call per folder window, with the
//    files of that window selected; false when no file manager answers (the caller opens the
//    folder itself then).
//  - OpenWithAsync: the desktop portal's application chooser (org.freedesktop.portal.OpenURI
//    OpenFile with "ask"; the portal takes a local file as a descriptor, not as a URI); false when
//    there is no portal or the file cannot be opened.
//
// Threads: the thread of a Qt event loop (the UI thread); the tasks complete there, from the
// replies. Nothing blocks.

#include <QDBusConnection>
#include <QString>

#include <filesystem>
#include <vector>

#include "platform/core/Task.h"

namespace Rivulo::Platform::Desktop {

class DesktopFiles {
public:
    static constexpr const char* FileManagerService = "org.freedesktop.FileManager1";
    static constexpr const char* FileManagerPath = "/org/freedesktop/FileManager1";
    static constexpr const char* FileManagerInterface = "org.freedesktop.FileManager1";
    static constexpr const char* PortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* OpenUriInterface = "org.freedesktop.portal.OpenURI";

    explicit DesktopFiles(QDBusConnection connection = QDBusConnection::sessionBus()) : connection_(std::move(connection)) {}

    // One folder window showing `files` selected (they share a folder).
    Task<bool> ShowItemsAsync(const std::vector<std::filesystem::path>& files) const;
    Task<bool> OpenWithAsync(const std::filesystem::path& file) const;

private:
    QDBusConnection connection_;
};

}  // namespace Rivulo::Platform::Desktop
