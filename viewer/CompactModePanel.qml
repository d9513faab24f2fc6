import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvel.UI.Viewer

// The compact layout the host asks for (isCompact): one strip with play and pause, the seek bar,
// the time, the volume (the shared panel in CompactVolumeFlyout), full screen, mini mode (on xcb)
// and, for music, the compact equalizer (EqualizerCompact in CompactEqualizerFlyout), its bands lying.
Rectangle {
    id: panel
    objectName: "CompactModePanel"
    property var control
    property Item volumePopup
    readonly property var vm: control ? control.vm : null
    implicitHeight: 56
    color: control && control.isCompactBackgroundVisible ? "#cc1f1f1f" : "transparent"

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        spacing: 4
        PlayerButton {
            objectName: "CompactPlayPauseButton"
            glyph: panel.vm !== null && !panel.vm.isPausedOrStopped ? 0xE769 : 0xE768
            label: panel.vm !== null && !panel.vm.isPausedOrStopped ? qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Pause")
                                                                    : qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Play")
            onClicked: panel.control.playPause()
        }
        ViewerSeeker {
            objectName: "CompactSliderControl"
            control: panel.control
            Layout.fillWidth: true
        }
        Label {
            objectName: "CompactPositionText"
            text: ViewerConverters.timeText(panel.vm !== null ? panel.vm.seekerPosition : 0) + " / "
                  + ViewerConverters.timeText(panel.vm !== null ? panel.vm.naturalDuration : 0)
            color: "white"
        }
        PlayerButton {
            id: compactVolumeButton
            objectName: "CompactVolumeButton"
            glyph: panel.vm !== null ? panel.vm.volumeIcon.codePointAt(0) : 0xE995
            label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Volume")
            onClicked: {
                panel.control.volumeButtonOnClick()
                compactVolumeFlyout.open()
            }
            ViewerFlyout {
                id: compactVolumeFlyout
                objectName: "CompactVolumeFlyout"
                y: -height
                popupItem: panel.volumePopup
                viewer: panel.control
            }
        }
        PlayerButton {
            objectName: "FullscreenButton"
            glyph: panel.control && panel.control.isFullScreen ? 0xE73F : 0xE740
            label: panel.control && panel.control.isFullScreen ? qsTranslate("Orvel.UI.Viewer.Helper/Resources", "ExitFullScreen")
                                                               : qsTranslate("Orvel.UI.Viewer.Helper/Resources", "FullScreen")
            onClicked: panel.control.toggleFullScreenMode()
        }
        PlayerButton {
            objectName: "MiniModeButton"
            glyph: 0xE944
            visible: panel.control !== null && panel.control.canShowCompactOverlay
            label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "MiniView")
            onClicked: panel.control.toggleMiniMode()
        }
        PlayerButton {
            id: compactEqualizerButton
            objectName: "CompactEqualizerButton"
            visible: panel.vm !== null && panel.vm.isAudios
            glyph: 0xE9E9
            label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Equalizer")
            onClicked: compactEqualizerFlyout.open()
            EqualizerFlyout {
                id: compactEqualizerFlyout
                objectName: "CompactEqualizerFlyout"
                control: panel.control
                equalizerName: "EqualizerCompact"
                orientation: Qt.Horizontal
                x: compactEqualizerButton.width - width
                y: -height
            }
        }
    }
}
