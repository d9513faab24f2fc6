/*
 * Asks for a picture through a dialog built from a line of QML and driven by property, signal and
 * method names. The coroutine waits on a completion source; the dialog's answer reaches it through
 * a PickerRelay, and the dialog's destruction settles it too.
 */
#include "app/shell/QmlPicturePicker.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QUrl>

namespace Rivulo {

QWindow* Detail::DialogParentWindow() {
    if (QWindow* focused = QGuiApplication::focusWindow()) {
        return focused;
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && qobject_cast<QQuickWindow*>(window) != nullptr) {
            return window;
        }
    }
    return nullptr;
}

Platform::Task<std::optional<std::filesystem::path>> QmlPicturePicker::PickSingleFileAsync(QStringList fileTypes) {
    if (!engine_) {
        co_return std::nullopt;
    }
    QStringList patterns;
    for (const QString& type : fileTypes) {
        // The types bring their own dot: ".jpg" and ".png" become the filter "Pictures (*.jpg
        // *.png)".
        patterns << QLatin1Char('*') + type;
    }
    QQmlComponent component(engine_.data());
    component.setData(QByteArrayLiteral("import QtQuick.Dialogs\nFileDialog { fileMode: FileDialog.OpenFile }\n"), QUrl());
    QObject* dialog = component.create();
    if (dialog == nullptr) {
        co_return std::nullopt;
    }
    dialog->setParent(engine_.data());  // goes with the engine
    dialog->setProperty("parentWindow", QVariant::fromValue(Detail::DialogParentWindow()));
    dialog->setProperty("nameFilters", QStringList{QStringLiteral("Pictures (%1)").arg(patterns.join(QLatin1Char(' ')))});
    dialog->setProperty("currentFolder",
                        QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)));
    Platform::TaskCompletionSource<std::optional<std::filesystem::path>> source;
    auto* relay = new Detail::PickerRelay();
    relay->setParent(dialog);
    QPointer<QObject> guard = dialog;
    relay->Done = [source, guard](bool accepted) {
        std::optional<std::filesystem::path> chosen;
        if (accepted && guard) {
            QUrl file = guard->property("selectedFile").toUrl();
            // An address that is not a local file has no path to give, so it ends like a cancelled
            // dialog.
            if (file.isLocalFile()) {
                chosen = file.toLocalFile().toStdString();
            }
        }
        source.TrySetResult(chosen);
        // Tested again, since code that runs on the result could have ended the engine and the
        // dialog with it. Deletion is deferred because the dialog is still emitting its signal.
        if (guard) {
            guard->deleteLater();
        }
    };
    QObject::connect(dialog, SIGNAL(accepted()), relay, SLOT(Accepted()));
    QObject::connect(dialog, SIGNAL(rejected()), relay, SLOT(Rejected()));
    // A dialog that goes away unanswered (the engine ends) counts as cancelled.
    QObject::connect(dialog, &QObject::destroyed, [source] { source.TrySetResult(std::nullopt); });
    // Opened last, with the connections in place, so that no answer is missed.
    QMetaObject::invokeMethod(dialog, "open");
    co_return co_await source.GetTask();
}

}  // namespace Rivulo
