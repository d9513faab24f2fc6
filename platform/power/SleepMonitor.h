#pragma once

// The system going to sleep, as logind tells it: while running, the program holds a "sleep"
// inhibitor of the "delay" kind, so that logind waits (at most InhibitDelayMaxUSec, 5 s when it
// does not say) for it to come to rest. PrepareForSleep(true) raises `sleeping` with that deadline;
// the program calls Release() once it is at rest, which closes the inhibitor and lets the sleep
// go on. PrepareForSleep(false) takes a new inhibitor and raises `resumed`.
//
// Without a bus or a logind the feature is off: one log line, no retry.
//
// Thread of its QObject (the UI thread): the signals arrive through its event loop.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <chrono>
#include <optional>

namespace Rivulo::Platform {

class SleepMonitor : public QObject {
    Q_OBJECT

public:
    static constexpr const char* Service = "org.freedesktop.login1";
    static constexpr const char* Path = "/org/freedesktop/login1";
    static constexpr const char* ManagerInterface = "org.freedesktop.login1.Manager";
    static constexpr std::chrono::microseconds DefaultDelay{5'000'000};

    // Over the system bus, or the given connection (tests: a private bus).
    explicit SleepMonitor(QObject* parent = nullptr);
    explicit SleepMonitor(QDBusConnection connection, QObject* parent = nullptr);

    // Subscribes, reads the longest delay and takes the inhibitor. False: the feature is off.
    bool Start(int timeoutMs = 2000);
    bool IsStarted() const { return started_; }
    bool HoldsInhibitor() const { return inhibitor_.isValid(); }
    std::chrono::microseconds InhibitDelayMax() const { return delay_; }
    // Lets the sleep go on: the inhibitor is closed (nothing when none is held).
    void Release();

signals:
    void sleeping(std::chrono::system_clock::time_point deadline);
    void resumed();

private slots:
    void OnPrepareForSleep(bool start);

private:
    bool TakeInhibitor();

    QDBusConnection connection_;
    QDBusUnixFileDescriptor inhibitor_;
    std::chrono::microseconds delay_ = DefaultDelay;
    bool started_ = false;
};

}  // namespace Rivulo::Platform
