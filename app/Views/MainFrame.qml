import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import Rivulo.Shell

// The window's root: the edition's display name as its title and one inner frame of pages, in
// the colours of the theme in use.
ApplicationWindow {
    id: window

    Universal.theme: ThemeManager.theme.requestedTheme
    Universal.accent: ThemeManager.theme.accentColor
    color: ThemeManager.theme.backgroundColor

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

    Component.onCompleted: ThemeManager.Init(false)
}
