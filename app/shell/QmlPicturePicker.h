#pragma once

// The picker of the user's background picture on Qt: a QtQuick.Dialogs FileDialog over the
// pictures folder, filtered to the given file types. UI thread only.
//
// Qt's own dialogs show only over a parent window (without one, open() shows nothing and never
// answers): DialogParentWindow is the window a picker opens over, the focused one, else the first
// shown Qt Quick window; none when no window is shown.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QWindow>

#include <functional>
#include <utility>

#include "app/shell/theme/ThemeManager.h"

namespace Rivulo {

namespace Detail {
// Hands the dialog's answer on (the dialog's own type is private to Qt).
QWindow* DialogParentWindow();

class PickerRelay : public QObject {
    Q_OBJECT

public:
    std::function<void(bool)> Done;

public slots:
    void Accepted() { Finish(true); }
    void Rejected() { Finish(false); }

private:
    void Finish(bool accepted) {
        if (auto done = std::exchange(Done, nullptr)) {
            done(accepted);
        }
    }
};
}  // namespace Detail

class QmlPicturePicker : public Model::IPicturePicker {
public:
    explicit QmlPicturePicker(QQmlEngine& engine) : engine_(&engine) {}

    // None when the dialog is cancelled or cannot be made.
    Platform::Task<std::optional<std::filesystem::path>> PickSingleFileAsync(QStringList fileTypes) override;

private:
    QPointer<QQmlEngine> engine_;
};

}  // namespace Rivulo
