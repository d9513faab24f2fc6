/*
 * Start asks logind for its longest delay, subscribes to the sleep signal and takes a delay lock,
 * in that order; from then on the signal drives the monitor. Going to sleep emits a deadline and
 * leaves the lock in place until Release is called; waking takes a lock again if none is held. The
 * method calls to logind block the thread up to their timeouts.
 */
#include "platform/power/SleepMonitor.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

#include "platform/core/Log.h"

namespace Rivulo::Platform {

namespace {

const Logger kLog("power");

}  // namespace

SleepMonitor::SleepMonitor(QObject* parent) : SleepMonitor(QDBusConnection::systemBus(), parent) {}

SleepMonitor::SleepMonitor(QDBusConnection connection, QObject* parent) : QObject(parent), connection_(std::move(connection)) {}

bool SleepMonitor::Start(int timeoutMs) {
    if (started_) {
        return true;
    }
    if (!connection_.isConnected()) {
        kLog.Write("sleep: no system bus, the app is not told of sleep");
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(Service, Path, "org.freedesktop.DBus.Properties", "Get");
    get << QString::fromLatin1(ManagerInterface) << QStringLiteral("InhibitDelayMaxUSec");
    QDBusMessage answer = connection_.call(get, QDBus::Block, timeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()) {
        // The property comes wrapped in a variant; a zero or unreadable value keeps the default
        // delay.
        const qulonglong value = answer.arguments().constFirst().value<QDBusVariant>().variant().toULongLong();
        if (value > 0) {
            delay_ = std::chrono::microseconds(value);
        }
    } else if (answer.type() == QDBusMessage::ErrorMessage &&
               answer.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")) {
        // Only a missing service ends the start here; after another error or a timeout the default
        // delay stands.
        kLog.Write("sleep: no logind on the bus, the app is not told of sleep");
        return false;
    }
    if (!connection_.connect(Service, Path, ManagerInterface, QStringLiteral("PrepareForSleep"), this,
                             SLOT(OnPrepareForSleep(bool)))) {
        kLog.Write("sleep: cannot follow PrepareForSleep");
        return false;
    }
    started_ = true;
    // Start succeeds even when this fails: the signals still arrive, and the next resume tries
    // again.
    TakeInhibitor();
    return true;
}

bool SleepMonitor::TakeInhibitor() {
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, ManagerInterface, "Inhibit");
    call << QStringLiteral("sleep") << QStringLiteral("Rivulo") << QStringLiteral("Saving the torrent list")
         << QStringLiteral("delay");
    QDBusReply<QDBusUnixFileDescriptor> reply = connection_.call(call, QDBus::Block, 2000);
    if (!reply.isValid()) {
        kLog.Write("sleep: no delay inhibitor: {}", reply.error().message().toStdString());
        return false;
    }
    inhibitor_ = reply.value();
    kLog.Write("sleep: delay inhibitor taken");
    return true;
}

void SleepMonitor::Release() {
    if (inhibitor_.isValid()) {
        // logind counts the lock as held while a descriptor to it is open, so dropping the last
        // one lets the sleep go on.
        inhibitor_ = QDBusUnixFileDescriptor();
        kLog.Write("sleep: delay inhibitor released");
    }
}

void SleepMonitor::OnPrepareForSleep(bool start) {
    if (start) {
        // The deadline runs from the signal's handling here: a delay of 100000 microseconds gives
        // now plus 100 ms.
        const auto deadline = std::chrono::system_clock::now() +
                              std::chrono::duration_cast<std::chrono::system_clock::duration>(delay_);
        emit sleeping(deadline);
    } else {
        // If Release was not called before the system woke, the old lock still holds and no second
        // one is taken.
        if (!inhibitor_.isValid()) {
            TakeInhibitor();
        }
        emit resumed();
    }
}

}  // namespace Rivulo::Platform
