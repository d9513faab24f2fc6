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

    // Table row (only the arrangement shown is made). A Loader sizes what it made to itself, so the
    // margins are the Loader's own: anchors inside it lose to that sizing, and the row then
    // overran the card by its margins.
    Loader {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 30
        active: row.stacked
        sourceComponent: Component {
            RowLayout {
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
                        objectName: "SummaryText"
                        visible: row.narrow
                        text: row.item ? row.item.state + "  " + row.item.downloaded + "  " + row.item.speed : ""
                        elide: Text.ElideRight
                        color: row.subColor
                        font.pixelSize: 11
                        Layout.fillWidth: true
                    }
                }
                // The state and speed columns hold "Downloading" and "999.9 KB/s"; below 900 the bar
                // gives the name room.
                ProgressBar { objectName: "ProgressBar"; value: row.progress; Layout.preferredWidth: row.width < 900 ? 90 : 140; visible: !row.narrow }
                Label { objectName: "StateText"; visible: !row.narrow; text: row.item ? row.item.state : ""; elide: Text.ElideRight; color: row.subColor; Layout.preferredWidth: 110 }
                Label { objectName: "DownloadedText"; visible: !row.narrow; text: row.item ? row.item.downloaded : ""; elide: Text.ElideRight; color: row.subColor; Layout.preferredWidth: 60 }
                Label { objectName: "SizeText"; visible: !row.narrow; text: row.item ? row.item.size : ""; elide: Text.ElideRight; color: row.subColor; Layout.preferredWidth: 80 }
                Label { objectName: "DownloadSpeedText"; visible: !row.narrow; text: row.item ? row.item.downloadSpeed : ""; elide: Text.ElideRight; color: row.subColor; Layout.preferredWidth: 90 }
                Label { objectName: "UploadSpeedText"; visible: !row.narrow; text: row.item ? row.item.uploadSpeed : ""; elide: Text.ElideRight; color: row.subColor; Layout.preferredWidth: 90 }
            }
        }
    }

    // Cards: the name, the state (and size), the bar, done and speeds, then (large) the peers and
    // the time left, each part at its own end.
    Loader {
        anchors.fill: parent
        anchors.margins: 10
        anchors.rightMargin: 30
        active: !row.stacked
        sourceComponent: Component {
            ColumnLayout {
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
                    objectName: "CardStateText"
                    text: row.item ? row.item.state + (row.viewMode === 2 ? "  ·  " + row.item.size : "") : ""
                    elide: Text.ElideRight
                    color: row.subColor
                    font.pixelSize: 12
                    Layout.fillWidth: true
                }
                ProgressBar { objectName: "CardProgressBar"; value: row.progress; Layout.fillWidth: true }
                RowLayout {
                    Layout.fillWidth: true
                    Label { objectName: "CardDownloadedText"; text: row.item ? row.item.downloaded : ""; color: row.subColor; font.pixelSize: 12 }
                    Label {
                        objectName: "CardSpeedText"
                        text: row.item ? "\u2193 " + row.item.downloadSpeed + "   \u2191 " + row.item.uploadSpeed : ""
                        horizontalAlignment: Text.AlignRight
                        elide: Text.ElideLeft
                        color: row.subColor
                        font.pixelSize: 12
                        Layout.fillWidth: true
                    }
                }
                RowLayout {
                    visible: row.viewMode === 2
                    Layout.fillWidth: true
                    Label { objectName: "CardPeersText"; text: row.item ? row.item.peers : ""; color: row.subColor; font.pixelSize: 12 }
                    Label {
                        objectName: "CardTimeText"
                        text: row.item ? row.item.estimatedTime : ""
                        horizontalAlignment: Text.AlignRight
                        color: row.subColor
                        font.pixelSize: 12
                        Layout.fillWidth: true
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }
    }
}
