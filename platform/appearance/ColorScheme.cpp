/*
 * Turns changes of the portal's number into a dark or light signal, sent only when the answer
 * flips: 0 to 2 stays light and silent, 0 to 1 emits changed(true).
 */
#include "platform/appearance/ColorScheme.h"

namespace Rivulo::Platform {

ColorScheme::ColorScheme(QObject* parent) : ColorScheme(QDBusConnection::sessionBus(), parent) {}

ColorScheme::ColorScheme(QDBusConnection connection, QObject* parent)
    : QObject(parent), setting_(QString::fromLatin1(ColorSchemeKey), std::move(connection)) {
    connect(&setting_, &PortalSetting::valueChanged, this, [this] {
        if (IsDark() == dark_) return;
        dark_ = IsDark();
        emit changed(dark_);
    });
}

}  // namespace Rivulo::Platform
