#pragma once

// Toasts on the desktop: a toast's markup (<toast launch='…'><visual><binding><text id='1'>…)
// becomes one org.freedesktop.Notifications.Notify: text 1 the summary, texts 2 and 3 the body's
// lines (markup-escaped when the server lists "body-markup", as they are otherwise), a "default"
// action and the hint desktop-entry "rivulo". When the user clicks it (ActionInvoked with
// "default"), the toast's own handler runs, or, for a toast with a launch text, `launched`.
//
// Without a session bus or a notification server the feature is off: one log line, no retry, and
// Show returns nothing.
//
// Thread of its QObject (the UI thread).

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Rivulo::Platform {

class ToastNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr const char* Service = "org.freedesktop.Notifications";
    static constexpr const char* Path = "/org/freedesktop/Notifications";
    static constexpr const char* Interface = "org.freedesktop.Notifications";

    // What a toast's markup says; failures to read it are std::runtime_error.
    struct Toast {
        std::string Launch;              // the launch text, "" when none
        std::vector<std::string> Texts;  // in id order
    };
    static Toast Parse(const std::string& toastXml);
    // "<", "&", ">" as entities: the body of a server that reads markup.
    static QString EscapeMarkup(const QString& text);

    explicit ToastNotifier(QObject* parent = nullptr);
    explicit ToastNotifier(QDBusConnection connection, QObject* parent = nullptr);

    // Reads the server's capabilities and follows its ActionInvoked. False: the feature is off.
    bool Start(int timeoutMs = 2000);
    bool IsStarted() const { return started_; }
    bool HasBodyMarkup() const { return bodyMarkup_; }

    // The notification's id; nothing when off or refused. A markup that does not read throws.
    std::optional<uint32_t> Show(const std::string& toastXml, std::function<void()> onClick = {});

signals:
    // A toast with a launch text was clicked.
    void launched(const QString& arguments);

private slots:
    void OnActionInvoked(uint id, const QString& action);
    void OnClosed(uint id, uint reason);

private:
    struct Shown {
        std::string Launch;
        std::function<void()> OnClick;
    };

    QDBusConnection connection_;
    bool started_ = false;
    bool bodyMarkup_ = false;
    std::map<uint32_t, Shown> shown_;
};

}  // namespace Rivulo::Platform
