#pragma once

// Where an app service listens: a Unix socket named after the service inside a folder private to
// the user, $XDG_RUNTIME_DIR/<package> when the session has a runtime folder, else /tmp/<package>-<uid>.
// The folder must be a real folder (not a symlink) owned by the user with no group or other access;
// anything else is refused, because a folder someone else controls could hold a socket of theirs.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Rivulo::Platform::Ipc {

struct RuntimeEnvironment {
    std::optional<std::string> XdgRuntimeDir;  // ignored unless an absolute path
    std::filesystem::path TempRoot = "/tmp";
    uid_t Uid = 0;

    // XDG_RUNTIME_DIR and the effective uid of this process.
    static RuntimeEnvironment Current();
};

// Longest path a Unix socket address holds (without its terminating NUL).
size_t MaxSocketPathLength() noexcept;

// The folder for the package's sockets. Throws IpcError(InvalidName) for a name that is not a plain
// file name.
std::filesystem::path ServiceDirectory(std::string_view packageName, const RuntimeEnvironment& env);

// The socket of one service of the package. Throws IpcError (InvalidName, PathTooLong).
std::filesystem::path ServiceSocketPath(std::string_view packageName, std::string_view serviceName,
                                        const RuntimeEnvironment& env);

// Creates the folder with mode 0700 when it is missing (its parent must exist), then checks it.
// Throws IpcError (Insecure, System).
void EnsurePrivateDirectory(const std::filesystem::path& folder, uid_t uid);

// Checks without creating. Throws IpcError (NotFound, Insecure, System).
void CheckPrivateDirectory(const std::filesystem::path& folder, uid_t uid);

}  // namespace Rivulo::Platform::Ipc
