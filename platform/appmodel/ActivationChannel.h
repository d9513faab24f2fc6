#pragma once

// Activations between processes over the app-service link: a later process sends each of its
// activations as one request to the running app's service "Activation"; the app answers each with
// {"response": "success"} once it has taken it, or "fail".
//
// Threads: the server's handler runs on worker-pool threads, one per request, and must answer
// (return) in bounded time; it may block for the UI thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/appmodel/Activation.h"
#include "platform/ipc/AppServiceListener.h"

namespace Rivulo::Platform::AppModel {

struct SendOptions {
    // How long a refused connect is tried again (the first process may still be starting).
    std::chrono::milliseconds RetryWindow{5000};
    std::chrono::milliseconds RetryInterval{50};
};

// Sends the activations in order; true when every one was answered "success".
bool SendActivations(const std::filesystem::path& socketPath, const std::vector<Activation>& activations,
                     SendOptions options = {});

class ActivationServer {
public:
    // True when the app took the activation.
    using Handler = std::function<bool(const Activation&)>;

    ActivationServer(std::filesystem::path socketPath, Handler handler);
    ~ActivationServer();

    ActivationServer(const ActivationServer&) = delete;
    ActivationServer& operator=(const ActivationServer&) = delete;

    // Throws IpcError (InUse when another process serves there).
    void Start();
    void Stop();

private:
    void OnConnection(const std::shared_ptr<Ipc::TendrelConnection>& connection);

    Handler handler_;
    Ipc::AppServiceListener listener_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Ipc::TendrelConnection>> connections_;
};

}  // namespace Rivulo::Platform::AppModel
