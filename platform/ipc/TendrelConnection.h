#pragma once

// One end of the app-service link between the app and its helper program. The helper opens it to
// the app's service; the app receives its end from AppServiceListener. Both ends are the same class:
// either side may send requests and answer them.
//
// Threads: each link has a reader thread. RequestReceived runs on worker-pool threads, several at a
// time when requests overlap; ServiceClosed and the completions of SendMessageAsync run on the
// reader thread. Handlers must not block on the link's own answers from the reader thread.
//
// Lifetime: the link stays open while someone holds the connection; dropping the last reference
// closes it. ServiceClosed is raised once when the link ends, whichever side ended it.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ipc/MessageFrame.h"

namespace Rivulo::Platform::Ipc {

class AppServiceListener;
class TendrelConnection;

namespace Detail {
struct Link;
}

enum class TendrelConnectionStatus {
    Success = 0,
    AppUnavailable = 2,         // nobody serves at the service's socket (the app is not running)
    AppServiceUnavailable = 3,  // the socket exists but refused the connection for another reason
    Unknown = 4,                // misconfigured: a bad name, a path too long, already open
    NotAuthorized = 7,          // the socket's folder or the process behind it is not this user's
};

enum class TendrelClosedStatus {
    Completed = 0,  // the other side closed the link
    Canceled = 1,   // this side closed it
    Failed = 2,     // a bad frame or a failed read or write ended it
};

struct TendrelClosedEventArgs {
    TendrelClosedStatus Status;
};

struct TendrelResponse {
    TendrelResponseStatus Status = TendrelResponseStatus::Failure;
    ValueSet Message;
};

// A request that arrived; answer it once with SendResponse. A request left unanswered when its
// handler returns (or throws) is answered with the status Failure.
class TendrelRequest {
public:
    const ValueSet& Message() const noexcept { return message_; }

    // Sends the answer. False when it was already answered, the link has ended or the message does
    // not fit a frame (then the other side gets MessageSizeTooLarge).
    bool SendResponse(const ValueSet& message);

    bool Answered() const noexcept { return answered_; }

    TendrelRequest(const TendrelRequest&) = delete;
    TendrelRequest& operator=(const TendrelRequest&) = delete;

private:
    friend struct Detail::Link;
    TendrelRequest(std::shared_ptr<Detail::Link> link, uint32_t id, ValueSet message);
    bool SendStatus(TendrelResponseStatus status, const ValueSet& message);

    std::shared_ptr<Detail::Link> link_;
    uint32_t id_;
    ValueSet message_;
    bool answered_ = false;
};

class TendrelRequestReceivedEventArgs {
public:
    explicit TendrelRequestReceivedEventArgs(TendrelRequest& request) : request_(request) {}
    TendrelRequest& Request() const noexcept { return request_; }

private:
    TendrelRequest& request_;
};

class TendrelConnection : public std::enable_shared_from_this<TendrelConnection> {
public:
    struct Options {
        // Connect here instead of the package service's standard socket (ServiceSocketPath).
        std::optional<std::filesystem::path> SocketPath;
        // The uid the other process must run as; this process's effective uid when empty.
        std::optional<uid_t> ExpectedPeerUid;
    };

    using RequestReceivedHandler = std::function<void(TendrelConnection&, TendrelRequestReceivedEventArgs&)>;
    using ServiceClosedHandler = std::function<void(TendrelConnection&, const TendrelClosedEventArgs&)>;
    using ResponseHandler = std::function<void(TendrelResponse)>;

    static std::shared_ptr<TendrelConnection> Create(Options options = {});
    ~TendrelConnection();

    TendrelConnection(const TendrelConnection&) = delete;
    TendrelConnection& operator=(const TendrelConnection&) = delete;

    void SetPackageFamilyName(std::string name);
    std::string PackageFamilyName() const;
    void SetAppServiceName(std::string name);
    std::string AppServiceName() const;

    // Set the handlers before Open (the helper's end) or inside the listener's callback (the app's
    // end), so that nothing arrives unhandled.
    void SetRequestReceivedHandler(RequestReceivedHandler handler);
    void SetServiceClosedHandler(ServiceClosedHandler handler);

    // Connects to the service of PackageFamilyName and AppServiceName (or Options::SocketPath) and
    // checks that the process serving it runs as the expected user. Returns at once.
    TendrelConnectionStatus Open();

    bool IsOpen() const;

    // Sends a request; `done` receives the answer, or Failure when the link ends first. When the link
    // is not open, or the message does not fit a frame, `done` runs at once on the calling thread.
    void SendMessageAsync(const ValueSet& message, ResponseHandler done);

    // The same, waiting for the answer. Not from the handlers of ServiceClosed or of a response.
    TendrelResponse SendMessage(const ValueSet& message);

    // Ends the link; no request handler starts afterwards. Called from any thread but the link's own,
    // it also waits until running handlers (and the ServiceClosed handler) have returned. Closing
    // twice is harmless.
    void Close();

private:
    friend class AppServiceListener;
    friend struct Detail::Link;

    explicit TendrelConnection(Options options);

    // Takes an accepted socket whose peer was already checked; the reader starts with Start().
    void Adopt(int fd);
    void Start();

    void RaiseRequestReceived(TendrelRequest& request);
    void RaiseServiceClosed(TendrelClosedStatus status);
    std::shared_ptr<Detail::Link> CurrentLink() const;

    const Options options_;
    mutable std::mutex mutex_;
    std::string packageFamilyName_;
    std::string appServiceName_;
    RequestReceivedHandler requestReceived_;
    ServiceClosedHandler serviceClosed_;
    std::shared_ptr<Detail::Link> link_;
};

}  // namespace Rivulo::Platform::Ipc
