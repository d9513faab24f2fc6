#pragma once

// Extended execution: a session that keeps the system from sleeping while long work runs. On
// this system a session is a logind inhibitor, Inhibit("sleep", "Rivulo", description, "block"):
// the descriptor it answers is the session, and the session's end closes it. An AccessDenied or
// InteractiveAuthorizationRequired answer is Denied; any other failure fails the request
// (std::runtime_error). logind never takes a lock back, so Revoked is raised only by fakes.
//
// Without a system bus or a logind the feature is off: one log line, no retry, and every request is
// Denied at once.
//
// Thread of its creator, with a Qt event loop (the UI thread), for the sessions and their
// requests; a request completes on that thread's next turns.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

#include <functional>
#include <memory>
#include <string>

#include "platform/core/Task.h"

namespace Rivulo::Platform {

enum class ExtendedExecutionReason { Unspecified = 0 };
enum class ExtendedExecutionResult { Allowed = 0, Denied = 1 };
enum class ExtendedExecutionRevokedReason { Resumed = 0, SystemPolicy = 1 };

class IExtendedExecutionSession {
public:
    using RevokedHandler = std::function<void(IExtendedExecutionSession&, ExtendedExecutionRevokedReason)>;

    // The end of the session: an extension it holds ends.
    virtual ~IExtendedExecutionSession() = default;

    virtual void SetReason(ExtendedExecutionReason reason) = 0;
    virtual void SetDescription(std::string description) = 0;
    // One handler; empty removes it.
    virtual void SetRevoked(RevokedHandler handler) = 0;
    virtual Task<ExtendedExecutionResult> RequestExtensionAsync() = 0;
};

class ExtendedExecution {
public:
    static constexpr const char* Service = "org.freedesktop.login1";
    static constexpr const char* Path = "/org/freedesktop/login1";
    static constexpr const char* ManagerInterface = "org.freedesktop.login1.Manager";

    // Over the system bus, or the given connection (tests: a private bus).
    ExtendedExecution();
    explicit ExtendedExecution(QDBusConnection connection);
    ~ExtendedExecution();

    std::unique_ptr<IExtendedExecutionSession> CreateSession();
    bool IsOff() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace Rivulo::Platform
