#pragma once

// The app's end of the app-service link: listens on the service's Unix socket and hands each
// connection from a process of the same user to a callback. Connections from other users are closed
// at once. The callback runs on the listener's thread before the connection starts reading, so
// handlers set there miss nothing; keep the connection (a shared_ptr) or it closes when the callback
// returns. The listener does not own the connections: stopping it ends no link.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/ipc/ServicePath.h"
#include "platform/ipc/TendrelConnection.h"
#include "platform/ipc/UniqueFd.h"

namespace Rivulo::Platform::Ipc {

class AppServiceListener {
public:
    using ConnectionReceivedHandler = std::function<void(const std::shared_ptr<TendrelConnection>&)>;

    struct Options {
        // The uid a connecting process must run as; this process's effective uid when empty.
        std::optional<uid_t> ExpectedPeerUid;
    };

    // Listens at socketPath, whose folder must exist and should be private (see ServicePath.h).
    AppServiceListener(std::filesystem::path socketPath, ConnectionReceivedHandler handler,
                       Options options = {});
    ~AppServiceListener();

    AppServiceListener(const AppServiceListener&) = delete;
    AppServiceListener& operator=(const AppServiceListener&) = delete;

    // The standard socket of the package's service, its private folder created and checked.
    // Throws IpcError.
    static std::filesystem::path PrepareServiceSocket(
        std::string_view packageName, std::string_view serviceName,
        const RuntimeEnvironment& env = RuntimeEnvironment::Current());

    // Binds and starts accepting. A socket file left by a process that is gone is replaced; one that
    // still answers throws IpcError(InUse). Throws IpcError for every other failure.
    void Start();

    // Stops accepting and removes the socket file. Harmless when not started.
    void Stop();

    const std::filesystem::path& SocketPath() const noexcept { return socketPath_; }

private:
    void AcceptLoop();

    const std::filesystem::path socketPath_;
    const ConnectionReceivedHandler handler_;
    const Options options_;
    UniqueFd listenFd_;
    UniqueFd wakeFd_;
    std::thread acceptThread_;
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
};

}  // namespace Rivulo::Platform::Ipc
