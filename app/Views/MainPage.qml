import QtQuick
import QtQuick.Controls
import Rivulo.Shell

// The main page; until the torrent list arrives it shows the app's display name.
LayoutAwarePage {
    id: page

    readonly property string displayName: ApplicationWindow.window ? ApplicationWindow.window.displayName : ""

    Label {
        anchors.centerIn: parent
        text: page.displayName
        font.pixelSize: 32
        color: ThemeManager.theme.textColor
    }
}
