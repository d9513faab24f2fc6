#pragma once

// The views' layout log (RIVULO_DEBUG): for the page shown and whatever is open over it, one line
// per visible named item, "views: <Page> <name> <x> <y> <w> <h> <text shown, if any>" (for a
// picker's row, its file name), window coordinates. The walks click at these rectangles. QML: LayoutLog.write(page), called after a
// navigation, a resize, a list change or an opened popup. UI thread only.

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace Rivulo::Views {

class LayoutLog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    static bool Enabled();
    // The page's items, its open named popups, then the popups' items (the window's overlay).
    Q_INVOKABLE static void write(QQuickItem* page);
};

}  // namespace Rivulo::Views
