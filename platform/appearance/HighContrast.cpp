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
        auto* made = new HighContrast(QDBusConnection::sessionBus());
        made->Start();
        return made;
    }();
    return *contrast;
}

}  // namespace Rivulo::Platform
