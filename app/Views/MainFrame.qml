import QtQuick
import QtQuick.Controls
import Rivulo.Shell

// The window's root: the edition's display name as its title and one inner frame of pages.
ApplicationWindow {
    id: window

    property string displayName
    property alias frameWindow: frame

    title: displayName
    minimumWidth: 395
    minimumHeight: 608
    width: 1024
    height: 768

    StackView {
        id: stack
        anchors.fill: parent
    }

    NavigationFrame {
        id: frame
        stackView: stack
        pageBase: Qt.resolvedUrl(".")
    }
}
