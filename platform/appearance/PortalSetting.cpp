/*
 * Reads one appearance setting from the desktop portal over D-Bus and follows its changes. The
 * first reply and later signals both pass through Unwrap and Set, which announces only a value
 * that differs. A value that is not an integer counts as 0.
 */
#include "platform/appearance/PortalSetting.h"

#include <QDBusVariant>

#include <optional>

namespace Rivulo::Platform {

namespace {

// The portal wraps the value in one variant more than its signature says (Read gives v of v).
std::optional<uint32_t> Unwrap(QVariant value) {
    // The depth limit ends the unwrapping after three layers, whatever the sender nested.
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    if (value.userType() == QMetaType::UInt || value.userType() == QMetaType::Int) {
        return value.toUInt();
    }
    return std::nullopt;
}

}  // namespace

PortalSetting::PortalSetting(QString key, QDBusConnection connection, QObject* parent)
    : QObject(parent), key_(std::move(key)), connection_(std::move(connection)) {}

void PortalSetting::Start(int timeoutMs) {
    if (!connection_.isConnected()) {
        return;
    }
    // Subscribing comes before reading, so a change between the two steps is not lost.
    connection_.connect(QString::fromLatin1(PortalService), QString::fromLatin1(PortalPath),
                        QString::fromLatin1(SettingsInterface), QStringLiteral("SettingChanged"), this,
                        SLOT(OnSettingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(PortalService), QString::fromLatin1(PortalPath),
                                                       QString::fromLatin1(SettingsInterface), QStringLiteral("Read"));
    read << QString::fromLatin1(AppearanceNamespace) << key_;
    // Blocks the calling thread. An error or a timeout leaves the value as it was and emits
    // nothing.
    QDBusMessage reply = connection_.call(read, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        Set(Unwrap(reply.arguments().front()).value_or(0));
    }
}

void PortalSetting::OnSettingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // The signal reports other settings too; those are ignored.
    if (arguments.size() == 3 && arguments[0].toString() == QLatin1String(AppearanceNamespace) && arguments[1].toString() == key_) {
        Set(Unwrap(arguments[2]).value_or(0));
    }
}

void PortalSetting::Set(uint32_t value) {
    if (value == value_) {
        return;
    }
    // Stored before the signal, because the listeners read the value back from this object.
    value_ = value;
    emit valueChanged(value);
}

}  // namespace Rivulo::Platform
