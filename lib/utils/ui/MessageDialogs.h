#pragma once

// The default message-dialog presenter (MessageDialog.qml in the active Qt Quick window) and the
// default URI launcher (QDesktopServices; store addresses open nothing on this system).

#include <QObject>
#include <QString>

#include <functional>

#include "lib/utils/ui/UITools.h"

class QQuickWindow;

namespace Orvel::UI {

class QmlMessageDialogPresenter final : public IMessageDialogPresenter {
public:
    // The window to show dialogs in; null: the focus window, else the first Qt Quick window.
    explicit QmlMessageDialogPresenter(QQuickWindow* window = nullptr) : window_(window) {}

    // Fails with std::runtime_error when there is no window or the dialog cannot be made.
    Rivulo::Platform::Task<QString> ShowAsync(MessageDialogRequest request) override;

private:
    QQuickWindow* window_;
};

class DesktopUriLauncher final : public IUriLauncher {
public:
    Rivulo::Platform::Task<bool> LaunchUriAsync(QUrl uri) override;
};

namespace Detail {

// What MessageDialog.qml reports its choice to.
class MessageDialogReply : public QObject {
    Q_OBJECT

public:
    explicit MessageDialogReply(std::function<void(QString)> done) : done_(std::move(done)) {}

    Q_INVOKABLE void finish(const QString& id) {
        if (done_) {
            auto done = std::move(done_);
            done_ = nullptr;
            done(id);
        }
    }

private:
    std::function<void(QString)> done_;
};

}  // namespace Detail
}  // namespace Orvel::UI
