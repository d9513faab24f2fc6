#pragma once

// The colour scheme the desktop asks applications for: the portal's setting
// "org.freedesktop.appearance" "color-scheme" (0 no preference, 1 dark, 2 light), read once at
// Start and then followed (PortalSetting.h). Dark exactly when it is 1; without a portal it is light.
//
// UI thread (the thread of its QObject): the signal arrives through the Qt event loop.

#include <QDBusConnection>
#include <QObject>

#include "platform/appearance/PortalSetting.h"

namespace Rivulo::Platform {

class ColorScheme : public QObject {
    Q_OBJECT

public:
    static constexpr const char* PortalService = PortalSetting::PortalService;
    static constexpr const char* PortalPath = PortalSetting::PortalPath;
    static constexpr const char* SettingsInterface = PortalSetting::SettingsInterface;
    static constexpr const char* AppearanceNamespace = PortalSetting::AppearanceNamespace;
    static constexpr const char* ColorSchemeKey = "color-scheme";

    // Over the session bus, or the given connection (tests: a private bus).
    explicit ColorScheme(QObject* parent = nullptr);
    explicit ColorScheme(QDBusConnection connection, QObject* parent = nullptr);

    // Reads the setting (a blocking call of at most `timeoutMs`) and subscribes to its changes.
    void Start(int timeoutMs = 1000) { setting_.Start(timeoutMs); }
    bool IsDark() const { return setting_.Value() == 1; }
    uint32_t Value() const { return setting_.Value(); }

signals:
    void changed(bool dark);

private:
    PortalSetting setting_;
    bool dark_ = false;
};

}  // namespace Rivulo::Platform
