#include "platform/appearance/HighContrast.h"

namespace Rivulo::Platform {

HighContrast::HighContrast(QDBusConnection connection, QObject* parent)
    : QObject(parent), setting_(QString::fromLatin1(ContrastKey), std::move(connection)) {
    connect(&setting_, &PortalSetting::valueChanged, this, [this] {
        if (IsOn() == on_) return;
        on_ = IsOn();
        emit changed(on_);
    });
}

HighContrast& HighContrast::Application() {
    static HighContrast* contrast = [] {
        // Without a session bus there is no portal: asking for one would start a bus of its own
        // (dbus-launch's autolaunch on an X display), only to find nothing there.
        const bool session = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        auto* made = new HighContrast(session ? QDBusConnection::sessionBus() : QDBusConnection(QStringLiteral("rivulo-no-session-bus")));
        made->Start();
        return made;
    }();
    return *contrast;
}

}  // namespace Rivulo::Platform
