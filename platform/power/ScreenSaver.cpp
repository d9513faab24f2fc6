/*
 * Display requests count their activations and turn that count into at most one cookie from the
 * screen saver. Every change of a count goes through Settle, which compares it with the cookie
 * held and sends Inhibit, UnInhibit or nothing. While an Inhibit is unanswered, Settle leaves
 * things alone, and the arriving cookie calls it again. The connection, the off flag and the
 * number of held cookies are shared by a ScreenSaver and its requests, so either side may go
 * first.
 */
#include "platform/power/ScreenSaver.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "platform/core/Log.h"

namespace Rivulo::Platform {

namespace {

const Logger kLog("power");

// Errors that mean there is no screen saver to talk to: nobody owns the name, or its owner lacks
// the object, interface or method. These turn the feature off, while others are only logged.
bool IsMissingService(const QDBusError& error) {
    return error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::UnknownObject ||
           error.type() == QDBusError::UnknownInterface || error.type() == QDBusError::UnknownMethod;
}

}  // namespace

struct ScreenSaver::Shared {
    explicit Shared(QDBusConnection bus) : Connection(std::move(bus)) {}

    void TurnOff(const std::string& why) {
        if (!Off) {
            Off = true;
            kLog.Write("display: {}, the screen is not kept on", why);
        }
    }

    QDBusConnection Connection;
    bool Off = false;
    int Held = 0;
};

namespace {

class ScreenSaverRequest final : public IDisplayRequest {
public:
    ScreenSaverRequest(std::shared_ptr<ScreenSaver::Shared> shared, QString reason)
        : state_(std::make_shared<State>()) {
        state_->Shared = std::move(shared);
        state_->Reason = std::move(reason);
    }
    ~ScreenSaverRequest() override {
        // Zeroing the count stands for all releases still owed. If an Inhibit is on its way, its
        // handler keeps the state alive and gives the cookie back.
        state_->Count = 0;
        Settle(state_);
    }

    void RequestActive() override {
        ++state_->Count;
        Settle(state_);
    }
    void RequestRelease() override {
        if (state_->Count > 0) {
            --state_->Count;
            Settle(state_);
        }
    }

private:
    struct State {
        std::shared_ptr<ScreenSaver::Shared> Shared;
        QString Reason;
        int Count = 0;
        std::optional<uint32_t> Cookie;
        bool Pending = false;  // an Inhibit waits for its cookie
    };

    // Brings the screen saver in line with the count: inhibited while it is above zero.
    static void Settle(const std::shared_ptr<State>& state) {
        ScreenSaver::Shared& shared = *state->Shared;
        if (state->Pending) {
            return;  // the cookie's arrival settles
        }
        if (state->Count > 0 && !state->Cookie && !shared.Off) {
            QDBusMessage call = QDBusMessage::createMethodCall(ScreenSaver::Service, ScreenSaver::Path,
                                                               ScreenSaver::Interface, QStringLiteral("Inhibit"));
            call << QString::fromLatin1(ScreenSaver::ApplicationName) << state->Reason;
            // Set until the answer comes, so that further activations do not send a second
            // Inhibit.
            state->Pending = true;
            auto* watcher = new QDBusPendingCallWatcher(shared.Connection.asyncCall(call));
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [state](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                state->Pending = false;
                QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    if (IsMissingService(reply.error())) {
                        state->Shared->TurnOff("no screen saver on the session bus");
                    } else {
                        kLog.Write("display: the screen saver refused: {}", reply.error().message().toStdString());
                    }
                    // No settling after an error: the count may still be above zero, and Settle
                    // could send Inhibit again at once, over and over.
                    return;
                }
                state->Cookie = reply.value();
                ++state->Shared->Held;
                // The count may have changed meanwhile. If a release came before cookie 1 did,
                // Count is 0 here, so UnInhibit 1 is sent and Held goes back from 1 to 0.
                Settle(state);
            });
        } else if (state->Count == 0 && state->Cookie) {
            // Off is not checked on this branch, so a cookie taken earlier is still given back.
            QDBusMessage call = QDBusMessage::createMethodCall(ScreenSaver::Service, ScreenSaver::Path,
                                                               ScreenSaver::Interface, QStringLiteral("UnInhibit"));
            call << *state->Cookie;
            state->Cookie.reset();
            --shared.Held;
            shared.Connection.asyncCall(call);
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace

ScreenSaver::ScreenSaver() : ScreenSaver(QDBusConnection::sessionBus()) {}

ScreenSaver::ScreenSaver(QDBusConnection connection) : shared_(std::make_shared<Shared>(std::move(connection))) {
    if (!shared_->Connection.isConnected()) {
        shared_->TurnOff("no session bus");
    }
}

ScreenSaver::~ScreenSaver() = default;

std::unique_ptr<IDisplayRequest> ScreenSaver::CreateDisplayRequest(QString reason) {
    return std::make_unique<ScreenSaverRequest>(shared_, std::move(reason));
}

bool ScreenSaver::IsOff() const { return shared_->Off; }

int ScreenSaver::Held() const { return shared_->Held; }

}  // namespace Rivulo::Platform
