import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvel.UI.UWP.Controls
import Orvel.UI.Viewer

// The viewer screen: the player's picture, the deferred views per kind of content, the buffering
// ring, and the overlay with the seek bar and the player's command bar; the playlist; the compact
// and mini layouts in place of the overlay (`layout`). The code behind it is ViewerControlCore
// (ViewerControl.h); names of the parts are the ones the code looks up.
ViewerControlCore {
    id: control
    objectName: "Viewer"
    focus: true
    clip: true

    readonly property var vm: control.viewModel

    // A flip view over the entries whose page follows the view model's selection both ways.
    // Picture views reset the zoom of the pages flipped from and to.
    component FlipList: LoadContentFlipView {
        id: flipList
        objectName: "FlipView"
        property bool resetsZoom: false
        property int shownIndex: -1
        anchors.fill: parent
        model: control.vm !== null ? control.vm.items : []
        currentIndex: control.vm !== null ? control.vm.selectedIndex : -1
        onCurrentIndexChanged: {
            if (control.vm !== null && currentIndex >= 0 && currentIndex !== control.vm.selectedIndex) control.vm.selectedIndex = currentIndex
            if (resetsZoom && currentIndex !== shownIndex) control.onImageSelectionChanged(flipList, shownIndex, currentIndex)
            shownIndex = currentIndex
        }
        WheelHandler {
            onWheel: (event) => { event.accepted = control.onFlipViewPointerWheelChanged(event.angleDelta.y) }
        }
    }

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
            visible: control.vm !== null && control.vm.isPlayerViewer
            Component.onCompleted: control.attachPlayer()
        }

        Loader { objectName: "VideoView"; anchors.fill: parent; active: false }

        // Documents and plain data.
        Loader {
            id: docView
            objectName: "DocView"
            anchors.fill: parent
            active: false
            visible: control.vm !== null && (control.vm.isDoc || control.vm.isData)
            sourceComponent: DocViewerControl { viewModel: control.vm }
        }

        // Pictures and music: flip views over the view model's entries, in step with its selection.
        Loader {
            objectName: "AudioView"
            anchors.fill: parent
            active: false
            visible: control.vm !== null && control.vm.isAudios
            sourceComponent: FlipList {
                contentDelegate: Item {
                    ViewerImage {
                        anchors.centerIn: parent
                        width: Math.min(parent.width, parent.height) * 0.5
                        height: width
                        image: parent.parent && parent.parent.entry && parent.parent.entry.albumImage !== undefined
                               ? parent.parent.entry.albumImage : undefined
                    }
                    Label {
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: parent.height * 0.15
                        text: control.vm !== null ? control.vm.videoName : ""
                        color: "white"
                        font.pixelSize: 22
                    }
                }
            }
        }
        Loader {
            objectName: "ImageView"
            anchors.fill: parent
            active: false
            visible: control.vm !== null && control.vm.isImages
            sourceComponent: FlipList {
                resetsZoom: true
                // A picture's page scrolls once zoomed in (Ctrl and the wheel); its final zoom is kept
                // in its entry.
                contentDelegate: Flickable {
                    id: picView
                    objectName: "PicScrollViewer"
                    readonly property var entry: parent ? parent.entry : null
                    property real zoomFactor: 1
                    clip: true
                    contentWidth: width * zoomFactor
                    contentHeight: height * zoomFactor
                    boundsBehavior: Flickable.StopAtBounds
                    interactive: zoomFactor > 1
                    onMovementEnded: control.onPicViewChanged(picView, false)
                    ViewerImage {
                        objectName: "ViewerImage"
                        width: picView.contentWidth
                        height: picView.contentHeight
                        image: picView.entry ? picView.entry.fullImage : undefined
                    }
                    WheelHandler {
                        acceptedModifiers: Qt.ControlModifier
                        onWheel: (event) => {
                            picView.zoomFactor = Math.max(1, Math.min(8, picView.zoomFactor * (event.angleDelta.y > 0 ? 1.25 : 0.8)))
                            control.onPicViewChanged(picView, false)
                        }
                    }
                }
            }
        }

        TapHandler {
            onTapped: (eventPoint, button) => { if (tapCount === 1) control.onTapped() }
            onDoubleTapped: control.onDoubleTapped()
        }
        WheelHandler {
            onWheel: (event) => { event.accepted = control.onPointerWheelChanged(event.angleDelta.y) }
        }
        HoverHandler {
            onPointChanged: control.onPointerMoved()
        }
    }

    // The volume panel's home until a volume flyout takes it.
    Item {
        id: volumePopupGrid
        objectName: "VolumePopupGrid"
        visible: false
        VolumePopup {
            id: volumePopup
            objectName: "VolumePopup"
            volume: control.vm !== null ? control.vm.volume : 0
            isMuted: control.vm !== null && control.vm.isMuted
            onMute: control.muteBtnTapped()
            onVolumeChanged: (value) => {
                if (control.vm === null) return
                const volume = ViewerConverters.volumeFromDouble(value)
                if (Math.abs(control.vm.volume - volume) > 1e-9) control.vm.volume = volume
                control.volumeSliderOnValueChanged()
            }
            WheelHandler {
                onWheel: (event) => { event.accepted = control.onPointerWheelChanged(event.angleDelta.y) }
            }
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

    // The header belongs to the full layout: the compact and mini ones leave the picture free.
    Item {
        anchors.fill: parent
        visible: control.layout === 0
        ViewerInfoHeader {
            control: control
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
        }
    }

    // The information overlay: seek bar and command bar. High contrast makes it opaque, edged, and
    // keeps the bar's buttons in their own colours.
    Rectangle {
        id: infoPanel
        objectName: "InfoPanel"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: column.implicitHeight + 8
        color: control.isContrastModeEnabled ? "#000000" : "#cc1f1f1f"
        border.color: control.isContrastModeEnabled ? "#ffffff" : "transparent"
        border.width: control.isContrastModeEnabled ? 2 : 0
        visible: control.layout === 0 && control.vm !== null && control.vm.isInfoVisible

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
                visible: control.vm !== null && control.vm.isPlayerViewer
                Label {
                    objectName: "PositionText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: ViewerConverters.timeText(control.vm !== null ? control.vm.seekerPosition : 0)
                    color: "white"
                }
                ViewerSeeker {
                    id: sliderControl1
                    objectName: "SliderControl1"
                    control: control
                    width: parent.width - 2 * 60 - 24
                }
                Label {
                    objectName: "DurationText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: ViewerConverters.timeText(control.vm !== null ? control.vm.naturalDuration : 0)
                    color: "white"
                }
            }

            PlayerCommandBar {
                id: commandButtonsGrid1
                objectName: "CommandButtonsGrid1"
                width: parent.width
                overrideDefaultBehavior: !control.isContrastModeEnabled
                openNarrowForeground: "white"
                defaultForeground: "#e0e0e0"

                content: ViewerCommandsPanel {
                    id: commandsPanel
                    objectName: "CommandsPanel"
                    width: commandButtonsGrid1.width
                    height: commandButtonsGrid1.height
                    Keys.onPressed: (event) => { event.accepted = control.doKeyDown(event.key, event.modifiers, event.isAutoRepeat) }

                    Label {
                        objectName: "ItemsCountText"
                        ViewerCommandsPanel.subpanel: 0
                        leftPadding: 12
                        rightPadding: 12
                        verticalAlignment: Text.AlignVCenter
                        text: control.vm !== null ? control.vm.itemsCount : ""
                        color: "white"
                    }
                    PlayerButton {
                        glyph: 0xE8FD
                        objectName: "PlaylistButton"
                        ViewerCommandsPanel.subpanel: 0
                        visible: control.vm !== null && control.vm.isOpenPlaylistButtonVisible && control.vm.isPlayerViewer
                        checkable: true
                        checked: control.isPlaylistVisible
                        label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Playlist")
                        onClicked: control.isPlaylistVisible = !control.isPlaylistVisible
                    }
                    PlayerButton {
                        glyph: 0xE892
                        objectName: "PreviousButton"
                        ViewerCommandsPanel.subpanel: 1
                        label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Previous")
                        onClicked: control.selectPreviousItem()
                    }
                    PlayerButton {
                        glyph: 0xEB9E
                        objectName: "RewindButton"
                        visible: control.vm !== null && control.vm.isPlayerViewer
                        ViewerCommandsPanel.subpanel: 1
                        label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Rewind")
                        onClicked: control.rewind()
                    }
                    PlayerButton {
                        glyph: control.vm !== null && !control.vm.isPausedOrStopped ? 0xE769 : 0xE768
                        objectName: "PlayPauseButton"
                        visible: control.vm !== null && control.vm.isPlayerViewer
                        ViewerCommandsPanel.subpanel: 1
                        label: control.vm !== null && !control.vm.isPausedOrStopped ? qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Pause")
                                                 : qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Play")
                        onClicked: control.playPause()
                    }
                    PlayerButton {
                        glyph: 0xEB9D
                        objectName: "ForwardButton"
                        visible: control.vm !== null && control.vm.isPlayerViewer
                        ViewerCommandsPanel.subpanel: 1
                        label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Forward")
                        onClicked: control.forward()
                    }
                    PlayerButton {
                        glyph: 0xE893
                        objectName: "NextButton"
                        ViewerCommandsPanel.subpanel: 1
                        label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Next")
                        onClicked: control.selectNextItem()
                    }
                    PlayerButton {
                        glyph: control.isFullScreen ? 0xE73F : 0xE740
                        objectName: "FullscreenButton1"
                        label: control.isFullScreen ? qsTranslate("Orvel.UI.Viewer.Helper/Resources", "ExitFullScreen")
                                                    : qsTranslate("Orvel.UI.Viewer.Helper/Resources", "FullScreen")
                        onClicked: control.toggleFullScreenMode()
                    }
                    PlayerButton {
                        glyph: 0xE944
                        objectName: "MiniModeButton1"
                        visible: control.canShowCompactOverlay
                        label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "MiniView")
                        onClicked: control.toggleMiniMode()
                    }
                    PlayerButton {
                        id: equalizerButton
                        glyph: 0xE9E9
                        objectName: "EqualizerButton"
                        visible: control.vm !== null && control.vm.isAudios
                        label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Equalizer")
                        onClicked: equalizerFlyout.open()
                        EqualizerFlyout {
                            id: equalizerFlyout
                            objectName: "EqualizerFlyout"
                            control: control
                            equalizerName: "EqualizerFull"
                            orientation: control.equalizerOrientation
                            x: control.isEqualizerFullScreen ? -equalizerButton.mapToItem(control, 0, 0).x : equalizerButton.width - width
                            y: -height
                        }
                    }
                    PlayerButton {
                        glyph: control.vm !== null ? control.vm.volumeIcon.codePointAt(0) : 0xE995
                        id: volumeButton
                        objectName: "VolumeButton"
                        visible: control.vm !== null && control.vm.isPlayerViewer
                        label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Volume")
                        onClicked: {
                            control.volumeButtonOnClick()
                            volumeFlyout.open()
                        }
                        ViewerFlyout {
                            id: volumeFlyout
                            objectName: "VolumeFlyout"
                            y: -height
                            popupItem: volumePopup
                            viewer: control
                        }
                    }
                    PlayerButton {
                        glyph: 0xE7F0
                        id: subtitleButton
                        objectName: "SubtitleButton"
                        visible: control.vm !== null && control.vm.isVideos
                        label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Subtitles")
                        onClicked: subtitleMenu.popup(subtitleButton, 0, -subtitleMenu.implicitHeight)
                        ViewerMenuFlyout { id: subtitleMenu; objectName: "SubtitleMenu"; control: control; menuName: "Subtitle" }
                    }
                    PlayerButton {
                        glyph: 0xE8D6
                        id: audioButton
                        objectName: "AudioTrackButton"
                        visible: control.vm !== null && control.vm.isAudioStreamsVisible
                        label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Audio")
                        onClicked: audioMenu.popup(audioButton, 0, -audioMenu.implicitHeight)
                        ViewerMenuFlyout { id: audioMenu; objectName: "AudioMenu"; control: control; menuName: "Audio" }
                    }
                    PlayerButton {
                        glyph: 0xEC4A
                        id: rateButton
                        objectName: "PlaybackRateButton"
                        visible: control.vm !== null && control.vm.canChangePlaybackRate
                        label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Speed")
                        onClicked: rateMenu.popup(rateButton, 0, -rateMenu.implicitHeight)
                        ViewerMenuFlyout { id: rateMenu; objectName: "PlaybackRateMenu"; control: control; menuName: "PlaybackRate" }
                    }
                    PlayerButton {
                        glyph: 0xE93E
                        id: bitrateButton
                        objectName: "BitrateButton"
                        visible: control.vm !== null && control.vm.isAvailableBitratesVisible
                        label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Quality")
                        onClicked: bitrateMenu.popup(bitrateButton, 0, -bitrateMenu.implicitHeight)
                        ViewerMenuFlyout { id: bitrateMenu; objectName: "BitrateMenu"; control: control; menuName: "Bitrate" }
                    }
                    PlayerButton {
                        glyph: 0xEC15
                        objectName: "PlayToButton1"
                        visible: control.isPlayToButtonVisible
                        label: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "Cast")
                        onClicked: control.playToButtonOnClick()
                    }
                }
            }
        }
    }

    CompactModePanel {
        objectName: "CompactModePanel"
        control: control
        volumePopup: volumePopup
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: control.layout === 1 && control.vm !== null && control.vm.isPlayerViewer
    }
    MiniModePanel {
        control: control
        anchors.fill: parent
        visible: control.layout === 2
    }

    PlaylistPopup {
        control: control
        x: control.width - width
        y: 0
        width: Math.min(360, control.width * 0.45)
        height: control.height - (infoPanel.visible ? infoPanel.height : 0)
    }

    // The subtitle menu's file picker (SubtitleFilePicker.h sets it up for each pick).
    FileDialog {
        objectName: "SubtitleFileDialog"
        title: qsTranslate("Orvel.UI.Viewer.Helper/Resources", "OpenFile")
        onVisibleChanged: visible ? control.onViewerFlyoutOpened() : control.onViewerFlyoutClosed()
    }

    // Printing: the view model's print requests open the print dialog over the window.
    ViewerPrinting {
        viewModel: control.vm
        document: docView.item !== null ? docView.item.editorDocument : null
    }
    PrintDialog { parent: control.Window.window !== null ? control.Window.window.contentItem : control }
}
