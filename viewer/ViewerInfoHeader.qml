import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The info header over the top of the viewer while the overlay shows: the entry's title and, for
// music, its artist and album with a separator between them. Without tags the title takes both rows;
// with them it sits lower in the first. High contrast takes the header away (isInfoHeaderEnabled).
Rectangle {
    id: header
    objectName: "InfoHeader"
    property var control
    readonly property var vm: control ? control.viewModel : null
    readonly property var entry: vm !== null ? vm.selectedItem : null
    readonly property var tags: control ? control.audioTags(entry) : ({})
    readonly property var titleMargin: control ? control.getAudioTitleMarginValue(entry) : ({ top: 0 })

    visible: control && vm !== null && vm.isInfoVisible && control.isInfoHeaderEnabled && entry !== null
    height: 72
    color: "#cc1f1f1f"

    GridLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        columns: 3
        rows: 2
        rowSpacing: 0
        columnSpacing: 8

        Label {
            objectName: "InfoHeaderTitle"
            Layout.row: 0
            Layout.column: 0
            Layout.columnSpan: 3
            Layout.rowSpan: header.control ? header.control.getAudioTitleRowSpanValue(header.entry, 1, 2) : 1
            Layout.fillWidth: true
            Layout.topMargin: header.titleMargin.top
            Layout.alignment: Qt.AlignVCenter
            text: header.tags.title !== undefined ? header.tags.title : ""
            elide: Text.ElideRight
            color: "white"
            font.pixelSize: 20
        }
        Label {
            objectName: "InfoHeaderArtist"
            Layout.row: 1
            Layout.column: 0
            visible: header.tags.isAudio === true && header.tags.artist !== ""
            text: header.tags.artist !== undefined ? header.tags.artist : ""
            color: "#d0d0d0"
        }
        Label {
            objectName: "InfoHeaderSeparator"
            Layout.row: 1
            Layout.column: 1
            visible: header.control ? header.control.getSeparatorVisibility(header.entry) : false
            text: "|"
            color: "#d0d0d0"
        }
        Label {
            objectName: "InfoHeaderAlbum"
            Layout.row: 1
            Layout.column: 2
            Layout.fillWidth: true
            visible: header.tags.isAudio === true && header.tags.album !== ""
            text: header.tags.album !== undefined ? header.tags.album : ""
            elide: Text.ElideRight
            color: "#d0d0d0"
        }
    }
}
