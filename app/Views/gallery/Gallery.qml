import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Universal
import QtQuick.Layouts
import Orvel.UI.UWP.Hierarchy
import Rivulo.Views.Controls
import Rivulo.Views.PreferencesControls

ApplicationWindow {
    id: window
    title: "Rivulo views gallery"
    width: 1280
    height: 800
    visible: true
    Universal.theme: galleryDark ? Universal.Dark : Universal.Light
    color: galleryDark ? "#1f1f1f" : "#f2f2f2"
    property QtObject gallery: null
    property var chunks: []
    property real progress: 0

    function log() { if (gallery) gallery.log() }

    // The piece map grows a run every tick, as pieces arrive.
    Timer {
        interval: 400; running: window.progress < 100; repeat: true
        onTriggered: {
            window.progress = Math.min(100, window.progress + 7)
            const runs = []
            for (let i = 0; i < 8; ++i) {
                const start = i / 8
                runs.push({ start: start, end: start + (window.progress / 100) / 8 * ((i % 3) + 1) / 3 })
            }
            window.chunks = runs
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 32

        ColumnLayout {
            Layout.preferredWidth: 360
            Layout.alignment: Qt.AlignTop
            spacing: 16
            Label { text: "Pieces"; font.pixelSize: 20 }
            BitFieldControl {
                objectName: "BitField"
                Layout.fillWidth: true
                implicitHeight: 18
                borderThickness: 1
                borderColor: Universal.baseMediumLowColor
                background: Universal.chromeMediumLowColor
                fill: Universal.accent
                bitField: window.chunks
            }
            RowLayout {
                spacing: 24
                RingBitFieldProgress {
                    objectName: "RingBitField"
                    implicitWidth: 140; implicitHeight: 140
                    thicknessValue: 12
                    bitField: window.chunks
                    progressColor: Universal.accent
                    ringColor: Universal.baseLowColor
                }
                RingProgress {
                    objectName: "RingProgress"
                    implicitWidth: 140; implicitHeight: 140
                    thicknessValue: 12
                    value: window.progress
                    progressColor: Universal.accent
                    ringColor: Universal.baseLowColor
                    innerContent: Label { text: Math.round(window.progress) + " %"; font.pixelSize: 22 }
                }
            }
            SpeedChartControl {
                objectName: "SpeedChart"
                Layout.fillWidth: true
                implicitHeight: 160
                currentDownloadSpeed: 400000 + Math.round(300000 * Math.sin(window.progress / 9))
                currentUploadSpeed: 50000 + Math.round(40000 * Math.cos(window.progress / 7))
                downloadChartColor: Universal.accent
            }
            RowLayout {
                Button { objectName: "RemoveDialogButton"; text: "Remove…"; onClicked: { removeDialog.showAsync(); window.log() } }
                Button { objectName: "TextDialogButton"; text: "Add link…"; onClicked: { textDialog.showAsync(function(r) { console.log("result:", r, textDialog.text) }); window.log() } }
            }
        }

        ColumnLayout {
            Layout.preferredWidth: 400
            Layout.alignment: Qt.AlignTop
            spacing: 8
            Label { text: "Preferences"; font.pixelSize: 20 }
            SliderControl { objectName: "MaxConnections"; Layout.fillWidth: true; text: "Connections"; minValue: 10; maxValue: 500; value: 200; defaultValue: 200 }
            SpeedControl { objectName: "MaxDownloadSpeed"; Layout.fillWidth: true; text: "Download speed (KB/s)"; value: 0 }
            SpeedControl { objectName: "MaxUploadSpeed"; Layout.fillWidth: true; text: "Upload speed (KB/s)"; value: 250 }
            SeparatorControl { Layout.fillWidth: true }
            DigitControl { objectName: "Port"; Layout.fillWidth: true; text: "Port"; value: 6881; defaultValue: 6881; maxLength: 5 }
            ToggleControl { objectName: "StartAutomatically"; Layout.fillWidth: true; text: "Start torrents at once"; isOn: true }
            PathControl {
                objectName: "DownloadFolder"
                Layout.fillWidth: true
                text: "Download folder"
                folderPath: "/home/ana/Downloads/torrents/linux/distributions/isos"
                command: pickFolder
            }
            CustomPivot {
                objectName: "Pivot"
                Layout.fillWidth: true
                implicitHeight: 120
                headers: ["Info", "Files"]
                Label { text: "The first page" }
                ColumnLayout {
                    ButtonGroup { id: group }
                    CustomRadioButton { objectName: "FilesButton"; text: "Files"; checked: true; ButtonGroup.group: group }
                    CustomRadioButton { objectName: "PeersButton"; text: "Peers"; ButtonGroup.group: group }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8
            Label { text: "Files"; font.pixelSize: 20 }
            HierarchyControl {
                objectName: "HierarchyView"
                Layout.fillWidth: true
                Layout.preferredHeight: 300
                forms: [
                    TreeForm {
                        anchors.fill: parent
                        itemsControl: filesTree
                        HierarchyTreeControl { id: filesTree; objectName: "FilesTreeItemView"; anchors.fill: parent; rowHeight: 30 }
                    }
                ]
            }
            Label { objectName: "TreeMode"; text: filesTree.core.isSelectedMode ? "check-box mode" : "" }
        }
    }

    RemoveTorrentDialog {
        id: removeDialog
        objectName: "RemoveTorrentDialog"
        removeTorrentCommand: removeTorrent
        removeTorrentWithContentCommand: removeWithContent
        removeContentCommand: removeContent
        onOpened: window.log()
    }
    TextBoxContentDialog {
        id: textDialog
        objectName: "TextBoxContentDialog"
        title: "Add a link"
        prompt: "A magnet link or the address of a .torrent file"
        onOpened: window.log()
    }
}
