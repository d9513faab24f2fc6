#pragma once

// What the navigation shell's menu entries do beyond the shell itself: the video-ad prompt before
// a settings pane or the search (the page's view model's AskUserPlayVideoAdAsync, then the entry's
// own step; a failure goes to the view model's OnError, told to the user, and the step does not
// run), the "Hamburger" usage events, and the rate entry's store review link (launched through
// UITools' link launcher; a failure is told the same way).
//
// UI thread only.

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Rivulo::Views {

class ShellActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The review link of this package ("ms-windows-store:REVIEW?PFN=" and the family name).
    static QString ReviewLink();

    // Runs `then` after the view model's video-ad prompt; at once without a view model.
    Q_INVOKABLE static void afterVideoAd(QObject* viewModel, const QString& operation, QJSValue then);
    // The event at level Info, category "Hamburger", with that action and no label.
    Q_INVOKABLE static void trackHamburger(const QString& action);
    Q_INVOKABLE static void rate(QObject* viewModel);
};

}  // namespace Rivulo::Views
