#pragma once

// One running app per user: the first process holds an flock on "instance.lock" in the package's
// private socket folder and serves the service "Activation"; a later process fails the lock and
// hands its activations to the first one instead (ActivationChannel.h). The lock belongs to the
// open file, so a process that dies, however it dies, holds no lock.

#include <filesystem>
#include <optional>

#include "platform/ipc/ServicePath.h"
#include "platform/ipc/UniqueFd.h"

namespace Rivulo::Platform::AppModel {

inline constexpr const char* kInstanceLockName = "instance.lock";
inline constexpr const char* kActivationServiceName = "Activation";

class InstanceLock {
public:
    // Takes the lock in `folder` (which must exist); nullopt when another process holds it.
    // Throws std::system_error when the lock file cannot be opened.
    static std::optional<InstanceLock> TryAcquire(const std::filesystem::path& folder);

    // The package's folder, created private when missing (IpcError when it is not private).
    static std::filesystem::path PackageFolder(
        const Ipc::RuntimeEnvironment& env = Ipc::RuntimeEnvironment::Current());

    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) noexcept = default;

private:
    explicit InstanceLock(Ipc::UniqueFd fd) : fd_(std::move(fd)) {}
    Ipc::UniqueFd fd_;
};

}  // namespace Rivulo::Platform::AppModel
