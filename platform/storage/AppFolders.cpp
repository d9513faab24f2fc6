/*
 * Works out the app's folders from the environment and creates them on request. AppFolderPath lets
 * RIVULO_HOME override everything, then tries the XDG variable for the kind of folder, and falls
 * back to a place below the user's home. Finding a path and creating it are separate steps, so a
 * caller can ask for a location without touching the disk. Failures surface as StorageError.
 */
#include "platform/storage/AppFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/storage/StorageError.h"

namespace Rivulo::Platform {

namespace {

constexpr const char* appName = "rivulo";

std::filesystem::path HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, so a fixed size stands in.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; `found` is then null, so both need
    // checking.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        // The string lies in `buffer`, and building the path copies it before the buffer is freed.
        return found->pw_dir;
    }
    throw StorageError(ENOENT, "No home folder: HOME is not set and the user has no home entry");
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path XdgBase(const char* variable, const char* fallbackBelowHome) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    // The home folder is looked up only when the variable is unusable, so a missing home does no
    // harm while an absolute XDG path is set.
    return HomeFolder() / fallbackBelowHome;
}

}  // namespace

std::filesystem::path AppFolderPath(AppFolder folder) {
    const char* home = std::getenv("RIVULO_HOME");
    if (home != nullptr && *home != '\0') {
        std::filesystem::path base(home);
        switch (folder) {
            // The app name is not added here: with RIVULO_HOME=/tmp/t the local folder is
            // /tmp/t/local.
            case AppFolder::Local: return base / "local";
            case AppFolder::Temporary: return base / "temp";
            case AppFolder::Roaming: return base / "roaming";
        }
    }
    switch (folder) {
        case AppFolder::Local: return XdgBase("XDG_DATA_HOME", ".local/share") / appName;
        case AppFolder::Temporary: return XdgBase("XDG_CACHE_HOME", ".cache") / appName;
        case AppFolder::Roaming: return XdgBase("XDG_CONFIG_HOME", ".config") / appName;
    }
    throw StorageError(EINVAL, "Unknown app folder");
}

void EnsureFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw StorageError(error, "Cannot create folder " + folder.string());
    }
    // Whatever stands at that path must be a folder.
    if (!std::filesystem::is_directory(folder, error)) {
        // When the check itself succeeded, `error` is empty and would describe no failure, so "not
        // a directory" is put in its place.
        throw StorageError(error ? error : std::make_error_code(std::errc::not_a_directory),
                           "Cannot create folder " + folder.string());
    }
}

std::filesystem::path EnsureAppFolder(AppFolder folder) {
    std::filesystem::path path = AppFolderPath(folder);
    EnsureFolder(path);
    return path;
}

}  // namespace Rivulo::Platform
