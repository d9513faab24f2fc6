#pragma once

// Whether the desktop asks for high contrast: the portal's setting "org.freedesktop.appearance"
// "contrast" (0 no preference, 1 higher contrast), read once at Start and then followed
// (PortalSetting.h). On exactly when it is 1; without a portal it is off.
//
// Application() is the one the app's windows share, started on the session bus at first use (off
// when the environment names no session bus); a test makes its own over a private bus.
//
// UI thread (the thread of its QObject): the signal arrives through the Qt event loop.

#include <QDBusConnection>
#include <QObject>

#include "platform/appearance/PortalSetting.h"

namespace Rivulo::Platform {

class HighContrast : public QObject {
    Q_OBJECT

public:
    static constexpr const char* ContrastKey = "contrast";

    explicit HighContrast(QDBusConnection connection, QObject* parent = nullptr);

    void Start(int timeoutMs = 1000) { setting_.Start(timeoutMs); }
    bool IsOn() const { return setting_.Value() == 1; }

    // The application's, over the session bus, started once (lives for the process).
    static HighContrast& Application();

signals:
    void changed(bool on);

private:
    PortalSetting setting_;
    bool on_ = false;
};

}  // namespace Rivulo::Platform
