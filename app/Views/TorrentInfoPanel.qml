import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Rivulo.Views.Controls

// The info page's information panel over TorrentInfoViewModel: the piece map as a ring around the
// progress, the speeds' chart, the torrent's own figures, the app's status panel (GeneralInfoPanel:
// every torrent's total speeds, their count and the DHT), the comment when there is one, the save
// folder and the info hash. It scrolls when it is taller than its place (beside the files on a
// wide page, the pivot's second item in mobile mode).
Rectangle {
    id: panel
    objectName: "InfoPanel"

    required property var vm

    color: ThemeManager.theme.subPanelContrastBackgroundColor

    function text(key) { return qsTranslate("Resources", key) }

    component Figure: InfoPairControl {
        Layout.fillWidth: true
        isCompact: true
        textBlockStyle: Qt.font({ pixelSize: 13 })
        valueTextBlockStyle: Qt.font({ pixelSize: 13 })
    }

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: 14
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: flick.width
            spacing: 6
            // The piece map as a ring around the progress, and the speeds' chart.
            RingBitFieldProgress {
                objectName: "RingBitFieldControl"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 150
                Layout.preferredHeight: 150
                thicknessValue: 12
                bitField: panel.vm.bitfield
                innerContent: Label {
                    text: panel.vm.downloaded
                    font.pixelSize: 24
                    color: ThemeManager.theme.textColor
                }
            }
            SpeedChartControl {
                objectName: "SpeedChart"
                Layout.fillWidth: true
                Layout.preferredHeight: 70
                downloadSpeed: panel.vm.downloadingSpeed
                uploadSpeed: panel.vm.uploadingSpeed
                currentDownloadSpeed: panel.vm.downloadingSpeedValue
                currentUploadSpeed: panel.vm.uploadingSpeedValue
                downloadChartColor: ThemeManager.theme.accentColor
            }
            // The torrent's own figures.
            ColumnLayout {
                objectName: "TorrentFigures"
                spacing: 2
                Layout.fillWidth: true
                Figure { objectName: "DownloadingSpeed"; text: panel.text("DownloadSpeedLabel/Text"); value: panel.vm.downloadingSpeed }
                Figure { objectName: "UploadingSpeed"; text: panel.text("UploadSpeedLabel/Text"); value: panel.vm.uploadingSpeed }
                Figure { objectName: "DownloadedBytes"; text: panel.text("DownloadedLabel/Text"); value: panel.vm.downloadedBytes }
                Figure { objectName: "UploadedBytes"; text: panel.text("UploadedLabel/Text"); value: panel.vm.uploadedBytes }
                Figure { objectName: "DownloadRate"; text: panel.text("RatioLabel/Text"); value: panel.vm.downloadRate }
                Figure { objectName: "Seeds"; text: panel.text("SeedsLabel/Text"); value: panel.vm.seeds }
                Figure { objectName: "Leeches"; text: panel.text("LeechesLabel/Text"); value: panel.vm.leeches }
                Figure { objectName: "TimeEstimation"; text: panel.text("RemainingLabel/Text"); value: panel.vm.timeEstimation }
                Figure { objectName: "ElapsedTime"; text: panel.text("ElapsedLabel/Text"); value: panel.vm.elapsedTime }
            }
            // Every torrent's: the app's status panel.
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: 1
                color: ThemeManager.theme.subSubTextColor
                opacity: 0.5
            }
            DownloadInfoControl {
                objectName: "GeneralInfoPanel"
                Layout.fillWidth: true
                isCompact: true
            }
            Label {
                visible: panel.vm.hasComment
                text: panel.text("CommentLabel/Text")
                color: ThemeManager.theme.subTextColor
                Layout.topMargin: 6
            }
            Label {
                objectName: "Comment"
                visible: panel.vm.hasComment
                text: panel.vm.comment
                wrapMode: Text.Wrap
                color: ThemeManager.theme.textColor
                Layout.fillWidth: true
            }
            Label { text: panel.text("DestinationLabel/Text"); color: ThemeManager.theme.subTextColor; Layout.topMargin: 6 }
            Label {
                objectName: "DestinationInfo"
                text: panel.vm.destination
                wrapMode: Text.WrapAnywhere
                color: ThemeManager.theme.textColor
                Layout.fillWidth: true
            }
            Label { text: panel.text("HashLabel/Text"); color: ThemeManager.theme.subTextColor }
            Label {
                text: panel.vm.hash
                wrapMode: Text.WrapAnywhere
                color: ThemeManager.theme.textColor
                font.pixelSize: 11
                Layout.fillWidth: true
            }
        }
    }
}
