import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI.Viewer

// The mini layout (the small window kept on top): the picture fills the window; with the overlay a
// slim strip shows play and pause, the seek bar and the way back to the normal window.
Item {
    id: root
    objectName: "MiniModeRoot"
    property var control
    readonly property var vm: control ? control.vm : null

    Rectangle {
        objectName: "MiniModePanel"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 44
        color: "#cc1f1f1f"
        visible: root.vm !== null && root.vm.isInfoVisible
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 2
            anchors.rightMargin: 2
            spacing: 2
            PlayerButton {
                objectName: "MiniPlayPauseButton"
                implicitWidth: 40; implicitHeight: 40
                visible: root.vm !== null && root.vm.isPlayerViewer
                glyph: root.vm !== null && !root.vm.isPausedOrStopped ? 0xE769 : 0xE768
                label: root.vm !== null && !root.vm.isPausedOrStopped ? qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Pause")
                                                                      : qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Play")
                onClicked: root.control.playPause()
            }
            ViewerSeeker {
                objectName: "MiniSliderControl"
                control: root.control
                Layout.fillWidth: true
                visible: root.vm !== null && root.vm.isPlayerViewer
            }
            Item { Layout.fillWidth: true; visible: root.vm === null || !root.vm.isPlayerViewer }
            PlayerButton {
                objectName: "MiniMiniModeButton"
                implicitWidth: 40; implicitHeight: 40
                glyph: 0xE73F
                label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "BackToWindow")
                onClicked: root.control.toggleMiniMode()
            }
        }
    }
}
