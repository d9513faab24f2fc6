/*
 * Sessions ask logind over D-Bus for a lock that blocks sleep and hold the descriptor it answers
 * until they are destroyed. An ExtendedExecution and its sessions share one connection and one off
 * flag through a shared pointer, so a session goes on working after its creator is gone. While the
 * flag is clear, a request is an asynchronous call whose handler completes the returned task from
 * the event loop. Once set, the flag stays set, and later requests are answered without touching
 * the bus.
 */
#include "platform/power/ExtendedExecution.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <stdexcept>

#include "platform/core/Log.h"

namespace Rivulo::Platform {

namespace {

const Logger kLog("power");

}  // namespace

struct ExtendedExecution::Shared {
    explicit Shared(QDBusConnection bus) : Connection(std::move(bus)) {}

    void TurnOff(const std::string& why) {
        if (!Off) {
            Off = true;
            kLog.Write("extended execution: {}, the system may sleep while downloading", why);
        }
    }

    QDBusConnection Connection;
    bool Off = false;
};

namespace {

// What an answer needs lives in a separate State that the pending handler also owns, so the
// session may be destroyed while its call is on the way.
class LogindSession final : public IExtendedExecutionSession {
public:
    explicit LogindSession(std::shared_ptr<ExtendedExecution::Shared> shared) : state_(std::make_shared<State>()) {
        state_->Shared = std::move(shared);
    }
    ~LogindSession() override {
        // A request still on its way gives its lock back on arrival.
        state_->Ended = true;
        if (state_->Lock.isValid()) {
            kLog.Write("extended execution: the session ends");
        }
        // Overwriting the descriptor drops this reference; the file is closed with the last one,
        // and that ends the inhibitor.
        state_->Lock = QDBusUnixFileDescriptor();
    }

    void SetReason(ExtendedExecutionReason reason) override { reason_ = reason; }
    void SetDescription(std::string description) override { description_ = std::move(description); }
    void SetRevoked(RevokedHandler handler) override { revoked_ = std::move(handler); }

    Task<ExtendedExecutionResult> RequestExtensionAsync() override {
        ExtendedExecution::Shared& shared = *state_->Shared;
        // Checked at each request and not at creation, so a session made before the feature went
        // off is denied too.
        if (shared.Off) {
            return FromResult(ExtendedExecutionResult::Denied);
        }
        QDBusMessage call = QDBusMessage::createMethodCall(ExtendedExecution::Service, ExtendedExecution::Path,
                                                           ExtendedExecution::ManagerInterface, QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep") << QStringLiteral("Rivulo") << QString::fromStdString(description_)
             << QStringLiteral("block");
        TaskCompletionSource<ExtendedExecutionResult> done;
        auto* watcher = new QDBusPendingCallWatcher(shared.Connection.asyncCall(call));
        // The handler holds its own references to the state and the task source, since nothing
        // waits here and the session may be gone by then.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [state = state_, done](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
            if (!reply.isError()) {
                // With the session over, the descriptor is not stored and closes with the reply;
                // the request still completes as Allowed.
                if (!state->Ended) {
                    state->Lock = reply.value();
                    kLog.Write("extended execution: the session is held");
                }
                done.SetResult(ExtendedExecutionResult::Allowed);
                return;
            }
            const QDBusError error = reply.error();
            const QString name = error.name();
            if (name == QStringLiteral("org.freedesktop.DBus.Error.AccessDenied") ||
                name == QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")) {
                kLog.Write("extended execution: denied: {}", error.message().toStdString());
                done.SetResult(ExtendedExecutionResult::Denied);
            } else if (error.type() == QDBusError::ServiceUnknown) {
                // Only a missing service turns the feature off for all sessions; after a refusal
                // or another error the next request asks again.
                state->Shared->TurnOff("no logind on the system bus");
                done.SetResult(ExtendedExecutionResult::Denied);
            } else {
                done.SetException(std::make_exception_ptr(
                    std::runtime_error("The sleep lock was not taken: " + error.message().toStdString())));
            }
        });
        return done.GetTask();
    }

private:
    struct State {
        std::shared_ptr<ExtendedExecution::Shared> Shared;
        QDBusUnixFileDescriptor Lock;
        bool Ended = false;
    };

    std::shared_ptr<State> state_;
    ExtendedExecutionReason reason_ = ExtendedExecutionReason::Unspecified;
    std::string description_;
    RevokedHandler revoked_;
};

}  // namespace

ExtendedExecution::ExtendedExecution() : ExtendedExecution(QDBusConnection::systemBus()) {}

ExtendedExecution::ExtendedExecution(QDBusConnection connection) : shared_(std::make_shared<Shared>(std::move(connection))) {
    // A bus that is not connected is known at once, so even the first request is denied without a
    // call.
    if (!shared_->Connection.isConnected()) {
        shared_->TurnOff("no system bus");
    }
}

ExtendedExecution::~ExtendedExecution() = default;

std::unique_ptr<IExtendedExecutionSession> ExtendedExecution::CreateSession() {
    return std::make_unique<LogindSession>(shared_);
}

bool ExtendedExecution::IsOff() const { return shared_->Off; }

}  // namespace Rivulo::Platform
