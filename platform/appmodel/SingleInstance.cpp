/*
 * Decides which process is the running app, through a non-blocking flock whose descriptor lives in
 * the returned InstanceLock; destroying that object gives the lock up.
 */
#include "platform/appmodel/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "platform/ipc/PackageNames.h"

namespace Rivulo::Platform::AppModel {

std::optional<InstanceLock> InstanceLock::TryAcquire(const std::filesystem::path& folder) {
    std::filesystem::path file = folder / kInstanceLockName;
    // Close-on-exec keeps a started program from inheriting the open file and with it the lock.
    // O_NOFOLLOW makes the open fail if the name is a symbolic link.
    Ipc::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    }
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        // A signal interrupted the call, which says nothing about the lock, so it is tried again.
        if (errno == EINTR) {
            continue;
        }
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        throw std::system_error(errno, std::generic_category(), "cannot lock " + file.string());
    }
    return InstanceLock(std::move(fd));
}

std::filesystem::path InstanceLock::PackageFolder(const Ipc::RuntimeEnvironment& env) {
    std::filesystem::path folder = Ipc::ServiceDirectory(Ipc::kPackageFamilyName, env);
    Ipc::EnsurePrivateDirectory(folder, env.Uid);
    return folder;
}

}  // namespace Rivulo::Platform::AppModel
