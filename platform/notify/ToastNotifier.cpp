/*
 * Turns toast markup into desktop notifications over D-Bus and brings clicks back to the app.
 * Start has to succeed before Show sends anything: it probes the server and subscribes to its
 * signals. Show then files the click handler under the id the server returned, OnActionInvoked
 * looks it up by that id, and OnClosed drops it.
 */
#include "platform/notify/ToastNotifier.h"

#include <pugixml.hpp>

#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <stdexcept>

#include "platform/core/Log.h"

namespace Rivulo::Platform {

namespace {

const Logger kLog("notify");

}  // namespace

// Only unreadable markup or a missing toast root throws. In pugixml, absent children and
// attributes read as empty, so a bare toast element gives a Toast with no texts and no launch
// text.
ToastNotifier::Toast ToastNotifier::Parse(const std::string& toastXml) {
    pugi::xml_document document;
    if (!document.load_buffer(toastXml.data(), toastXml.size())) {
        throw std::runtime_error("the toast's markup does not read");
    }
    pugi::xml_node toast = document.child("toast");
    if (!toast) {
        throw std::runtime_error("the toast's markup has no toast");
    }
    Toast result;
    result.Launch = toast.attribute("launch").value();
    std::vector<std::pair<int, std::string>> texts;
    for (pugi::xml_node text : toast.child("visual").child("binding").children("text")) {
        // A text without an id counts as 0 and so sorts ahead of positive ids.
        texts.emplace_back(text.attribute("id").as_int(0), text.text().get());
    }
    // Ids only set the order: texts with ids 5 and 2 end up at positions 1 and 0. The sort is
    // stable, so equal ids keep their document order.
    std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [id, text] : texts) {
        result.Texts.push_back(std::move(text));
    }
    return result;
}

// One pass over the input, so the ampersands of inserted entities are not escaped again.
QString ToastNotifier::EscapeMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('<')) {
            out += QStringLiteral("&lt;");
        } else if (c == QLatin1Char('>')) {
            out += QStringLiteral("&gt;");
        } else if (c == QLatin1Char('&')) {
            out += QStringLiteral("&amp;");
        } else if (c == QLatin1Char('"')) {
            out += QStringLiteral("&quot;");
        } else if (c == QLatin1Char('\'')) {
            out += QStringLiteral("&apos;");
        } else {
            out += c;
        }
    }
    return out;
}

ToastNotifier::ToastNotifier(QObject* parent) : ToastNotifier(QDBusConnection::sessionBus(), parent) {}

ToastNotifier::ToastNotifier(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {}

bool ToastNotifier::Start(int timeoutMs) {
    // Keeps the signals from being connected twice, which would run a click twice. After a failure
    // the caller may call Start again.
    if (started_) {
        return true;
    }
    if (!connection_.isConnected()) {
        kLog.Write("toasts: no session bus, toasts are off");
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, "GetCapabilities");
    QDBusReply<QStringList> reply = connection_.call(call, QDBus::Block, timeoutMs);
    if (!reply.isValid()) {
        kLog.Write("toasts: no notification server, toasts are off: {}", reply.error().message().toStdString());
        return false;
    }
    bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
    // These slots are matched by their text at run time, so a change to a slot's name or argument
    // types must be repeated here; the compiler will not notice.
    connection_.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                        SLOT(OnActionInvoked(uint, QString)));
    connection_.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                        SLOT(OnClosed(uint, uint)));
    started_ = true;
    return true;
}

std::optional<uint32_t> ToastNotifier::Show(const std::string& toastXml, std::function<void()> onClick) {
    // Parsed before the check below, so bad markup throws even when toasts are off and the log
    // line can name the toast.
    const Toast toast = Parse(toastXml);
    if (!started_) {
        kLog.Write("toast not shown: {}", toast.Texts.empty() ? std::string() : toast.Texts.front());
        return std::nullopt;
    }
    const QString summary = toast.Texts.empty() ? QString() : QString::fromStdString(toast.Texts.front());
    QStringList lines;
    // Only the second and third texts form the body: from a, b, c, d the summary is a, the body
    // has the lines b and c, and d is dropped.
    for (size_t i = 1; i < toast.Texts.size() && i < 3; ++i) {
        const QString line = QString::fromStdString(toast.Texts[i]);
        lines.push_back(bodyMarkup_ ? EscapeMarkup(line) : line);
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("rivulo"));
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, "Notify");
    // The order and types are fixed by Notify's signature, hence the explicit casts. Id 0 asks for
    // a new notification instead of replacing one, and -1 leaves the expiry time to the server.
    call << QStringLiteral("Rivulo") << uint(0) << QStringLiteral("rivulo") << summary
         << lines.join(QLatin1Char('\n')) << QStringList{QStringLiteral("default"), QString()} << hints << int(-1);
    QDBusReply<uint> reply = connection_.call(call, QDBus::Block, 2000);
    if (!reply.isValid()) {
        kLog.Write("toast refused: {}", reply.error().message().toStdString());
        return std::nullopt;
    }
    shown_[reply.value()] = Shown{toast.Launch, std::move(onClick)};
    return reply.value();
}

void ToastNotifier::OnActionInvoked(uint id, const QString& action) {
    auto found = shown_.find(id);
    // The server's signals also concern other programs' notifications, so unknown ids are ignored.
    if (found == shown_.end() || action != QStringLiteral("default")) {
        return;
    }
    // A copy, because the handler may lead to this entry being erased while it is still running.
    // The entry stays in the map until the notification is closed.
    Shown shown = found->second;
    if (shown.OnClick) {
        shown.OnClick();
    } else if (!shown.Launch.empty()) {
        emit launched(QString::fromStdString(shown.Launch));
    }
}

void ToastNotifier::OnClosed(uint id, uint) {
    // Keeps the map from growing; erasing an id that is not in it does nothing.
    shown_.erase(id);
}

}  // namespace Rivulo::Platform
