#pragma once

// The colour scheme the desktop asks applications for: the portal's setting
// "org.freedesktop.appearance" "color-scheme" (0 no preference, 1 dark, 2 light), read once at
// Start and then followed through the portal's SettingChanged signal. Dark exactly when it is 1;
// without a portal (no session bus, no service, an answer of another type) it is light.
//
// UI thread (the thread of its QObject): the signal arrives through the Qt event loop.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace Rivulo::Platform {

class ColorScheme : public QObject {
    Q_OBJECT

public:
    static constexpr const char* PortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* SettingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char* AppearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char* ColorSchemeKey = "color-scheme";

    // Over the session bus, or the given connection (tests: a private bus).
    explicit ColorScheme(QObject* parent = nullptr);
    explicit ColorScheme(QDBusConnection connection, QObject* parent = nullptr);

    // Reads the setting (a blocking call of at most `timeoutMs`) and subscribes to its changes.
    void Start(int timeoutMs = 1000);
    bool IsDark() const { return value_ == 1; }
    uint32_t Value() const { return value_; }

signals:
    void changed(bool dark);

private slots:
    void OnSettingChanged(const QDBusMessage& message);

private:
    void Set(uint32_t value);

    QDBusConnection connection_;
    uint32_t value_ = 0;
};

}  // namespace Rivulo::Platform
