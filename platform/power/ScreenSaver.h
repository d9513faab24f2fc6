#pragma once

// The session's screen saver (org.freedesktop.ScreenSaver): display requests that hold it off.
// A request's first RequestActive sends Inhibit("Rivulo", reason) and keeps the cookie it answers;
// its last RequestRelease, or its end, sends UnInhibit(cookie). The calls do not block: a release
// that comes before the cookie does gives the cookie back as soon as it arrives, and one Inhibit
// stands for any number of activations.
//
// Without a session bus or a screen saver on it the feature is off: one log line, no retry, and
// the requests do nothing.
//
// Thread of its creator, with a Qt event loop (the UI thread), for the ScreenSaver and every
// request it made; requests may outlive it.

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/power/IDisplayRequest.h"

namespace Rivulo::Platform {

class ScreenSaver {
public:
    static constexpr const char* Service = "org.freedesktop.ScreenSaver";
    static constexpr const char* Path = "/org/freedesktop/ScreenSaver";
    static constexpr const char* Interface = "org.freedesktop.ScreenSaver";
    static constexpr const char* ApplicationName = "Rivulo";

    // Over the session bus, or the given connection (tests: a private bus).
    ScreenSaver();
    explicit ScreenSaver(QDBusConnection connection);
    ~ScreenSaver();

    std::unique_ptr<IDisplayRequest> CreateDisplayRequest(QString reason);
    // No bus, or the bus has no screen saver: requests do nothing.
    bool IsOff() const;
    // The cookies its requests hold now.
    int Held() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace Rivulo::Platform
