/*
 * Finds the user's downloads folder and makes a folder for the app's downloads. By default every
 * successful call to CreateDownloadsFolder yields a new, numbered folder below "Rivulo"; with its
 * flag set it returns one fixed folder in the app's local storage, which later calls share.
 */
#include "platform/storage/DownloadsFolder.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/storage/AppFolders.h"
#include "platform/storage/StorageError.h"

namespace Rivulo::Platform {

namespace {

constexpr int maxAttempts = 10000;

std::filesystem::path Home() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        throw StorageError(ENOENT, "No home folder: HOME is not set");
    }
    return home;
}

}  // namespace

std::filesystem::path UserDownloadsFolder() {
    const char* rivuloHome = std::getenv("RIVULO_HOME");
    if (rivuloHome != nullptr && *rivuloHome != '\0') {
        return std::filesystem::path(rivuloHome) / "downloads";
    }
    const char* xdg = std::getenv("XDG_DOWNLOAD_DIR");
    // A relative or empty value is passed over in favour of the home folder.
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    return Home() / "Downloads";
}

std::filesystem::path CreateDownloadsFolder(bool onXbox) {
    if (onXbox) {
        std::filesystem::path folder = LocalFolder() / "Local Storage" / "Downloads";
        EnsureFolder(folder);
        return folder;
    }
    std::filesystem::path parent = UserDownloadsFolder() / "Rivulo";
    EnsureFolder(parent);
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        // The first try has no number, so the names run "Downloads", "Downloads (2)", "Downloads
        // (3)" and so on.
        std::string name = attempt == 1 ? std::string("Downloads") : "Downloads (" + std::to_string(attempt) + ")";
        std::filesystem::path candidate = parent / name;
        std::error_code error;
        // create_directory is atomic: false when the name is taken, so two callers never share one.
        if (std::filesystem::create_directory(candidate, error)) {
            return candidate;
        }
        // An existing folder gives false without an error and leads to the next number. A real
        // error, such as missing permission, ends the search, since other names would hardly fare
        // better.
        if (error) {
            throw StorageError(error, "Cannot create the download folder " + candidate.string());
        }
    }
    throw StorageError(EEXIST, "No free name for a download folder in " + parent.string());
}

}  // namespace Rivulo::Platform
