/*
 * Carries activations from a later process to the running one and answers them there.
 * SendActivations opens one connection, retrying while the service is not up, and sends the
 * messages of each activation one after another, waiting for each answer. On the other side
 * ActivationServer gives each accepted connection a request handler that decodes the message,
 * calls the app's handler and replies. The server holds the connections in a list under a mutex,
 * to keep them alive and to close them at destruction.
 */
#include "platform/appmodel/ActivationChannel.h"

#include <thread>

#include "platform/core/Log.h"

namespace Rivulo::Platform::AppModel {

namespace {

const Logger kLog("activation");

// Only these two results are worth waiting on; with any other status the sender gives up at once.
bool Retryable(Ipc::TendrelConnectionStatus status) {
    return status == Ipc::TendrelConnectionStatus::AppUnavailable ||
           status == Ipc::TendrelConnectionStatus::AppServiceUnavailable;
}

}  // namespace

bool SendActivations(const std::filesystem::path& socketPath, const std::vector<Activation>& activations,
                     SendOptions options) {
    // The steady clock keeps the window unaffected by changes of the system time.
    auto deadline = std::chrono::steady_clock::now() + options.RetryWindow;
    std::shared_ptr<Ipc::TendrelConnection> connection;
    for (;;) {
        // Each attempt uses a new connection object.
        connection = Ipc::TendrelConnection::Create({.SocketPath = socketPath, .ExpectedPeerUid = {}});
        Ipc::TendrelConnectionStatus status = connection->Open();
        if (status == Ipc::TendrelConnectionStatus::Success) {
            break;
        }
        // The deadline is tested after an attempt, so even a window of zero tries once.
        if (!Retryable(status) || std::chrono::steady_clock::now() >= deadline) {
            kLog.Write("the running app cannot be reached at {} (status {})", socketPath.string(),
                       static_cast<int>(status));
            return false;
        }
        std::this_thread::sleep_for(options.RetryInterval);
    }
    // One refusal does not stop the rest: the remaining messages are still sent, and the result
    // turns false.
    bool all = true;
    for (const Activation& activation : activations) {
        for (const Ipc::ValueSet& message : ToMessages(activation)) {
            Ipc::TendrelResponse response = connection->SendMessage(message);
            auto answer = response.Message.find("response");
            // Delivery alone is not enough; the app must also have answered "success".
            bool ok = response.Status == Ipc::TendrelResponseStatus::Success &&
                      answer != response.Message.end() && answer->second == "success";
            if (!ok) {
                kLog.Write("the running app did not take a {} activation", ToString(activation.Kind));
                all = false;
            }
        }
    }
    connection->Close();
    return all;
}

ActivationServer::ActivationServer(std::filesystem::path socketPath, Handler handler)
    : handler_(std::move(handler)),
      listener_(std::move(socketPath),
                [this](const std::shared_ptr<Ipc::TendrelConnection>& c) { OnConnection(c); }) {}

// New connections are stopped first. The list is then swapped out under the lock and closed
// outside it, so Close never runs with mutex_ held by this thread.
ActivationServer::~ActivationServer() {
    Stop();
    std::vector<std::shared_ptr<Ipc::TendrelConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) {
        connection->Close();
    }
}

void ActivationServer::Start() {
    listener_.Start();
}

// Ends the listening only; the connections in the list are closed by the destructor.
void ActivationServer::Stop() {
    listener_.Stop();
}

void ActivationServer::OnConnection(const std::shared_ptr<Ipc::TendrelConnection>& connection) {
    connection->SetRequestReceivedHandler(
        [this](Ipc::TendrelConnection&, Ipc::TendrelRequestReceivedEventArgs& args) {
            // Stays false for a message that carries no valid activation and for a handler that
            // throws a std::exception, so the sender gets "fail" instead of waiting for an answer.
            bool taken = false;
            if (std::optional<Activation> activation = FromMessage(args.Request().Message())) {
                try {
                    taken = handler_(*activation);
                } catch (const std::exception& error) {
                    kLog.Write("activation failed: {}", error.what());
                }
            }
            args.Request().SendResponse({{"response", taken ? "success" : "fail"}});
        });
    std::lock_guard lock(mutex_);
    // Links that ended are dropped here, off their own threads.
    std::erase_if(connections_, [](const auto& c) { return !c->IsOpen(); });
    connections_.push_back(connection);
}

}  // namespace Rivulo::Platform::AppModel
