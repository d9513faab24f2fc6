#pragma once

// One setting of the desktop portal's appearance namespace ("org.freedesktop.appearance"), as a
// number: read once at Start through org.freedesktop.portal.Settings.Read, then followed through
// the portal's SettingChanged signal. Without a portal (no session bus, no service, an answer of
// another type) the value is 0. ColorScheme ("color-scheme") and HighContrast ("contrast") are the
// two the app reads.
//
// UI thread (the thread of its QObject): the signal arrives through the Qt event loop.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <cstdint>

namespace Rivulo::Platform {

class PortalSetting : public QObject {
    Q_OBJECT

public:
    static constexpr const char* PortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* SettingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char* AppearanceNamespace = "org.freedesktop.appearance";

    // Over the given connection (the session bus, or a test's private one).
    PortalSetting(QString key, QDBusConnection connection, QObject* parent = nullptr);

    // Reads the setting (a blocking call of at most `timeoutMs`) and subscribes to its changes.
    void Start(int timeoutMs = 1000);
    uint32_t Value() const { return value_; }
    const QString& Key() const { return key_; }

signals:
    void valueChanged(uint32_t value);

private slots:
    void OnSettingChanged(const QDBusMessage& message);

private:
    void Set(uint32_t value);

    QString key_;
    QDBusConnection connection_;
    uint32_t value_ = 0;
};

}  // namespace Rivulo::Platform
