/*
 * Builds the path of a service's Unix socket and vets the folder that holds it. Names are checked
 * first and then joined to a base folder taken from a RuntimeEnvironment, without touching the
 * disk; creating or examining the folder is a separate step. Refusals are thrown as IpcError,
 * whose kind lets the caller tell a missing folder from an unacceptable one.
 */
#include "platform/ipc/ServicePath.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ipc/IpcError.h"

namespace Rivulo::Platform::Ipc {

namespace {

// The name has to stay one path component: "../x" would lead out of the base folder, and an
// embedded NUL would cut the path short once it is passed on as a C string.
void CheckName(std::string_view name, std::string_view what) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        throw IpcError(IpcErrorKind::InvalidName,
                       std::string(what) + " \"" + std::string(name) + "\" is not a plain file name");
    }
}

std::string Describe(const std::filesystem::path& folder) {
    return "folder " + folder.string();
}

}  // namespace

RuntimeEnvironment RuntimeEnvironment::Current() {
    RuntimeEnvironment env;
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0') {
        env.XdgRuntimeDir = dir;
    }
    env.Uid = ::geteuid();
    return env;
}

size_t MaxSocketPathLength() noexcept {
    return sizeof(sockaddr_un::sun_path) - 1;
}

std::filesystem::path ServiceDirectory(std::string_view packageName, const RuntimeEnvironment& env) {
    CheckName(packageName, "package name");
    // For package "pkg" and uid 1000, "/run/user/1000" gives /run/user/1000/pkg; an unset, empty
    // or relative value gives /tmp/pkg-1000 with the default TempRoot.
    if (env.XdgRuntimeDir && !env.XdgRuntimeDir->empty() && env.XdgRuntimeDir->front() == '/') {
        return std::filesystem::path(*env.XdgRuntimeDir) / std::string(packageName);
    }
    return env.TempRoot / (std::string(packageName) + "-" + std::to_string(env.Uid));
}

std::filesystem::path ServiceSocketPath(std::string_view packageName, std::string_view serviceName,
                                        const RuntimeEnvironment& env) {
    CheckName(serviceName, "service name");
    auto path = ServiceDirectory(packageName, env) / std::string(serviceName);
    if (path.native().size() > MaxSocketPathLength()) {
        throw IpcError(IpcErrorKind::PathTooLong, "socket path " + path.string() + " is longer than " +
                                                      std::to_string(MaxSocketPathLength()) + " bytes");
    }
    return path;
}

void CheckPrivateDirectory(const std::filesystem::path& folder, uid_t uid) {
    struct stat st {};
    // lstat describes the entry itself; stat would follow a symbolic link and report on its
    // target.
    if (::lstat(folder.c_str(), &st) != 0) {
        int error = errno;
        if (error == ENOENT) {
            throw IpcError(IpcErrorKind::NotFound, Describe(folder) + " does not exist");
        }
        throw IpcError(IpcErrorKind::System, Describe(folder) + ": " + std::strerror(error));
    }
    if (S_ISLNK(st.st_mode)) {
        throw IpcError(IpcErrorKind::Insecure, Describe(folder) + " is a symbolic link");
    }
    if (!S_ISDIR(st.st_mode)) {
        throw IpcError(IpcErrorKind::Insecure, Describe(folder) + " is not a folder");
    }
    if (st.st_uid != uid) {
        throw IpcError(IpcErrorKind::Insecure,
                       Describe(folder) + " belongs to uid " + std::to_string(st.st_uid));
    }
    // Mode 0750 leaves 050 here and is refused, 0700 leaves 0 and passes.
    if ((st.st_mode & 077) != 0) {
        throw IpcError(IpcErrorKind::Insecure, Describe(folder) + " is open to other users");
    }
}

void EnsurePrivateDirectory(const std::filesystem::path& folder, uid_t uid) {
    // EEXIST may also mean a file, a link or another user's folder, so the check below runs in
    // that case too.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        int error = errno;
        throw IpcError(IpcErrorKind::System,
                       "cannot create " + Describe(folder) + ": " + std::strerror(error));
    }
    CheckPrivateDirectory(folder, uid);
}

}  // namespace Rivulo::Platform::Ipc
