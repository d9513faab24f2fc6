import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rivulo.Shell
import Orvel.UI.UWP.Controls

// One torrent of the list page in the page's layout: a table row (TableView, and every layout
// when narrow), a medium card (NormalView) or a large card (LargeView), each with the name, state,
// progress and speeds of its TorrentItem. A mouse drag from it asks the page to drag the torrent out
// (dragOutRequested); touch drags scroll the list.
SelectableGridViewItem {
    id: row
    required property QtObject item
    readonly property QtObject torrent: item
    property int viewMode: 2
    property bool stacked: false
    property bool narrow: false
    property color rowBrush: "transparent"
    objectName: "TorrentRow_" + (item ? item.name : "")

    readonly property color textColor: ThemeManager.theme.textColor
    readonly property color subColor: ThemeManager.theme.subTextColor
    readonly property real progress: item ? Math.max(0, Math.min(1, item.progress / 100)) : 0

    signal dragOutRequested()
    DragHandler {
        id: dragOut
        objectName: "DragOutHandler"
        target: null
        acceptedDevices: PointerDevice.Mouse | PointerDevice.Stylus
        acceptedButtons: Qt.LeftButton
        // The list's own flick never takes a mouse drag over.
        grabPermissions: PointerHandler.CanTakeOverFromAnything
        onActiveChanged: if (active) row.dragOutRequested()
    }

    // A right click asks the grid for this torrent's menu.
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => { if (row.gridView) row.gridView.core.ShowItemContextMenu(row, eventPoint.position) }
    }

    Rectangle {
        anchors.fill: parent
        color: row.isSelected ? "transparent" : (row.stacked ? row.rowBrush : ThemeManager.theme.itemBackgroundColor)
        opacity: row.stacked ? 1 : 0.9
        border.color: row.stacked ? "transparent" : ThemeManager.theme.borderColor
    }

    // Table row (only the arrangement shown is made).
    Loader {
        anchors.fill: parent
        active: row.stacked
        sourceComponent: Component {
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 30
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "NameText"
                        text: row.item ? row.item.name : ""
                        elide: Text.ElideRight
                        color: row.textColor
                        Layout.fillWidth: true
                    }
                    ProgressBar {
                        objectName: "ProgressBar"
                        value: row.progress
                        Layout.fillWidth: true
                        visible: row.narrow
                    }
                    Label {
                        visible: row.narrow
                        text: row.item ? row.item.state + "  " + row.item.downloaded + "  " + row.item.speed : ""
                        color: row.subColor
                        font.pixelSize: 11
                    }
                }
                ProgressBar { value: row.progress; Layout.preferredWidth: 140; visible: !row.narrow }
                Label { objectName: "StateText"; visible: !row.narrow; text: row.item ? row.item.state : ""; color: row.subColor; Layout.preferredWidth: 90 }
                Label { visible: !row.narrow; text: row.item ? row.item.downloaded : ""; color: row.subColor; Layout.preferredWidth: 60 }
                Label { visible: !row.narrow; text: row.item ? row.item.size : ""; color: row.subColor; Layout.preferredWidth: 80 }
                Label { visible: !row.narrow; text: row.item ? row.item.downloadSpeed : ""; color: row.subColor; Layout.preferredWidth: 80 }
                Label { visible: !row.narrow; text: row.item ? row.item.uploadSpeed : ""; color: row.subColor; Layout.preferredWidth: 80 }
            }
        }
    }

    // Cards.
    Loader {
        anchors.fill: parent
        active: !row.stacked
        sourceComponent: Component {
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 10
                anchors.rightMargin: 30
                spacing: 4
                Label {
                    objectName: "CardNameText"
                    text: row.item ? row.item.name : ""
                    elide: Text.ElideRight
                    font.pixelSize: row.viewMode === 2 ? 16 : 14
                    color: row.textColor
                    Layout.fillWidth: true
                }
                Label {
                    text: row.item ? row.item.state + (row.viewMode === 2 ? "  ·  " + row.item.size : "") : ""
                    color: row.subColor
                    font.pixelSize: 12
                }
                ProgressBar { value: row.progress; Layout.fillWidth: true }
                RowLayout {
                    Layout.fillWidth: true
                    Label { text: row.item ? row.item.downloaded : ""; color: row.subColor; font.pixelSize: 12 }
                    Item { Layout.fillWidth: true }
                    Label { text: row.item ? "\u2193 " + row.item.downloadSpeed + "   \u2191 " + row.item.uploadSpeed : ""; color: row.subColor; font.pixelSize: 12 }
                }
                Label {
                    visible: row.viewMode === 2
                    text: row.item ? row.item.peers + "   " + row.item.estimatedTime : ""
                    color: row.subColor
                    font.pixelSize: 12
                }
            }
        }
    }
}
