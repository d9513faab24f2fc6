import QtQuick
import QtQuick.Controls

// The main page; until the torrent list arrives it shows the app's display name.
Page {
    id: page

    readonly property string displayName: ApplicationWindow.window ? ApplicationWindow.window.displayName : ""

    Label {
        anchors.centerIn: parent
        text: page.displayName
        font.pixelSize: 32
    }
}
