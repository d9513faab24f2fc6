import QtQuick
import QtQuick.Controls
import Orvel.UI.UWP.Controls
import Orvel.UI.Viewer

// The viewer screen: the player's picture, the deferred views per kind of content, the buffering
// ring, and the overlay with the seek bar and the player's command bar. The code behind it is
// ViewerControlCore (ViewerControl.h); names of the parts are the ones the code looks up.
ViewerControlCore {
    id: control
    objectName: "Viewer"
    focus: true
    clip: true

    readonly property var vm: control.viewModel

    Keys.onPressed: (event) => { event.accepted = control.doKeyDown(event.key, event.modifiers, event.isAutoRepeat) }
    Keys.onReleased: (event) => { if (!event.isAutoRepeat) event.accepted = control.doKeyUp(event.key) }

    Rectangle {
        anchors.fill: parent
        color: "#000000"
        visible: control.isPlayerBackgroundVisible
    }

    Item {
        id: fullModePanel
        objectName: "FullModePanel"
        anchors.fill: parent

        MediaPlayerElement {
            id: mediaPlayerElement
            objectName: "mediaPlayerElement"
            anchors.fill: parent
            visible: control.isPlayerViewer
            Component.onCompleted: control.attachPlayer()
        }

        Loader { objectName: "VideoView"; anchors.fill: parent; active: false }
        Loader { objectName: "AudioView"; anchors.fill: parent; active: false }
        Loader { objectName: "ImageView"; anchors.fill: parent; active: false }

        TapHandler {
            onTapped: (eventPoint, button) => { if (tapCount === 1) control.onTapped() }
            onDoubleTapped: control.onDoubleTapped()
        }
        WheelHandler {
            onWheel: (event) => { event.accepted = control.onPointerWheelChanged(event.angleDelta.y) }
        }
    }

    Item {
        id: bufferingGrid
        objectName: "BufferingGrid"
        anchors.centerIn: parent
        width: 64; height: 64
        visible: control.vm !== null && control.vm.isCurrentItemRetrievingContent
        BusyIndicator {
            objectName: "ProgressRingCtrl"
            anchors.fill: parent
            running: bufferingGrid.visible
        }
    }

    // The information overlay: seek bar and command bar.
    Rectangle {
        id: infoPanel
        objectName: "InfoPanel"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: column.implicitHeight + 8
        color: "#cc1f1f1f"
        visible: control.isInfoVisible && control.isPlayerViewer

        Column {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 4

            Row {
                x: 12
                width: parent.width - 24
                spacing: 12
                Label {
                    objectName: "PositionText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: ViewerConverters.timeText(control.seekerPosition)
                    color: "white"
                }
                PlayerSeeker {
                    id: sliderControl1
                    objectName: "SliderControl1"
                    width: parent.width - 2 * 60 - 24
                    from: 0
                    to: Math.max(control.naturalDuration, 0.001)
                    value: control.seekerPosition
                    onMoved: control.seekerPosition = value
                    onDragStarted: control.sliderControlOnDragStarted()
                    onDragEnded: control.sliderControlOnDragEnded()
                    onKeyLeft: (key, modifiers, autoRepeat) => control.doKeyDown(key, modifiers, autoRepeat)
                }
                Label {
                    objectName: "DurationText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: ViewerConverters.timeText(control.naturalDuration)
                    color: "white"
                }
            }

            PlayerCommandBar {
                id: commandButtonsGrid1
                objectName: "CommandButtonsGrid1"
                width: parent.width
                overrideDefaultBehavior: true
                openNarrowForeground: "white"
                defaultForeground: "#e0e0e0"

                AppBarButton {
                    objectName: "PreviousButton"
                    label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Previous")
                    onClicked: control.selectPreviousItem()
                }
                AppBarButton {
                    objectName: "RewindButton"
                    label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Rewind")
                    onClicked: control.rewind()
                }
                AppBarButton {
                    objectName: "PlayPauseButton"
                    label: control.isPlaying ? qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Pause")
                                             : qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Play")
                    onClicked: control.playPause()
                }
                AppBarButton {
                    objectName: "ForwardButton"
                    label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Forward")
                    onClicked: control.forward()
                }
                AppBarButton {
                    objectName: "NextButton"
                    label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Next")
                    onClicked: control.selectNextItem()
                }
                AppBarButton {
                    id: subtitleButton
                    objectName: "SubtitleButton"
                    visible: control.isVideos
                    label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Subtitles")
                    onClicked: subtitleMenu.popup(subtitleButton, 0, -subtitleMenu.implicitHeight)
                    ViewerMenuFlyout { id: subtitleMenu; objectName: "SubtitleMenu"; control: control; menuName: "Subtitle" }
                }
                AppBarButton {
                    id: audioButton
                    objectName: "AudioTrackButton"
                    label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Audio")
                    onClicked: audioMenu.popup(audioButton, 0, -audioMenu.implicitHeight)
                    ViewerMenuFlyout { id: audioMenu; objectName: "AudioMenu"; control: control; menuName: "Audio" }
                }
                AppBarButton {
                    id: rateButton
                    objectName: "PlaybackRateButton"
                    label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Speed")
                    onClicked: rateMenu.popup(rateButton, 0, -rateMenu.implicitHeight)
                    ViewerMenuFlyout { id: rateMenu; objectName: "PlaybackRateMenu"; control: control; menuName: "PlaybackRate" }
                }
                AppBarButton {
                    objectName: "PlayToButton1"
                    visible: control.isPlayToButtonVisible
                    label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Cast")
                }
                AppBarButton {
                    objectName: "MiniModeButton1"
                    visible: control.canShowCompactOverlay
                    label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Mini view")
                    onClicked: control.toggleMiniMode()
                }
                AppBarButton {
                    objectName: "FullscreenButton1"
                    label: control.isFullScreen ? qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Exit full screen")
                                                : qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Full screen")
                    onClicked: control.toggleFullScreenMode()
                }
            }
        }
    }
}
